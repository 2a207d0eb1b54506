// The local answer to an instruction the language model could not take: for each row, the
// writes in order (values worked out here from the start values) and the reply. The rows are
// the table's edges (both lists of a group, two groups in table order, the first pan only,
// "loud" before "verse", a switch by a direction word and a mention, a nudge at the top, pan
// never by mention) and words inside words ("unmute", "chair", "frequency", "human") that a
// plain substring test mistook for controls, and "bypass" that switched the strip on.

#include "editor/KeywordFallback.h"

#include "services/IxoReach.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace tandel::persona;

constexpr float kStart = 0.5f;

/** A track with every control the fallback can reach, each at 0.5, less `missing`, with
    `starts` set. */
struct Track
{
    std::map<juce::String, float> values;
    bool master = false;

    Track (std::initializer_list<std::pair<const char*, float>> starts = {}, std::initializer_list<const char*> missing = {})
    {
        for (const auto& row : tandel::ixoReach)
            values[row.param] = kStart;
        for (const char* id : { "compAttackAmt", "compReleaseAmt", "fxFutz", "fxFutzMega", "fxFutzSection", "mbAmt", "masterMulti" })
            values[id] = kStart;
        for (const auto& [id, v] : starts)
            values[id] = v;
        for (const char* id : missing)
            values.erase (id);
    }

    KeywordView view() const
    {
        KeywordView v;
        v.valueOf = [this] (const juce::String& id) -> std::optional<float>
        {
            auto it = values.find (id);
            return it == values.end() ? std::nullopt : std::optional<float> (it->second);
        };
        v.onMaster = master;
        return v;
    }
};

struct Write
{
    const char* id;
    float value;
    bool index;
    bool claim;
};

struct Row
{
    const char* name;
    const char* words;
    Track track;
    std::vector<Write> writes;
    const char* reply;
};

class Fallback : public ::testing::TestWithParam<Row> {};

TEST_P (Fallback, WritesWhatTheWordsAskAndSaysSo)
{
    const auto& row = GetParam();
    const auto plan = planKeywordFallback (row.words, row.track.view());
    ASSERT_EQ (plan.writes.size(), row.writes.size()) << row.words;
    for (size_t i = 0; i < row.writes.size(); ++i)
    {
        EXPECT_EQ (plan.writes[i].id, row.writes[i].id) << i;
        EXPECT_NEAR (plan.writes[i].value, row.writes[i].value, 1.0e-6f) << row.writes[i].id;
        EXPECT_EQ (plan.writes[i].choiceIndex, row.writes[i].index) << row.writes[i].id;
        EXPECT_EQ (plan.writes[i].claim, row.writes[i].claim) << row.writes[i].id;
    }
    EXPECT_EQ (plan.reply, juce::String (row.reply));
    EXPECT_EQ (plan.applied > 0, juce::String (row.reply).isNotEmpty());
}

Track onMaster (std::initializer_list<const char*> missing = {})
{
    Track t ({}, missing);
    t.master = true;
    return t;
}

