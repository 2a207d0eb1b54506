// The moves panel and its cells. Reads the processor's parameters (raw values, ranges) and hand
// flags (`handOwnsDial`) on the panel's 6 Hz timer, and `whyQuiet` after a move; writes
// parameters inside change gestures and the hand flags (`claimForSpokenMove`, `releaseDial`).
// Message thread only.

#include "editor/MovesPanel.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "processor/PluginProcessor.h"
#include "views/HandWrite.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tandel
{

//==============================================================================
// A cell

MoveCell::MoveCell (TandelAudioProcessor& p, MoveRow r)
    : processor (p), row (std::move (r)), alive (p.aliveFlag())
{
    // The range is copied once; dragging, switching, clamping and drawing all use this copy.
    if (auto* param = parameter (row.paramId))
        range = param->getNormalisableRange();
    setTooltip (row.isSwitch ? row.label : row.label + " - up = " + row.hint);
    refresh();
}

// Returns null when the processor is gone, the id is empty or no parameter has that id, so callers
// must test the result.
juce::RangedAudioParameter* MoveCell::parameter (const juce::String& id) const
{
    if (! processorThere() || id.isEmpty())
        return nullptr;
    return processor.parameters.getParameter (id);
}

void MoveCell::refresh()
{
    if (! processorThere())
        return;
    if (auto* raw = processor.parameters.getRawParameterValue (row.paramId))
        value = raw->load();
    // `lit` means two things: a switch is on, or a dial belongs to the hand.
    lit = row.isSwitch ? value > 0.5f : processor.handOwnsDial (row.paramId);
    repaint();
}

// Both the drag and the switch click end here. The value is clamped, the row's tool is switched on
// if needed, the parameter is set, the cell reads itself again, and only then is `onWrite` told.
void MoveCell::write (double v, bool moved)
{
    if (! processorThere())
        return;
    if (! std::isfinite (v))
        return;
    v = juce::jlimit ((double) range.start, (double) range.end, v);
    // Cleared on every write, so the panel mentions a switched-on tool only for the write that did
    // it.
    switchedOn.clear();
    // Only an upward move wakes the tool: from 30 to 31 it does, from 30 to 29 it does not.
    // `value` is still the old reading here, so this must run before `refresh`. The small margin
    // ignores rounding differences.
    if (moved && row.switchId.isNotEmpty() && v > (double) value + 0.000001)
    {
        auto* sw = parameter (row.switchId);
        auto* raw = processor.parameters.getRawParameterValue (row.switchId);
        if (sw != nullptr && raw != nullptr && raw->load() <= 0.5f)
        {
            handwrite::setParameter (*sw, 1.0f);
            switchedOn = row.switchId;
        }
    }
    if (auto* param = parameter (row.paramId))
    {
        // The setter is given a 0..1 position, so the real value is converted first; on a linear
        // 0..20 range, 5 becomes 0.25.
        handwrite::setParameter (*param, param->convertTo0to1 ((float) v));
    }
    refresh();
    if (onWrite)
        onWrite (v, moved);
}

void MoveCell::mouseDown (const juce::MouseEvent&)
{
    dragStart = value;
    // The claim is made on the press, so a click without any movement already takes a dial for the
    // hand. Switches are not claimed here.
    if (! row.isSwitch && processorThere())
        processor.claimForSpokenMove (row.paramId);
}

void MoveCell::mouseDrag (const juce::MouseEvent& e)
{
    if (row.isSwitch)
        return;
    const double dy = e.getDistanceFromDragStartY();
    // A drag of 140 px covers the whole range, and up is negative in screen coordinates. On
    // 0..100, starting at 50, 14 px up gives 60. Counting from `dragStart` rather than the current
    // value keeps rounding from adding up over many drag events.
    write (dragStart + (-dy / 140.0) * (double) (range.end - range.start), true);
}

void MoveCell::mouseUp (const juce::MouseEvent& e)
{
    // A switch flips on release, and only if the mouse did not drag in between.
    if (! row.isSwitch || e.mouseWasDraggedSinceMouseDown())
        return;
    write (value > 0.5f ? range.start : range.end, true);
}

void MoveCell::mouseDoubleClick (const juce::MouseEvent&)
{
    if (row.isSwitch || ! processorThere())
        return;
    // The presses of the double click have already claimed the dial through `mouseDown`, so the
    // release has to come after them. The value stays where it is; only the ownership changes.
    processor.releaseDial (row.paramId);
    refresh();
    if (onWrite)
        onWrite (value, false);
}

void MoveCell::paint (juce::Graphics& g)
{
    const auto inner = getLocalBounds().reduced (4, 2);
    auto control = inner;
    const auto labelZone = control.removeFromBottom (std::min (inner.getHeight(), 26));
    const auto centre = control.getCentre().toFloat();

    if (row.isSwitch)
    {
        const bool on = value > 0.5f;
        const juce::Rectangle<float> pill (centre.x - 23.0f, centre.y - 11.0f, 46.0f, 22.0f);
        const auto ink = on ? look::goGreen : look::labelDim;
        g.setColour (on ? look::goGreen.withAlpha (0.25f) : look::panelMid);
        g.fillRoundedRectangle (pill, 11.0f);
        g.setColour (ink);
        g.drawRoundedRectangle (pill, 11.0f, 1.2f);
        const float knobX = on ? pill.getRight() - 3.0f - 16.0f : pill.getX() + 3.0f;
        g.fillEllipse (knobX, pill.getY() + 3.0f, 16.0f, 16.0f);
    }
    else
    {
        const float s = (float) std::min (control.getHeight(), 46) - 2.0f;
        const float r = 0.45f * s;
        if (r > 0.0f)
        {
            constexpr float start = -2.35f;
            // The arc runs 4.7 radians, from -2.35 to 2.35, with 0 straight up, so a dial at half
            // its range points to the top.
            const float p = juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (juce::jlimit (range.start, range.end, value)));
            const float end = start + 4.7f * p;
            const auto ink = lit ? look::gold : look::label;
            juce::Path track;
            track.addCentredArc (centre.x, centre.y, r, r, 0.0f, start, 2.35f, true);
            g.setColour (look::seam);
            g.strokePath (track, juce::PathStrokeType (3.5f));
            if (end > start)
            {
                juce::Path arc;
                arc.addCentredArc (centre.x, centre.y, r, r, 0.0f, start, end, true);
                g.setColour (ink);
                g.strokePath (arc, juce::PathStrokeType (3.5f));
            }
            g.setColour (ink);
            // Angles run clockwise from the top, hence sine for x and minus cosine for y.
            const auto at = [&] (float radius) { return juce::Point<float> (centre.x + radius * std::sin (end), centre.y - radius * std::cos (end)); };
            g.drawLine ({ at (r - 12.0f), at (r - 3.0f) }, 2.4f);
            g.setFont (look::font (11.0f, true));
            look::drawText (g, juce::String (std::lround (value)), juce::Rectangle<float> (centre.x - r, centre.y - 7.0f, 2.0f * r, 14.0f),
                            juce::Justification::centred, lit ? look::gold : look::mine);
        }
    }

    g.setFont (look::font (11.0f));
    look::drawFittedText (g, row.label, labelZone, juce::Justification::centredTop, look::label, 2, 0.9f);
}

