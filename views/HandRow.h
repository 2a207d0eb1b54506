#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class TandelAudioProcessor;

namespace tandel
{

class EnginePanel;
class HandEdits;

/** One line of an engine panel: the caption, a horizontal slider and the value text. It shows
    what the processor uses for one engine setting and whether the value is the persona's (gold)
    or the hand's (`look::mine`). Dragging the slider reports each value through `onChange`
    (every step while the slider's own button is down, and the final value once more on
    release); a double-click on the row's own area (the gaps between its children, not the
    caption or the slider) calls `onGiveBack`. The row knows nothing of processors: its panel
    feeds it through `show` and connects the two callbacks to a hand slot (`connectHandRow`).
    Message thread only. */
class HandRow : public juce::Component
{
public:
    /** `unit` is appended unchanged to the value (it carries its own blank, " dB", or none);
        the slider moves in steps of (`max` - `min`) / 400. */
    HandRow (const juce::String& label, double min, double max, const juce::String& unit, int decimals);
    ~HandRow() override;

    std::function<void (double)> onChange;   ///< the user moved the slider to a value
    std::function<void()> onGiveBack;        ///< the user double-clicked the row
    juce::Label nameLabel, valueLabel;
    juce::Slider slider;
    juce::String unit;
    int decimals = 0;

    /** Shows `value` (the slider stays under a pointer that holds it, and keeps its place for
        a value that is not finite, which reads "--"), in the hand's colour when `isHand`.
        Not `enabled`: dimmed, reading "off"; the slider stays usable. */
    void show (double value, bool isHand, bool enabled);

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HandRow)
};

/** A row's caption, range, unit, decimals and the hand slot it writes. */
struct HandRowSpec
{
    const char* caption;
    double min, max;
    const char* unit;
    int decimals;
    const char* slot;   ///< an override name of HandEdits, or "bleedDown"
};

/** A row's value text: `decimals` > 0 fixed with that many decimals, 0 the general form of a
    standard stream (six significant digits, no trailing zeros: 1234.5678 reads 1234.57),
    both with a decimal point whatever the process's locale; then `unit`. "--" for a value
    that is not finite. Any thread. */
juce::String handRowValueText (double value, int decimals, const juce::String& unit);

/** The hand slot `slot` of `edits`: one of the nineteen named overrides or the twentieth,
    "bleedDown"; null for any other name. */
std::optional<double>* handSlot (HandEdits& edits, const juce::String& slot);

/** Connects `row` to its slot of `processor`'s hand edits: a change holds the value (a send
    row's value at or below -119 dB stored as -120), a give-back releases it (value 0); each
    then marks the processor's surface as changed. `mayWrite` is asked first every time (the
    panel's liveness check): false writes nothing. Message thread. */
void connectHandRow (HandRow& row, TandelAudioProcessor& processor, const HandRowSpec& spec,
                     std::function<bool()> mayWrite);

/** Releases the slot of every row of `table` (value 0) and marks the surface once. Message thread. */
void giveBackHandSlots (TandelAudioProcessor& processor, const std::vector<HandRowSpec>& table);

/** A row panel's rows: one per entry of `table`, added to `rows` and to `panel` as visible
    children, each connected to its slot of `processor` (writing only while the panel's
    processor is there), and the panel's give-back button releasing all of them at once. */
void buildHandRows (EnginePanel& panel, juce::OwnedArray<HandRow>& rows, TandelAudioProcessor& processor,
                    const std::vector<HandRowSpec>& table);

/** The rows of the space and tools panels down `area`: u = height / rows, at most 32, raised to
    20 when it is 20 or less; from the top each row takes a slot of min(u, height left) and
    sits at the slot's top, slot - min(u, 24) + 18 high (not below 0). */
void layoutHandRowsEvenly (juce::OwnedArray<HandRow>& rows, juce::Rectangle<int> area);

} // namespace tandel
