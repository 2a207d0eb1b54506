#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tandel::appshell
{

/** Gives each text editor it watches a caret only while the editor is visible. The framework
    runs a caret's 380 ms blink timer from the editor's first layout on, focused, shown or not,
    and the shell lays out every page's boxes while another page shows: without this the hidden
    boxes keep waking the program.

    Message thread only. Declare it after the editors it watches (it lets go of them first). */
class CaretKeeper : private juce::ComponentListener
{
public:
    CaretKeeper() = default;
    ~CaretKeeper() override
    {
        for (auto& editor : editors)
            if (editor != nullptr)
                editor->removeComponentListener (this);
    }

    /** Watches every text editor among `parent`'s own children, from now on. */
    void watchEditorsOf (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            {
                editors.emplace_back (editor);
                editor->addComponentListener (this);
                follow (*editor);
            }
    }

private:
    static void follow (juce::TextEditor& editor) { editor.setCaretVisible (editor.isVisible()); }

    void componentVisibilityChanged (juce::Component& c) override
    {
        if (auto* editor = dynamic_cast<juce::TextEditor*> (&c))
            follow (*editor);
    }

    std::vector<juce::Component::SafePointer<juce::TextEditor>> editors;

    JUCE_DECLARE_NON_COPYABLE (CaretKeeper)
};

} // namespace tandel::appshell
