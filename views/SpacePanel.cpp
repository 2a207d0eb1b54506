/*
 * Shows one track's reverb, echo and room state as a column of rows, with two combo boxes that
 * write section parameters. The constructor builds the rows from `table`, fills them once through
 * `refresh` and then leaves updates to the timer, whose ticks pass through `keepTicking` first.
 * Row values come from the space readout and the hand slots, while the boxes go straight to the
 * host parameters. The processor is held by reference only, so `refresh` and the box callbacks
 * return early once `processorGone` reports true.
 */
#include "views/SpacePanel.h"

#include "look/Fonts.h"
#include "look/Palette.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

// The order is part of the contract: the constructor picks the rows out by index 0 to 6, so a row
// inserted or moved here needs the same change there. The slot names are repeated as literals in
// `refresh`.
const std::vector<HandRowSpec> SpacePanel::table {
    { "Reverb", -120.0, 0.0, " dB", 1, "sendVerb" },
    { "2nd reverb", -120.0, 0.0, " dB", 1, "sendSlap" },
    { "Echo", -120.0, 0.0, " dB", 1, "sendDelay" },
    { "Room size", 0.0, 100.0, " %", 0, "verbSize" },
    { "Room length", 0.0, 100.0, " %", 0, "verbDecay" },
    { "Room tone", 20.0, 2000.0, " Hz", 0, "verbTone" },
    { "Pre-delay", 0.0, 50.0, " ms", 0, "verbPredelay" },
};

SpacePanel::SpacePanel (TandelAudioProcessor& p)
    : EnginePanel ("Space  -  the room Ixo put this track in"), processor (p)
{
    watch (processor);
    buildHandRows (*this, rows, processor, table);
    reverb = rows[0];
    secondReverb = rows[1];
    echo = rows[2];
    roomSize = rows[3];
    roomLength = rows[4];
    roomTone = rows[5];
    preDelay = rows[6];

    bindSectionBox (verbSectionBox, "verbSection");
    bindSectionBox (widthSectionBox, "widthSection");

    verbSectionCaption.setText ("Reverb lands", juce::dontSendNotification);
    widthSectionCaption.setText ("Width opens", juce::dontSendNotification);
    for (auto* label : { &verbSectionCaption, &widthSectionCaption, &summary })
    {
        label->setFont (look::font (12.0f));
        label->setColour (juce::Label::textColourId, look::label);
        addAndMakeVisible (*label);
    }

    showOwnerOf (processor);
    // `refresh` dereferences the seven row pointers, so it can only run after they are assigned
    // above. The timer starts last, once the panel is complete.
    refresh();
    startTimerHz (4);
}

SpacePanel::~SpacePanel()
{
    // The Timer base is destroyed only after this class's own members, so the ticks are ended here
    // while the rows still exist.
    stopTimer();
}

void SpacePanel::bindSectionBox (juce::ComboBox& box, const char* parameterId)
{
    box.addItem ("Everywhere", 1);
    box.addItem ("Choruses only", 2);
    box.addItem ("Verses only", 3);
    // Item ids are the parameter value plus one, because a ComboBox uses id 0 for "nothing
    // selected". Rounding keeps a float just below a step on that step: 1.9999 becomes 2 and
    // selects id 3, "Verses only".
    if (! processorGone())
        if (const auto* raw = processor.parameters.getRawParameterValue (parameterId))
            box.setSelectedId ((int) std::lround (raw->load()) + 1, juce::dontSendNotification);
    // The callback outlives this call, so it keeps its own String copy of the name. The box is
    // captured by reference, which holds because the constructor passes members of this panel.
    const juce::String id (parameterId);
    box.onChange = [this, &box, id]
    {
        if (processorGone())
            return;
        auto* param = processor.parameters.getParameter (id);
        // Id 0, no selection, would otherwise be written as -1.
        if (param == nullptr || box.getSelectedId() < 1)
            return;
        // The section parameters are numbers 0..2 in steps of 1: the index's own normalised form.
        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 ((float) (box.getSelectedId() - 1)));
        param->endChangeGesture();
    };
    addAndMakeVisible (box);
}

