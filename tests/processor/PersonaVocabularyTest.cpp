// What the persona is taught against the parameters a real processor has: every control of the
// reach table and every identifier in either prompt names a parameter, of the kind and range
// the model is told. A prompt that names a parameter that is not there, or tells the model the
// wrong range, makes the model's moves land nowhere or at the wrong value.
#include "tests/processor/ProcessorFixture.h"

#include "services/IxoReach.h"
#include "services/PluginMicClient.h"

#include <regex>
#include <set>

namespace
{
    juce::RangedAudioParameter* parameterOf (TandelAudioProcessor& p, const std::string& id)
    {
        return p.parameters.getParameter (juce::String (id));
    }

    /** The lines of `prompt` between the heading line that starts with `heading` and the next
        line that does not start with "- ". */
    std::vector<std::string> sectionLines (const std::string& prompt, const std::string& heading)
    {
        std::vector<std::string> lines;
        auto at = prompt.find ("\n" + heading);
        if (at == std::string::npos)
            return lines;
        at = prompt.find ('\n', at + 1);
        while (at != std::string::npos && prompt.compare (at + 1, 2, "- ") == 0)
        {
            const auto end = prompt.find ('\n', at + 1);
            lines.push_back (prompt.substr (at + 3, end - at - 3));
            at = end;
        }
        return lines;
    }

    std::string idOf (const std::string& line) { return line.substr (0, line.find (':')); }
}

//==============================================================================
class ReachRows : public qvtest::ProcessorTest, public ::testing::WithParamInterface<int> {};

TEST_P (ReachRows, NameAParameterOfTheirKind)
{
    auto p = makeProcessor();
    const auto& row = tandel::ixoReach[(size_t) GetParam()];
    auto* param = parameterOf (*p, row.param);
    ASSERT_NE (param, nullptr) << row.param << " is no parameter";
    auto* number = dynamic_cast<juce::AudioParameterFloat*> (param);
    switch (row.kind)
    {
        case tandel::IxoReachKind::toggle:
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr) << row.param << " is not a switch";
            break;
        case tandel::IxoReachKind::absoluteDb:
            // A level in dB: a number around 0 dB, cut and boost.
            ASSERT_NE (number, nullptr) << row.param;
            EXPECT_LT (number->range.start, 0.0f) << row.param;
            EXPECT_GT (number->range.end, 0.0f) << row.param;
            EXPECT_FLOAT_EQ (number->range.start, -number->range.end) << row.param;
            break;
        case tandel::IxoReachKind::pan:
            EXPECT_STREQ (row.param, "trimPan");
            EXPECT_NE (number, nullptr);
            break;
        case tandel::IxoReachKind::amount:
            ASSERT_NE (number, nullptr) << row.param;
            EXPECT_FLOAT_EQ (number->range.start, 0.0f) << row.param;
            EXPECT_FLOAT_EQ (number->range.end, (float) row.amountMax) << row.param << ": the model is told 0.." << row.amountMax;
            break;
    }
}

INSTANTIATE_TEST_SUITE_P (AllControls, ReachRows, ::testing::Range (0, tandel::kIxoReachRows),
                          [] (const auto& info) { return std::string (tandel::ixoReach[(size_t) info.param].param); });

using PersonaPrompts = qvtest::ProcessorTest;

TEST_F (PersonaPrompts, EveryIdentifierInEitherPromptIsAParameter)
{
    auto p = makeProcessor();
    // Identifiers are lower camel case words (macBright, trimPan); the prompts' other words are
    // plain English. The single-word identifiers are checked through the track list below.
    const std::regex camel ("\\b[a-z]+[A-Z][A-Za-z0-9]*\\b");
    const std::set<std::string> notIdentifiers { "dB" };   // a unit, not an identifier
    for (const auto* prompt : { &PluginMicClient::systemPrompt(), &PluginMicClient::sessionSystemPrompt() })
    {
        int found = 0;
        for (std::sregex_iterator it (prompt->begin(), prompt->end(), camel), end; it != end; ++it, ++found)
        {
            if (! notIdentifiers.count (it->str())) {
                EXPECT_NE (parameterOf (*p, it->str()), nullptr) << it->str() << " is named but is no parameter";
            }
        }
        EXPECT_GT (found, 60);
    }
    for (const auto& id : PluginMicClient::taughtParams())
        EXPECT_NE (parameterOf (*p, id), nullptr) << id;
}

