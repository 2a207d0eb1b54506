#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <utility>
#include <vector>

namespace tandel
{

/** A developer's diagnostic of a bounce's opening: is the top of the file quieter than its
    body, and which lane or which stage inside the strips makes it so? With the environment
    variable QUORVEN_FADE_TAP set, every bounce records block energies (sum of squares over
    all samples of all channels) through its writing pass and prints a report, each line
    beginning "[fade-tap]", to standard output. Nothing in the sound or the file changes.

    Threads: the values are written by the renderer (the bounce's thread; per-lane pairs by
    the stem-pool worker that renders that lane, each only its own lane's vector) while a
    bounce is armed, and read by the bounce's thread after its writing pass. Everything is
    sized when the bounce arms, so recording allocates nothing. */

/** One recorded block: lanes' energy before and after their processors (and alignment),
    summed over the lanes that play, and the master's in and out. */
struct FadeTapRow
{
    double pre = 0.0, post = 0.0, masterIn = 0.0, masterOut = 0.0;
};

/** The strips' level taps, in stage order. */
constexpr int kFadeTapStages = 23;
/** The name of stage `n` ("?" past the table). */
const char* fadeTapStageName (int n) noexcept;

/** QUORVEN_FADE_TAP is set (read once, at the first call). */
bool fadeTapOn();
/** Tests switch the diagnostic without the environment. */
void fadeTapOverride (bool on);
/** Recording is on for the running bounce. */
bool& fadeTapArmed();
/** Blocks to record (about 12 s). */
int& fadeTapBlocks();
/** The bounce's delay skip in whole blocks: the block where the file starts. */
int& fadeTapSkip();
std::vector<FadeTapRow>& fadeTapRows();
/** Per lane (lane order), per block: energy before and after the lane's processor. */
std::vector<std::vector<std::pair<double, double>>>& fadeTapStems();
/** Per block: the 23 stage energies summed over the lanes that play (empty when the strips
    publish no stage taps). */
std::vector<std::vector<double>>& fadeTapStage();

/** Arms the recording for a bounce at `rate` in blocks of `blockSize` with `lanes` lanes and
    a delay skip of `skipSamples`; `withStages`: the strips publish stage taps. Prints the
    "armed" line. */
void fadeTapArm (double rate, int blockSize, int lanes, juce::int64 skipSamples, bool withStages);
/** The report from the recorded values, every line "[fade-tap] ..." (empty with no rows). */
juce::String fadeTapReportText (const std::vector<juce::String>& stemNames, double rate, int blockSize);
/** Prints `fadeTapReportText` to standard output. */
void fadeTapReport (const std::vector<juce::String>& stemNames, double rate, int blockSize);

} // namespace tandel
