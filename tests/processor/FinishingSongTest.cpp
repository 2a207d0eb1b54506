// A rendered song played to its end through five strips and a master, then the transport
// stopped: every strip settles by silence two seconds later, reports finished, the master's
// note empties and everything locks, the master with its session glue on; and the lock changes
// nothing that is heard (a strip that locked and its twin that refused the lock render the
// next bars alike, to the volume knob's half step).

#include "tests/processor/TickFixture.h"

#include "support/SongRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

double rmsDb (const std::vector<float>& s)
{
    double sum = 0.0;
    for (const float v : s)
        sum += (double) v * v;
    return 10.0 * std::log10 (std::max (1e-12, sum / (double) std::max<size_t> (1, s.size())));
}

using FinishingSong = qvtest::TickTest;

TEST_F (FinishingSong, AStoppedSongSettlesReportsAndLocksEveryTrack)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    std::string error;
    const auto song = qvtest::renderSong (qvtest::songsForTests().front(), error);
    ASSERT_FALSE (song.empty()) << error;

    const std::vector<std::pair<const char*, const std::vector<float>*>> stems {
        { "Drum Kit", &song.drums }, { "Bass", &song.bass }, { "Keys", &song.keys }, { "Pad", &song.pad }, { "Melody", &song.melody },
    };
    const char* instruments[] = { "drums", "bass", "keys", "pad", "synth" };
    const auto mix = song.mix();
    auto& master = add ("Master");
    TickHarness::set (master, "mode", 1.0f);
    std::vector<P*> strips;
    for (size_t i = 0; i < stems.size(); ++i)
    {
        strips.push_back (&add (stems[i].first));
        // The strips publish what they carry themselves: named here, as a user would.
        TickHarness::set (*strips.back(), "instrument", (float) TickHarness::instrumentChoice (instruments[i]));
    }

    // What the real-time path and the publish phase would say, measured here from the stems:
    // the level each publishes, the song heard through once, the time of the last block.
    const auto publish = [&] (P& p, const std::vector<float>& audio) {
        p.hubRecord->level.store (rmsDb (audio));
        p.hubRecord->instrument = p.trackName.toLowerCase().toStdString();
        p.tickSeams.coverageMet = true;
        p.tickSeams.lastBlockMs = harness->clock.nowMs;
        p.tickSeams.heardSeconds = (int) (audio.size() / TickHarness::kRate);
    };

    const int halfSecond = (int) (TickHarness::kRate / 2);
    const int length = (int) mix.size();
    for (int at = 0; at < length; at += halfSecond)
    {
        const int n = juce::jmin (halfSecond, length - at);
        for (size_t i = 0; i < strips.size(); ++i)
        {
            TickHarness::feed (*strips[i], TickHarness::chunkOf (*stems[i].second, at, n));
            publish (*strips[i], *stems[i].second);
        }
        TickHarness::feed (master, TickHarness::chunkOf (mix, at, n));
        publish (master, mix);
        harness->tickAll();
        for (auto* p : strips)
            ASSERT_FALSE (p->mapSettled.load()) << "still playing";
    }
    const auto stoppedAt = harness->clock.nowMs - 500;   // the last block came half a second before the last tick

    // Stopped: no more blocks. Every track settles on the first tick more than 2 s later.
    std::vector<std::int64_t> settledAt (strips.size() + 1, 0);
    for (int t = 0; t < 12; ++t)
    {
        harness->tickAll();
        for (size_t i = 0; i <= strips.size(); ++i)
        {
            auto& p = i < strips.size() ? *strips[i] : master;
            if (settledAt[i] == 0 && p.mapSettled.load())
                settledAt[i] = harness->clock.nowMs - stoppedAt;
        }
    }
    for (size_t i = 0; i <= strips.size(); ++i)
    {
        EXPECT_GT (settledAt[i], 2000) << i;
        EXPECT_LE (settledAt[i], 2500) << i << ": within one tick of the two seconds";
    }
    for (auto* p : strips)
    {
        EXPECT_TRUE (p->settledBySilence.load()) << p->trackName;
        EXPECT_TRUE (p->hubRecord->finished.load()) << p->trackName;
        EXPECT_TRUE (p->hubRecord->finishDeclared.load()) << p->trackName;
        EXPECT_GT (TickHarness::value (*p, "mixLock"), 0.5f) << p->trackName;
        EXPECT_EQ (p->tickFaults.load(), 0) << p->trackName;
    }
    EXPECT_TRUE (master.songFinished.load());
    EXPECT_EQ (master.finishNote, "");
    EXPECT_GT (TickHarness::value (master, "mixLock"), 0.5f);
    EXPECT_GT (TickHarness::value (master, "sessionGlue"), 0.5f);
    EXPECT_EQ (master.drumCount.load(), 1);
    EXPECT_EQ (master.bassCount.load(), 1);
}