//==============================================================================
// The panel

MovesPanel::MovesPanel (TandelAudioProcessor& p, const juce::Array<MoveRow>& rows)
    : EnginePanel ("Moves  -  turn what you mean; Ixo says what changed"), processor (p)
{
    watch (processor);
    giveBackButton.onClick = [this]
    {
        if (processorGone())
            return;
        // Releases the dials in every section, then refreshes the cells so their colour changes at
        // once and not on the next tick.
        for (auto* cell : cells)
            processor.releaseDial (cell->row.paramId);
        say ("Every move handed back to Ixo.");
        for (auto* cell : cells)
            cell->refresh();
    };

    for (const auto& row : rows)
    {
        auto* cell = cells.add (new MoveCell (processor, row));
        // The callback lives inside the cell it points to, so the captured pointer does not
        // outlast the cell.
        cell->onWrite = [this, cell] (double value, bool moved)
        {
            if (moved)
                sayMove (cell, value);
            else
                say ("Gave " + cell->row.label.toLowerCase() + " back to Ixo.");
        };
        addAndMakeVisible (cell);
    }

    saidLabel.setFont (look::font (14.0f));
    saidLabel.setColour (juce::Label::textColourId, look::mine);
    earlierLabel.setFont (look::font (11.5f));
    // Readable text: the kit's contrast rule gives it `label`, not the decorative dim.
    earlierLabel.setColour (juce::Label::textColourId, look::label);
    addAndMakeVisible (saidLabel);
    addAndMakeVisible (earlierLabel);

    showOwnerOf (processor);
    say ("Nothing moved yet. Turn one and I will tell you what it did.");
    startTimerHz (6);
}

MovesPanel::~MovesPanel()
{
    stopTimer();
}

// Shows a sentence and moves the previous one into a history of two, newest first. After A, B, C
// and D it shows D, with C and B as earlier.
void MovesPanel::say (const juce::String& text)
{
    // A drag writes many times; steps that round to the same number give the same sentence and
    // must not fill the history.
    if (text == lastSaid)
        return;
    if (lastSaid.isNotEmpty())
    {
        earlier.insert (0, lastSaid);
        while (earlier.size() > 2)
            earlier.remove (2);
    }
    lastSaid = text;
    saidLabel.setText ("\"" + text + "\"", juce::dontSendNotification);
    earlierLabel.setText (earlier.isEmpty() ? juce::String() : "earlier: " + earlier.joinIntoString ("  .  "),
                          juce::dontSendNotification);
}

