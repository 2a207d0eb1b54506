/*
 * Turns measurements, flags and names into the short English texts of a readout. The functions
 * work from their arguments alone and keep nothing between calls but constant texts, so the same
 * input gives the same wording. Decimal numbers pass through fixedDecimals, mostly by way of
 * oneDecimal, while longer sentences collect their phrases in a list and join them at the end.
 * Some texts feed others: buzzLine rewrites what buzzReport returns, and withUnrecognised extends
 * a self check. An empty string often means there is nothing to say.
 */
#include "processor/ReadoutText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tandel::readout
{
namespace
{

const juce::String& middleDot()
{
    // Built from UTF-8 bytes because the plain char constructor of juce::String expects ASCII. The
    // static keeps one copy, so returning a reference is valid.
    static const juce::String dot = juce::String::fromUTF8 ("\xc2\xb7");
    return dot;
}

} // namespace

juce::String fixedDecimals (double value, int places)
{
    // std::to_chars never reads a locale. The framework's own number-to-text does: its stream
    // buffer is imbued with the classic locale but the stream it formats through takes the
    // process-wide one, so under a host's comma locale it wrote "1,5".
    if (! std::isfinite (value))
        return value != value ? "nan" : (value > 0 ? "inf" : "-inf");
    char buffer[64];
    // Places are held to 0..6. A number too long for the buffer, such as 1e70, makes to_chars
    // report an error, and the result is then empty text.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, juce::jlimit (0, 6, places));
    if (result.ec != std::errc())
        return {};
    // to_chars writes no terminating zero, so the length has to come from the end pointer.
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

juce::String oneDecimal (double value)
{
    return fixedDecimals (value, 1);
}

juce::String buzzReport (const std::array<double, 12>& humLevels, const std::array<double, 12>& linesHz,
                         const std::array<double, 4>& noiseRefLevels, int readings)
{
    if (readings < 12)
        return "still listening for buzz";
    // The quietest reference is the floor. A NaN reference fails the comparison and is skipped; if
    // none is usable, the huge start value pushes ordinary heights far below the 12 dB limit, so
    // no buzz is reported.
    double floor = 1.0e9;
    for (double r : noiseRefLevels)
        if (r < floor)
            floor = r;
    bool found = false;
    double top = 0.0, topHz = 0.0;
    for (size_t i = 0; i < humLevels.size(); ++i)
    {
        const double height = humLevels[i] - floor;
        if (! std::isfinite (height) || (linesHz[i] == 50.0 && ! (height > 0.0)))
            continue;
        // The found flag lets the first usable line win even with a negative height. On a tie the
        // earlier line stays.
        if (! found || height > top)
        {
            found = true;
            top = height;
            topHz = linesHz[i];
        }
    }
    if (! found || top < 12.0)
        return "no steady buzz measured on this track";
    // With a floor of -72 and the tallest line at 120 Hz and -50, the height is 22 and 120 divides
    // by 60, so the 60 Hz family is named. A 150 Hz line leaves 30 and goes to 50.
    const int hz = (int) std::lround (topHz);
    const int family = hz % 60 == 0 ? 60 : 50;
    return "STEADY BUZZ measured: strongest line " + juce::String (hz) + " Hz (" + juce::String (family)
           + " Hz electricity family), about " + juce::String ((juce::int64) std::trunc (std::min (top, 1.0e15)))
           + " dB above the track floor";
}

juce::String buzzLine (const juce::String& report)
{
    // Relies on buzzReport's exact wording: only its positive result starts with "STEADY", and the
    // replacement needs the lower-cased phrase. Change both together. Units are lower-cased too,
    // so "120 Hz" becomes "120 hz".
    if (! report.startsWith ("STEADY"))
        return {};
    return report.toLowerCase().replace ("steady buzz measured", "Buzz heard");
}

juce::String mapDescription (bool mapped, float activePct, float dynDb, float floorDb, float covSec)
{
    if (! mapped)
        return "listening... " + juce::String ((juce::int64) std::trunc (std::isfinite (covSec) ? covSec : 0.0f)) + "s heard";
    juce::StringArray parts;
    if (activePct >= 70.0f)
        parts.add ("plays most of the song");
    else if (activePct >= 30.0f)
        parts.add ("comes and goes");
    else if (activePct > 0.0f)
        parts.add ("only here and there");
    // The activity test on the steady and floor phrases keeps a track that never plays from being
    // called steady or clean. For example 45 % active, 6 dB range and a -75 dB floor give "comes
    // and goes, steady level, clean between notes".
    if (dynDb >= 18.0f)
        parts.add ("very dynamic");
    else if (dynDb <= 7.0f && activePct > 0.0f)
        parts.add ("steady level");
    if (floorDb > -55.0f && activePct > 0.0f)
        parts.add ("sounds live/bleedy");
    else if (floorDb <= -70.0f && activePct > 0.0f)
        parts.add ("clean between notes");
    return parts.isEmpty() ? juce::String ("mapped") : parts.joinIntoString (", ");
}

juce::String mixArrivalNote (double h, double p, double s)
{
    // Both a high peak and a real cut are needed. With h = 6, p = -1 and s = -5 the limit is -4.5,
    // so the note says peaks at -1.0 where -6.0 is wanted, and 5.0 dB of room. Gains within half a
    // dB stay unmentioned.
    if (p > 1.5 - h && s < -0.5)
        return "Your mix arrived hot - peaks at " + oneDecimal (p) + " dB where mastering wants about " + oneDecimal (-h)
               + ". I made " + oneDecimal (-s) + " dB of room with one gain before the master - your balance is untouched.";
    if (s > 0.5)
        return "Your mix arrived quiet, so I lifted it " + oneDecimal (s) + " dB before the master - one gain, balance untouched.";
    return {};
}

juce::String clashFrequency (double hz)
{
    if (! std::isfinite (hz))
        return "0";
    // 2500 becomes "2.5k", while 315.7 is cut, not rounded, to "315".
    if (hz >= 1000.0)
        return oneDecimal (hz / 1000.0) + "k";
    return juce::String ((juce::int64) std::trunc (hz));
}

juce::String clashText (const std::vector<Clash>& clashes)
{
    juce::StringArray parts;
    for (const auto& c : clashes)
        parts.add (c.eased + " eased at " + clashFrequency (c.hz) + " for " + c.other);
    return parts.joinIntoString ("  " + middleDot() + "  ");
}

juce::String selfCheck (const SelfCheck& in)
{
    juce::StringArray parts;
    // Very low values mean no target or nothing usable measured, and the loudness phrase is then
    // left out. A target of -14 with -11.5 measured gives "loudness 2.5 dB hot".
    if (in.targetLufs > -900.0 && in.measuredLufs > -50.0)
    {
        const double d = in.measuredLufs - in.targetLufs;
        if (std::abs (d) <= 1.5)
            parts.add ("loudness on target");
        else
            parts.add ("loudness " + oneDecimal (std::abs (d)) + (d > 0.0 ? " dB hot" : " dB shy"));
    }
    // Only the largest deviation is named. The exact comparisons below work because m is a copy of
    // one of the three sizes; on a tie low wins over mid, and mid over top.
    const double m = std::max ({ std::abs (in.lowDb), std::abs (in.midDb), std::abs (in.topDb) });
    if (m <= 1.5)
        parts.add ("tone true to " + (in.genre.isNotEmpty() ? in.genre : juce::String ("the genre")));
    else if (std::abs (in.lowDb) == m)
        parts.add (in.lowDb > 0.0 ? "low end a touch heavy for the genre" : "low end a touch light for the genre");
    else if (std::abs (in.midDb) == m)
        parts.add (in.midDb > 0.0 ? "mids a touch forward" : "mids a touch scooped");
    else
        parts.add (in.topDb > 0.0 ? "top end a touch bright" : "top end a touch dark");
    parts.add (in.clashCount > 0 ? juce::String (in.clashCount) + " clash(es) being eased" : juce::String ("no instruments fighting"));
    if (in.seats.isNotEmpty())
        parts.add ("seats: " + in.seats);
    return "Self check: " + parts.joinIntoString (", ") + ".";
}

juce::String unrecognisedSentence (int n)
{
    if (n < 1)
        return {};
    return juce::String (n) + (n == 1 ? " track" : " tracks")
           + " I could not recognise - I left their loudness alone. Name them or pick their type and I will seat them.";
}

juce::String withUnrecognised (const juce::String& selfCheckText, int n)
{
    const auto sentence = unrecognisedSentence (n);
    if (sentence.isEmpty())
        return selfCheckText;
    return selfCheckText.isEmpty() ? sentence : selfCheckText + "  " + sentence;
}

juce::String busNameUpper (int busMode)
{
    static const char* const kBusNames[] { "", "DRUM BUS", "VOCAL BUS", "PERC BUS", "INSTRUMENT BUS" };
    return kBusNames[juce::jlimit (0, 4, busMode)];
}

juce::String busFamily (int busMode)
{
    static const char* const kBusName[] { "", "Drum bus", "Vocal bus", "Perc bus", "Instrument bus" };
    // Returns before the suffix is added, which would otherwise stand alone after an empty name.
    // Values above 4 use the last name.
    if (busMode <= 0)
        return {};
    return juce::String (kBusName[std::min (busMode, 4)]) + " - the whole family treated as one";
}

juce::String instrumentSource (int choice, bool bus, int busMode, bool nameNamesOne, const juce::String& resolved)
{
    // A bus switch outranks a picked instrument, so a pick counts only off a bus. The track name
    // is then preferred to what was heard.
    if (choice != 0 && ! bus)
        return "your pick";
    if (bus)
        return busNameUpper (busMode) + " - your switch";
    if (nameNamesOne)
        return "from the track name";
    if (resolved != "unknown")
        return "heard by ear";
    return "not recognised yet";
}

juce::String summary (const Summary& in)
{
    const auto head = in.roleLabel.isEmpty() || in.roleLabel == "Listening" ? in.instrumentText : in.roleLabel;
    const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    if (in.master)
        return head + dash + "bus glue, gentle compression across the whole mix";

    juce::StringArray parts;
    // Pan becomes a signed percentage: -0.3 gives "slightly left", 0.8 gives "80% right", and
    // anything under 25 is not mentioned. A non-finite pan counts as centre, since rounding it to
    // an integer has no defined result.
    const int k = std::isfinite (in.pan) ? juce::roundToInt (in.pan * 100.0f) : 0;
    const char* side = k < 0 ? "left" : "right";
    if (std::abs (k) >= 70)
        parts.add (juce::String (std::abs (k)) + "% " + side);
    else if (std::abs (k) >= 25)
        parts.add (juce::String ("slightly ") + side);
    if (in.compOn)
        parts.add (in.compRatio > 5.0f ? "tightly compressed" : in.compRatio > 2.5f ? "compressed" : "lightly compressed");
    if (in.bassLike)
        parts.add ("ducking under the kick");
    if (in.notched)
        parts.add ("notched to make room");
    if (in.noTonePictureFor.isNotEmpty())
        parts.add ("no tone picture for " + in.noTonePictureFor + " in this book, so its tone is left alone");
    if (in.reverbOn && in.reverbLevelDb > -24.0f)
        parts.add (in.instrumentText.containsIgnoreCase ("vocal") ? "reverb tail behind it" : "room reverb");
    if (in.echoOn)
        parts.add ("delay for depth");
    // Only the first line is used, so the summary stays on one line.
    const auto firstLine = in.alsoRunning.upToFirstOccurrenceOf ("\n", false, false).trim();
    if (firstLine.isNotEmpty())
        parts.add (firstLine);
    return head + dash + (parts.isEmpty() ? juce::String ("balanced and clean") : parts.joinIntoString (", "));
}

} // namespace tandel::readout
