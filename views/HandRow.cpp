/*
 * Builds the slider rows of an engine panel and ties each one to an optional value in the
 * processor's hand edits. `buildHandRows` makes the rows from a table and `connectHandRow` fills
 * their callbacks; a drag then runs from the slider through `onChange` to the slot found by
 * `handSlot`, and the processor is stamped after the write. Values travel the other way through
 * `show`, which moves the slider silently so that a display update cannot come back as a hand
 * edit. The callbacks keep a reference to the processor, so they ask `mayWrite` or the panel
 * before touching it.
 */
#include "views/HandRow.h"

#include "look/Fonts.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "processor/PluginProcessor.h"
#include "views/EnginePanel.h"
#include "views/HandWrite.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace tandel
{

HandRow::HandRow (const juce::String& label, double min, double max, const juce::String& unitText, int decimalPlaces)
    : unit (unitText), decimals (decimalPlaces)
{
    nameLabel.setText (label.toUpperCase(), juce::dontSendNotification);
    nameLabel.setFont (look::font (11.5f, true));
    // The caption takes clicks itself, so a double-click on it does not reach the row's
    // `mouseDoubleClick`.
    nameLabel.setInterceptsMouseClicks (true, false);
    addAndMakeVisible (nameLabel);

    slider.setLookAndFeel (&look::MetalLnF::instance());
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setRange (min, max, (max - min) / 400.0);
    slider.setColour (juce::Slider::thumbColourId, look::gold);
    // The release can repeat the value of the last drag step, so a handler has to accept the same
    // value twice.
    slider.onDragEnd = [this]
    {
        if (onChange)
            onChange (slider.getValue());
    };
    slider.onValueChange = [this]
    {
        // Values put in by `show` arrive without the slider's button down: never a change.
        if (slider.isMouseButtonDown() && onChange)
            onChange (slider.getValue());
    };
    addAndMakeVisible (slider);

    valueLabel.setFont (look::font (12.0f));
    valueLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (valueLabel);
}

HandRow::~HandRow()
{
    // The slider must let go of the shared look before it is destroyed.
    slider.setLookAndFeel (nullptr);
}

void HandRow::show (double value, bool isHand, bool enabled)
{
    // The slider snaps to its step and stops at its range ends, while the text below is made from
    // `value` itself, so the two can differ slightly.
    if (! slider.isMouseButtonDown() && std::isfinite (value))
        slider.setValue (value, juce::dontSendNotification);

    const auto colour = isHand ? look::mine : look::gold;
    if (enabled)
    {
        nameLabel.setColour (juce::Label::textColourId, colour);
        valueLabel.setColour (juce::Label::textColourId, colour.withAlpha (0.85f));
        const auto text = handRowValueText (value, decimals, unit);
        if (valueLabel.getText() != text)
            valueLabel.setText (text, juce::dontSendNotification);
    }
    else
    {
        nameLabel.setColour (juce::Label::textColourId, colour.withAlpha (0.35f));
        valueLabel.setColour (juce::Label::textColourId, colour.withAlpha (0.3f));
        if (valueLabel.getText() != "off")
            valueLabel.setText ("off", juce::dontSendNotification);
    }
    slider.setColour (juce::Slider::thumbColourId, colour);
}

void HandRow::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onGiveBack)
        onGiveBack();
}

void HandRow::resized()
{
    auto area = getLocalBounds();
    nameLabel.setBounds (area.removeFromLeft (std::min (104, area.getWidth())));
    valueLabel.setBounds (area.removeFromRight (std::min (64, area.getWidth())));
    // Half the remaining width caps the inset, so the slider's width cannot go negative: a row 300
    // wide leaves 132 and a slider of 124, one 120 wide leaves 0.
    const int inset = std::min (4, area.getWidth() / 2);
    slider.setBounds (area.getX() + inset, area.getY(), area.getWidth() - 2 * inset, area.getHeight());
}

