/*
 * Turns the facts gathered about one hosted job into a state code, fixed wording and one report
 * sentence. Both stateFor and reportText are ladders of early returns, so the order of the tests
 * is the priority, and a later test may rely on the earlier ones having failed. Everything arrives
 * in the arguments and nothing is kept between calls. The load sentence and the setting lists
 * reach reportText as finished strings in Truth, and an empty string there means that part is left
 * out.
 */
#include "processor/ChairReport.h"

#include <cmath>

namespace tandel::chairs
{

int stateFor (const StateFacts& f) noexcept
{
    if (! f.wanted)
        return ownEngine;
    if (f.failed)
        return couldNotLoad;
    if (! f.ready)
        return startingUp;
    // Tested before the driven check because a guest that is still calibrating may not have driven
    // anything yet and would otherwise read as notDriven. With calState 0 or 3, or with a guest
    // outside the process, control falls through to the result of the last dial.
    if (f.inProcess && f.calibrationAllowed && (f.calState == 1 || f.calState == 2))
        return learning;
    if (f.handedBack || ! f.everDrove)
        return notDriven;
    return f.reachedTarget ? onTarget : shortOfTarget;
}

const char* stateWord (int code) noexcept
{
    switch (code)
    {
        case ownEngine:     return "QUORVEN's own";
        case startingUp:    return "starting up";
        case couldNotLoad:  return "could not load";
        case learning:      return "learning your plugin";
        case notDriven:     return "loaded, not driven";
        case shortOfTarget: return "yours, but short of the target";
        case onTarget:      return "yours, on target";
        default:            return "";
    }
}

juce::String cpuText (float x)
{
    // NaN compares false with every bound below, so without this test it would fall through to the
    // heaviest sentence.
    if (! std::isfinite (x) || x <= 0.0f)
        return {};
    // Each bound is an exclusive upper limit, so the tests must stay in ascending order. A share
    // of 0.10 passes 0.02 and 0.075 and stops at 0.15, "about a tenth"; exactly 0.85 already gets
    // the last sentence.
    if (x < 0.02f)  return "It is costing the computer almost nothing.";
    if (x < 0.075f) return "It is using about a twentieth of one processor core.";
    if (x < 0.15f)  return "It is using about a tenth of one processor core.";
    if (x < 0.28f)  return "It is using about a fifth of one processor core.";
    if (x < 0.42f)  return "It is using about a third of one processor core.";
    if (x < 0.60f)  return "It is using about half of one processor core.";
    if (x < 0.85f)  return "It is using most of one processor core - this one is heavy.";
    return "It is using more than a whole processor core on its own - this one is very heavy.";
}

juce::String guestShortName (const juce::String& identifier)
{
    auto name = identifier.fromLastOccurrenceOf ("/", false, false);
    if (name.isEmpty())
        name = identifier;
    // "/plugins/Comp.v2.vst3" gives "Comp.v2", since only the last dot cuts. A name such as
    // ".comp" has an empty stem and is kept whole.
    const auto stem = name.upToLastOccurrenceOf (".", false, false);
    return stem.isNotEmpty() && name.containsChar ('.') ? stem : name;
}

juce::String reportText (const Truth& t, const ReportFacts& f)
{
    const auto& L = f.label;
    const auto S = guestShortName (t.identifier);

    if (t.asked && t.loaded)
    {
        // One reason is chosen, the first that holds: a master bus strip outranks a handed-back
        // job, and both outrank the block count. The optional parts after it are independent of
        // that choice and of each other.
        juce::String text = L + ": " + S;
        if (f.masterBus)
            text << " is loaded but a MASTER BUS strip does not run the chairs - it is not in the sound.";
        else if (f.handedBack)
            text << " is loaded but is NOT doing this job.";
        else if (t.processing)
            text << " is loaded and processing (" << juce::String ((juce::int64) t.blocks) << " blocks).";
        else
            text << " is loaded but has NOT processed a single block yet"
                 << (f.unidentifiedStrip ? " (this strip is still passing clean - QUORVEN has not named it)"
                                         : " (this job's switch may be off)")
                 << ".";
        if (t.cpuText.isNotEmpty())
            text << "  " << t.cpuText;
        if (t.setText.isNotEmpty())
            text << "  Set: " << t.setText << ".";
        if (t.unreachedText.isNotEmpty())
            text << "  Could NOT reach: " << t.unreachedText << " - dial those by hand.";
        // The separator is not plain ASCII, so it goes through fromUTF8 instead of the ordinary
        // char pointer constructor of juce::String.
        if (! f.dialled.isEmpty())
            text << "  Dialled by sound: " << f.dialled.joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 ")) << ".";
        if (! f.moves.empty())
        {
            text << "\n     Ixo turned these:";
            for (const auto& m : f.moves)
                text << "\n       " << m.knob << ":  " << m.before << "  ->  " << m.after;
        }
        if (f.offer.isNotEmpty())
            text << "  " << f.offer;
        return text;
    }

    // The loaded case has already returned, so a guest that is loaded never reads as still trying,
    // whatever the loading flag says.
    if (t.asked && t.loading)
        return L + ": " + S + " has NOT loaded yet - still trying"
               + (t.statusText.isNotEmpty() ? " (" + t.statusText + ")" : juce::String())
               + ". QUORVEN's own engine is covering this job meanwhile.";

    if (t.asked)
        return L + ": " + S + " DID NOT LOAD" + (t.statusText.isNotEmpty() ? " - " + t.statusText : juce::String())
               + ". QUORVEN's own engine is doing this job instead.";

    // Every condition must hold. A job number outside 0 to 5, rack mode 2 or a pending move skips
    // this sentence, and with the switch on the last line answers instead.
    if (t.wanted && f.job >= 0 && f.job <= 5 && f.switchOn && f.trackRackMode != 2 && ! f.tickHasMove)
        return L + ": your plugin is NOT loaded on this track - QUORVEN is not doing this job here, so nothing is "
                   "running and nothing is being spent.";
    if (t.wanted && ! f.switchOn)
        return L + ": switched off, so your plugin is not loaded here.";
    return L + ": QUORVEN's own engine (no guest asked for).";
}

} // namespace tandel::chairs
