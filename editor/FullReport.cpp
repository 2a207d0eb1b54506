/*
 * Builds a readable account of what was done to a track by walking one readout from top to bottom
 * and appending lines to a Writer. It decides nothing about the sound: it picks sentences, rounds
 * numbers and skips what is empty. One flag for the whole song heard and one for safe moves steer
 * part of the wording. The sections come out in the order of the code, and the metronome leaves
 * early. The EQ moves arrive as one text that is split here, and fallbackEqReason steps in where a
 * move has no reason of its own.
 */
#include "editor/FullReport.h"

namespace tandel::report
{
namespace
{
// Keeps the line marks in one place, so a heading or a reason can be told by its first characters.
// Each call ends its own line, so the finished report ends with a newline. A reason is passed
// without its opening word and should read on from "Because".
struct Writer
{
    juce::String text;
    void heading (const juce::String& h) { text << "## " << h << "\n"; }
    void line (const juce::String& l) { text << l << "\n"; }
    void reason (const juce::String& r) { text << "~ Because " << r << "\n"; }
};

const juce::String dot (juce::CharPointer_UTF8 ("  \u00b7  "));
} // namespace

juce::String fallbackEqReason (const juce::String& move)
{
    // The first hit wins. A high-pass is caught before the sign is looked at, and a cut before the
    // shelf words: "-2 dB shelf" is explained as a build-up, "+2 dB shelf" as the air move.
    // Lower-casing first lets "HPF" match.
    const auto m = move.toLowerCase();
    if (m.contains ("high-pass") || m.contains ("hpf"))
        return "nothing musical lives below there - only rumble that eats headroom.";
    if (m.contains ("pultec"))
        return "the book's low trick - body without boom.";
    if (m.startsWith ("-"))
        return "a build-up was measured there fighting the mix.";
    if (m.contains ("shelf") || m.contains ("air") || m.contains ("11") || m.contains ("12") || m.contains ("9.0k"))
        return "the engineer's air move - open top, no harshness.";
    return "this move was made without recording a reason - that is a gap, not a decision.";
}

juce::String fullReport (const ProcessorReadout& r)
{
    Writer w;
    // The two flags come from separate fields. heardWhole words the header alone; safeOnly adds
    // the "STILL LISTENING" section and picks the sentence used when EQ text is empty or
    // compression is off.
    const bool heardWhole = r.mapSettled;
    const bool safeOnly = r.listening;

    // 1. Header.
    juce::String header = r.isMaster ? juce::String ("Master Bus") : r.instrumentText;
    if (r.styleName.isNotEmpty())
        header << dot << r.styleName;
    if (r.genreLabel.isNotEmpty() && r.genreLabel != "Generic")
        header << dot << r.genreLabel;
    // The inner parentheses are needed because << binds tighter than ?:. The seconds lose their
    // fraction, so 12.7 reads as 12s.
    header << dot << (heardWhole ? juce::String ("heard the whole song") : "still listening (" + juce::String ((int) r.secondsHeard) + "s heard)");
    w.line (header);

    // 2. The metronome.
    if (r.isClick)
    {
        // The click gets its header and this one section. The return skips the plan, EQ and the
        // rest, which would describe decisions that do not apply to it.
        w.heading ("THE CLICK");
        w.line ("This is the metronome. QUORVEN passes it through untouched and keeps it out of every decision.");
        w.reason ("no engineer mixes the click.");
        return w.text;
    }

    // 3. What was heard.
    if (! r.isMaster)
    {
        w.heading ("WHAT IXO HEARD");
        // "auto: Bass" becomes "Bass" here, and the reason below uses it in lower case: "chosen
        // for a bass".
        const auto inst = r.instrumentText.replace ("auto: ", "");
        w.line ("This track is: " + inst + (r.instrumentSource.isNotEmpty() ? "   (" + r.instrumentSource + ")" : juce::String()));
        w.reason ("every move below is chosen for a " + inst.toLowerCase()
                  + ". If that's wrong, set Track Type and Ixo re-decides everything for the right instrument.");
        if (r.taggerReady && r.taggerInstrument.isNotEmpty())
            w.line ("Ixo's ear also heard: " + r.taggerInstrument);
    }

    // 4. Still listening.
    if (safeOnly)
    {
        w.heading ("STILL LISTENING");
        w.line ("Only the safe moves are running (clean gain + filters). The full tone plan lands the moment the whole song has been heard.");
        w.reason ("a real engineer hears the song before committing the sound.");
    }

    // 5. The plan.
    w.heading ("THE PLAN");
    if (r.roleLabel.isNotEmpty())
        w.line ("Role: " + r.roleLabel + (r.rolePlacement.isNotEmpty() ? juce::String (juce::CharPointer_UTF8 ("  \u2014  ")) + r.rolePlacement : juce::String()));
    // Lower-cased because it continues the sentence that reason() opens.
    if (r.roleHeadline.isNotEmpty())
        w.reason (r.roleHeadline.toLowerCase());
    if (r.roleSound.isNotEmpty())
        w.line ("Target sound: " + r.roleSound);
    if (r.voiceNote.isNotEmpty())
        w.line ("Voice: " + r.voiceNote);
    if (r.busFamily.isNotEmpty())
        w.line (r.busFamily);
    if (r.buzzText.isNotEmpty())
        w.line ("Ears: " + r.buzzText + " - say 'buzz' to Ixo or switch De-hum on");
    if (r.selfCheck.isNotEmpty())
        w.line (r.selfCheck);
    if (r.mapDescription.isNotEmpty())
        w.line ("Heard: " + r.mapDescription);

    // 6. Level.
    w.heading ("LEVEL");
    // Fader and map correction are shown as one figure: -6.0 and 1.5 read as "seated -4.5 dB".
    w.line ("Staged " + juce::String (r.fileGainDb, 1) + " dB, then seated " + juce::String (r.faderDb + r.mapCorr, 1) + " dB.");
    w.reason ("the raw file is first set to a safe working level, then placed in this instrument's lane so the balance pyramid holds - lead on top, textures behind.");
    // Rounded before the test, so a pan of 0.004 counts as centre and the text cannot say "0%". A
    // pan of -0.35 reads as 35% left.
    const int p = juce::roundToInt (r.pan * 100.0f);
    if (p != 0)
    {
        w.line ("Placed " + juce::String (std::abs (p)) + "% " + (p < 0 ? "left." : "right."));
        w.reason ("the session map spreads instruments so no two fight for the same spot.");
    }
    else
    {
        w.line ("Placed dead center.");
        if (! r.isMaster)
            w.reason ("power parts stay in the middle; the sides are for width parts.");
    }

    // 7. EQ.
    w.heading ("EQ");
    if (r.eqText.isEmpty())
        w.line (safeOnly ? "Waiting for the full listen." : "Flat - this one did not need tone work.");
    else
    {
        // A middle dot or a line break parts the moves, and " || " parts a move from its reason.
        // The text "-2 dB 300 Hz || mud · +1 dB shelf" gives two moves: the first is explained by
        // "mud.", the second by fallbackEqReason.
        const auto lines = juce::StringArray::fromLines (r.eqText.replace (juce::CharPointer_UTF8 ("\u00b7"), "\n"));
        for (const auto& raw : lines)
        {
            // A leading or trailing dot leaves a blank piece, which would otherwise print as a
            // lone full stop with a reason under it.
            if (raw.trim().isEmpty())
                continue;
            juce::String move = raw.trim(), why;
            // The test is on the untrimmed piece, so a move ending in " || " with nothing after it
            // still loses the mark and then takes the fallback reason.
            if (raw.contains (" || "))
            {
                move = raw.upToFirstOccurrenceOf (" || ", false, false).trim();
                why = raw.fromFirstOccurrenceOf (" || ", false, false).trim();
            }
            w.line (move + ".");
            // A carried reason gets its full stop here; the fallback sentences already end with
            // theirs.
            w.reason (why.isNotEmpty() ? why + "." : fallbackEqReason (move));
        }
    }

    // 8. Compression.
    w.heading ("COMPRESSION");
    if (r.compOn)
    {
        w.line (juce::String (r.compRatio, 1) + ":1, attack " + juce::String (juce::roundToInt (r.compAttackMs)) + " ms, release "
                + juce::String (juce::roundToInt (r.compReleaseMs)) + " ms, working about " + juce::String (r.compTargetDb, 1) + " dB.");
        w.reason ("the loud and quiet moments sat far apart; gentle evening keeps every note present without squashing the life out.");
    }
    else
        w.line (safeOnly ? "Waiting for the full listen." : "Off - this track did not need it.");

    // 9. Cleanup.
    if (r.deEssOn || r.instrumentText.containsIgnoreCase ("vocal"))
    {
        // A vocal gets this section even with the de-esser off, and then reads that nothing more
        // was needed. Another track gets it only when the de-esser is on.
        w.heading ("CLEANUP");
        if (r.deEssOn)
        {
            w.line ("Softened the S sounds around " + juce::String (juce::roundToInt (r.deEssFreqHz)) + " Hz, up to " + juce::String (r.deEssRangeDb, 1) + " dB.");
            w.reason ("sharp esses get louder under compression unless they are tamed first.");
        }
        else
            w.line ("Nothing needed beyond the standard clean.");
    }

    // 10. Character.
    w.heading ("CHARACTER");
    juce::StringArray colours;
    // Up to three colours share one line, such as "console warmth + tape + tube."; the console
    // model is named only beside its own entry.
    if (r.satConsole)
        colours.add ("console warmth" + (r.consoleModel.isNotEmpty() ? " (" + r.consoleModel + ")" : juce::String()));
    if (r.satTape)
        colours.add ("tape");
    if (r.satTube)
        colours.add ("tube");
    if (! colours.isEmpty())
    {
        w.line (colours.joinIntoString (" + ") + ".");
        w.reason ("a small amount of harmonics reads as expensive, never as distortion.");
    }
    else
        w.line ("Clean - no colour added.");

    // 11, 12. The master and its headroom.
    if (r.masterTalk.isNotEmpty())
    {
        // This does not test isMaster: a track whose readout carries the text shows it too, and
        // the same goes for the headroom note below.
        w.heading ("WHAT THE MASTER IS DOING");
        w.line (r.masterTalk);
        w.reason ("a limiter that works only on peaks leaves your quiet parts alone; one that squeezes all the time pulls them up toward the loud ones, and that is when room noise and spill start to show.");
    }
    if (r.mixArrivalNote.isNotEmpty())
    {
        w.heading ("HEADROOM");
        w.line (r.mixArrivalNote);
        w.reason ("mastering breathes when the mix leaves it room - the books ask for 3 to 6 dB of space, and one gain before the chain keeps your balance exactly as you set it.");
    }

    // 13. Space.
    w.heading ("SPACE");
    if (r.reverbOn)
        w.line ((r.reverbType.isNotEmpty() ? r.reverbType : juce::String ("Reverb")) + " send, quiet (" + juce::String (juce::roundToInt (r.reverbLevelDb)) + " dB).");
    if (r.reverb2On)
        w.line (r.reverb2Type + " send (" + juce::String (juce::roundToInt (r.reverb2LevelDb)) + " dB).");
    if (r.echoOn)
        w.line ("Echo at " + juce::String (juce::roundToInt (r.echoTimeMs)) + " ms (" + juce::String (juce::roundToInt (r.echoLevelDb)) + " dB).");
    if (r.glueRoomOn)
        w.line ("Plus the shared master room over the whole mix (" + juce::String (juce::roundToInt (r.glueRoomWetDb)) + " dB).");
    // The shared master room counts as space, so a track without sends of its own is not called
    // dry while that room is on.
    const bool anySpace = r.reverbOn || r.reverb2On || r.echoOn || r.glueRoomOn;
    if (! anySpace)
        w.line ("Completely dry.");
    // Small pull-backs stay out of the report: 0.2 dB is skipped, 1.5 dB is printed.
    if (r.dryCutDb > 0.3f)
    {
        w.line ("The added space was pulled back " + juce::String (r.dryCutDb, 1) + " dB.");
        w.reason ("the recording already carried its own room - measure first, then move.");
    }
    if (anySpace)
        w.reason ("spaces push things back; felt-not-heard is the law. This list hides nothing.");

    // 14. The user's own plug-ins.
    if (r.chairReport.isNotEmpty())
    {
        w.heading ("YOUR OWN PLUGINS");
        // Lines are trimmed and blank ones dropped, so the spacing of the incoming text leaves no
        // gaps in the report.
        for (const auto& l : juce::StringArray::fromLines (r.chairReport))
            if (l.trim().isNotEmpty())
                w.line (l.trim());
        w.reason ("a chair only counts when its guest is loaded AND processing; a guest that failed says so, and QUORVEN's own engine covers that job meanwhile.");
    }

    // 15. The master's loudness.
    if (r.isMaster)
    {
        w.heading ("MASTER LOUDNESS");
        // Rounded to a whole number, so -13.6 reads as -14.
        w.line ("Aiming " + juce::String (juce::roundToInt (r.targetDb)) + " LUFS, arriving a touch under.");
        w.reason ("under the target means mastering LIFTS the song; over it means squashing. Loud but never crushed.");
    }
    return w.text;
}

} // namespace tandel::report
