// The channel-stage and space rules on arbitrary input: any JSON as a book, any numbers as
// levels, ranges, tempos, widths and knob positions (NaN, infinities, denormals). Nothing throws
// or crashes, and every number that reaches an engine stays in the range the engine is told:
// rider ranges 0..36, doubler wet 0..1.5, harmonic dip -36..0 with hi at least 1.2 lo, mid/side
// crossover 40..200 and side gain 0..4, clean-up strengths 0..1, kick-duck depth 0..1, send
// levels at most +12 dB, knob positions 0..100, pre-delays 0..45 ms, tail high-pass 20..1000 Hz.

#include "tests/fuzz/FuzzBytes.h"
#include "rules/ChannelStageRules.h"
#include "rules/SpaceRules.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

using qvfuzz::numberAt;

namespace
{
void requireAt (bool ok, int line)
{
    if (ok)
        return;
    std::fprintf (stderr, "channel_space_rules_fuzz: check on line %d failed\n", line);
    std::abort();
}
#define require(ok) requireAt ((ok), __LINE__)

/** `v` in lo..hi, allowing for a bound rounded to float on its way to an engine. */
bool within (double v, double lo, double hi)
{
    return v >= lo - 1e-6 * std::abs (lo) && v <= hi + 1e-6 * std::abs (hi);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace ch = tandel::rules::channel;
    namespace sp = tandel::rules::space;
    if (size < 34)
        return 0;
    const double a = numberAt (data, size, 1), b = numberAt (data, size, 9), c = numberAt (data, size, 17),
                 e = numberAt (data, size, 25);
    const std::uint8_t flags = data[0];

    // The knob scale and the synced echo need no book.
    require (within (sp::knobLevelDb (b), -80.0, 0.0));
    const double echoMs = sp::syncedEchoMs ("1/8d", c);
    require (within (echoMs, 0.0, 1500.0));
    (void) ch::riderDownKeepingRatio (a, b, c);

    tandel::Rulebook book;
    const std::string text (reinterpret_cast<const char*> (data + 33), size - 33);
    const auto parsed = tandel::Rulebook::Json::parse (text.begin(), text.end(), nullptr, false);
    if (! parsed.is_discarded() && parsed.is_object())
        book.doc = parsed;
    else
        book.doc = tandel::Rulebook::Json::object();

    ch::RiderInputs rider;
    rider.on = (flags & 1) != 0;
    rider.settled = true;
    rider.upDb = a;
    rider.downDb = b;
    rider.mapAvgDb = c;
    rider.fileGainDb = e;
    const auto r = ch::riderSettings (book, rider);
    require (within (r.upDb, 0.0, 36.0) && within (r.downDb, 0.0, 36.0));

    (void) ch::vocalCatch (book, true, a);
    (void) ch::parallelCrush (book, true, true, true, b);

    const auto db = ch::doublerBook (book, (flags & 2) != 0);
    const auto ds = ch::doublerSettings (true, a, b, c, db, e);
    require (within (ds.wet, 0.0, 1.5) && within (ds.dryComp, 0.0, 1.0) && within (ds.rateHz, 0.02, 20.0));
    require (ds.hpfCoeff == 0.0f || within (ds.hpfCoeff, 0.0, 1.0));
    require (std::isfinite (ds.delayLeftSamples) && std::isfinite (ds.delayRightSamples) && std::isfinite (ds.depthSamples));

    const auto hb = ch::harmonicDuckBook (book);
    const auto hs = ch::harmonicDuckSettings (true, a, hb);
    require (within (hs.gainDb, -36.0, 0.0) && within (hs.centreHz, 300.0, 8000.0) && hs.lo >= 0.0001f && hs.hi >= 1.2f * hs.lo * 0.9999f);

    ch::MidSideInputs ms;
    ms.instrument = (flags & 4) != 0 ? "pad" : "guitar";
    ms.hubMono = (flags & 8) != 0;
    ms.widthPct = a;
    ms.master = (flags & 16) != 0;
    const auto m = ch::midSideSettings (book, ms);
    require (within (m.monoHz, 40.0, 200.0) && within (m.sideGain, 0.0, 4.0) && within (m.airHz, 2000.0, 18000.0)
             && within (m.airDb, 0.0, 18.0));

    ch::CleanupInputs ci;
    ci.instrument = "hi-hat";
    ci.cleanTrack = true;
    ci.reductionDb = ch::cleanupReductionDb (book);
    ci.amount = ch::cleanupAmount (ci.reductionDb, (flags & 32) != 0 ? std::optional<double> (a) : std::nullopt, b);
    ci.depth = c;
    ci.sampleRate = e;
    const auto cs = ch::cleanupSettings (book, ci);
    require (within (cs.deplosiveStrength, 0.0, 1.0) && within (cs.declipStrength, 0.0, 1.0) && within (cs.deharshAmount, 0.0, 1.0));
    require (within (cs.deharshThreshold, 0.0630, 1.0) && cs.fadeSamples >= 0);

    const auto k = ch::kickDuckSettings (book, a, true, b, c);
    require (within (k.depth, 0.0, 1.0) && within (k.releaseCoeff, 0.0, 1.0));
    (void) ch::activeTempo (flags & 3, a, b, c);

    tandel::rules::SendDecision d;
    d.reverbOn = d.reverb2On = d.delayOn = true;
    d.reverbSendDb = a;
    d.reverb2SendDb = b;
    d.delaySendDb = c;
    sp::ShapeInputs in;
    in.gainMatchReady = (flags & 64) != 0;
    in.inLoudDb = a;
    in.inQuietDb = e;
    in.mapLoudDb = b;
    in.mapFloorDb = c;
    in.quietCount = (int) flags;
    in.settled = true;
    in.advDepth = in.hasInstance = true;
    in.stackCount = 1 + (flags & 7);
    in.stackIndex = flags >> 4;
    in.depthHandReal = (flags & 128) != 0;
    in.macDepth = e;
    in.followsLeader = true;
    in.leaderDepth = a;
    in.advFx = in.bloomOn = in.throwOn = in.vocal = true;
    in.sectionEnergy = b;
    in.genreIndex = (int) (flags % 20) - 3;
    const auto s = sp::shapeSends (d, book, in);
    for (const double level : { s.decision.reverbSendDb, s.decision.reverb2SendDb, s.decision.delaySendDb })
        require (within (level, -120.0, sp::kSendCeilingDb));
    require (within (s.depthDialPos, 20.0, 190.0));
    require (within (s.throwDb, -120.0, 12.0) && (! s.throwHoldMs.has_value() || within (*s.throwHoldMs, 0.0, 60000.0)));

    auto knobbed = s.decision;
    sp::reverbFromHand (knobbed, a);
    sp::echoFromHand (knobbed, b);
    sp::reverbDoor (knobbed, sp::doorShare ((flags & 1) != 0, true, a, b, c), e);
    sp::echoDoor (knobbed, b, c, (flags & 2) != 0);
    sp::handLevels (knobbed, a, b, c);
    sp::capLevels (knobbed);
    for (const double level : { knobbed.reverbSendDb, knobbed.reverb2SendDb, knobbed.delaySendDb })
        require (within (level, -120.0, sp::kSendCeilingDb));

    (void) sp::bookCharacters (book);
    (void) sp::shownCharacter (book, "room", a, b);
    const auto hc = sp::handCharacter (a, b);
    require (hc.has_value() && within (hc->size, 0.0, 1.0) && within (hc->damping, 0.0, 1.0));
    require (within (sp::tailHighPassHz (book, std::nullopt), 20.0, 1000.0));
    require (within (sp::tailHighPassHz (book, a), 20.0, 1000.0));
    const auto p = sp::preDelays (book, (flags & 4) != 0 ? std::optional<double> (a) : std::nullopt);
    require (within (p.firstMs, 0.0, 45.0) && within (p.secondMs, 0.0, 45.0));
    const auto t = sp::duckTimes (book);
    require (t.attackSec >= 0.0005 && t.releaseSec >= 0.01);
    (void) sp::slap (book);
    (void) sp::echoGoalLabel (a);
    (void) sp::reverbGoalLabel ("hall", b);
    return 0;
}
