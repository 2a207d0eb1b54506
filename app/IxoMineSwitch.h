#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tandel::appshell
{

/** A two-way switch between the persona's own engine ("IXO", left) and the user's own plug-in
    ("MINE", right). A release inside the switch picks the half it lands in (right of the middle
    pixel: MINE); a release outside, or on the half already chosen, changes nothing. Setting
    `mine` from outside neither repaints nor calls `onChange`. Message thread only. */
class IxoMineSwitch : public juce::Component
{
public:
    IxoMineSwitch();
    ~IxoMineSwitch() override;

    bool mine = false;                       ///< false: IXO, true: MINE
    std::function<void (bool)> onChange;     ///< called with the new value after a user change

    /** The value a release at x (switch coordinates) picks on a switch `width` wide. */
    static bool sidePicked (int x, int width) { return x > width / 2.0; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
};

} // namespace tandel::appshell
