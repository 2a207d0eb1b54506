// The fade tap's values and its report.

#include "studio/FadeTap.h"

#include "processor/audio/LevelTaps.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace tandel
{

namespace
{
// Stage rows are built and indexed with kFadeTapStages, so a tap added to the strip without
// raising that constant stops the build here.
static_assert (audio::LevelTaps::count == kFadeTapStages, "one stage of the report per level tap of the strip");

// Holds three states: -1 leaves the choice to the environment, 0 forces the diagnostic off, 1
// forces it on. Atomic, so a test may switch it from a thread other than the one that asks.
std::atomic<int>& overrideState()
{
    static std::atomic<int> state { -1 };   // -1: the environment decides
    return state;
}

// Takes energies, not amplitudes, hence the factor 10. The 1e-15 keeps the logarithm finite: zero
// energy reads -150 dB.
double dB (double x) { return 10.0 * std::log10 (x + 1e-15); }
// The floor sits on both sides, so silence in and silence out reads 0 dB; energy going from 1 to
// 0.25 reads about -6 dB.
double gainDb (double before, double after) { return 10.0 * std::log10 ((after + 1e-15) / (before + 1e-15)); }
juce::String col (double v) { return juce::String (v, 1); }

// The attribute lets the compiler check arguments against the format, so a juce::String must be
// passed through toRawUTF8().
juce::String line (const char* format, ...) __attribute__ ((format (printf, 1, 2)));
juce::String line (const char* format, ...)
{
    // A line longer than 511 bytes is cut there by vsnprintf, which still ends it with a zero.
    char text[512];
    va_list args;
    va_start (args, format);
    std::vsnprintf (text, sizeof (text), format, args);
    va_end (args);
    return juce::String (text);
}

/** Five columns: dB(pre), dB(post), strip gain, dB(master in), dB(master out). */
std::array<juce::String, 5> columns (const FadeTapRow& r)
{
    return { col (dB (r.pre)), col (dB (r.post)), col (gainDb (r.pre, r.post)), col (dB (r.masterIn)), col (dB (r.masterOut)) };
}

// Sums the half-open range from..to; a `to` past the last row is clamped.
FadeTapRow sumRows (const std::vector<FadeTapRow>& rows, size_t from, size_t to)
{
    FadeTapRow s;
    for (size_t i = from; i < std::min (to, rows.size()); ++i)
    {
        s.pre += rows[i].pre;
        s.post += rows[i].post;
        s.masterIn += rows[i].masterIn;
        s.masterOut += rows[i].masterOut;
    }
    return s;
}

// Dividing by the block count lets windows of different length be compared as levels; a count of 0
// is taken as 1.
FadeTapRow perBlock (FadeTapRow s, size_t count)
{
    const double k = 1.0 / (double) std::max<size_t> (1, count);
    return { s.pre * k, s.post * k, s.masterIn * k, s.masterOut * k };
}
} // namespace

const char* fadeTapStageName (int n) noexcept
{
    return audio::LevelTaps::name (n);
}

bool fadeTapOn()
{
    // A change of the variable after the first call has no effect, while the override is read anew
    // on each call.
    static const bool fromEnvironment = std::getenv ("QUORVEN_FADE_TAP") != nullptr;
    const int o = overrideState().load();
    return o < 0 ? fromEnvironment : o != 0;
}

void fadeTapOverride (bool on) { overrideState().store (on ? 1 : 0); }

// This accessor and the ones below hand out references to function-local statics, one set for the
// process; arming again replaces what the last bounce left.
bool& fadeTapArmed()
{
    static bool armed = false;
    return armed;
}

int& fadeTapBlocks()
{
    static int blocks = 0;
    return blocks;
}

int& fadeTapSkip()
{
    static int skip = 0;
    return skip;
}

std::vector<FadeTapRow>& fadeTapRows()
{
    static std::vector<FadeTapRow> rows;
    return rows;
}

std::vector<std::vector<std::pair<double, double>>>& fadeTapStems()
{
    static std::vector<std::vector<std::pair<double, double>>> stems;
    return stems;
}

std::vector<std::vector<double>>& fadeTapStage()
{
    static std::vector<std::vector<double>> stage;
    return stage;
}

void fadeTapArm (double rate, int blockSize, int lanes, juce::int64 skipSamples, bool withStages)
{
    const int bs = std::max (1, blockSize);
    // Twelve seconds in whole blocks: at 48000 Hz and 512 samples, 1125.
    const int blocks = (int) (rate * 12.0 / bs);
    fadeTapBlocks() = blocks;
    fadeTapRows().clear();
    // Rows are only reserved, so their size stays the count of blocks recorded. The stage and stem
    // tables get their full length of zeros at once, which is why the report bounds its reads of
    // them by the row count.
    fadeTapRows().reserve ((size_t) std::max (0, blocks));
    fadeTapStage().clear();
    if (withStages)
        fadeTapStage().assign ((size_t) std::max (0, blocks), std::vector<double> ((size_t) kFadeTapStages, 0.0));
    fadeTapStems().assign ((size_t) std::max (0, lanes), std::vector<std::pair<double, double>> ((size_t) std::max (0, blocks), { 0.0, 0.0 }));
    // Integer division drops a part block: 1000 samples in blocks of 512 skip 1 block.
    fadeTapSkip() = (int) (skipSamples / bs);
    // Raised last, once the tables have their sizes.
    fadeTapArmed() = true;
    std::printf ("[fade-tap] armed: skip=%lld samples (%.1f ms), %d blocks of %d\n", (long long) skipSamples,
                 1000.0 * (double) skipSamples / rate, blocks, blockSize);
    std::fflush (stdout);
}

juce::String fadeTapReportText (const std::vector<juce::String>& names, double rate, int bs)
{
    const auto& rows = fadeTapRows();
    const size_t R = rows.size();
    if (R == 0)
        return {};
    bs = std::max (1, bs);
    // Blocks per second, for turning seconds into block indices: 48000 / 512 = 93.75.
    const double t = rate / bs;
    juce::String out;
    auto add = [&out] (const juce::String& s) { out << s << "\n"; };

    add ("\n[fade-tap] ---- the render, block by block (energy dB, 100 ms windows) ----");
    add ("[fade-tap]   time      pre    post   strip     min    mout");
    // Blocks per 100 ms window, rounded down but at least one: 9.375 becomes 9. At most 20 windows
    // are printed, and blocks left over after the last whole window are not shown.
    const size_t W = std::max<size_t> (1, (size_t) (0.1 * rate / bs));
    for (size_t w = 0; w < std::min<size_t> (R / W, 20); ++w)
    {
        // The named array keeps the strings alive while line() reads their raw pointers.
        const auto c = columns (sumRows (rows, w * W, (w + 1) * W));
        add (line ("[fade-tap]  %5.2fs %7s %7s %7s %7s %7s", (double) w * 0.1, c[0].toRawUTF8(), c[1].toRawUTF8(), c[2].toRawUTF8(),
                   c[3].toRawUTF8(), c[4].toRawUTF8()));
    }

    const size_t openCount = std::min (R, std::max<size_t> (1, (size_t) t));
    // The body starts five seconds in, block 468 at 93.75 blocks per second. A shorter render
    // falls back to its last block, so the body holds at least one row and R - u is never zero.
    const size_t u = std::min ((size_t) (5.0 * t), R - 1);
    const auto open = perBlock (sumRows (rows, 0, openCount), openCount);
    const auto body = perBlock (sumRows (rows, u, R), R - u);
    const auto o = columns (open), b = columns (body);
    add (line ("[fade-tap]  OPEN 0-1s %7s %7s %7s %7s %7s  (per block)", o[0].toRawUTF8(), o[1].toRawUTF8(), o[2].toRawUTF8(),
               o[3].toRawUTF8(), o[4].toRawUTF8()));
    add (line ("[fade-tap]  BODY 5s+  %7s %7s %7s %7s %7s  (per block)", b[0].toRawUTF8(), b[1].toRawUTF8(), b[2].toRawUTF8(),
               b[3].toRawUTF8(), b[4].toRawUTF8()));
    // Top minus body, so a quieter top reads negative here; the COLD BY columns below use the
    // opposite sign.
    add (line ("[fade-tap]  strip gain at the top vs the body: %.2f dB", gainDb (open.pre, open.post) - gainDb (body.pre, body.post)));

    // Each strip, coldest first.
    struct Strip
    {
        juce::String name;
        // Gains in dB; coldBy is body minus open, so -9 at the top and -6 in the body give +3.
        double openGain, bodyGain, coldBy;
    };
    std::vector<Strip> strips;
    const auto& stems = fadeTapStems();
    const size_t openPairs = std::max<size_t> (1, (size_t) t);
    for (size_t l = 0; l < stems.size(); ++l)
    {
        const auto& pairs = stems[l];
        const size_t n = std::min (pairs.size(), R);
        if (n == 0)
            continue;
        double ob = 0, oa = 0, bb = 0, ba = 0;
        for (size_t i = 0; i < std::min (openPairs, n); ++i)
        {
            ob += pairs[i].first;
            oa += pairs[i].second;
        }
        // A lane with no pair at or after block u leaves bb at zero and is dropped by the check
        // below.
        for (size_t i = u; i < n; ++i)
        {
            bb += pairs[i].first;
            ba += pairs[i].second;
        }
        // With next to no input in either window, the 1e-12 test drops the lane, as its gain would
        // say nothing about the processor.
        if (ob < 1e-12 || bb < 1e-12)
            continue;
        const double og = gainDb (ob, oa), bg = gainDb (bb, ba);
        strips.push_back ({ l < names.size() ? names[l] : juce::String ((int) l), og, bg, bg - og });
    }
    // The stable sort keeps lanes that are equally cold in lane order.
    std::stable_sort (strips.begin(), strips.end(), [] (const Strip& a, const Strip& b) { return a.coldBy > b.coldBy; });
    add ("[fade-tap] ---- each strip: gain at the top vs gain in the body ----");
    for (const auto& s : strips)
        add (line ("[fade-tap]  %-22s open %+7.2f  body %+7.2f  COLD BY %+6.2f", s.name.toRawUTF8(), s.openGain, s.bodyGain, s.coldBy));

    // Stage by stage, over the file's first second and over the first notes, when any strip
    // published its taps (the table is sized whenever the engine can ask for them, and stays all
    // zeros when none records).
    const auto& stage = fadeTapStage();
    const bool anyStage = std::any_of (stage.begin(), stage.end(), [] (const std::vector<double>& row)
                                       { return std::any_of (row.begin(), row.end(), [] (double e) { return e > 0.0; }); });
    if (anyStage)
    {
        const size_t S = std::min (stage.size(), R);
        // body.pre is already a mean per block, so it compares directly with the single rows in
        // the search below.
        const double bodyPreDb = dB (body.pre);
        size_t firstNotes = 0;
        // Finds the first block whose input comes within 12 dB of the body's mean: with the body
        // at 20 dB, the first one above 8 dB.
        for (size_t i = 0; i < R; ++i)
            if (dB (rows[i].pre) > bodyPreDb - 12.0)
            {
                firstNotes = i;
                break;
            }
        for (int pass = 0; pass < 2; ++pass)
        {
            // The first pass starts where the file does, after the skipped delay, and lasts 1 s;
            // the second starts at the first notes and lasts 0.7 s, or 65 blocks at 93.75 per
            // second.
            const size_t H = pass == 0 ? (size_t) std::max (0, fadeTapSkip()) : firstNotes;
            const size_t end = H + std::max<size_t> (1, (size_t) ((pass == 0 ? 1.0 : 0.7) * t));
            add (line ("[fade-tap] ---- inside the strips, stage by stage: %s ----",
                       pass == 0 ? "THE FILE'S FIRST SECOND (what the proof judges)" : "the first notes only"));
            add (line ("[fade-tap] first notes at render %.2f s; window %.2f-%.2f s against the body", (double) firstNotes * bs / rate,
                       (double) H * bs / rate, (double) end * bs / rate));
            std::vector<double> openSum ((size_t) kFadeTapStages, 0.0), bodySum ((size_t) kFadeTapStages, 0.0);
            // `end` may lie past the recording, so the sum stops at S; a window wholly past it
            // leaves zeros, which read as 0 dB gain.
            for (size_t i = H; i < std::min (end, S); ++i)
                for (int n = 0; n < kFadeTapStages; ++n)
                    openSum[(size_t) n] += stage[i][(size_t) n];
            for (size_t i = u; i < S; ++i)
                for (int n = 0; n < kFadeTapStages; ++n)
                    bodySum[(size_t) n] += stage[i][(size_t) n];
            add (line ("[fade-tap]  %-22s %8s %8s %8s", "stage", "open dB", "body dB", "COLD BY"));
            // Each stage's gain is its tap's energy over that of the tap before, so tap 0 serves
            // only as the reference. The dB gains add up to the WHOLE STRIP line, apart from
            // rounding in print.
            for (int n = 1; n < kFadeTapStages; ++n)
            {
                const double og = gainDb (openSum[(size_t) n - 1], openSum[(size_t) n]);
                const double bg = gainDb (bodySum[(size_t) n - 1], bodySum[(size_t) n]);
                add (line ("[fade-tap]  %-22s %+8.2f %+8.2f %+8.2f", fadeTapStageName (n), og, bg, bg - og));
            }
            const double og = gainDb (openSum.front(), openSum.back()), bg = gainDb (bodySum.front(), bodySum.back());
            add (line ("[fade-tap]  %-22s %+8.2f %+8.2f %+8.2f", "WHOLE STRIP", og, bg, bg - og));
        }
    }
    add ("");
    return out;
}

void fadeTapReport (const std::vector<juce::String>& stemNames, double rate, int blockSize)
{
    const auto text = fadeTapReportText (stemNames, rate, blockSize);
    if (text.isEmpty())
        return;
    // fputs does not interpret its text, so a percent sign in a strip's name prints as it is.
    std::fputs (text.toRawUTF8(), stdout);
    std::fflush (stdout);
}

} // namespace tandel