void MovesPanel::sayMove (MoveCell* cell, double v)
{
    if (cell == nullptr)
        return;
    const auto& row = cell->row;
    juce::String s;
    if (row.isSwitch)
        s = v > 0.5 ? row.label + " on - " + row.hint + "." : row.label + " off.";
    else
        s = row.label + " to " + juce::String ((long long) std::llround (v)) + " - " + row.hint + ".";
    // Relies on `write` having set `switchedOn` before calling `onWrite`. The processor is asked
    // why the move is quiet only when no tool was just switched on.
    if (cell->switchedOn.isNotEmpty())
        s << "  I switched its tool on for you.";
    else if (! processorGone())
    {
        const auto reason = processor.whyQuiet (row.paramId);
        if (reason.isNotEmpty())
            s << "  (" << reason << ")";
    }
    say (s);
}

void MovesPanel::timerCallback()
{
    if (! keepTicking (*this))
        return;
    for (auto* cell : cells)
        cell->refresh();
}

// Shares the height left after the 52 px strip and 18 px per section header. A body of 400 with 2
// sections and 4 rows gives (400 - 52 - 36) / 4 = 78. The lower limit of 56 can ask for more than
// there is; `layoutBody` trims that.
int MovesPanel::rowHeightFor (int bodyHeight, int sections, int rows)
{
    const int strip = std::min (bodyHeight, 52);
    return juce::jlimit (56, 84, (bodyHeight - strip - 18 * sections) / std::max (rows, 1));
}

// Works in two passes: the first counts sections and rows to find the row height, the second
// places the cells. Both must break rows by the same rule, or the height would not fit the rows
// placed.
void MovesPanel::layoutBody()
{
    const int x = body.getX(), y = body.getY(), w = body.getWidth(), h = body.getHeight();
    const int strip = std::min (h, 52);
    // The strip sits at the bottom of the body; its full 52 px split into 14 for the tag, 20 for
    // the current sentence and 18 for the earlier ones.
    const int top = y + h - strip;
    dividerY = top - 6;
    const int tagH = std::min (h, 14);
    tagArea = { x, top, w, tagH };
    const int saidH = std::min (strip - tagH, 20);
    saidLabel.setBounds (x, top + tagH, w, saidH);
    earlierLabel.setBounds (x, top + tagH + saidH, w, strip - tagH - saidH);

    int sections = 0, rows = 0, run = 0;
    for (int i = 0; i < cells.size(); ++i)
    {
        // A section starts where the name differs from the previous cell's, so the rows of one
        // section must stand together in the list or its header appears twice.
        const bool fresh = i == 0 || cells[i]->row.section != cells[i - 1]->row.section;
        if (fresh)
        {
            ++sections;
            run = 0;
        }
        // Four cells to a row, counted afresh in each section: sections of 5 and 3 cells take 2 +
        // 1 = 3 rows.
        if (run % 4 == 0)
            ++rows;
        ++run;
    }
    const int rowH = rowHeightFor (h, sections, rows);
    const int t = w / 4 >= 2 ? w / 4 : 1;

    headers.clear();
    // `remaining` caps every header and row, so nothing runs into the strip; once it is used up,
    // further cells get no height.
    int cursor = y, remaining = h - strip;
    run = 0;
    int rowHeight = 0;
    for (int i = 0; i < cells.size(); ++i)
    {
        if (i == 0 || cells[i]->row.section != cells[i - 1]->row.section)
        {
            const int hh = std::min (remaining, 18);
            headers.add (std::make_pair (cells[i]->row.section, juce::Rectangle<int> (x, cursor, w, hh)));
            cursor += hh;
            remaining -= hh;
            run = 0;
        }
        if (run % 4 == 0)
        {
            rowHeight = std::min (remaining, rowH);
            // The cursor moves past the row as soon as the row begins, which is why its cells are
            // placed at `cursor - rowHeight`.
            cursor += rowHeight;
            remaining -= rowHeight;
        }
        const int column = run % 4;
        const int left = column * t;
        // Cuts a cell off at the body's right edge when the body is narrower than the columns.
        const int width = std::max (0, std::min (t, w - left));
        cells[i]->setBounds (x + left, cursor - rowHeight, width, rowHeight);
        ++run;
    }
}

void MovesPanel::paint (juce::Graphics& g)
{
    EnginePanel::paint (g);
    g.setFont (look::font (11.0f, true));
    for (const auto& [name, area] : headers)
    {
        look::drawText (g, name.toUpperCase(), area, juce::Justification::centredLeft, look::gold, true);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.fillRect (area.getX(), area.getBottom() - 2, area.getWidth(), 1);
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        g.fillRect (area.getX(), area.getBottom() - 1, area.getWidth(), 1);
    }
    if (dividerY >= 0)
        look::drawText (g, "IXO", tagArea, juce::Justification::centredLeft, look::gold);
}

} // namespace tandel
