/*
 * Judges a finished desk run against a song whose stems and faults are known. The run arrives as a
 * map of keys to readings and file names; the judge isolates each lane as the unmastered bounce
 * minus the bounce without that lane, then measures loudness, hum and rumble on these differences.
 * The results fill a verdict, whose methods pick worst cases, list failures and format tables, so
 * judging has to come first. A reading that could not be taken is mostly carried as NaN, while an
 * unfinished run or an unreadable mix sets the error and ends the judging early.
 */
#include "support/MixJudge.h"

#include "support/ReferenceLoudness.h"
#include "support/TruePeak.h"
#include "support/WavFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qvtest
{
namespace
{

using Channels = std::vector<std::vector<float>>;

constexpr double kPi = 3.14159265358979323846;
// Loudness given when nothing can be measured. Being finite, it still compares and subtracts, so a
// silent lane ranks as the quietest instead of dropping out as NaN would.
constexpr double kSilentLufs = -200.0;

// A missing key and an empty value read the same, which lets callers test for either with empty().
std::string text (const std::map<std::string, std::string>& r, const std::string& key)
{
    const auto it = r.find (key);
    return it == r.end() ? std::string() : it->second;
}

// NaN marks a missing reading; text that is no number reads as 0, as atof does.
double number (const std::map<std::string, std::string>& r, const std::string& key)
{
    const auto t = text (r, key);
    return t.empty() ? std::nan ("") : std::atof (t.c_str());
}

/** Both channels of a stereo file, or a mono stem heard on both sides. */
Channels stereoOf (const Channels& ch)
{
    // The copy gives a mono stem the same two channels as the bounces it is measured against,
    // since loudness and line power add up over channels.
    if (ch.size() == 1)
        return { ch[0], ch[0] };
    return ch;
}

/** The samples of `spans` (seconds) one after another. */
Channels cutSpans (const Channels& ch, const Spans& spans, double rate)
{
    Channels out (ch.size());
    for (const auto& [from, to] : spans)
    {
        // Both ends are held inside the signal, so a span reaching past the end is shortened and
        // one wholly outside adds nothing.
        const auto a = (std::size_t) std::max (0.0, from * rate);
        for (std::size_t c = 0; c < ch.size(); ++c)
        {
            const auto b = std::min (ch[c].size(), (std::size_t) std::max (0.0, to * rate));
            if (a < b)
                out[c].insert (out[c].end(), ch[c].begin() + (std::ptrdiff_t) a, ch[c].begin() + (std::ptrdiff_t) b);
        }
    }
    return out;
}

/** Integrated loudness; a share under the meter's absolute gate (-70 LUFS) is read 60 dB up and
    brought back down (the K-weighting is linear and the relative gate does not move with level),
    so that a buried lane reads how far it is buried instead of silence. */
double lufsOf (const Channels& ch, double rate)
{
    // Under half a second there is too little signal for a loudness reading, so it counts as
    // silent.
    if (ch.empty() || ch[0].size() < (std::size_t) (0.5 * rate))
        return kSilentLufs;
    const double l = referenceLufs (ch, rate);
    // The limit lies 10 dB above the gate because a signal near -70 LUFS may already have lost its
    // quieter blocks.
    if (std::isfinite (l) && l > -60.0)
        return l;
    // A factor of 1000 is 60 dB: a share at -90 LUFS is read at about -30, and taking 60 off gives
    // -90 again.
    auto up = ch;
    for (auto& c : up)
        for (auto& s : c)
            s *= 1000.0f;
    const double quiet = referenceLufs (up, rate) - 60.0;
    return std::isfinite (quiet) ? quiet : kSilentLufs;
}

/** Power (dB, summed over the channels) of the line at `hz` in [from, to) seconds: a Hann-windowed
    DFT at that one frequency, the window's and the rotation's phasors stepped by recurrence. */
double lineDb (const Channels& ch, double rate, double hz, double fromSec, double toSec)
{
    double power = 0.0;
    for (const auto& x : ch)
    {
        const auto a = (std::size_t) std::max (0.0, fromSec * rate);
        const auto b = std::min (x.size(), (std::size_t) std::max (0.0, toSec * rate));
        // A stretch this short gives no usable line; -300 is also where the 1e-30 added at the end
        // puts pure silence.
        if (b <= a + 16)
            return -300.0;
        const double n = (double) (b - a);
        const double w = 2.0 * kPi * hz / rate, v = 2.0 * kPi / (n - 1.0);
        double re = 0.0, im = 0.0, wsum = 0.0;
        double cr = 1.0, ci = 0.0, wr = 1.0, wi = 0.0;   // e^{-iwk}, e^{ivk}
        const double sr = std::cos (w), si = -std::sin (w), ur = std::cos (v), ui = std::sin (v);
        for (std::size_t k = a; k < b; ++k)
        {
            // `wr` is the cosine of the window's angle, so the window is 0 at the first sample and
            // 1 in the middle.
            const double win = 0.5 - 0.5 * wr;
            re += win * x[k] * cr;
            im += win * x[k] * ci;
            wsum += win;
            // The new values go into temporaries because each half of a rotation needs both old
            // halves.
            const double cr2 = cr * sr - ci * si, ci2 = cr * si + ci * sr;
            const double wr2 = wr * ur - wi * ui, wi2 = wr * ui + wi * ur;
            cr = cr2, ci = ci2, wr = wr2, wi = wi2;
            // Rounding slowly changes the length of the rotating phasors, so every 4096 samples
            // they are set back to length 1.
            if (((k - a) & 4095) == 4095)
            {
                const double m = std::hypot (cr, ci), q = std::hypot (wr, wi);
                cr /= m, ci /= m, wr /= q, wi /= q;
            }
        }
        // Dividing by the window's sum and doubling gives the peak amplitude of a sine at `hz`:
        // 0.5 in one channel reads about -6 dB, in both about -3 dB.
        const double amp = 2.0 * std::hypot (re, im) / wsum;
        power += amp * amp;
    }
    return 10.0 * std::log10 (power + 1e-30);
}

// What is left is all that the lane's presence changed in the bounce. Lengths are cut to the
// shorter of the two; a channel missing from `without` stays empty.
Channels difference (const Channels& all, const Channels& without)
{
    Channels d (all.size());
    for (std::size_t c = 0; c < all.size() && c < without.size(); ++c)
    {
        d[c].resize (std::min (all[c].size(), without[c].size()));
        for (std::size_t i = 0; i < d[c].size(); ++i)
            d[c][i] = all[c][i] - without[c][i];
    }
    return d;
}

// Counts stretches of four or more equal samples, the mark of a clipped or held wave. Levels below
// 0.1 are passed over, so that digital silence does not count.
int flatRunsIn (const Channels& ch)
{
    int runs = 0;
    for (const auto& x : ch)
    {
        int length = 1;
        for (std::size_t i = 1; i < x.size(); ++i)
        {
            if (x[i] == x[i - 1] && std::abs (x[i]) >= 0.1f)
            {
                // Testing for exactly 4 counts a run once however long it is: five samples at 0.5
                // take the length to 2, 3, 4 (counted) and 5.
                if (++length == 4)
                    ++runs;
            }
            else
                length = 1;
        }
    }
    return runs;
}

// An unreadable or empty file is never the same as another, so a bounce that was not written
// cannot pass as a repeat.
bool sameBytes (const std::string& a, const std::string& b)
{
    std::ifstream x (a, std::ios::binary), y (b, std::ios::binary);
    if (! x || ! y)
        return false;
    const std::string p ((std::istreambuf_iterator<char> (x)), std::istreambuf_iterator<char>());
    const std::string q ((std::istreambuf_iterator<char> (y)), std::istreambuf_iterator<char>());
    return ! p.empty() && p == q;
}

// Takes a copy because it sorts. An even count gives the mean of the middle two, and no values
// give 0.
double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const auto m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

std::string fixed (double v, int decimals = 1)
{
    // Covers NaN and infinity, so readings that were not taken show as a dash in tables and
    // messages.
    if (! std::isfinite (v))
        return "-";
    char t[32];
    std::snprintf (t, sizeof (t), "%.*f", decimals, v);
    return t;
}

} // namespace

//==============================================================================
BookTargets defaultBookTargets()
{
    BookTargets book;
#ifdef QUORVEN_RULEBOOKS_DIR
    const std::string path = std::string (QUORVEN_RULEBOOKS_DIR) + "/ixomar.json";
#else
    const std::string path = "rulebooks/ixomar.json";
#endif
    std::ifstream in (path);
    // With exceptions turned off, a missing or malformed file gives a discarded value, and the
    // book keeps its built-in defaults.
    const auto json = nlohmann::json::parse (in, nullptr, false);
    if (json.is_discarded() || ! json.is_object())
        return book;
    if (const auto it = json.find ("gain_staging"); it != json.end() && it->contains ("instrument_targets"))
        for (const auto& [name, value] : (*it)["instrument_targets"].items())
            if (value.is_number())
                book.laneTargetDb[name] = value.get<double>();
    if (const auto it = json.find ("mastering"); it != json.end())
    {
        // A key the file lacks leaves the default already in `book`.
        book.masterLufs = it->value ("target_lufs", book.masterLufs);
        book.ceilingDbtp = it->value ("ceiling_db", book.ceilingDbtp);
    }
    return book;
}

//==============================================================================
double MixVerdict::worstLaneOffsetDb() const
{
    // The sign is kept: offsets of 2 and -5 give -5, a lane that is too quiet. Equal sizes keep
    // the first.
    double worst = 0.0;
    for (const auto& l : lanes)
        if (std::abs (l.offsetDb) > std::abs (worst))
            worst = l.offsetDb;
    return worst;
}

std::string MixVerdict::worstLane() const
{
    // Comparing doubles exactly works here because the value is an unchanged copy of one lane's
    // offset. When all offsets are 0, the first lane is named.
    const double w = worstLaneOffsetDb();
    for (const auto& l : lanes)
        if (l.offsetDb == w)
            return l.lane;
    return {};
}

double MixVerdict::leadMarginDb() const
{
    // The smallest margin over the vocal sections; negative means another lane is louder than the
    // lead somewhere. Without such sections the answer is NaN rather than this starting value.
    double worst = 1e9;
    for (const auto& s : sections)
        worst = std::min (worst, s.leadLufs - s.loudestOtherLufs);
    return sections.empty() ? std::nan ("") : worst;
}

double MixVerdict::worstListenMoveDb() const
{
    if (! secondListenRun)
        return std::nan ("");
    double worst = 0.0;
    for (const auto& l : lanes)
    {
        const double move = l.secondLufs - l.levelLufs;
        if (std::isfinite (move) && std::abs (move) > std::abs (worst))
            worst = move;
    }
    return worst;
}

double MixVerdict::worstOf (const std::vector<double>& downDb) const
{
    // The worst line is the one reduced least. Starting from NaN, `! (d >= worst)` lets in the
    // first finite value: 18, 12, NaN gives 18, then 12, and the NaN is skipped.
    double worst = std::nan ("");
    for (double d : downDb)
        if (std::isfinite (d) && ! (d >= worst))
            worst = d;
    return worst;
}

bool MixVerdict::tempoRight() const
{
    // Double time is accepted because a detector may count twice per beat: for a song at 120 BPM,
    // readings of about 116.4 to 123.6 and 232.8 to 247.2 pass. Half time does not, nor does 0,
    // which means no tempo was found.
    return tempoBpm > 0.0 && (std::abs (tempoBpm / expectedBpm - 1.0) < 0.03 || std::abs (tempoBpm / (2.0 * expectedBpm) - 1.0) < 0.03);
}

std::vector<std::string> MixVerdict::failures() const
{
    std::vector<std::string> f;
    // After an error the later readings were not filled in, so the error is reported alone.
    if (! error.empty())
        return { "the run: " + error };
    // Half a dB is allowed either way for loudness, while the true peak below has no tolerance
    // above the ceiling.
    if (std::abs (lufs - targetLufs) > 0.5)
        f.push_back ("loudness " + fixed (lufs, 2) + " LUFS against " + fixed (targetLufs, 1));
    if (truePeakDb > ceilingDb)
        f.push_back ("true peak " + fixed (truePeakDb, 2) + " dBTP over " + fixed (ceilingDb, 1));
    // A lane whose instrument has no target carries an offset of 0 and so adds no line here.
    for (const auto& l : lanes)
        if (std::abs (l.offsetDb) > 6.0)
            f.push_back ("lane " + l.lane + " " + fixed (l.offsetDb) + " dB from where the book's targets put it");
    for (const auto& s : sections)
        if (s.leadLufs < s.loudestOtherLufs)
            f.push_back ("lead vocal in " + s.name + " " + fixed (s.leadLufs - s.loudestOtherLufs) + " dB under " + s.loudestOther);
    // The size checks cover a song without a matching hum lane, where the lists of reductions stay
    // empty. A NaN reduction compares false and adds no line.
    for (std::size_t i = 0; i < humHz.size(); ++i)
    {
        if (i < humSilentDownDb.size() && humSilentDownDb[i] < 15.0)
            f.push_back ("hum " + fixed (humHz[i], 0) + " Hz before the part only " + fixed (humSilentDownDb[i]) + " dB down");
        if (i < humMusicDownDb.size() && humMusicDownDb[i] < 15.0)
            f.push_back ("hum " + fixed (humHz[i], 0) + " Hz under the part only " + fixed (humMusicDownDb[i]) + " dB down");
    }
    for (std::size_t i = 0; i < rumbleHz.size() && i < rumbleDownDb.size(); ++i)
        if (rumbleDownDb[i] < 12.0)
            f.push_back ("rumble " + fixed (rumbleHz[i], 0) + " Hz only " + fixed (rumbleDownDb[i]) + " dB down");
    if (flatRuns > 0)
        f.push_back (std::to_string (flatRuns) + " flat runs in the mix");
    if (! keyRight())
        f.push_back ("key '" + key + "' reported, the song is in " + expectedKey);
    if (! tempoRight())
        f.push_back ("tempo " + fixed (tempoBpm) + " BPM reported, the song is at " + fixed (expectedBpm));
    // The flag is tested first because the move is NaN when there was no second listen.
    if (secondListenRun && std::abs (worstListenMoveDb()) > 0.5)
        f.push_back ("a second listen moves a lane " + fixed (worstListenMoveDb(), 2) + " dB");
    if (! rebounceSame)
        f.push_back ("a second bounce is not the same bytes");
    return f;
}

std::string MixVerdict::tableHeader()
{
    // Column widths here have to match the field widths in tableRow, or the columns drift apart.
    return "song       | LUFS   | dBTP  | worst lane (dB)        | lead  | hum0  | hum1  | rumb  | flat | key | tempo  | 1v2   | same | listen s | bounce s";
}

std::string MixVerdict::tableRow() const
{
    // The song name is cut to 10 characters and the worst lane with its offset to 22, which keeps
    // the columns aligned. The temporary strings live until snprintf returns, so their c_str()
    // pointers stay valid.
    char row[400];
    std::snprintf (row, sizeof (row), "%-10s | %6s | %5s | %-22s | %5s | %5s | %5s | %5s | %4d | %-3s | %6s | %5s | %-4s | %8s | %8s",
                   song.substr (0, 10).c_str(), fixed (lufs, 2).c_str(), fixed (truePeakDb, 2).c_str(),
                   (worstLane() + " " + fixed (worstLaneOffsetDb())).substr (0, 22).c_str(), fixed (leadMarginDb()).c_str(),
                   fixed (worstOf (humSilentDownDb)).c_str(), fixed (worstOf (humMusicDownDb)).c_str(),
                   fixed (worstOf (rumbleDownDb)).c_str(), flatRuns, keyRight() ? "yes" : "no",
                   (tempoBpm > 0.0 ? fixed (tempoBpm) : std::string ("none")).c_str(), fixed (worstListenMoveDb(), 2).c_str(),
                   rebounceSame ? "yes" : "no", fixed (listenSeconds).c_str(), fixed (bounceSeconds).c_str());
    return row;
}

std::string MixVerdict::laneTable() const
{
    std::ostringstream out;
    char line[200];
    for (const auto& l : lanes)
    {
        // Both offsets are shown relative to their medians: `off` after the desk, `raw` for the
        // untouched stem, so a reader sees what the desk changed.
        std::snprintf (line, sizeof (line), "  %-13s %-16s target %5.1f  level %7.1f LUFS  off %6.1f dB (raw %6.1f)  second listen %s\n",
                       l.lane.c_str(), l.instrument.c_str(), l.targetDb, l.levelLufs, l.offsetDb, l.plainOffsetDb,
                       std::isfinite (l.secondLufs) ? fixed (l.secondLufs - l.levelLufs, 2).c_str() : "-");
        out << line;
    }
    for (const auto& s : sections)
    {
        std::snprintf (line, sizeof (line), "  %-10s lead %6.1f LUFS, loudest other %s %6.1f\n", s.name.c_str(), s.leadLufs,
                       s.loudestOther.c_str(), s.loudestOtherLufs);
        out << line;
    }
    return out.str();
}

//==============================================================================
MixVerdict judgeMix (const HeldOutSong& song, const std::map<std::string, std::string>& desk, const BookTargets& book)
{
    // What the song and the book expect is copied before the first check, so a verdict with an
    // error still names its song and its targets.
    MixVerdict v;
    v.song = "seed " + std::to_string (song.seed);
    v.targetLufs = book.masterLufs;
    v.ceilingDb = book.ceilingDbtp;
    v.expectedKey = song.keyName();
    v.expectedBpm = song.bpm;
    v.humHz = song.humHz;
    v.rumbleHz = song.rumbleHz;
    v.listenSeconds = number (desk, "listen1.seconds");
    v.bounceSeconds = number (desk, "mix1.seconds");
    v.key = text (desk, "key");
    // A missing or negative tempo becomes 0, which the verdict reads as none found.
    v.tempoBpm = std::max (0.0, std::isfinite (number (desk, "tempo")) ? number (desk, "tempo") : 0.0);
    if (text (desk, "done") != "1")
    {
        v.error = text (desk, "error").empty() ? "the desk's run did not end" : text (desk, "error");
        return v;
    }
    double rate = 0.0;
    const auto mix = readWav (text (desk, "mix1"), &rate);
    // The stems and their times belong to the song's rate, and this rate turns seconds into
    // samples from here on, so a mix at another rate cannot be judged.
    if (mix.size() != 2 || rate != song.sampleRateHz)
    {
        v.error = "cannot read the mix " + text (desk, "mix1");
        return v;
    }
    double tp = 0.0;
    v.lufs = referenceLufs (mix, rate, &tp);
    v.truePeakDb = truePeakDb (mix);
    v.flatRuns = flatRunsIn (mix);
    v.rebounceSame = sameBytes (text (desk, "mix1"), text (desk, "mix1.again"));
    v.secondListenRun = ! text (desk, "unmastered2").empty();

    // Each lane's share of the mix, after one listen and (when run) after two.
    std::vector<Channels> shares (song.stems.size());
    // Round 1 has to come first: it creates the lanes in the order of the stems, and round 2 fills
    // in the same entries by index.
    for (int round = 1; round <= (v.secondListenRun ? 2 : 1); ++round)
    {
        const auto r = std::to_string (round);
        const auto all = readWav (text (desk, "unmastered" + r));
        if (all.size() != 2)
        {
            v.error = "cannot read the unmastered mix " + r;
            return v;
        }
        for (std::size_t i = 0; i < song.stems.size(); ++i)
        {
            const auto& stem = song.stems[i];
            const auto without = readWav (text (desk, "without" + r + "." + stem.lane));
            if (without.size() != 2)
            {
                v.error = "no bounce without " + stem.lane;
                return v;
            }
            auto share = difference (all, without);
            // Only the stretches where the stem plays are measured, so a lane is not rated by its
            // rests.
            const double level = lufsOf (cutSpans (share, stem.plays, rate), rate);
            if (round == 1)
            {
                LaneJudgement l;
                l.lane = stem.lane;
                l.instrument = stem.instrument;
                const auto t = book.laneTargetDb.find (stem.instrument);
                // NaN marks an instrument the book does not list; the steps below leave it out of
                // the medians.
                l.targetDb = t != book.laneTargetDb.end() ? t->second : std::nan ("");
                l.levelLufs = level;
                // Holds the raw stem's loudness for now; the block after this loop turns it into
                // an offset.
                l.plainOffsetDb = lufsOf (cutSpans (stereoOf (stem.file), stem.plays, rate), rate);
                l.secondLufs = std::nan ("");
                v.lanes.push_back (l);
                // The first round's shares are kept for the section, hum and rumble checks; the
                // level was taken before the move empties `share`.
                shares[i] = std::move (share);
            }
            else
                v.lanes[i].secondLufs = level;
        }
    }

    // Where the book's targets put each lane, relative to the others.
    {
        std::vector<double> off, raw;
        for (const auto& l : v.lanes)
            if (std::isfinite (l.targetDb))
            {
                off.push_back (l.levelLufs - l.targetDb);
                raw.push_back (l.plainOffsetDb - l.targetDb);
            }
        // Taking off the median removes the overall level, and one misplaced lane hardly shifts
        // it. Levels -20, -26, -23 against targets -18, -20, -21 differ by -2, -6, -2; the median
        // is -2, so the offsets are 0, -4, 0.
        const double mid = median (off), rawMid = median (raw);
        for (auto& l : v.lanes)
        {
            const double rawLevel = l.plainOffsetDb;
            l.offsetDb = std::isfinite (l.targetDb) ? l.levelLufs - l.targetDb - mid : 0.0;
            l.plainOffsetDb = std::isfinite (l.targetDb) ? rawLevel - l.targetDb - rawMid : 0.0;
        }
    }

    // The lead against every other lane in each section it sings in.
    std::size_t leadIndex = 0;
    // The lead is the stem on the song's rumble lane; if no stem matches, the first one is taken.
    for (std::size_t i = 0; i < song.stems.size(); ++i)
        if (song.stems[i].lane == song.rumbleLane)
            leadIndex = i;
    for (const auto& section : song.sections)
    {
        if (! section.vocal)
            continue;
        SectionJudgement s;
        s.name = section.name;
        const Spans span { { section.fromSec, section.toSec } };
        for (std::size_t i = 0; i < shares.size(); ++i)
        {
            // Measured over the whole section, rests included, so a lane that plays only briefly
            // in it can still read lower than in its own stretches.
            const double l = lufsOf (cutSpans (shares[i], span, rate), rate);
            if (i == leadIndex)
                s.leadLufs = l;
            else if (l > s.loudestOtherLufs)
            {
                s.loudestOtherLufs = l;
                s.loudestOther = song.stems[i].lane;
            }
        }
        v.sections.push_back (s);
    }

    // Hum and rumble: each line in the lane's share against the raw stem's, once the gain the
    // lane's music got is taken out.
    auto linesDown = [&] (const std::string& lane, const std::vector<double>& lines, double fromSec, double toSec)
    {
        std::vector<double> down;
        for (std::size_t i = 0; i < song.stems.size(); ++i)
        {
            if (song.stems[i].lane != lane)
                continue;
            const auto raw = stereoOf (song.stems[i].file);
            // Loudness over the playing stretches gives the gain the desk applied to the music. A
            // line that merely followed that gain is not reduced at all.
            const double gain = lufsOf (cutSpans (shares[i], song.stems[i].plays, rate), rate)
                              - lufsOf (cutSpans (raw, song.stems[i].plays, rate), rate);
            // A raw line at -40 dB in a lane raised by 6 dB would sit at -34; if the share shows
            // -52, it is 18 dB down. A silent share gives a gain near -180 against a stem at -20,
            // and the result is NaN, since no reduction can be told.
            for (double hz : lines)
                down.push_back (gain > kSilentLufs / 2.0 ? lineDb (raw, rate, hz, fromSec, toSec) + gain - lineDb (shares[i], rate, hz, fromSec, toSec)
                                                        : std::nan (""));
        }
        return down;
    };
    // Half a second is kept clear at both ends, so an entry at 8 s is measured from 0.5 to 7.5 s
    // with no music in the window. The part has to enter later than 1 s for this window to hold
    // anything.
    v.humSilentDownDb = linesDown (song.humLane, song.humHz, 0.5, song.humEntrySec - 0.5);
    // The same lines once the part plays, from half a second after its entry, to show that the hum
    // stays down under the music.
    v.humMusicDownDb = linesDown (song.humLane, song.humHz, song.humEntrySec + 0.5, song.seconds - 0.5);
    v.rumbleDownDb = linesDown (song.rumbleLane, song.rumbleHz, 0.5, song.seconds - 0.5);
    return v;
}

} // namespace qvtest