// Joins the engines that are on into one sentence; a reverb without a type name is left out.
// "Hall" on with an echo of 350.7 ms gives "Ixo put it in a Hall reverb, with a 350 ms echo".
juce::String SpacePanel::summaryText (const juce::String& verbType, bool verbOn, const juce::String& verb2Type, bool verb2On,
                                      bool echoOn, float echoMs)
{
    juce::StringArray parts;
    if (verbOn && verbType.isNotEmpty())
        parts.add (verbType + " reverb");
    if (verb2On && verb2Type.isNotEmpty())
        parts.add (verb2Type + " underneath");
    // Converting NaN or infinity to an integer is undefined, so such a time is shown as 0. The
    // cast drops the fraction.
    if (echoOn)
        parts.add (juce::String ((juce::int64) (std::isfinite (echoMs) ? echoMs : 0.0f)) + " ms echo");
    if (parts.isEmpty())
        return "Ixo left this track dry, right up front.";
    return "Ixo put it in a " + parts.joinIntoString (", with a ");
}

void SpacePanel::refresh()
{
    if (processorGone())
        return;
    const auto space = processor.copySpaceReadout();
    auto& hand = processor.handEdits;
    const auto held = [&hand] (const char* slot) -> std::optional<double>
    {
        const auto* s = handSlot (hand, slot);
        return s != nullptr ? *s : std::nullopt;
    };
    // Send rows show the readout's level even when a hand value is held; the slot only decides the
    // held flag.
    const auto sendRow = [&held] (HandRow* row, const char* slot, float db, bool on)
    {
        row->show (db, held (slot).has_value(), on);
    };
    // Room rows put the hand value first: with `verbSize` held at 40 and a readout of 55 the row
    // shows 40, and once released it shows 55.
    const auto roomRow = [&held] (HandRow* row, const char* slot, float value, bool on)
    {
        const auto h = held (slot);
        row->show (h.has_value() ? *h : (double) value, h.has_value(), on);
    };
    sendRow (reverb, "sendVerb", space.verbDb, space.verbOn);
    sendRow (secondReverb, "sendSlap", space.verb2Db, space.verb2On);
    sendRow (echo, "sendDelay", space.echoDb, space.echoOn);
    roomRow (roomSize, "verbSize", space.sizePct, space.verbOn);
    roomRow (roomLength, "verbDecay", space.decayPct, space.verbOn);
    roomRow (roomTone, "verbTone", space.tailHpfHz, space.verbOn);
    roomRow (preDelay, "verbPredelay", space.predelayMs, space.verbOn);

    const auto text = summaryText (space.verbType, space.verbOn, space.verb2Type, space.verb2On, space.echoOn, space.echoMs);
    if (summary.getText() != text)
        summary.setText (text, juce::dontSendNotification);
}

void SpacePanel::timerCallback()
{
    if (keepTicking (*this))
        refresh();
}

void SpacePanel::layoutBody()
{
    // Strips are cut from the bottom up: 18 px summary, 24 px boxes, a 4 px gap and an 8 px
    // divider band, and the rows share the rest. A body 200 px high leaves them 146 px, with the
    // divider 150 px below its top. The `min` calls let the later strips shrink to nothing in a
    // short body.
    auto area = body;
    summary.setBounds (area.removeFromBottom (std::min (18, area.getHeight())));

    const auto line = area.removeFromBottom (std::min (24, area.getHeight()));
    const int leftWidth = line.getWidth() / 2;
    const auto place = [&line] (juce::Rectangle<int> half, juce::Label& caption, juce::ComboBox& box)
    {
        const int captionWidth = std::min (86, half.getWidth());
        caption.setBounds (half.withWidth (captionWidth));
        // In a half 200 px wide the caption takes 86, the box starts at 88 and is 110 wide, which
        // leaves 2 px free on either side of it.
        box.setBounds (half.getX() + captionWidth + 2, line.getY() + 1, std::max (0, half.getWidth() - captionWidth - 4),
                       std::max (0, 24 - 2));
    };
    place (line.withWidth (leftWidth), verbSectionCaption, verbSectionBox);
    place (line.withTrimmedLeft (leftWidth), widthSectionCaption, widthSectionBox);

    area.removeFromBottom (std::min (4, area.getHeight()));
    const auto band = area.removeFromBottom (std::min (8, area.getHeight()));
    dividerY = band.getY() + band.getHeight() / 2;
    layoutHandRowsEvenly (rows, area);
}

} // namespace tandel
