/*
 * Settles whether the hand or the decision governs a knob, whether a trim has moved, and when a
 * tick may stop early. A held knob comes before a moved one, and a moved one before the decision.
 * Nothing is written or remembered here, so the outcome takes effect only through what the caller
 * does with it.
 */
#include "rules/TickRules.h"

#include <algorithm>
#include <cmath>

namespace tandel::rules
{

namespace
{
    /** Knob positions come from float parameters: differences within this are float noise. */
    constexpr double kKnobNoise = 1.0e-4;
}

KnobMirror mirrorOnKnob (double knob, bool held, std::optional<double> reflected, double value, double scale)
{
    KnobMirror m;
    if (! (scale > 0.0) || ! std::isfinite (scale) || ! std::isfinite (knob) || std::isnan (value))
        return m;

    // Position 100 on a scale of 12 stands for 6.
    const double knobValue = knob / 200.0 * scale;
    if (held)
    {
        m.outcome = KnobMirror::Outcome::hand;
        m.value = knobValue;
        return m;
    }
    // The noise allowance sits on top of the limit, so a move of 1.2 does not count: 51.2 against
    // a remembered 50 stays mirrored, 51.3 is taken.
    if (reflected.has_value() && std::abs (knob - *reflected) - kTakeHandAbove > kKnobNoise)
    {
        m.outcome = KnobMirror::Outcome::takenNow;
        m.value = knobValue;
        return m;
    }
    m.outcome = KnobMirror::Outcome::mirrored;
    m.value = value;
    m.position = std::clamp (value / scale * 200.0, 0.0, 200.0);
    m.write = std::abs (knob - m.position) - kRewriteAbove > kKnobNoise;
    return m;
}

bool trimMoved (double current, double last)
{
    if (! (last >= kNeverSeen) || ! std::isfinite (current))
        return false;
    return std::abs (current - last) - kClaimAbove > 1.0e-6;
}

bool tickEndsAfterAnalysis (const AnalysisGate& gate)
{
    if (! (gate.rmsDb > -119.0) || gate.click)
        return true;
    return gate.settled && gate.firstSettledPassed && gate.freshAudioSamples > gate.sampleRateHz;
}

bool gainStagingReady (int warmupTicks, bool settled, double mapLoudDb, bool soundedOnce)
{
    const bool measured = std::isfinite (mapLoudDb) && mapLoudDb > -100.0;
    return (warmupTicks > 2 || settled) && (measured || ! soundedOnce);
}

} // namespace tandel::rules
