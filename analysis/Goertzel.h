#pragma once

/** The magnitude of one frequency in a frame of samples by the Goertzel recurrence, for the
    hum and noise references the decision tick keeps at fixed frequencies. */
namespace tandel::analysis
{

/** 20·log10 (|X(f)| / count + 1e-12) dB, where |X(f)| is the magnitude of the frame's
    (unwindowed) DFT at `hz`: a sine of amplitude A at a bin centre reads 20·log10 (A / 2).
    Non-finite samples count 0; no samples, a rate that is not positive or a frequency that is
    not finite read -240 dB. Pure; any thread; no allocation. */
double goertzelLevelDb (const float* samples, int count, double hz, double sampleRate) noexcept;

/** goertzelLevelDb at each of `lines` frequencies `hz` into `levelsDb`, in one pass over the
    samples for up to sixteen lines, their recurrences side by side (each is a chain of
    dependent steps, so one at a time leaves the processor idle between them). Each level is
    exactly what goertzelLevelDb gives for its frequency. Pure; any thread; no allocation. */
void goertzelLevelsDb (const float* samples, int count, const double* hz, double* levelsDb, int lines, double sampleRate) noexcept;

} // namespace tandel::analysis
