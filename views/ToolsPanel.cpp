/*
 * Shows the state of a track's smaller processing tools as rows, plus a line naming two of them
 * when they run. The constructor builds the rows from `table`, fills them through `refresh` and
 * starts the timer, whose ticks call `refresh` again as long as `keepTicking` allows. Each pass
 * combines two processor readouts, one parameter and the hand slots.
 */
#include "views/ToolsPanel.h"

#include "look/Fonts.h"
#include "look/Palette.h"
#include "processor/PluginProcessor.h"

#include <algorithm>

namespace tandel
{

// The constructor assigns its row pointers by position in this list, so entries can't be reordered
// here alone.
const std::vector<HandRowSpec> ToolsPanel::table {
    { "Warmth", 0.0, 200.0, " %", 0, "satDrive" },
    { "Ess taken", 0.0, 12.0, " dB", 1, "deEssDb" },
    { "Ess band", 2000.0, 12000.0, " Hz", 0, "deEssHz" },
    { "Gate depth", 0.0, 60.0, " dB", 0, "gateThresh" },
    { "Bleed down", 0.0, 24.0, " dB", 0, "bleedDown" },
    { "Level ride", -12.0, 12.0, " dB", 1, "riderAmt" },
    { "Clean depth", 0.0, 200.0, " %", 0, "cleanupAmt" },
    { "Drum hit", -30.0, 30.0, "", 0, "transientAmt" },
};

ToolsPanel::ToolsPanel (TandelAudioProcessor& p)
    : EnginePanel ("Tools  -  warmth, ess, gate, bleed, level ride, cleanup"), processor (p)
{
    watch (processor);
    buildHandRows (*this, rows, processor, table);
    warmth = rows[0];
    essTaken = rows[1];
    essBand = rows[2];
    gateDepth = rows[3];
    bleedDown = rows[4];
    levelRide = rows[5];
    cleanDepth = rows[6];
    drumHit = rows[7];

    alsoRunning.setFont (look::font (12.0f));
    alsoRunning.setColour (juce::Label::textColourId, look::label);
    addAndMakeVisible (alsoRunning);

    showOwnerOf (processor);
    // Needs the row pointers set above, since `refresh` uses them unchecked.
    refresh();
    startTimerHz (6);
}

ToolsPanel::~ToolsPanel()
{
    stopTimer();
}

juce::String ToolsPanel::alsoRunningText (bool cleanupOn, bool transientOn)
{
    juce::StringArray parts;
    if (cleanupOn)
        parts.add ("cleanup");
    if (transientOn)
        parts.add ("transient shaping");
    if (parts.isEmpty())
        return "Nothing else running on this track.";
    return "Also running: " + parts.joinIntoString (" and ") + ".";
}

void ToolsPanel::refresh()
{
    if (processorGone())
        return;
    const auto tools = processor.copyToolsReadout();
    const auto readout = processor.getReadout();
    const auto* cleanAmt = processor.parameters.getRawParameterValue ("cleanAmt");
    auto& hand = processor.handEdits;
    const auto isHeld = [&hand] (const char* slot)
    {
        const auto* s = handSlot (hand, slot);
        return s != nullptr && s->has_value();
    };
    // An unknown slot and an empty one are treated alike: both yield the fallback.
    const auto heldOr = [&hand] (const char* slot, double otherwise)
    {
        const auto* s = handSlot (hand, slot);
        return s != nullptr && s->has_value() ? **s : otherwise;
    };
    // These six rows show the measured figure whether or not a hand value is held; the slot only
    // sets the held flag.
    warmth->show (tools.warmthPct, isHeld ("satDrive"), tools.satOn);
    essTaken->show (tools.essTakenDb, isHeld ("deEssDb"), tools.deEssOn);
    essBand->show (readout.deEssFreqHz, isHeld ("deEssHz"), tools.deEssOn);
    gateDepth->show (tools.gateDepthDb, isHeld ("gateThresh"), tools.gateOn);
    bleedDown->show (tools.bleedDownDb, isHeld ("bleedDown"), tools.bleedOn);
    levelRide->show (tools.rideDb, isHeld ("riderAmt"), tools.riderOn);
    // The value is taken from the hand slot first, then the `cleanAmt` parameter, then 100 if that
    // parameter does not exist. A slot held at 150 therefore wins over a parameter at 80.
    cleanDepth->show (heldOr ("cleanupAmt", cleanAmt != nullptr ? (double) cleanAmt->load() : 100.0), isHeld ("cleanupAmt"),
                      tools.cleanupOn);
    // Like the clean-up row, a held value replaces the readout's figure here.
    drumHit->show (heldOr ("transientAmt", readout.transientAmount), isHeld ("transientAmt"), tools.transientOn);

    const auto text = alsoRunningText (tools.cleanupOn, tools.transientOn);
    if (alsoRunning.getText() != text)
        alsoRunning.setText (text, juce::dontSendNotification);
}

void ToolsPanel::timerCallback()
{
    if (keepTicking (*this))
        refresh();
}

void ToolsPanel::layoutBody()
{
    // The text line takes 18 px and the divider band 8 px from the bottom before the rows get the
    // remainder. In a body 200 px high that is 174 px of rows, with the divider 178 px below the
    // top.
    auto area = body;
    alsoRunning.setBounds (area.removeFromBottom (std::min (18, area.getHeight())));
    const auto band = area.removeFromBottom (std::min (8, area.getHeight()));
    dividerY = band.getY() + band.getHeight() / 2;
    layoutHandRowsEvenly (rows, area);
}

} // namespace tandel
