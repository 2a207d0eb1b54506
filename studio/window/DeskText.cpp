/*
 * Turns desk data into the words the panels show, and typed text into a name that can be stored.
 * Each function builds its result from its arguments alone, so calls need no order.
 */
#include "studio/window/DeskText.h"

#include <cmath>
#include <vector>

namespace tandel::desktext
{

namespace
{

juce::String whole (float v)
{
    // NaN and infinity have no whole number to round to, so they are written as 0.
    return juce::String (std::isfinite (v) ? juce::roundToInt (v) : 0);
}

} // namespace

juce::String summaryLine (const TandelAudioProcessor::DecisionSummary& d)
{
    juce::StringArray items;
    if (d.comp.active)
        items.add ("COMP " + juce::String (d.comp.ratio, 1) + ":1 " + juce::String (d.comp.targetGrDb, 1) + "dB");
    if (d.space.verbOn)
        items.add (d.space.verbType.toUpperCase() + " " + whole (d.space.verbDb) + "dB");
    if (d.space.verb2On)
        items.add (d.space.verb2Type.toUpperCase() + " " + whole (d.space.verb2Db) + "dB");
    if (d.space.echoOn)
        items.add ("ECHO " + whole (d.space.echoMs) + "ms");
    if (d.tools.deEssOn)
        items.add ("ESS " + whole (d.tools.essTakenDb) + "dB");
    if (d.tools.gateOn)
        items.add ("GATE " + whole (d.tools.gateDepthDb) + "dB");
    if (d.tools.satOn)
        items.add ("SAT");
    if (d.tools.riderOn)
        // A rider whose gain is 0 has no level in dB: it is named without one.
        items.add (std::isfinite (d.tools.rideDb) ? "RIDE " + juce::String (d.tools.rideDb, 1) + "dB" : juce::String ("RIDE"));
    if (items.isEmpty())
        return "IXO IS LISTENING...";
    // The middle dot is built from its code point, so the result does not depend on the source
    // file's encoding.
    return items.joinIntoString (juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0xb7) + "  ");
}

juce::String chainPlacedText (int placed, bool allLikeThis, int tracks, const juce::String& instrument, int kept)
{
    // With placed 3, allLikeThis, tracks 4, "vocal" and kept 1 the result is "3 ON 4 VOCALS, KEPT
    // YOURS ON 1".
    juce::String text;
    if (! allLikeThis)
        text << placed << " placed";
    else
        text << placed << " on " << tracks << " " << instrument << (tracks == 1 ? "" : "s");
    if (kept > 0)
        text << ", kept yours on " << kept;
    return text.toUpperCase();
}

bool instrumentKnown (const juce::String& instrument)
{
    return instrument.isNotEmpty() && instrument != "unknown";
}

juce::String allLikeThisCaption (const juce::String& instrument)
{
    return instrumentKnown (instrument) ? "ALL " + instrument.toUpperCase() + "S" : juce::String ("ALL LIKE THIS");
}

juce::StringArray groupOfferList (const std::array<int, 4>& familyCounts)
{
    static const char* const words[4] = { " drums", " vocals", " percussion", " instruments" };
    juce::StringArray list;
    // Counts of { 3, 1, 0, 2 } give "3 drums" and "2 instruments"; a family of one has nothing to
    // group.
    for (size_t f = 0; f < 4; ++f)
        if (familyCounts[f] >= 2)
            list.add (juce::String (familyCounts[f]) + words[f]);
    return list;
}

juce::String cleanBusName (const juce::String& typed)
{
    // Gathered as characters and made a string once: appending to a string one character at a
    // time looks for its end each time, and a pasted megabyte took minutes.
    std::vector<juce::juce_wchar> kept;
    // Steps by whole characters, not bytes, so a multi-byte character is kept or dropped as one.
    for (auto p = typed.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xfffe || c == 0xffff)
            continue;
        kept.push_back (c);
    }
    // The UTF-32 pointer below reads up to a zero, so the buffer needs its own terminator, also
    // when nothing was kept.
    kept.push_back (0);
    // Trimming first keeps leading blanks from using up the 60 characters; the second trim removes
    // a blank the cut may have left at the end.
    return juce::String (juce::CharPointer_UTF32 (kept.data())).trim().substring (0, 60).trimEnd();
}

} // namespace tandel::desktext
