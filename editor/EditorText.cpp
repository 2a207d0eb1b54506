/*
 * Turns editor state into display strings and small values without touching a component, so a
 * result depends on the arguments alone. The functions do not call one another: the caller passes
 * plain values or a readout, then puts the returned text, colours or height on screen itself. Much
 * of the care is for odd input, such as text that is no number, empty strings and a count of zero.
 * Where several messages could apply, the order of the tests decides which one wins, above all in
 * the status line and the badge.
 */
#include "editor/EditorText.h"

#include <cmath>
#include <functional>
#include <string>

namespace tandel::editortext
{

double tempoFromText (const juce::String& typed)
{
    // getDoubleValue reads "nan" and "inf" as such; a clamp would pass NaN on to the parameter.
    const double v = typed.getDoubleValue();
    // The finite test comes before the clamp, so "nan" and "inf" both become 0 and then 40; "inf"
    // does not land on 300. Plain words also read as 0 and give 40.
    return juce::jlimit (40.0, 300.0, std::isfinite (v) ? v : 0.0);
}

int pickerHeight (int rows) noexcept
{
    // Eleven rows give 286 + 74 = 360. Twelve would need 312, which passes the 299 bound, so the
    // height stays at 374 from there on.
    return rows * 26 < 299 ? rows * 26 + 74 : 374;
}

juce::String appliedText (int count)
{
    return count <= 0 ? juce::String ("pick a track first") : "Applied to " + juce::String (count);
}

juce::String keyAutoText (int k)
{
    static const char* const roots[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    if (k <= 0)
        return "Auto";
    // From 1 up, odd k is major and even k minor on the same root: k = 8 gives 7 / 2 = 3, Eb, and
    // 7 % 2 = 1, so "Eb Min". The % 12 keeps the index inside the table for k above 24, where the
    // roots start over.
    const int index = ((k - 1) / 2) % 12;
    return juce::String ("Auto  (room: ") + roots[index] + ((k - 1) % 2 == 0 ? " Maj)" : " Min)");
}

juce::String statusLine (const ProcessorReadout& r)
{
    juce::StringArray parts;
    // Empty texts are dropped here, so the join leaves no doubled separators and the lines below
    // can pass fields unchecked.
    const auto add = [&parts] (const juce::String& s)
    {
        if (s.isNotEmpty())
            parts.add (s);
    };
    const bool heardWhole = r.mapSettled;
    add (r.finishNote);
    add (r.quietText);
    // The master's line ends inside this branch; the listening progress, role, voice and buzz
    // parts further down are for other tracks. A self-check text replaces the listening message.
    if (r.isMaster)
    {
        add (r.masterTalk);
        if (r.selfCheck.isNotEmpty())
            add (r.selfCheck);
        else
            add (heardWhole ? "Heard the whole song. Finishing the master." : "Play the song - I listen to all of it first.");
        return parts.joinIntoString (juce::CharPointer_UTF8 ("  \u00b7  "));
    }
    if (heardWhole)
        add ("Heard the whole song.");
    else
    {
        const int n = (int) r.secondsHeard;
        if (n < 3)
            add ("Listening...");
        else
        {
            // With a span of 200 the bound is 180: 150 seconds heard reads as "in pieces", 185 as
            // a run that just has to reach the end. A span of 0 or less is tested first, so
            // nothing is said about pieces when there is no span to compare with.
            const int span = r.heardSpanSec;
            const char* tail = span <= 0 ? ". Let it run to the end."
                             : n < (int) ((double) span * 0.9) ? " - but in pieces. Play it through from one end to the other and I have it."
                                                                : ". Let it run to the end.";
            // Seconds are padded to two digits, so 65 reads as 1:05.
            add ("Listening. Heard " + juce::String (n / 60) + ":" + juce::String (n % 60).paddedLeft ('0', 2) + " so far" + tail);
        }
    }
    if (r.instrumentSource == "not recognised yet")
        add ("I don't recognise this track yet - pick its type in the Track box and I'll seat it");
    add (r.busFamily);
    if (r.roleLabel.isNotEmpty() && r.roleLabel != "Listening")
        add ("Role: " + r.roleLabel + (r.roleHeadline.isNotEmpty() ? " - " + r.roleHeadline : juce::String()));
    add (r.voiceNote);
    add (r.buzzText);
    return parts.joinIntoString (juce::CharPointer_UTF8 ("  \u00b7  "));
}

Badge heardBadge (bool locked, int done, int total, bool heardWhole, float secondsHeard, bool mixFinished,
                  const juce::String& why, juce::Colour gold, juce::Colour dim)
{
    Badge b;
    // A total of 0 or 1 does not count as pending, so a lock then goes straight to the gold badge;
    // 3 of 8 done is pending.
    const bool pending = total > 1 && done < total;
    const juce::Colour busyBg { 0xff5c3800 }, busyText { 0xffffd27a };
    if (locked && ! pending)
    {
        b.text = "Locked - safe to bounce";
        b.tooltip = "Every track has heard the whole song and finished its moves. The mix is locked, so what you bounce is exactly what you hear.";
        b.setTooltip = true;
        b.background = juce::Colour (0xff2a2410);
        b.textColour = gold;
        return b;
    }
    b.background = busyBg;
    b.textColour = busyText;
    if (locked)
    {
        b.setTooltip = true;
        b.tooltip = why.isNotEmpty() ? "Why the mix is not finished:\n\n" + why : juce::String ("Finishing the last moves. Nothing is stuck.");
        b.text = "Finishing " + juce::String (done) + "/" + juce::String (total);
    }
    else if (heardWhole)
    {
        b.setTooltip = true;
        b.tooltip = why.isNotEmpty() ? "Why the mix is not finished:\n\n" + why : juce::String ("Every track has finished. Lock it and bounce.");
        b.text = mixFinished ? "Unlocked - lock to bounce" : "Finishing the mix...";
    }
    else if (secondsHeard > 0.0f)
        b.text = "Listening " + juce::String ((int) secondsHeard) + "s";
    else
    {
        // Nothing heard yet: the text stays empty and, as in the listening case, setTooltip stays
        // false.
        b.background = juce::Colours::transparentBlack;
        b.textColour = dim;
    }
    return b;
}

juce::String differentSongText (float learnedBpm, float nowBpm)
{
    return "This doesn't sound like the song this mix was made for.\n\nThe mix was learned at " + juce::String (juce::roundToInt (learnedBpm))
           + " bpm, but the track now reads " + juce::String (juce::roundToInt (nowBpm))
           + " bpm.\n\nListen fresh and make a new mix, or keep the mix exactly as it is?";
}

juce::String rackHeaderText (bool open, int custom)
{
    juce::String text (juce::CharPointer_UTF8 (open ? "\u25bc  Your plugins" : "\u25b6  Your plugins"));
    if (custom > 0)
        text << "  (" << custom << " custom)";
    return text;
}

juce::String rackStatusTip (int s, const juce::String& whoIn, float learnedShare, bool answeredQuorven)
{
    const juce::String who = whoIn.isNotEmpty() ? whoIn : juce::String ("your plugin");
    switch (s)
    {
        case 1: return "Starting up. Some plugins answer through their own service and take a few seconds.";
        case 2: return "RED: that plugin could not be loaded on this machine.";
        case 3:
        {
            // Progress that is not finite becomes 0 before the cast to int below, since converting
            // NaN to int is undefined. The cast drops the fraction, so 0.999 shows as 99%.
            const float share = std::isfinite (learnedShare) ? juce::jlimit (0.0f, 1.0f, learnedShare) : 0.0f;
            return "GOLD: QUORVEN is measuring " + who + " for the first time (" + juce::String ((int) (share * 100.0f))
                   + "%). A UAD can take a few minutes through its own service - keep playing; this happens once per plugin, ever, and is remembered.";
        }
        case 4:
            return "AMBER: " + who
                   + (answeredQuorven ? " is loaded but standing down BECAUSE YOU CHOSE QUORVEN for this job (that answer is remembered). Press 'plugin keeps the move' below to hand it back."
                                      : " is loaded but NOT in the sound. It could not do any of the move, so QUORVEN took this job. The report below says what fell short.");
        case 5: return "AMBER: " + who + " IS in the sound and QUORVEN did turn its knobs - but it could not reach the number the engineer asked for. The track report names the shortfall.";
        case 6: return "GREEN: " + who + " is in the sound, QUORVEN turned its knobs, and it reached the number the engineer asked for.";
        // State 0 lands here, and so does a value outside 0..6.
        default: return "QUORVEN's own engine is doing this job. Pick a plugin to hand it over.";
    }
}

juce::String offerText (bool pending, int ok, int asked, bool answeredQuorven)
{
    if (pending)
    {
        // With no move met there is nothing to keep, so the line offers QUORVEN alone. With 3 of 5
        // met, the sentence below names the 2 left over.
        if (asked < 1 || ok < 1)
            return "This plugin cannot do that move. Let QUORVEN do it?";
        return "Ixo set " + juce::String (ok) + " of " + juce::String (asked) + " moves on this plugin. " + juce::String (asked - ok)
               + " it cannot reach. Keep it, or let QUORVEN do all " + juce::String (asked) + "?";
    }
    return answeredQuorven ? "QUORVEN is doing this move (your plugin could not)." : "Your plugin keeps this move, so that part is not happening.";
}

std::size_t rosterHash (const std::vector<juce::String>& labels)
{
    // The size is the seed, so an empty roster gives 0, and the order of the labels counts because
    // each step mixes the running value into itself. std::hash is only sure to repeat within one
    // run of the program, so the result should not be stored. Equal hashes do not prove equal
    // rosters.
    std::size_t h = labels.size();
    for (const auto& label : labels)
        h ^= h * 64 + h / 4 + std::hash<std::string> {} (label.toStdString()) + 0x9e3779b9u;
    return h;
}

} // namespace tandel::editortext