//==============================================================================
juce::String handRowValueText (double value, int decimals, const juce::String& unit)
{
    if (! std::isfinite (value))
        return "--";
    // A host may set a comma-decimal global locale: the stream takes the classic one.
    std::ostringstream text;
    text.imbue (std::locale::classic());
    if (decimals > 0)
        text << std::fixed << std::setprecision (decimals);
    text << value;
    return juce::String (text.str()) + unit;
}

// The pointer leads into `edits` itself, so writing through it changes the live hand edits;
// callers test it for null first.
std::optional<double>* handSlot (HandEdits& edits, const juce::String& slot)
{
    if (slot == "bleedDown")
        return &edits.bleedDown;
    return edits.overrideNamed (slot);
}

namespace
{
bool isSendSlot (const juce::String& slot)
{
    return slot == "sendVerb" || slot == "sendDelay" || slot == "sendSlap";
}
} // namespace

void connectHandRow (HandRow& row, TandelAudioProcessor& processor, const HandRowSpec& spec, std::function<bool()> mayWrite)
{
    const juce::String slot (spec.slot);
    // `slot` is captured as its own string, so the row does not depend on `spec` after this call.
    row.onChange = [&processor, slot, mayWrite] (double v)
    {
        if (! mayWrite())
            return;
        // Looked up afresh on every change. On a send row -119.5 is stored as -120 and -118.9
        // stays as it is; other rows store -119.5 unchanged.
        auto* held = handSlot (processor.handEdits, slot);
        if (held == nullptr)
            return;
        // A send at or below -119 dB is off: stored as the floor itself.
        *held = isSendSlot (slot) && v <= -119.0 ? -120.0 : v;
        processor.stampSurfaceChange();
        handwrite::stampTouch (processor);
    };
    row.onGiveBack = [&processor, slot, mayWrite]
    {
        if (! mayWrite())
            return;
        if (auto* held = handSlot (processor.handEdits, slot))
            held->reset();
        processor.stampSurfaceChange();
        handwrite::stampTouch (processor);
    };
}

void giveBackHandSlots (TandelAudioProcessor& processor, const std::vector<HandRowSpec>& table)
{
    for (const auto& spec : table)
        if (auto* held = handSlot (processor.handEdits, spec.slot))
            held->reset();
    processor.stampSurfaceChange();
    handwrite::stampTouch (processor);
}

void buildHandRows (EnginePanel& panel, juce::OwnedArray<HandRow>& rows, TandelAudioProcessor& processor,
                    const std::vector<HandRowSpec>& table)
{
    // The rows belong to the panel: it is there whenever one of them calls back.
    const auto mayWrite = [&panel] { return ! panel.processorGone(); };
    for (const auto& spec : table)
    {
        // `rows` owns the row; the panel only links it as a child.
        auto* row = rows.add (new HandRow (spec.caption, spec.min, spec.max, spec.unit, spec.decimals));
        connectHandRow (*row, processor, spec, mayWrite);
        panel.addAndMakeVisible (row);
    }
    // The table is copied into the handler, but its `slot` pointers are not deep-copied: those
    // strings must live as long as the button can be clicked.
    panel.giveBackButton.onClick = [&panel, &processor, table]
    {
        if (! panel.processorGone())
            giveBackHandSlots (processor, table);
    };
}

void layoutHandRowsEvenly (juce::OwnedArray<HandRow>& rows, juce::Rectangle<int> area)
{
    // Five rows in 200 px give 40, capped to 32; ten rows in 100 px give 10, raised to 20, so the
    // first five fill the area and the rest get height 0. The divisor of at least 1 covers an
    // empty list.
    int u = area.getHeight() / std::max (rows.size(), 1);
    u = std::min (u, 32);
    if (u <= 20)
        u = 20;
    for (auto* row : rows)
    {
        const int slotHeight = std::min (u, area.getHeight());
        const auto slotArea = area.removeFromTop (slotHeight);
        // What the row leaves of its slot is the gap below it: a slot of 32 holds a row of 26, a
        // slot of 20 a row of 18.
        row->setBounds (slotArea.getX(), slotArea.getY(), slotArea.getWidth(), std::max (0, slotHeight - std::min (u, 24) + 18));
    }
}

} // namespace tandel
