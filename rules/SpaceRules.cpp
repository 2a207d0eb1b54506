/*
 * Adapts a track's send decision to its surroundings and converts hand controls, door amounts and
 * book values into send levels and effect settings. shapeSends works on its own copy of the
 * decision and runs its steps in a fixed order, since each one sees the switches and levels the
 * earlier ones left; capLevels closes it. The other functions edit a decision in place or derive
 * settings from the book or a hand value. A send level that is not finite is taken as -120 dB, so
 * bad numbers do not spread through later sums.
 */
#include "rules/SpaceRules.h"

#include "rules/BookObjects.h"
#include "rules/GenreProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tandel::rules::space
{
namespace
{
using Json = tandel::Rulebook::Json;

using tandel::rb::emptyObject;
using tandel::rb::sectionObject;

const Json* objectMember (const Json& parent, const char* key)
{
    const auto* m = tandel::rb::detail::member (parent, key);
    return m != nullptr && m->is_object() ? m : nullptr;
}

double finiteOr (double v, double fallback) { return std::isfinite (v) ? v : fallback; }

// Changes the level only: raising a send does not switch it on, and a negative amount does not
// switch it off.
void raise (double& level, double db) { level = finiteOr (level + db, -120.0); }

bool drumKitPiece (const std::string& name)
{
    // Whole names are compared, so "kick" matches but "kick in" does not.
    for (const char* n : { "kick", "snare", "toms", "hi-hat", "overheads", "cymbals", "percussion", "congas", "drums" })
        if (name == n)
            return true;
    return false;
}
} // namespace

//==============================================================================
void cut (SendDecision& d, double db, int which)
{
    if (! std::isfinite (db))
        return;
    const auto lower = [db] (bool& on, double& level)
    {
        // A send that is off keeps its level uncut, so a step that switches it on later starts
        // from the old value.
        if (! on)
            return;
        level = finiteOr (level, -120.0) - db;
        if (level < kOffBelowDb)
            on = false;
    };
    if ((which & verb) != 0)
        lower (d.reverbOn, d.reverbSendDb);
    if ((which & verb2) != 0)
        lower (d.reverb2On, d.reverb2SendDb);
    if ((which & echo) != 0)
        lower (d.delayOn, d.delaySendDb);
}

ShapeResult shapeSends (SendDecision d, const tandel::Rulebook& book, const ShapeInputs& in)
{
    const auto& sends = sectionObject (book, "sends");
    ShapeResult r;
    const int verbs = verb | verb2;
    // Steps that the hand flags guard: the reverbs unless the hand holds "trimVerb", the echo
    // unless it holds "trimDelay".
    const auto guardedCut = [&] (double db)
    {
        cut (d, db, (in.verbHeld ? 0 : verbs) | (in.delayHeld ? 0 : echo));
    };

    // 2. Dry span: gaps that sit close under the phrases leave little room for space.
    if (in.gainMatchReady && ! in.verbHeld)
    {
        const double span = in.inLoudDb - in.inQuietDb;
        const double dry = tandel::rb::num (sends, "dry_span_db", 30.0);
        const double wet = tandel::rb::num (sends, "wet_span_db", 12.0);
        if (wet < dry && std::isfinite (span))
        {
            // With the default limits 30 and 12, a span of 21 dB gives t = 0.5 and a cut of 12 dB.
            // A span of 30 or more cuts nothing, one of 12 or less the full 24.
            const double t = std::clamp ((span - wet) / (dry - wet), 0.0, 1.0);
            if (t < 0.999)
                cut (d, (1.0 - t) * 24.0, verbs | (in.delayHeld ? 0 : echo));
        }
    }

    // 3. Textures and the book's dry instruments.
    const double textureDry = tandel::rb::num (sends, "texture_dry_db", 0.0);
    // An instrument that is both a texture and on the dry list is cut once, not twice.
    if (textureDry > 0.0 && (in.role == "texture" || tandel::rb::listContains (sends, "dry_instruments", in.instrument)))
        guardedCut (textureDry);

    // 4. A bus sends nothing.
    if (in.busMode)
        silenceAll (d);

    // 5. Dryness of the song map: quiet passages close under the loud ones cut the space.
    r.dryCutDb = 0.0;
    if (tandel::rb::boolean (sends, "scale_by_dryness", false) && in.mapLoudDb > -100.0 && in.mapFloorDb > -119.0)
    {
        const double spread = in.mapLoudDb - in.mapFloorDb;
        double amount = 0.0;
        if (in.quietCount >= 40)
        {
            // A spread of 27 dB gives u = 0.5 and half the maximum cut, 9 dB by default. From 36
            // dB up there is no cut, at 18 or below the full one.
            const double u = (spread - 18.0) / 18.0;
            amount = tandel::rb::num (sends, "dryness_max_cut_db", 18.0) * (u < 0.0 ? 1.0 : 1.0 - std::min (u, 1.0));
        }
        // Until the track has settled the cut stays 0, and the result reports 0 as well.
        if (! in.settled)
            amount = 0.0;
        r.dryCutDb = finiteOr (amount, 0.0);
        // Unlike guardedCut, this cut ignores the hand flags and reaches held sends too.
        cut (d, r.dryCutDb, allReturns);
    }

    // 6. Bleed of a drum kit piece captured live or gated gently.
    const double bleedCut = tandel::rb::num (sends, "bleed_send_cut_db", 0.0);
    if (drumKitPiece (in.instrument) && bleedCut > 0.01 && (in.liveShowCapture || in.gentleGateArmed))
        cut (d, bleedCut, allReturns);

    // 7. Shared space, wet trim and the stack's fan.
    const double wetTrim = finiteOr (tandel::rb::num (sends, "wet_trim_db", 0.0), 0.0);
    if (d.reverbOn)
    {
        if (d.reverbType.empty())
            d.reverbType = tandel::rb::str (sends, "shared_space", "plate");
        raise (d.reverbSendDb, wetTrim);
        // Only the first reverb is fanned, and index 0 stays put. With 1.6 dB the indexes 1, 2, 3
        // and 4 move by -1.6, +1.6, -3.2 and +3.2, so neighbours in the stack land at different
        // depths.
        if (in.advDepth && in.hasInstance && in.stackCount > 1 && in.stackIndex > 0)
        {
            const int k = in.stackIndex;
            const double fan = tandel::rb::num (sends, "stack_fan_db", 1.6);
            const double f = k % 2 == 0 ? fan : -fan;
            raise (d.reverbSendDb, std::ceil (k / 2.0) * f);
        }
    }
    if (d.reverb2On)
        raise (d.reverb2SendDb, wetTrim);

    // 8. Live stage. 9. Self-audit.
    const double liveDry = tandel::rb::num (sends, "live_dry_db", 24.0);
    if (in.stageLive && liveDry > 0.01)
        guardedCut (liveDry);
    // Comes after the wet trim, so the switch-off test in cut sees the trimmed level.
    if (in.auditTrimDb > 0.01)
        guardedCut (in.auditTrimDb);

    // 10. The depth knob: -26 dB shows as its middle.
    r.depthDialPos = d.reverbOn ? std::clamp ((finiteOr (d.reverbSendDb, -120.0) + 26.0) * 8.0 + 100.0, 20.0, 190.0) : 20.0;
    double v = 0.0;
    // A hand value counts from the dial's position, a leader's from the middle at 100. A hand at
    // 150 over a dial at 100 gives v = 0.5, which raises the sends by 6 dB and sets depthLevelDb
    // to -3. The hand is tested first, so it also takes effect on a bus.
    if (in.depthHandReal)
        v = (finiteOr (in.macDepth, 100.0) - r.depthDialPos) / 100.0;
    else if (in.busMode || ! in.followsLeader)
        v = 0.0;
    else
        v = (finiteOr (in.leaderDepth, 100.0) - 100.0) / 100.0;
    r.depthAmount = v;
    r.depthLevelDb = -6.0 * v;
    const double o = 12.0 * v;
    // Only a real hand can wake a reverb that is off; a leader's depth merely moves those already
    // on.
    if (v > 0.05 && (d.reverbOn || in.depthHandReal))
    {
        const bool wasOff = ! d.reverbOn;
        d.reverbOn = true;
        if (d.reverbType.empty())
            d.reverbType = "plate";
        // A woken reverb has no useful level to add to, so it gets one from the amount: v = 0.5
        // gives -16 dB, unless its stored level is higher.
        if (in.depthHandReal && wasOff)
            d.reverbSendDb = std::max (20.0 * v - 26.0, finiteOr (d.reverbSendDb, -120.0));
        else
            raise (d.reverbSendDb, o);
        if (d.reverb2On)
            raise (d.reverb2SendDb, o);
    }
    else if (d.reverbOn)
    {
        // Here the offset is small or negative. It shifts the levels without testing them against
        // the switch-off limit, so a reverb turned far down stays on.
        raise (d.reverbSendDb, o);
        if (d.reverb2On)
            raise (d.reverb2SendDb, o);
    }
    else if (d.reverb2On)
        raise (d.reverb2SendDb, o);
    if (d.delayOn)
        raise (d.delaySendDb, o);

    // 11. A kick or a bass never sends (levels kept).
    if (in.kick || in.bassLike)
        d.reverbOn = d.reverb2On = d.delayOn = false;

    // 12. Bloom in the quiet sections.
    if (in.advFx && in.bloomOn && book.sectionRef ("automation").is_object())
    {
        // The quieter the section, the larger the lift: with 3 dB in the book, energy 0.75 adds
        // 0.75 dB and energy 0 the full 3. An energy that is not finite counts as 0.
        const double e = 1.0 - std::clamp (finiteOr (in.sectionEnergy, 0.0), 0.0, 1.0);
        const double add = tandel::rb::num (sectionObject (book, "automation"), "fx_send_db", 3.0) * e;
        if (d.reverbOn)
            raise (d.reverbSendDb, add);
        if (d.delayOn)
            raise (d.delaySendDb, add);
    }

    // 13. The echo throw of a vocal's phrase ends.
    if (in.advFx && in.vocal && in.throwOn && book.sectionRef ("automation").is_object())
        if (const auto* t = objectMember (sectionObject (book, "automation"), "delay_throw"))
        {
            // Held where the send engine hears a throw (-40..12 dB) and to a minute's hold.
            r.throwDb = std::clamp (finiteOr (tandel::rb::num (*t, "boost_db", 9.0), -120.0), -120.0, 12.0);
            r.throwHoldMs = std::clamp (finiteOr (tandel::rb::num (*t, "hold_ms", 600.0), 600.0), 0.0, 60000.0);
        }

    // 14. The genre's bias, unless the book holds a variant of its own.
    if (in.genreIndex > 0 && ! in.genreHeldOut && d.reverbOn && ! in.verbHeld)
        raise (d.reverbSendDb, std::clamp (2.0 * (double) tandel::rules::genreProfile::row (in.genreIndex).verb, -2.0, 2.0));

    // The ceiling is applied once, after the last raise, so levels may pass it between steps. The
    // copy into the result must follow it.
    capLevels (d);
    r.decision = d;
    return r;
}

//==============================================================================
double knobLevelDb (double knob)
{
    const double k = std::isfinite (knob) ? knob : 0.0;
    // Knob 100 gives 0 dB, 50 about -12 and 10 gives -40. From 1 down the level rests at -80 dB,
    // and the inner clamp keeps the logarithm away from zero.
    return std::max (40.0 * std::log10 (std::clamp (k / 100.0, 0.005, 1.0)), -80.0);
}

void reverbFromHand (SendDecision& d, double knob)
{
    // Measured before the first level is overwritten, so the second reverb keeps its distance.
    // Levels of -20 and -26 give -6, and knob 50 then sets about -12 and -18. The limit of 0 keeps
    // the second from becoming the louder one.
    const double offset = d.reverbOn && d.reverb2On ? std::clamp (finiteOr (d.reverb2SendDb - d.reverbSendDb, -4.0), -24.0, 0.0)
                                                    : -4.0;
    // Written as a negation so that a knob that is not a number also switches off. The levels are
    // kept.
    if (! (knob >= 0.5))
    {
        d.reverbOn = d.reverb2On = false;
        return;
    }
    d.reverbOn = true;
    d.reverbSendDb = knobLevelDb (knob);
    if (d.reverbType.empty())
        d.reverbType = "plate";
    if (d.reverb2On)
        d.reverb2SendDb = std::max (d.reverbSendDb + offset, -120.0);
}

void echoFromHand (SendDecision& d, double knob)
{
    if (! (knob >= 0.5))
    {
        d.delayOn = false;
        return;
    }
    d.delayOn = true;
    d.delaySendDb = knobLevelDb (knob);
}

double syncedEchoMs (const std::string& division, double tempoBpm)
{
    // At 120 BPM a beat lasts 500 ms, so "1/8d" gives 375 ms. An unknown division falls back to a
    // quarter of a beat, 125 ms, and a tempo that is not finite is taken as 40 BPM.
    const double beat = 60000.0 / std::clamp (std::isfinite (tempoBpm) ? tempoBpm : 0.0, 40.0, 300.0);
    double f = 0.25;
    if (division == "1/4")
        f = 1.0;
    else if (division == "1/8d")
        f = 0.75;
    else if (division == "1/8")
        f = 0.5;
    return beat * f;
}

void silenceAll (SendDecision& d)
{
    // The levels go down with the switches, so a later raise starts from -120 dB and not from the
    // old level.
    d.reverbOn = d.reverb2On = d.delayOn = false;
    d.reverbSendDb = d.reverb2SendDb = d.delaySendDb = -120.0;
}

double doorShare (bool handReal, bool knobExists, double knob, double doorAmount, double auditTrimDb)
{
    const double amount = finiteOr (doorAmount, 0.0);
    // A hand on an existing knob replaces both the door's amount and the audit trim.
    if (handReal && knobExists)
        return std::clamp (finiteOr (knob, 0.0) / 100.0, 0.0, 1.0);
    if (! knobExists)
        return amount;
    const double audit = finiteOr (auditTrimDb, 0.0);
    // The trim in dB becomes a linear factor: 20 dB scales the amount by 0.1. From 100 dB on it is
    // exactly 0.
    const double a = audit >= 100.0 ? 0.0 : std::pow (10.0, -audit / 20.0);
    return amount * a;
}

void reverbDoor (SendDecision& d, double u, double size)
{
    const double share = finiteOr (u, 0.0);
    d.reverbOn = share > 0.01;
    d.reverb2On = false;
    // A share of 0.5 is read as knob 50, about -12 dB. The switch needs more than 0.01, so a share
    // between 0.005 and 0.01 has a level while the send is off.
    d.reverbSendDb = 100.0 * share < 0.5 ? -120.0 : knobLevelDb (100.0 * share);
    const double s = finiteOr (size, 0.5);
    d.reverbType = s > 0.66 ? "hall" : (s < 0.33 ? "room" : "plate");
}

void echoDoor (SendDecision& d, double u, double size, bool slapDoor)
{
    const double share = finiteOr (u, 0.0);
    const double s = std::clamp (finiteOr (size, 0.5), 0.0, 1.0);
    d.delayOn = share > 0.01;
    d.delaySendDb = 100.0 * share < 0.5 ? -120.0 : knobLevelDb (100.0 * share);
    // The slap door runs from 70 to 150 ms and the other one from 90 to 410. A size of 0.5 gives
    // 110 or 250 ms.
    d.delayMs = slapDoor ? s * 80.0 + 70.0 : s * 320.0 + 90.0;
}

void handLevels (SendDecision& d, std::optional<double> verbDb, std::optional<double> delayDb, std::optional<double> slapDb)
{
    const auto take = [] (const std::optional<double>& v, bool& on, double& level)
    {
        // An absent value leaves both the switch and the level of its send alone.
        if (! v.has_value())
            return;
        level = finiteOr (*v, -120.0);
        on = level > -119.0;
    };
    take (verbDb, d.reverbOn, d.reverbSendDb);
    take (delayDb, d.delayOn, d.delaySendDb);
    // The slap value drives the second reverb's send, not the echo.
    take (slapDb, d.reverb2On, d.reverb2SendDb);
}

void capLevels (SendDecision& d)
{
    const auto hold = [] (bool& on, double& level)
    {
        // Must come before the clamp: positive infinity would otherwise become a send at the
        // ceiling instead of one that is off.
        if (! std::isfinite (level))
        {
            level = -120.0;
            on = false;
        }
        level = std::clamp (level, -120.0, kSendCeilingDb);
    };
    hold (d.reverbOn, d.reverbSendDb);
    hold (d.reverb2On, d.reverb2SendDb);
    hold (d.delayOn, d.delaySendDb);
}

//==============================================================================
int typeCode (const std::string& type)
{
    if (type == "hall")
        return 1;
    if (type == "room")
        return 2;
    // An empty or unknown type counts as plate. These codes also index kTypeNames and select the
    // rows of tableRow, so the three must keep the same order.
    return 0;
}

Character tableRow (int code)
{
    switch (code)
    {
        case 1: return { 0.85f, 0.35f, 1.0f };
        case 2: return { 0.45f, 0.55f, 0.85f };
        default: return { 0.7f, 0.4f, 1.0f };
    }
}

namespace
{
float unit (const Json& o, const char* key, float def)
{
    const double v = tandel::rb::num (o, key, (double) def);
    // Not a number gives 0 here, not the default, because std::clamp would let it through.
    // Infinities end at 0 or 1.
    return (float) (std::isnan (v) ? 0.0 : std::clamp (v, 0.0, 1.0));
}

Character rowFrom (const Json& o, int code)
{
    // Each field falls back on its own: a hall row holding only "size" keeps the hall's damping
    // 0.35 and width 1.
    const auto t = tableRow (code);
    return { unit (o, "size", t.size), unit (o, "damping", t.damping), unit (o, "width", t.width) };
}

const char* const kTypeNames[3] = { "plate", "hall", "room" };
} // namespace

std::array<std::optional<Character>, 3> bookCharacters (const tandel::Rulebook& book)
{
    std::array<std::optional<Character>, 3> rows;
    const auto* table = objectMember (sectionObject (book, "sends"), "reverb_character");
    if (table == nullptr)
        return rows;
    // A type without an object in the book stays empty, which lets the caller tell it from a row
    // filled with defaults.
    for (int code = 0; code < 3; ++code)
        if (const auto* o = objectMember (*table, kTypeNames[code]))
            rows[(size_t) code] = rowFrom (*o, code);
    return rows;
}

std::optional<Character> handCharacter (std::optional<double> sizePct, std::optional<double> decayPct)
{
    if (! sizePct.has_value() && ! decayPct.has_value())
        return std::nullopt;
    // If only one of the two is set, the other takes 70 or 60, which match the plate row's size
    // 0.7 and damping 0.4.
    const double s = finiteOr (sizePct.value_or (70.0), 70.0);
    const double t = finiteOr (decayPct.value_or (60.0), 60.0);
    // Damping runs against decay: a decay of 80 percent gives a damping of 0.2.
    return Character { (float) std::clamp (s / 100.0, 0.0, 1.0), (float) std::clamp (1.0 - t / 100.0, 0.0, 1.0), 1.0f };
}

ShownCharacter shownCharacter (const tandel::Rulebook& book, const std::string& type, std::optional<double> sizePct,
                               std::optional<double> decayPct)
{
    ShownCharacter s;
    if (const auto* table = objectMember (sectionObject (book, "sends"), "reverb_character"))
    {
        const int code = typeCode (type);
        const auto* o = objectMember (*table, kTypeNames[code]);
        // A type missing from an existing table is shown with its built-in values: for a hall,
        // size 85 and decay 65. Without a table the record's own defaults stand.
        const auto c = rowFrom (o != nullptr ? *o : emptyObject(), code);
        s.sizePct = c.size * 100.0f;
        s.decayPct = (1.0f - c.damping) * 100.0f;
    }
    // Size and decay override the book separately and are shown unclamped.
    if (sizePct.has_value() && std::isfinite (*sizePct))
        s.sizePct = (float) *sizePct;
    if (decayPct.has_value() && std::isfinite (*decayPct))
        s.decayPct = (float) *decayPct;
    return s;
}

double tailHighPassHz (const tandel::Rulebook& book, std::optional<double> handToneHz)
{
    // The narrower outer range decides: 1500 Hz becomes 1000. A hand value that is not finite
    // gives 20 Hz, whereas a bad book value gives 300.
    if (handToneHz.has_value())
        return std::clamp (std::clamp (finiteOr (*handToneHz, 20.0), 20.0, 2000.0), 20.0, 1000.0);
    return std::clamp (finiteOr (tandel::rb::num (sectionObject (book, "sends"), "reverb_tail_hpf_hz", 300.0), 300.0), 20.0, 1000.0);
}

DuckTimes duckTimes (const tandel::Rulebook& book)
{
    const auto& sends = sectionObject (book, "sends");
    DuckTimes t;
    // Milliseconds become seconds, with floors of 0.5 ms here and 10 ms for the release, so
    // neither time can reach zero or go negative.
    t.attackSec = std::max (finiteOr (tandel::rb::num (sends, "duck_attack_ms", 5.0) / 1000.0, 0.005), 0.0005);
    t.releaseSec = std::max (finiteOr (tandel::rb::num (sends, "duck_release_ms", 250.0) / 1000.0, 0.25), 0.01);
    return t;
}

PreDelays preDelays (const tandel::Rulebook& book, std::optional<double> handMs)
{
    const auto& sends = sectionObject (book, "sends");
    // The tighter limit of 45 ms wins, so 48 becomes 45. A value that is not finite gives no
    // delay.
    const auto held = [] (double ms) { return std::clamp (std::clamp (finiteOr (ms, 0.0), 0.0, 50.0), 0.0, 45.0); };
    PreDelays p;
    if (handMs.has_value())
    {
        p.firstMs = p.secondMs = held (*handMs);
        return p;
    }
    const double first = tandel::rb::num (sends, "predelay_ms", 22.0);
    p.firstMs = held (first);
    // Without a number of its own, the second return follows the first.
    p.secondMs = held (tandel::rb::num (sends, "predelay_ms_2", first));
    return p;
}

Slap slap (const tandel::Rulebook& book)
{
    const auto& sends = sectionObject (book, "sends");
    Slap s;
    // Both keys must be present, whatever their type. The times below are filled in even when the
    // slap is off.
    s.on = book.sectionRef ("sends").is_object() && tandel::rb::detail::member (sends, "slap_l_ms") != nullptr
           && tandel::rb::detail::member (sends, "slap_r_ms") != nullptr;
    s.leftMs = (float) finiteOr (tandel::rb::num (sends, "slap_l_ms", 90.0), 90.0);
    s.rightMs = (float) finiteOr (tandel::rb::num (sends, "slap_r_ms", 110.0), 110.0);
    s.feedbackPct = (float) finiteOr (tandel::rb::num (sends, "slap_feedback_pct", 8.0), 8.0);
    return s;
}

std::string reverbGoalLabel (const std::string& type, double tailSec)
{
    char tail[32];
    // Two decimals are fixed, so a tail of 1.8 on a plate reads "verb:plate:1.80". An overlong
    // number is cut to fit the buffer.
    std::snprintf (tail, sizeof (tail), "%.2f", finiteOr (tailSec, 0.0));
    return "verb:" + type + ":" + tail;
}

std::string echoGoalLabel (double echoMs)
{
    char ms[32];
    // Trailing zeros are dropped and six significant digits kept: 375.0 reads "delay:375", 93.75
    // reads "delay:93.75".
    std::snprintf (ms, sizeof (ms), "%g", finiteOr (echoMs, 0.0));
    return std::string ("delay:") + ms;
}

} // namespace tandel::rules::space