TEST_F (FinishingSong, AStemRenderedFifteenDecibelsLowIsLiftedByWhatItLacks)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    std::string error;
    const auto song = qvtest::renderSong (qvtest::songsForTests().front(), error);
    ASSERT_FALSE (song.empty()) << error;

    auto quietKeys = song.keys;
    for (auto& v : quietKeys)
        v *= std::pow (10.0f, -15.0f / 20.0f);
    const std::vector<std::pair<const char*, const std::vector<float>*>> stems {
        { "Drum Kit", &song.drums }, { "Bass", &song.bass }, { "Pad", &song.pad }, { "Keys", &quietKeys },
    };
    auto& master = add ("Master");
    TickHarness::set (master, "mode", 1.0f);
    master.tickSeams.settled = true;
    std::vector<P*> strips;
    double loudest = -200.0;
    for (const auto& s : stems)
    {
        auto& p = add (s.first);
        // The level each would publish: its stem's RMS over the song, measured here.
        p.hubRecord->level.store (rmsDb (*s.second));
        p.hubRecord->instrument = p.trackName.toLowerCase().toStdString();
        if (s.second != &quietKeys)
            loudest = std::max (loudest, rmsDb (*s.second));
        strips.push_back (&p);
    }
    harness->tickAll();
    const double keysDb = rmsDb (quietKeys);
    const double expected = juce::jlimit (0.0, 6.0, loudest - keysDb - 12.0);
    ASSERT_GT (expected, 0.5) << "the rendered keys sit close enough to the others that 15 dB down is not quiet";
    EXPECT_NEAR (strips[3]->hubRecord->liftDb.load(), expected, 1.0);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_LE (strips[i]->hubRecord->liftDb.load(), juce::jmax (0.0, loudest - rmsDb (*stems[i].second) - 12.0) + 0.01)
            << stems[i].first;

    // In the studio the master raises nothing.
    strips[3]->hubRecord->liftDb.store (0.0f);
    P::sHostedInStudio.store (true);
    harness->tickAll();
    P::sHostedInStudio.store (false);
    EXPECT_EQ (strips[3]->hubRecord->liftDb.load(), 0.0f);
}

TEST_F (FinishingSong, ADrumBusHoldsItsGiveBackWithinEightyTicksOfSettling)
{
    // The rendered drum kit on a drum bus, played round by a host whose transport runs: once the
    // song is heard and the bus settles, its compressor's average reduction is read tick by tick
    // until two readings agree, and that is held as the give-back before the finishing stops
    // waiting for it (80 ticks).
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    std::string error;
    const auto song = qvtest::renderSong (qvtest::songsForTests().front(), error);
    ASSERT_FALSE (song.empty()) << error;

    auto& bus = add ("Drum Bus");
    TickHarness::set (bus, "busMode", 1.0f);   // the drum bus
    const size_t length = song.drums.size();
    const int blocksPerTick = (int) std::lround (TickHarness::kRate / 2 / TickHarness::kBlock);
    juce::AudioBuffer<float> block (2, TickHarness::kBlock);
    size_t at = 0;
    const auto playTick = [&]
    {
        for (int b = 0; b < blocksPerTick; ++b, at += (size_t) TickHarness::kBlock)
        {
            const size_t from = at % length;
            for (int i = 0; i < TickHarness::kBlock; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, song.drums[(from + (size_t) i) % length]);
            harness->play (bus, block, (std::int64_t) from);
        }
        harness->tickAll();
    };
    while (at < length)
        playTick();
    ASSERT_TRUE (bus.isBusStrip.load());
    bus.tickSeams.settled = true;
    int ticks = 0;
    while (! bus.busGiveBackHeld && ticks < 200)
    {
        playTick();
        ++ticks;
    }
    std::printf ("[give-back] held %d after %d ticks at %.2f dB (comp moves %d)\n", bus.busGiveBackHeld ? 1 : 0, ticks,
                 bus.busGiveBackDb, bus.compMoves);
    EXPECT_TRUE (bus.busGiveBackHeld);
    EXPECT_LE (ticks, 80);
    EXPECT_FALSE (bus.giveBackGaveUp);
    EXPECT_GE (bus.busGiveBackDb, 0.0);
    EXPECT_LE (bus.busGiveBackDb, 12.0);
    EXPECT_EQ (bus.tickFaults.load(), 0);
}

