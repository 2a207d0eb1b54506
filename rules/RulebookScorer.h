#pragma once

#include "analysis/ReferenceProfile.h"

#include <juce_core/juce_core.h>

#include <map>

/** Grades a rulebook (its JSON text) from 0 to 10 with a one-line verdict.

    With at least two test stems in the data folder's "test_multitrack" folder it mixes them by
    the book's own level, pan and high-pass numbers and grades the mix by ten listening checks
    on its reference profile (the audio test); otherwise it grades the book's text by ten
    structural checks (the lint test). Stems of other sample rates than the mix's are resampled
    to it. The profile checks read the band levels in dB (`subDb` ..).

    Static operations only, no state; the audio test reads files synchronously on the calling
    thread. */
class RulebookScorer
{
public:
    struct Result
    {
        int score = 0;          ///< checks passed, 0..10
        bool passes = false;    ///< score >= 8
        juce::String text;      ///< the verdict sentence
        bool byAudio = false;   ///< the audio test was attempted
    };

    /** Parses the text; "Not a valid rulebook." with score 0 when it is not a JSON object. */
    static Result score (const juce::String& rulebookText);

    /** True when the test stems folder holds at least two stems (*.wav, *.aif, *.aiff). */
    static bool haveTestStems();

    /** <data folder>/test_multitrack (not created). */
    static juce::File testStemsDir();

    static Result scoreByAudio (const juce::var& book);
    static Result scoreByLint (const juce::var& book);
    static Result scoreProfile (const tandel::analysis::ReferenceProfile& profile, bool byAudio);

    /** The number-valued members of the object section[key], keyed by lower-cased name. */
    static std::map<juce::String, double> numMap (const juce::var& section, const juce::String& key);

    /** The value for `name` (lower-cased): its exact key, else the first key in ascending order
        that contains it or is contained in it, else `fallback`. */
    static double lookup (const std::map<juce::String, double>& map, const juce::String& name, double fallback);

private:
    static juce::Array<juce::File> testStems();
};
