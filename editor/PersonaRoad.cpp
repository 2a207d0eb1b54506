/*
 * Sorts an instruction by its phrases, writes a track's facts as one line of text, and turns an
 * answer into an action, parameter targets and reply wording. Each function works from its
 * arguments and constant tables alone, so none needs another to have run first. The results still
 * have to agree: relativeTarget and moveLabel both treat a direction other than "up" as down, and
 * kContextMacros must keep the order of the names inside contextLine.
 */
#include "editor/PersonaRoad.h"

#include <cmath>

namespace tandel::persona
{

namespace
{
// Matches case-sensitively and anywhere, even inside a longer word ("undo" matches "undone"), so
// callers lower-case the text first.
bool containsAny (const juce::String& text, std::initializer_list<const char*> phrases)
{
    for (const auto* p : phrases)
        if (text.contains (p))
            return true;
    return false;
}

// Infinities take the -120.0 path as well as NaN, so the line never carries "inf" or "nan".
juce::String db (float value)
{
    return juce::String (std::isfinite (value) ? (double) value : -120.0, 1);
}
} // namespace

const std::array<const char*, 6> kContextMacros { "macWarmth", "macBright", "macPunch", "macWidth", "macDepth", "macVocal" };

UndoWords undoWordsOf (const juce::String& instruction)
{
    const auto l = instruction.toLowerCase().trim();
    // Both lists are tested before deciding, so "undo that, then do it again" hits both and gives
    // none.
    const bool back = containsAny (l, { "undo", "go back", "revert", "as it was", "take it back" });
    const bool again = containsAny (l, { "redo", "bring it back", "do it again" });
    if (back && ! again)
        return UndoWords::takeBack;
    if (again && ! back)
        return UndoWords::bringBack;
    return UndoWords::none;
}

bool isQuestion (const juce::String& instruction)
{
    // The text is not trimmed: a leading blank defeats the three start tests below, though not the
    // phrases searched anywhere.
    const auto q = instruction.toLowerCase();
    return containsAny (q, { "should i", "should we", "do you think", "what do you think", "your opinion", "would you",
                             "is it better", "do i need" })
           || q.startsWith ("should ") || q.startsWith ("is it ") || q.startsWith ("does it need");
}

juce::String contextLine (const ContextFacts& f)
{
    static const char* const names[6] = { "Warmth", "Brightness", "Punch", "Width", "Depth", "Vocal" };
    juce::String s;
    s.preallocateBytes (256);
    s << "Breaths eased so far: " << f.breathsEased << ". ";
    for (size_t i = 0; i < 6; ++i)
    {
        if (i > 0)
            s << ", ";
        s << names[i] << ' ';
        const auto& v = f.macros[i];
        if (v.has_value() && std::isfinite (*v))
            // Cut to a whole percent; the margin keeps a float such as 0.29f (28.99999) at 29.
            s << (int) std::floor ((double) *v * 100.0 + 1.0e-4) << '%';
        else
            s << '?';
    }
    s << ". METER: out " << db (f.outDb) << " dB";
    // At or below -900 counts as no target, which catches the -999 default without an exact float
    // comparison.
    if (f.targetDb > -900.0f && f.loudnessSettled)
        s << ", target " << db (f.targetDb) << " dB";
    s << ", peak " << db (f.peakDb) << " dB, comp GR " << db (f.compGrDb) << " dB";
    s << ". EARS: " << f.ears;
    return s;
}

ReplyAction replyActionFor (bool ok, bool question, bool replyEmpty, int moveCount)
{
    // Failure is decided first, so whatever reply or moves came with it are ignored.
    if (! ok)
        return question ? ReplyAction::yourCallNoAnswer : ReplyAction::keywordFallback;
    // This branch always returns, so a question never reaches applyMoves, even when the answer
    // holds moves.
    if (question)
    {
        if (! replyEmpty)
            return ReplyAction::showAndSpeak;
        return moveCount > 0 ? ReplyAction::wouldDoIt : ReplyAction::yourCall;
    }
    if (moveCount > 0)
        return ReplyAction::applyMoves;
    return replyEmpty ? ReplyAction::keywordFallback : ReplyAction::showAndSpeak;
}

float relativeStep (const juce::String& amount)
{
    if (amount == "small")
        return 0.07f;
    if (amount == "large")
        return 0.25f;
    return 0.14f;
}

float relativeTarget (float current, const juce::String& direction, const juce::String& amount)
{
    // With 0.95, "up" and "small", 1.02 is clamped to 1.0; with 0.5, "down" and an unknown amount,
    // the result is 0.36.
    const float step = relativeStep (amount);
    return juce::jlimit (0.0f, 1.0f, current + (direction == "up" ? step : -step));
}

int roundHalfToEven (float value)
{
    // NaN has to go before jlimit, whose comparisons would let it through; the limit then keeps
    // the cast to int in range.
    if (! std::isfinite (value))
        return 0;
    // The default rounding mode rounds halves to the even neighbour.
    return (int) std::nearbyint ((double) juce::jlimit (-1.0e6f, 1.0e6f, value));
}

float absoluteTarget (const juce::String& paramId, float value, const juce::NormalisableRange<float>& range, bool isChoice)
{
    if (! std::isfinite (value))
        value = range.start;
    // Rounding comes before clamping: on a linear range of 0 to 8, 9.7 becomes 10, then 8, then
    // 1.0.
    if (isChoice)
        return juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (juce::jlimit (range.start, range.end, (float) roundHalfToEven (value))));
    if (paramId == "trimPan")
        return juce::jlimit (0.0f, 1.0f, value);
    return juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (juce::jlimit (range.start, range.end, value)));
}

juce::String friendlyName (const juce::String& paramId)
{
    static const std::pair<const char*, const char*> names[] = {
        { "outTrim", "level" },         { "macWarmth", "warmth/lows" }, { "macBright", "brightness" },
        { "macPunch", "punch" },        { "macWidth", "width" },        { "macDepth", "depth" },
        { "macVocal", "vocal level" },  { "trimPan", "pan" },           { "trimVerb", "reverb send" },
        { "trimDelay", "delay send" },  { "cleanAmt", "clean-up" },     { "gateAmt", "gate" },
        { "deEssAmt", "de-ess" },       { "doublerAmt", "doubler" },    { "transientAmt", "attack" },
        { "satAmt", "saturation" },     { "riderAmt", "level ride" },
    };
    for (const auto& [id, name] : names)
        if (paramId == id)
            return name;
    return paramId;
}

juce::String moveLabel (const juce::String& paramId, bool absolute, const juce::String& direction)
{
    auto label = friendlyName (paramId);
    // The test matches relativeTarget's, so the label names the way the value moved.
    if (! absolute)
        label << (direction == "up" ? " up" : " down");
    return label;
}

juce::String appliedReplyText (const juce::String& reply, const juce::StringArray& labels)
{
    auto text = "Ixo: " + reply;
    if (! labels.isEmpty())
        text << "  [" << labels.joinIntoString (", ") << "]";
    return text;
}

} // namespace tandel::persona