TEST_F (PersonaPrompts, TheTrackListStatesEachParametersKindAndRange)
{
    auto p = makeProcessor();
    const auto& prompt = PluginMicClient::systemPrompt();

    // Amounts run 0..200 around the engineer's 100; switches are switches.
    const auto amounts = sectionLines (prompt, "Amounts, 0 to 200");
    const auto switches = sectionLines (prompt, "Switches");
    ASSERT_FALSE (amounts.empty());
    ASSERT_FALSE (switches.empty());
    for (const auto& line : amounts)
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (parameterOf (*p, idOf (line)));
        ASSERT_NE (f, nullptr) << line;
        EXPECT_FLOAT_EQ (f->range.start, 0.0f) << line;
        EXPECT_FLOAT_EQ (f->range.end, 200.0f) << line;
        EXPECT_FLOAT_EQ (f->get(), 100.0f) << line << ": 100 is not its default";
    }
    for (const auto& line : switches)
        EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameterOf (*p, idOf (line))), nullptr) << line;

    // Every range a line states ("-9 to +9", "60 to 16000") is the parameter's own.
    const std::regex range ("(-?\\d+) to \\+?(\\d+)");
    int ranged = 0;
    for (const auto* heading : { "Relative moves", "Absolute values" })
        for (const auto& line : sectionLines (prompt, heading))
        {
            auto* f = dynamic_cast<juce::AudioParameterFloat*> (parameterOf (*p, idOf (line)));
            std::smatch m;
            if (f == nullptr || ! std::regex_search (line, m, range))
                continue;
            ++ranged;
            EXPECT_FLOAT_EQ (f->range.start, std::stof (m[1])) << line;
            EXPECT_FLOAT_EQ (f->range.end, std::stof (m[2])) << line;
        }
    EXPECT_GE (ranged, 10);

    // CHOICE lines list every index of the parameter, and only those.
    for (const auto& line : sectionLines (prompt, "Absolute values"))
    {
        if (line.find ("CHOICE") == std::string::npos)
            continue;
        auto* c = dynamic_cast<juce::AudioParameterChoice*> (parameterOf (*p, idOf (line)));
        ASSERT_NE (c, nullptr) << line;
        if (idOf (line) == "key")
            continue;   // given by a formula: 1 + 2 x semitone (+1 minor), 25 Off
        const std::regex index ("(?:: |, )(\\d+) ");
        int highest = -1;
        for (std::sregex_iterator it (line.begin(), line.end(), index), end; it != end; ++it)
            highest = std::max (highest, std::stoi ((*it)[1]));
        EXPECT_EQ (highest, c->choices.size() - 1) << line;
    }
}

TEST_F (PersonaPrompts, TheGenreListIsTheParametersOwn)
{
    auto p = makeProcessor();
    auto* genre = dynamic_cast<juce::AudioParameterChoice*> (parameterOf (*p, "genre"));
    ASSERT_NE (genre, nullptr);
    const auto lines = sectionLines (PluginMicClient::systemPrompt(), "Absolute values");
    const auto it = std::find_if (lines.begin(), lines.end(), [] (const std::string& l) { return idOf (l) == "genre"; });
    ASSERT_NE (it, lines.end());
    for (int i = 0; i < genre->choices.size(); ++i)
        EXPECT_NE (it->find (std::to_string (i) + " " + genre->choices[i].toStdString()), std::string::npos)
            << "index " << i << " missing from: " << *it;
    EXPECT_NE (it->find ("13 Afro Soul"), std::string::npos);
}

TEST_F (PersonaPrompts, TheKeyFormulaNamesTheParametersChoices)
{
    auto p = makeProcessor();
    auto* key = dynamic_cast<juce::AudioParameterChoice*> (parameterOf (*p, "key"));
    ASSERT_NE (key, nullptr);
    const char* roots[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    for (int semitone = 0; semitone < 12; ++semitone)
    {
        EXPECT_EQ (key->choices[1 + 2 * semitone], juce::String (roots[semitone]) + " major");
        EXPECT_EQ (key->choices[2 + 2 * semitone], juce::String (roots[semitone]) + " minor");
    }
    EXPECT_EQ (key->choices[25], "Off (no key)");
    EXPECT_NE (PluginMicClient::systemPrompt().find ("D major 5"), std::string::npos);
}