// The lock holds the volume and the fader then follows "outTrim": the lock writes the level in
// force onto the knob (before, the fader jumped to wherever the knob was last mirrored: the twins
// parted 3 dB at the lock), and it waits one tick after the track is finished and ready, so the
// settled gain is in force when it does. A track that sounded is ready only once its moves are
// made, the volume's among them (its placements onto "outTrim"; counted nowhere, they kept every
// track that sounded from being ready); left unsounded in this harness, the twins counted as
// tracks that never sounded, locked with half their moves made, and parted by the EQ decided
// after the lock (0.41 dB).
TEST_F (FinishingSong, TheLockChangesNothingThatIsHeard)
{
    if (! qvtest::songRendererAvailable())
        GTEST_SKIP() << "fluidsynth or the General MIDI sound font is missing";
    std::string error;
    const auto song = qvtest::renderSong (qvtest::songsForTests().front(), error);
    ASSERT_FALSE (song.empty()) << error;

    // Twins on one stem; the second refuses the lock (it counts as locked once already).
    auto& locks = add ("Keys");
    auto& refuses = add ("Keys 2");
    refuses.autoLock.store (true);
    // The hub seats twins apart, trims the second of a stack, has one make room for the other
    // and fans a stack's sends 1.5 dB apart in the space: kept out, so that only the lock tells
    // the two apart.
    const auto sameSeat = [&]
    {
        for (auto* p : { &locks, &refuses })
            p->hubRecord->stackTrim.store (0.0f);
    };
    for (auto* p : { &locks, &refuses })
    {
        TickHarness::set (*p, "autoPan", 0.0f);
        TickHarness::set (*p, "advSpace", 0.0f);   // nor does one carve room for the other
        TickHarness::set (*p, "advDepth", 0.0f);   // nor are their sends fanned apart
        // The song as the listening maps it, heard from the first tick (its loudness and ten
        // seconds covered, held past the listening's own count), so both twins freeze the same
        // decisions.
        p->tickSeams.mapLoudDb = -20.0;
        TickHarness::holdBeforePhases (*p, 0, [p] { p->mapCovSec.store (10.0f); });
    }
    const int halfSecond = (int) (TickHarness::kRate / 2);
    const int firstHalf = (int) song.keys.size() / 2;
    for (int at = 0; at < firstHalf; at += halfSecond)
    {
        for (auto* p : { &locks, &refuses })
            TickHarness::feed (*p, TickHarness::chunkOf (song.keys, at, halfSecond));
        harness->tickAll();
        sameSeat();
    }
    // Both settle on the same tick, as a host's transport would have them: the song played, the
    // track sounded in it. (Left unsounded, a track counts as one that never sounded, which is
    // ready at once: the twins locked on their second settled tick with two of the four moves
    // of EQ, compressor and saturation made, and the EQ went on deciding after the lock, the
    // refusing twin on the song's fresh spectrum and the locked one on its frozen hearing: the
    // 265 Hz cut -0.7 dB on one, -0.1 dB on the other.)
    for (auto* p : { &locks, &refuses })
    {
        p->tickSeams.settled = true;
        p->tickSeams.soundedOnce = true;
        p->balanceFrozen.store (true);   // as the audio thread freezes the seat once the map settles
        // The lock stops the level servo; the twin that refuses it would go on servoing and part
        // from the other by what it still moves, not by the lock: both count their servo done.
        p->servoDone = true;
    }
    // The settling tick stages its settled gain after the lock's phase, and the moves made while
    // listening do not count: the lock comes once the moves are made, a tick after the track is
    // ready.
    int ticksToLock = 0;
    bool readyBefore = false;
    while (TickHarness::value (locks, "mixLock") < 0.5f && ticksToLock < 60)
    {
        readyBefore = locks.movesReadyNow;
        harness->tickAll();
        sameSeat();
        ++ticksToLock;
    }
    std::printf ("[lock] locked %d ticks after settling\n", ticksToLock);
    ASSERT_GT (TickHarness::value (locks, "mixLock"), 0.5f);
    EXPECT_GT (ticksToLock, 1) << "not on the tick it settles";
    EXPECT_TRUE (readyBefore) << "ready on the tick before the lock";
    EXPECT_GE (locks.eqMoves, 4);
    EXPECT_GE (locks.compMoves, 4);
    EXPECT_GE (locks.satMoves, 4);
    ASSERT_LT (TickHarness::value (refuses, "mixLock"), 0.5f);
    const auto knobs = [] (P& p)
    {
        std::vector<std::pair<juce::String, float>> all;
        for (auto* param : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                all.emplace_back (ranged->getParameterID(), ranged->convertFrom0to1 (ranged->getValue()));
        return all;
    };
    const auto knobsAtLock = knobs (locks);
    // What the knobs do not show: the decided compressor and EQ bands.
    const auto engines = [] (P& p)
    {
        std::string e = "moves " + std::to_string (p.eqMoves) + "/" + std::to_string (p.compMoves) + "/" + std::to_string (p.satMoves)
                        + " settledOnce " + std::to_string (p.firstSettledDone ? 1 : 0) + " comp " + std::to_string (p.compRatioShown.load()) + ":"
                        + std::to_string (p.compTargetGrShown.load()) + " eq";
        for (const auto& band : p.shownEq)
            e += " " + band.kind + "@" + std::to_string ((int) band.freqHz) + "/" + std::to_string (band.gainDb);
        return e;
    };
    std::printf ("[lock] engines at the lock:\n  locked  %s\n  refused %s\n", engines (locks).c_str(), engines (refuses).c_str());
    const auto partingKnobs = [&]
    {
        std::string parted;
        const auto a = knobs (locks), b = knobs (refuses);
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].second != b[i].second || a[i].second != knobsAtLock[i].second)
                parted += a[i].first.toStdString() + " " + std::to_string (knobsAtLock[i].second) + "/" + std::to_string (a[i].second)
                          + "/" + std::to_string (b[i].second) + "; ";
        return parted;
    };
    std::printf ("[lock] knobs apart at the lock (at lock/locked/refused): %s\n", partingKnobs().c_str());

    // The second half through both, block by block: the same samples out.
    juce::AudioBuffer<float> a (2, TickHarness::kBlock), b (2, TickHarness::kBlock);
    juce::MidiBuffer midi;
    int differing = 0;
    double worstBlockDb = 0.0;               // the largest block level difference
    double residual = 0.0, signal = 0.0;     // the difference signal against the signal
    for (int at = firstHalf; at + TickHarness::kBlock <= (int) song.keys.size(); at += TickHarness::kBlock)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            a.copyFrom (ch, 0, song.keys.data() + at, TickHarness::kBlock);
            b.copyFrom (ch, 0, song.keys.data() + at, TickHarness::kBlock);
        }
        locks.processBlock (a, midi);
        refuses.processBlock (b, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < TickHarness::kBlock; ++i)
            {
                differing += a.getSample (ch, i) != b.getSample (ch, i) ? 1 : 0;
                const double d = (double) a.getSample (ch, i) - b.getSample (ch, i);
                residual += d * d;
                signal += (double) b.getSample (ch, i) * b.getSample (ch, i);
            }
        for (int ch = 0; ch < 2; ++ch)
            if (b.getRMSLevel (ch, 0, TickHarness::kBlock) > 1.0e-4f)
                worstBlockDb = std::max (worstBlockDb, std::abs (20.0 * std::log10 ((double) a.getRMSLevel (ch, 0, TickHarness::kBlock)
                                                                                      / b.getRMSLevel (ch, 0, TickHarness::kBlock))));
        if ((at - firstHalf) % halfSecond < TickHarness::kBlock)
        {
            harness->tickAll();
            sameSeat();
            if (const auto a = engines (locks), b = engines (refuses); a != b)
                std::printf ("[lock] engines apart:\n  locked  %s\n  refused %s\n", a.c_str(), b.c_str());
            std::printf ("[lock] at %.1f s: largest block level difference so far %.4f dB, faders %.3f/%.3f dB%s\n",
                         (double) at / TickHarness::kRate, worstBlockDb, locks.balanceTrimNowDb.load() + locks.faderShown.load(),
                         refuses.balanceTrimNowDb.load() + refuses.faderShown.load(), partingKnobs().c_str());
        }
    }
    // The locked twin's fader follows "outTrim" from the lock on, which holds the level in
    // force to its 0.1 dB step: the two differ by at most half a step (0.05 dB), in practice by
    // the float rounding of the same level reached two ways.
    const double residualDb = 10.0 * std::log10 (std::max (1.0e-30, residual) / std::max (1.0e-30, signal));
    std::printf ("[lock] samples differing %d, largest block level difference %.6f dB, difference signal %.1f dB under the signal\n",
                 differing, worstBlockDb, -residualDb);
    EXPECT_LE (worstBlockDb, 0.05);
    EXPECT_LT (residualDb, -45.0) << "what differs is a gain within half a knob step, nothing else";
    for (const auto* id : { "trimPan", "trimVerb", "trimDelay", "macBright", "macPunch", "macWarmth", "macWidth", "macDepth" })
        EXPECT_EQ (TickHarness::value (locks, id), TickHarness::value (refuses, id)) << id;
}

} // namespace
