// The Master Bus chain: what a processor on the master runs in place of the Channel Strip chain.
// Seat gain, the main compressor, the decided EQ, saturation, the high duck, mid/side, the air
// the live room asks for, the master glue, the multiband, loudness mastering and output safety;
// the published make-up and the mid and side energies the reference match reads; the master
// tap diagnostic.
//
// Holds `runMasterBus` and the tap. Writes (audio thread): the seat ramp, the master stage
// fades, the air lift's switch and lift, the mastering engine's `enabled`, `masterMakeupDb`,
// `settledMakeupDb`, `matchMidEnergy`, `matchSideEnergy`, the tap's text and counter, and
// lines into `diagnostics` (printed by the message thread).
//
// What keeps the path's delay still: the engines with a delay (saturation, mastering, output
// safety) are in the path on every block and switched by their own flags (mastering while it
// is off is its delayed dry signal); the others fade in and out over 6 ms. So an inactive
// block is the input delayed as the chain delays it, and the final pad takes it to R.

#include "processor/PluginProcessor.h"

#include "dsp/SampleGuard.h"
#include "processor/audio/RunFaded.h"

#include <cstdlib>

namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

/** QUORVEN_MASTER_TAP: the period in blocks (values below 2: every block); 0 when unset.
    Read once per process. */
int masterTapPeriod() noexcept
{
    static const int period = []
    {
        const char* v = std::getenv ("QUORVEN_MASTER_TAP");
        return v == nullptr ? 0 : juce::jmax (1, std::atoi (v));
    }();
    return period;
}
} // namespace

void TandelAudioProcessor::tapMaster (const char* stage, const float* const* ch, int c, int n) noexcept
{
    if (masterTapPeriod() == 0 || c <= 0 || n <= 0)
        return;
    double sum = 0.0;
    float peak = 0.0f;
    for (int k = 0; k < c; ++k)
        for (int i = 0; i < n; ++i)
        {
            sum += (double) ch[k][i] * ch[k][i];
            peak = juce::jmax (peak, std::abs (ch[k][i]));
        }
    const double rmsDb = 10.0 * std::log10 (sum / ((double) c * n) + 1.0e-14);
    const double peakDb = juce::jmax (-100.0, 20.0 * std::log10 ((double) peak + 1.0e-9));
    const auto used = (size_t) masterTapLength;
    if (used + 1 >= masterTapText.size())
        return;
    const int wrote = std::snprintf (masterTapText.data() + used, masterTapText.size() - used, "%s %.1f/%.1f  ", stage, rmsDb, peakDb);
    if (wrote > 0)
        masterTapLength = (int) juce::jmin (masterTapText.size() - 1, used + (size_t) wrote);
}

