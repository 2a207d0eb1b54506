#pragma once

#include <array>
#include <cmath>

/** One second-order section in transposed direct form II, a0 normalised to 1, coefficients and
    memories in double precision (float memories let a narrow cut near z = 1 drift audibly).

    The small engines keep their own sections instead of juce::dsp::IIR::Filter because a
    section's coefficients are rewritten on the audio thread at a block boundary (or per sample
    by the dynamic cuts): the framework filter reads reference-counted coefficient objects that
    the message thread could free or half-rewrite under it. Audio thread only once prepared. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    inline double run (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept { s1 = s2 = 0.0; }

    /** Memories below 1e-15 in magnitude become 0 (keeps a decaying tail out of subnormals). */
    void flushTiny() noexcept
    {
        if (std::abs (s1) < 1.0e-15) s1 = 0.0;
        if (std::abs (s2) < 1.0e-15) s2 = 0.0;
    }

    /** True when the memories hold only finite values. */
    bool isFinite() const noexcept { return std::isfinite (s1) && std::isfinite (s2); }

    /** Unity pass-through; memories kept. */
    void setFlat() noexcept { b0 = 1.0; b1 = b2 = a1 = a2 = 0.0; }

    /** Takes the framework's coefficient array {b0, b1, b2, a0, a1, a2} and normalises it;
        memories kept. An array with a zero or non-finite a0 leaves the section as it was. */
    template <typename T>
    void setFromArray (const std::array<T, 6>& c) noexcept
    {
        const double a0 = (double) c[3];
        if (! std::isfinite (a0) || a0 == 0.0)
            return;
        const double k = 1.0 / a0;
        const double n[5] { c[0] * k, c[1] * k, c[2] * k, c[4] * k, c[5] * k };
        for (double v : n)
            if (! std::isfinite (v))
                return;
        b0 = n[0]; b1 = n[1]; b2 = n[2]; a1 = n[3]; a2 = n[4];
    }

    /** Constant-peak band-pass from cos ω and α = sin ω / (2Q): (α, 0, −α, −2cos ω, 1 − α) / (1 + α). */
    void setBandPass (double cosW, double alpha) noexcept
    {
        const double k = 1.0 / (1.0 + alpha);
        b0 = alpha * k; b1 = 0.0; b2 = -alpha * k;
        a1 = -2.0 * cosW * k; a2 = (1.0 - alpha) * k;
    }

    /** Peaking bell with amplitude A = 10^(gainDb / 40):
        (1 + αA, −2cos ω, 1 − αA, −2cos ω, 1 − α/A) / (1 + α/A). A = 1 is flat. */
    void setPeaking (double cosW, double alpha, double A) noexcept
    {
        const double k = 1.0 / (1.0 + alpha / A);
        b0 = (1.0 + alpha * A) * k; b1 = -2.0 * cosW * k; b2 = (1.0 - alpha * A) * k;
        a1 = b1; a2 = (1.0 - alpha / A) * k;
    }
};
