/*
 * Leads the user through the coaching sheet one card at a time and, on cards with a watch, judges
 * from the processor's readings whether the user's own plugin has done enough. The constructor
 * builds the sheet, drops the cards about knobs already met and shows the first; a 4 Hz timer then
 * updates liveState, status and progress, which pressNext uses to hold the user back, save a taste
 * or move on, and displayText turns into words. Tool cards stand the processor's own compressor or
 * EQ down through songMap. Hiding the panel gives that back unless the user's replacement was
 * heard working.
 */
#include "editor/CoachPanel.h"

#include "editor/CoachInputs.h"
#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "processor/PluginProcessor.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"

#include <algorithm>
#include <set>
#include <cmath>

namespace tandel
{

namespace
{
/** `value` written as the framework's multi-line JSON through a temporary sibling. */
void writeJson (const juce::File& file, const juce::var& value)
{
    if (tandel::files::dataFolderCreated() == juce::File())
        return;
    tandel::files::replaceWithText (file, tandel::files::jsonText (value, false));
}

// Kinds outside 1..10 give null, and paint then leaves the caption line out.
const char* captionFor (int kind)
{
    switch (kind)
    {
        case 1: return "THE NEED";
        case 2: return "THE TOOL";
        case 3: return "FIND";
        case 4: return "MEANING";
        case 5: return "DO";
        case 6: return "STOP";
        case 7: return "WHY";
        case 8: return "LISTEN BACK";
        case 9: return "CHECK";
        case 10: return "YOUR CALL";
        default: return nullptr;
    }
}
} // namespace

// The order matters: rebuildOrder filters the sheet by the met knobs, so both must be loaded
// first, and showStep resets the live state before the timer starts to write it.
CoachPanel::CoachPanel (TandelAudioProcessor& p, const juce::Array<coach::ShelfItem>& shelf)
    : EnginePanel ("COACH  -  one small move at a time"), processor (p)
{
    watch (processor);
    giveBackButton.setVisible (false);
    showOwnerOf (processor);
    sheet = coach::buildSheet (processor, shelf);
    loadMet();
    rebuildOrder();

    nextButton.onClick = [this] { pressNext(); };
    sameAgainButton.onClick = [this]
    {
        // juce::Identifier must not be made from an empty name, so a step without a key is filed
        // under "_". activeScaleFor never looks that entry up for an empty key and answers 1.
        if (const auto* step = shown())
            activeScales.set (juce::Identifier (step->key.isNotEmpty() ? step->key : juce::String ("_")), step->target);
        goOn();
    };
    engineersWayButton.onClick = [this]
    {
        if (const auto* step = shown())
        {
            activeScales.set (juce::Identifier (step->key.isNotEmpty() ? step->key : juce::String ("_")), 1.0);
            // Only a standing taste is rewritten: it keeps its scale but loses the standing flag.
            // For other steps the choice lives in activeScales alone.
            if (step->standing)
                writeTaste (step->key, step->target, false);
        }
        goOn();
    };
    alwaysMyWayButton.onClick = [this]
    {
        if (const auto* step = shown())
        {
            activeScales.set (juce::Identifier (step->key.isNotEmpty() ? step->key : juce::String ("_")), step->target);
            writeTaste (step->key, step->target, true);
        }
        goOn();
    };
    addAndMakeVisible (nextButton);
    addChildComponent (sameAgainButton);
    addChildComponent (engineersWayButton);
    addChildComponent (alwaysMyWayButton);

    showStep (0);
    startTimerHz (4);
}

CoachPanel::~CoachPanel()
{
    stopTimer();
}

//==============================================================================
// The met knobs and the taste

juce::File CoachPanel::metFile()
{
    return tandel::files::dataFile ("coach_knobs_met.json");
}

namespace
{
    /** Appends the names of `list` (a JSON array) that `to` does not hold yet, in order. A set
        keeps the merge linear: the file may list a hundred thousand names. */
    void addUnseen (juce::StringArray& to, const juce::var& list)
    {
        std::set<juce::String> seen (to.begin(), to.end());
        if (const auto* items = list.getArray())
            for (const auto& item : *items)
                if (item.isString() && seen.insert (item.toString()).second)
                    to.add (item.toString());
    }
}

void CoachPanel::loadMet()
{
    addUnseen (met, tandel::JsonReader::varFromFile (metFile()));
}

void CoachPanel::saveMet() const
{
    // Another panel (another track, another program) may have met other knobs meanwhile.
    const auto file = metFile();
    // Held from the read to the end of the write, so that a merge by another holder of the lock
    // cannot fall in between and be lost. Names on disk come first and ours follow; none is
    // removed.
    const tandel::files::FileLock lock (file);
    juce::StringArray all;
    addUnseen (all, tandel::JsonReader::varFromFile (file));
    juce::Array<juce::var> ours;
    for (const auto& knob : met)
        ours.add (knob);
    addUnseen (all, juce::var (ours));
    juce::Array<juce::var> out;
    for (const auto& knob : all)
        out.add (knob);
    writeJson (file, out);
}

void CoachPanel::writeTaste (const juce::String& key, double scale, bool standing)
{
    if (key.isEmpty() || ! std::isfinite (scale))
        return;
    const auto file = coach::tasteFile();
    const tandel::files::FileLock lock (file);
    auto* fresh = new juce::DynamicObject();
    // The var takes a counted reference to the new object, which frees it on return; `fresh` is
    // only a shortcut for filling it.
    const juce::var result (fresh);
    const auto old = tandel::JsonReader::varFromFile (file);
    // The whole file is rewritten, so the other tastes are carried over first. If the old content
    // is no JSON object, the new file holds this entry alone.
    if (auto* object = old.getDynamicObject())
        for (const auto& property : object->getProperties())
            fresh->setProperty (property.name, property.value);
    auto* entry = new juce::DynamicObject();
    // Keeps the stored scale within half to double: 3.1 is saved as 2.0.
    entry->setProperty ("scale", juce::jlimit (0.5, 2.0, scale));
    entry->setProperty ("standing", standing);
    fresh->setProperty (juce::Identifier (key), juce::var (entry));
    writeJson (file, result);
}

double CoachPanel::activeScaleFor (const juce::String& key) const
{
    double s = 1.0;
    if (key.isNotEmpty())
    {
        const auto* v = activeScales.getVarPointer (juce::Identifier (key));
        if (v != nullptr && (v->isDouble() || v->isInt() || v->isInt64()))
        {
            s = (double) *v;
            // Zero and negative values mean no preference and become 1 before the clamp, so 0
            // gives 1.0 while 0.2 gives 0.5.
            if (! std::isfinite (s) || s <= 0.0)
                s = 1.0;
        }
    }
    return juce::jlimit (0.5, 2.0, s);
}

//==============================================================================
// The steps

const coach::Step* CoachPanel::shown() const
{
    // `current` is a position in `order`, not in the sheet, so both indexes are checked. Callers
    // must expect null when there is nothing to show.
    if (order.isEmpty() || current < 0 || current >= order.size())
        return nullptr;
    const int i = order[current];
    return i >= 0 && i < (int) sheet.steps.size() ? &sheet.steps[(size_t) i] : nullptr;
}

void CoachPanel::rebuildOrder()
{
    order.clear();
    for (int i = 0; i < (int) sheet.steps.size(); ++i)
    {
        const auto& step = sheet.steps[(size_t) i];
        // An explanation card is left out once its knob has been met. If step 1 of four is
        // dropped, order holds 0, 2, 3 and position 1 shows step 2.
        if (step.kind == 4 && met.contains (step.knob))
            continue;
        order.add (i);
    }
    current = 0;
    stillChanged();   // the card's well shows only while there are steps
}

void CoachPanel::showStep (int index)
{
    if (order.isEmpty())
        return;
    current = juce::jlimit (0, order.size() - 1, index);
    const auto& step = sheet.steps[(size_t) order[current]];

    // The knob counts as met as soon as its card appears and is saved at once. `order` is not
    // rebuilt, so the card stays in the present run.
    if (step.kind == 4 && step.knob.isNotEmpty() && ! met.contains (step.knob))
    {
        met.add (step.knob);
        saveMet();
    }
    // Standing down silences the processor's own stage while the user's plugin does the job. A
    // tool step with neither code returns the stage instead: the compressor for "even", the EQ for
    // any other key. The standDown members remember what this panel switched, which
    // giveBackStandDowns needs.
    if (step.kind == 2 && ! processorGone())
    {
        auto& map = processor.songMap;
        if (step.standDown == 2)
        {
            map.eqStoodDown = 1;
            standDownEq = true;
        }
        else if (step.standDown == 1)
        {
            map.compStoodDown = 1;
            standDownComp = true;
        }
        else if (step.key == "even")
        {
            map.compStoodDown = 0;
            standDownComp = false;
        }
        else
        {
            map.eqStoodDown = 0;
            standDownEq = false;
        }
    }

    // Every card is judged from scratch. A baseline carried over from the previous card would
    // measure the new move against the wrong starting point; -1 marks the track count as not yet
    // taken.
    liveState = 0;
    samples = 0;
    notYet = false;
    sumEven = sumLow = sumTop = 0.0;
    progress = 0.0;
    busBaseline = -1;

    // NEXT and the answer buttons are never visible together, which lets layoutBody place them
    // side by side without a gap.
    const bool question = step.kind == 10;
    nextButton.setVisible (! question);
    sameAgainButton.setVisible (question);
    engineersWayButton.setVisible (question);
    alwaysMyWayButton.setVisible (question && ! step.standing);
    if (question)
    {
        sameAgainButton.setButtonText (step.standing ? sheet.keepMyWayLabel : sheet.sameAgainLabel);
        engineersWayButton.setButtonText (sheet.engineersWayLabel);
        alwaysMyWayButton.setButtonText (sheet.alwaysMyWayLabel);
    }
    nextButton.setButtonText (current + 1 < order.size() ? "NEXT" : "DONE");
    repaint();
}

void CoachPanel::goOn()
{
    if (current + 1 < order.size())
    {
        showStep (current + 1);
        return;
    }
    // The close deletes this panel: it runs after the click that asked for it has returned.
    closeLater.after (1, [this]
    {
        // Called through a local copy because the close deletes this panel, and onClose with it,
        // while the function is still running.
        if (auto close = onClose)
            close();
    });
}

void CoachPanel::pressNext()
{
    // The second press after an overshoot: the message has been read, so go on without judging
    // again.
    if (strongerShown)
    {
        strongerShown = false;
        goOn();
        return;
    }
    const auto* step = shown();
    // Holds the user on a watched card in states 1 to 4 and 7: silent, still listening, not far
    // enough, or no new track. State 0 passes, so a track that cannot be judged does not trap
    // anyone.
    if (step != nullptr && step->watch != 0 && liveState != 0 && liveState != 5 && liveState != 6 && liveState != 8)
    {
        notYet = true;
        repaint();
        return;
    }
    notYet = false;
    // Overshooting is taken as a preference: a progress of 1.6 is saved as scale 1.6, with the
    // standing flag left as it was. This press only shows the message; the next one moves on.
    if (step != nullptr && liveState == 6 && step->key.isNotEmpty())
    {
        writeTaste (step->key, juce::jlimit (0.5, 2.0, progress), coach::tasteInfoFor (step->key).standing);
        strongerShown = true;
        nextButton.setButtonText ("NEXT");
        repaint();
        return;
    }
    goOn();
}

//==============================================================================
// The live coach

void CoachPanel::timerCallback()
{
    if (! keepTicking (*this))
        return;
    const auto* step = shown();
    if (step == nullptr || strongerShown || step->watch == 0)
        return;
    const int before = liveState;
    const auto readout = processor.getReadout();

    if (step->watch == 4)
    {
        // The first tick only records the track count. Starting from 12, a reading of 13 gives
        // state 8, and falling back to 12 returns to 7.
        if (busBaseline < 0)
            busBaseline = readout.liveTracks;
        else
            liveState = readout.liveTracks > busBaseline ? 8 : 7;
    }
    else
    {
        const double level = readout.slowLevelDb;
        const double even = processor.compTargetGrShown.load();
        const double low = readout.bottomShare, top = readout.topShare;
        // A reading that is no number takes no part: no baseline sample, no judgement.
        if (! std::isfinite (level) || ! std::isfinite (even) || ! std::isfinite (low) || ! std::isfinite (top))
            return;
        // Silence leaves the baseline sums alone, so sampling resumes where it stopped when
        // playback returns.
        if (level < -65.0)
        {
            liveState = 1;
        }
        else if (samples <= 5)
        {
            // Six ticks, about a second and a half at 4 Hz, form the baseline; that is why the
            // sums are divided by 6 below.
            sumEven += even;
            sumLow += low;
            sumTop += top;
            ++samples;
            liveState = 2;
        }
        else
        {
            const double target = step->target;
            double h = 0.0;
            bool judged = false;
            if (step->watch == 1 && sumEven / 6.0 >= 1.2)
            {
                const double b = sumEven / 6.0;
                // h is the share of the wanted move already made, with 1 as the goal. Here the
                // goal is to bring the processor's compression down to 0.4: from a baseline of
                // 3.0, a reading of 1.0 gives 2.0 / 2.6, about 0.77.
                h = (b - even) / std::max (b - 0.4, 0.3);
                judged = true;
            }
            else if (step->watch == 2 && sumLow / 6.0 >= 0.02)
            {
                const double b = sumLow / 6.0;
                // The wanted drop is `target` times the baseline: with 0.20 and a target of 0.5, a
                // bottom share of 0.12 gives 0.08 / 0.10 = 0.8.
                h = (b - low) / std::max (b * target, 0.0001);
                judged = true;
            }
            else if (step->watch == 3 && sumTop / 6.0 >= 0.01)
            {
                const double b = sumTop / 6.0;
                // Here target is a factor on the baseline: with 0.10 and a target of 1.5, a top
                // share of 0.14 gives 0.04 / 0.05 = 0.8. The floor keeps the divisor positive if
                // target is 1 or less.
                h = (top - b) / std::max ((target - 1.0) * b, 0.0001);
                judged = true;
            }
            // Too small a baseline, or a move of more than half the goal in the wrong direction,
            // ends in state 0 with a reason in `status`. Smaller reversals are treated as no
            // progress further down.
            if (! judged || h < -0.5 || ! std::isfinite (h))
            {
                switch (step->watch)
                {
                    case 1: status = "I am not squeezing this track, so I cannot feel yours take over. Put your plugin BEFORE QUORVEN on the strip, and pick a track I am compressing."; break;
                    case 2: status = "There is almost no low end on this track for me to hear you clear."; break;
                    case 3: status = "There is almost no top on this track for me to hear you lift."; break;
                    default: status = "I cannot judge this one on this track."; break;
                }
                liveState = 0;
            }
            else
            {
                status.clear();
                progress = std::max (h, 0.0);
                // Progress is weighed against the scale the user has chosen. A progress of 1.0 is
                // right at scale 1 (state 5), too far at 0.5 (r = 2, state 6) and nearly there at
                // 2 (r = 0.5, state 4).
                const double r = progress / activeScaleFor (step->key);
                liveState = r < 0.45 ? 3 : r < 0.9 ? 4 : r <= 1.35 ? 5 : 6;
                if (liveState >= 5)
                {
                    // Reaching the goal once is enough: turning back later does not clear the
                    // flag, and the processor's stage then stays stood down after the panel is
                    // hidden.
                    if (step->watch == 1)
                        keepComp = true;
                    else
                        keepEq = true;
                }
            }
        }
    }
    if (liveState != before)
        repaint();
}

// The first match wins: the overshoot message, then the reply to a press made too early, then the
// live state, and last the card's own text, which is also what state 0 shows.
juce::String CoachPanel::displayText() const
{
    if (strongerShown)
        return sheet.strongerThan;
    if (notYet)
    {
        if (liveState == 1)
            return "I cannot hear anything yet. Press play first.";
        if (status.isNotEmpty())
            return status;
        return "Not yet - I have not heard it move. Turn it while the song plays and I will tell you when to stop. "
               "If your plugin sits AFTER QUORVEN on the strip, move it before me - I listen through my own ears.";
    }
    switch (liveState)
    {
        case 1: return sheet.pressPlay;
        case 2: return sheet.listening;
        case 3: return sheet.keepGoing;
        case 4: return sheet.littleMore;
        case 5: return sheet.stopThere;
        case 6: return sheet.tooFar;
        case 7: return sheet.makeBus;
        case 8: return sheet.seeBus;
        default: break;
    }
    const auto* step = shown();
    return step != nullptr ? step->text : juce::String();
}

// Touches only the flags this panel set and the user's plugin has not earned. Clearing the marker
// as well makes a second call harmless.
void CoachPanel::giveBackStandDowns()
{
    if (processorGone())
        return;
    if (standDownComp && ! keepComp)
    {
        processor.songMap.compStoodDown = 0;
        standDownComp = false;
    }
    if (standDownEq && ! keepEq)
    {
        processor.songMap.eqStoodDown = 0;
        standDownEq = false;
    }
}

void CoachPanel::visibilityChanged()
{
    // This callback also runs when the panel is shown, hence the check. Showing it again does not
    // renew a stand-down that was given back.
    if (! isVisible())
        giveBackStandDowns();
}

//==============================================================================
// Layout and painting

void CoachPanel::layoutBody()
{
    const int x = body.getX(), y = body.getY(), w = body.getWidth(), h = body.getHeight();
    const int strip = std::min (h, 38);
    const int top = y + h - strip;
    dividerY = top + 1;
    const int six = std::min (h, 6);
    const int rowTop = top + six + 2;
    const int rowH = std::max (0, strip - six - 4);
    int right = x + w;
    int left = w;
    // Places from right to left, with `right` as the next edge and `left` as the width still free.
    // Each width is cut to what remains, so in a narrow panel NEXT is served first and later
    // buttons shrink to nothing.
    auto place = [&] (juce::Component& c, int width)
    {
        width = std::max (0, std::min (width, left));
        c.setBounds (right - width, rowTop, width, rowH);
        right -= width;
        left -= width;
    };
    auto gap = [&] (int g)
    {
        g = std::max (0, std::min (g, left));
        right -= g;
        left -= g;
    };
    place (nextButton, std::min (w, 110));
    place (alwaysMyWayButton, 128);
    gap (6);
    place (engineersWayButton, 128);
    gap (6);
    place (sameAgainButton, 118);
    gap (10);
    // The dots get what the buttons leave: at a width of 600 the buttons and gaps use 506, so 94
    // remain.
    dotsArea = { x, top + six, left, strip - six };
    // The card fills the space above the strip less a gap of 6: a body 300 high gives 256.
    card = { x, y, w, (h - strip) - std::min (h - strip, 6) };
}

void CoachPanel::paintStill (juce::Graphics& g)
{
    if (! order.isEmpty() && ! card.isEmpty())
        look::recess (g, card.toFloat(), 6.0f);
}

void CoachPanel::paint (juce::Graphics& g)
{
    EnginePanel::paint (g);
    if (order.isEmpty() || card.isEmpty())
        return;
    auto text = juce::Rectangle<int> (card.getX() + 14, card.getY() + 12, std::max (0, card.getWidth() - 28), std::max (0, card.getHeight() - 24));

    const auto* step = shown();
    const char* caption = strongerShown || step == nullptr ? nullptr : captionFor (step->kind);
    if (caption != nullptr)
    {
        const int c = std::min (text.getHeight(), 16);
        g.setFont (look::font (11.5f, true));
        look::drawText (g, caption, text.withHeight (c), juce::Justification::topLeft, look::gold);
        // The drop never exceeds the text height, so a very low card yields an empty rectangle and
        // not a negative one.
        const int drop = c + std::min (text.getHeight() - c, 8);
        text = text.withTrimmedTop (drop);
    }

    juce::AttributedString said;
    said.setJustification (juce::Justification::topLeft);
    said.setWordWrap (juce::AttributedString::byWord);
    said.append (displayText(), look::font (17.0f), look::amberType);
    juce::TextLayout layout;
    layout.createLayout (said, (float) text.getWidth());
    layout.draw (g, text.toFloat());

    const int count = order.size();
    // Dots sit 12 pixels apart until they no longer fit: ten steps in 94 pixels are spaced 9.4.
    const float spacing = std::min ((float) dotsArea.getWidth() / (float) std::max (count, 1), 12.0f);
    const float dotY = (float) dotsArea.getY() + (float) dotsArea.getHeight() / 2.0f - 2.0f;
    for (int i = 0; i < count; ++i)
    {
        g.setColour (i <= current ? look::gold : look::labelDim.withAlpha (0.5f));
        g.fillRect ((float) dotsArea.getX() + spacing * (float) i, dotY, 4.0f, 4.0f);
    }
}

} // namespace tandel
