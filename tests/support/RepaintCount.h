#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qvtest
{

/** What a component and its children asked to have painted again: how many times, and the
    smallest rectangle (in the component's coordinates) holding every area asked for. */
struct RepaintAsked
{
    int count = 0;
    juce::Rectangle<int> area;

    void clear() { *this = {}; }
};

/** Stands in for a component's kept image to count what the component and its children ask to
    have painted again: every repaint inside a visible component reaches its cached image before
    it goes up to a parent or a window. Putting it on asks for one paint of its own. Draws
    nothing: a component wearing it paints blank, so take it off (`setCachedComponentImage
    (nullptr)`) before painting for real. Header-only, for tests and benchmarks. */
class RepaintCount : public juce::CachedComponentImage
{
public:
    RepaintCount (juce::Component& c, RepaintAsked& into) : component (c), asked (into) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return invalidate (component.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        ++asked.count;
        asked.area = asked.area.isEmpty() ? area : asked.area.getUnion (area);
        return true;
    }
    void releaseResources() override {}

private:
    juce::Component& component;
    RepaintAsked& asked;
};

} // namespace qvtest