int TandelAudioProcessor::runMasterBus (float* const* ch, int c, int n, const BlockPlan& plan)
{
    const bool open = plan.active;
    auto& hub = tandel::TandelHub::get();
    masterTapLength = 0;
    masterTapText[0] = '\0';

    // 1. The seat gain, through its 80 ms ramp (unity while inactive).
    tapMaster ("in", ch, c, n);
    const bool killerListens = feedbackKiller.enabled.load (relaxed) && ! loopPowerIn.empty() && c > 0;
    if (killerListens)
        for (int i = 0; i < n; ++i)
        {
            float power = 0.0f;
            for (int k = 0; k < c; ++k)
                power += ch[k][i] * ch[k][i];
            loopPowerIn[(size_t) loopPowerPos] = std::isfinite (power) ? power / (float) c : 0.0f;
            loopPowerPos = (loopPowerPos + 1) & ((int) loopPowerIn.size() - 1);
        }
    {
        const float db = tandel::guard::finiteOr (masterSeatDb.load (relaxed), 0.0f);
        masterSeat.aim (open ? (db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f) : 1.0f);
        masterSeat.apply (ch, c, n);
    }
    tapMaster ("seat", ch, c, n);

    // 2-6. The main compressor, the decided EQ, saturation (in the path always: it fades itself),
    //      the high duck and mid/side.
    runFaded (masterFades[0], ch, c, n, open, [this] { comp.reset(); }, [this] (auto& b) { comp.process (b); });
    tapMaster ("comp", ch, c, n);
    runFaded (masterFades[1], ch, c, n, open, [this] { eqDecided.clearMemories(); }, [this] (auto& b) { eqDecided.process (b); });
    tapMaster ("eq", ch, c, n);
    {
        sat.enabled.store (open && satWanted.load (relaxed), relaxed);
        juce::dsp::AudioBlock<float> block (ch, (size_t) c, (size_t) n);
        sat.process (block);
    }
    tapMaster ("sat", ch, c, n);
    runFaded (masterFades[2], ch, c, n, open, [this] { dynHighDuck.reset(); }, [this] (auto& b) { dynHighDuck.process (b); });
    tapMaster ("hduck", ch, c, n);
    runFaded (masterFades[3], ch, c, n, open, [this] { midSide.reset(); }, [this] (auto& b) { midSide.process (b); });
    tapMaster ("ms", ch, c, n);

    // 7, 8. Air from the live room, steered only on a live stage with a room track.
    {
        const float amount = tandel::guard::finiteOr (roomTrackAmount.load (relaxed), 0.0f);
        if (open && stageLive.load (relaxed) && amount > 0.001f)
        {
            float room = 0.0f;
            const bool heard = hub.roomProbeValue (room);
            liveAirLift.enabled.store (heard, relaxed);
            if (heard)
                liveAirLift.targetDb.store (juce::jlimit (0.0f, 6.0f, tandel::guard::finiteOr (room * amount, 0.0f)), relaxed);
        }
        else
        {
            liveAirLift.enabled.store (false, relaxed);
        }
        juce::dsp::AudioBlock<float> block (ch, (size_t) c, (size_t) n);
        liveAirLift.process (block);
    }

    // 9, 10. The master glue and the multiband.
    runFaded (masterFades[4], ch, c, n, open, [this] { masterGlue.reset(); }, [this] (auto& b) { masterGlue.process (b); });
    tapMaster ("glue", ch, c, n);
    runFaded (masterFades[5], ch, c, n, open, [this] { multiband.reset(); }, [this] (auto& b) { multiband.process (b); });
    tapMaster ("multi", ch, c, n);

    // 11. Loudness mastering: fed every block (its look-ahead stays in the path), switched on
    //     only while the book has it and the glue-only switch is off.
    const bool masteringRuns = open && ap.advGlue->load (relaxed) < 0.5f && hasMastering.load (relaxed);
    mastering.enabled.store (masteringRuns, relaxed);
    // An offline render of a song the master has heard whole (a bounce) holds the make-up that
    // listen learned: its ride would learn the song again from the top, from a warm-up of the
    // intro (a quiet intro started it 10 dB high), and arrive at the whole song's value only
    // by its end.
    mastering.holdGain.store (! plan.realtime && listen.settled && makeupLearned (settledMakeupDb.load (relaxed)), relaxed);
    {
        juce::dsp::AudioBlock<float> block (ch, (size_t) c, (size_t) n);
        mastering.process (block);
    }
    tapMaster ("mastr", ch, c, n);

    // 12. Output safety.
    runSafetyStage (ch, c, n, open, plan.heard);
    tapMaster ("safety", ch, c, n);

    // The gain the chain's dynamics take from the loop a stage's killer listens in: the power
    // out against the power in as the chain delays it, both over 20 ms, handed to the killer
    // for its next block (in a loop every stage's reduction takes from the next trip's growth,
    // wherever it sits).
    if (killerListens)
    {
        const int size = (int) loopPowerIn.size(), delay = latSat + mastering.getLatencySamples() + latLimiter;
        double in = 0.0, out = 0.0;
        for (int i = 0; i < n; ++i)
        {
            in += loopPowerIn[(size_t) ((loopPowerPos - n + i - delay + 4 * size) & (size - 1))];
            for (int k = 0; k < c; ++k)
                out += (double) ch[k][i] * ch[k][i] / c;
        }
        const double k = 1.0 - std::exp (-n / (0.02 * juce::jmax (1.0, sampleRateHz)));
        loopPowerInMs += (in / n - loopPowerInMs) * k;
        loopPowerOutMs += (std::isfinite (out) ? out / n - loopPowerOutMs : 0.0) * k;
        feedbackKiller.setReductionDb (loopPowerInMs > 1.0e-10 ? (float) (10.0 * std::log10 ((loopPowerInMs + 1.0e-12) / (loopPowerOutMs + 1.0e-12))) : 0.0f);
    }

    // 13. The make-up, while the stage runs; the settled copy only from a finished listen in
    //     real time.
    if (masteringRuns)
    {
        const float g = mastering.preGainNow.load (relaxed);
        const float db = g > 0.0f && std::isfinite (g) ? juce::jmax (-100.0f, 20.0f * std::log10 (g)) : -100.0f;
        masterMakeupDb.store (db, relaxed);
        if (listen.settled && plan.realtime)
            settledMakeupDb.store (db, relaxed);
    }

    // The mid and side energies the reference match reads.
    if (c >= 2)
    {
        double s = 0.0, cross = 0.0;
        for (int i = 0; i < n; ++i)
        {
            s += (double) ch[0][i] * ch[0][i] + (double) ch[1][i] * ch[1][i];
            cross += (double) ch[0][i] * ch[1][i];
        }
        if (s > 1.0e-9)
        {
            const double k = tandel::audio::moveForBlock (0.02, n, maxBlock);
            matchMidEnergy.store ((float) (matchMidEnergy.load (relaxed) + ((s + 2.0 * cross) * 0.25 - matchMidEnergy.load (relaxed)) * k), relaxed);
            matchSideEnergy.store ((float) (matchSideEnergy.load (relaxed) + ((s - 2.0 * cross) * 0.25 - matchSideEnergy.load (relaxed)) * k), relaxed);
        }
    }

    // The tap's line, every N-th block with text, for the message thread to print.
    if (const int period = masterTapPeriod(); period > 0 && masterTapLength > 0)
    {
        if (period < 2 || masterTapCounter % (std::uint64_t) period == 0)
            diagnostics.push ("[mastertap] seat %+.1f makeup %+.1f glue %s th %.1f gr %.1f | %s\n", (double) masterSeatDb.load (relaxed),
                              (double) masterMakeupDb.load (relaxed), masterGlue.enabled.load (relaxed) ? "on" : "off",
                              (double) comp.thresholdDb.load (relaxed), (double) comp.meterAvgGrDb.load (relaxed), masterTapText.data());
        ++masterTapCounter;
    }

    return latSat + mastering.getLatencySamples() + latLimiter;
}