INSTANTIATE_TEST_SUITE_P (Rows, Fallback, ::testing::Values (
    Row { "both lists of warmth move nothing", "warmer but it is muddy", Track(), {}, "" },
    Row { "both lists then a pan", "warmer but muddy, pan left", Track(), { { "trimPan", 0.30f, false, true } }, "pan left" },
    Row { "groups in table order", "wider and brighter", Track(),
          { { "macBright", kStart + kNudge, false, true }, { "macWidth", kStart + kNudge, false, true } }, "more bright  more width" },
    Row { "a group's less words", "a bit darker and narrower", Track(),
          { { "macBright", kStart - kNudge, false, true }, { "macWidth", kStart - kNudge, false, true } }, "less bright  less width" },
    Row { "a nudge at the top stops at 1", "brighter", Track ({ { "macBright", 0.95f } }), { { "macBright", 1.0f, false, true } }, "more bright" },
    Row { "a missing group parameter is still said", "warmer", Track ({}, { "macWarmth" }), {}, "more warmth" },
    Row { "hard left only, never pan left too", "pan left, no, hard left", Track(), { { "trimPan", 0.12f, false, true } }, "hard left" },
    Row { "hard right", "hard right", Track(), { { "trimPan", 0.88f, false, true } }, "hard right" },
    Row { "loud before verse", "loud hailer on the verse", Track(),
          { { "fxFutz", 0.9f, false, false }, { "fxFutzMega", 1.0f, false, false }, { "fxFutzSection", 1.0f, true, false } }, "megaphone on" },
    Row { "phone on the verse", "telephone on the verse", Track(),
          { { "fxFutz", 0.8f, false, false }, { "fxFutzMega", 0.0f, false, false }, { "fxFutzSection", 2.0f, true, false } }, "telephone on" },
    Row { "radio everywhere", "like an old radio", Track(),
          { { "fxFutz", 0.8f, false, false }, { "fxFutzMega", 0.0f, false, false }, { "fxFutzSection", 0.0f, true, false } }, "telephone on" },
    Row { "phone off", "remove the telephone", Track(), { { "fxFutz", 0.0f, false, false } }, "phone off" },
    Row { "clutter on a track", "it is too busy up top", Track(),
          { { "macBright", kStart - 0.10f, false, true }, { "mbAmt", kStart + kNudge, false, true } }, "clearing this track's highs" },
    Row { "clutter on the master", "clear the highs", onMaster(), { { "masterMulti", 1.0f, false, false } },
          "multiband on (high lane calms the clutter)" },
    Row { "clutter on a master without multiband", "too busy up top", onMaster ({ "masterMulti" }), {}, "" },
    Row { "turn on the gate", "Turn on the gate.", Track(), { { "gentleGate", 1.0f, false, true } }, "on: gentle gate" },
    Row { "a row's own raise words", "more smack please", Track(), { { "transientAmt", kStart + kNudge, false, true } },
          "more transient amount" },
    Row { "a row's own lower words, upper case", "Less Echo!", Track(), { { "trimDelay", kStart - kNudge, false, true } }, "less delay" },
    Row { "pan is never moved by a mention", "more pan", Track(), {}, "" },
    Row { "bypass switches the strip off", "bypass quorven", Track ({ { "engage", 1.0f } }), { { "engage", 0.0f, false, true } },
          "off: quorven engaged" },
    Row { "unmute does not mute", "unmute the guitar", Track(), {}, "" },
    Row { "chair is no air", "move the chair", Track(), {}, "" },
    Row { "frequency is no eq", "the frequency is off", Track(), {}, "" },
    Row { "human is no hum", "sounds too human", Track(), {}, "" },
    Row { "mute by its mention", "mute this", Track ({ { "mute", 0.0f } }), { { "mute", 1.0f, false, true } }, "on: mute" },
    Row { "a missing reach parameter is skipped", "more doubler", Track ({}, { "doubler" }), {}, "" },
    Row { "nothing at all", "hello there", Track(), {}, "" }),
    [] (const auto& info)
    {
        std::string n = info.param.name;
        for (auto& c : n)
            if (! std::isalnum ((unsigned char) c))
                c = '_';
        return n;
    });

struct WordRow
{
    const char* padded;
    const char* phrases;
    bool match;
};

TEST (WholeWords, StandOnlyBetweenABlankAndANonLetter)
{
    const WordRow rows[] = {
        { " unmute the bass ", "mute", false },
        { " mute the bass ", "mute", true },
        { " mute ", "mute", true },
        { " the chair ", "air", false },
        { " more air ", "bright,air", true },
        { " human ", "hum", false },
        { " a hum ", "hum", true },
        { " de-ess it ", "de-ess", true },
        { " the eqs ", "eq", false },
        { " ", "", false },
        { " anything ", ",, ,", false },
        { " bigger room on it ", "room on it", true },
        { " the eq\xe2\x82\xac ", "eq", true },   // a sign beyond ASCII after it
        { " \xc3\xa9q eqs eq", "eq", true },       // at the very end, after a miss
        { " la m\xc3\xbcte mute", "mute", true },
    };
    for (const auto& r : rows)
        EXPECT_EQ (wholeWordsMatch (juce::String::fromUTF8 (r.padded), r.phrases), r.match) << r.padded << " / " << r.phrases;
}

// A long instruction: a million bytes of the EQ's mention inside a word, then the
// mention as a word at the very end. Each hit walked the text from its start again, so the
// plan took time growing with the square of the length (100 KB: 2.8 s, 400 KB: 39 s) on the
// thread that shows the editor; the whole text is still read, and only the last word counts.
TEST (LongInstruction, IsReadToItsEndInOnePass)
{
    std::string words;
    while (words.size() < 1000000)
        words += "eqs ";
    words += "turn the eq on";
    const auto plan = planKeywordFallback (juce::String::fromUTF8 (words.data(), (int) words.size()), Track ({ { "autoEq", 0.0f } }).view());
    ASSERT_EQ (plan.writes.size(), 1u) << plan.reply;
    EXPECT_EQ (plan.writes[0].id, juce::String ("autoEq"));
    EXPECT_EQ (plan.writes[0].value, 1.0f);
    EXPECT_EQ (plan.reply, juce::String ("on: eq"));
}

} // namespace
