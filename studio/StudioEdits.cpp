// Non-destructive lane edits: adding, pasting the last cut piece, building the pasted audio,
// and applying the edits to a lane's block. Edit lists are never changed in place while a block
// can read them: a new list is built on the message thread and swapped in under the gate.

#include "studio/StudioEngine.h"

#include <climits>
#include <cmath>
#include <new>

namespace tandel
{

namespace
{
/** Seconds as engine samples, or false for a time that is not a number or beyond any song. */
bool toSamples (double seconds, double rate, std::int64_t& out) noexcept
{
    // At 768 kHz, the highest rate `prepare` takes, this bound gives 7.68e12 samples, well inside
    // 64 bits, so the cast below cannot overflow. Negative times pass, and each caller decides
    // what they mean.
    constexpr double kLongestSec = 1.0e7;   // about 115 days
    // The finite check is needed beside the bound: a comparison with NaN is false, so NaN would
    // slip past the bound alone.
    if (! std::isfinite (seconds) || std::abs (seconds) > kLongestSec)
        return false;
    out = (std::int64_t) (seconds * rate);
    return true;
}

// Stable, so edits that start on the same sample keep the order in which they were added.
void sortByStart (std::vector<StemTrack::Edit>& edits)
{
    std::stable_sort (edits.begin(), edits.end(), [] (const StemTrack::Edit& a, const StemTrack::Edit& b) { return a.from < b.from; });
}
} // namespace

// Swaps only the vectors' insides, so the gate is held briefly. Afterwards `edits` holds the
// lane's old list, and the caller must let it die after this returns, so that no memory is freed
// while a block waits on the gate. Callers sort before they come here.
void StudioEngine::swapEdits (StemTrack& lane, std::vector<StemTrack::Edit>& edits)
{
    StructureGate::Hold hold (gate);
    lane.edits.swap (edits);
}

void StudioEngine::setEdits (int laneIndex, std::vector<StemTrack::Edit> edits)
{
    auto* lane = laneAt (laneIndex);
    if (lane == nullptr)
        return;
    sortByStart (edits);
    swapEdits (*lane, edits);
    // Raised after the swap, so whoever sees the new count finds the new list. `refreshPasteAudio`
    // leaves the count alone, since it rebuilds audio and moves no edit.
    changeCount.fetch_add (1);
}   // the old list goes here, outside the gate

void StudioEngine::addEdit (int laneIndex, double fromSec, double toSec, StemTrack::Edit::Kind kind, float gain, const juce::String& note)
{
    auto* lanePtr = laneAt (laneIndex);
    std::int64_t from = 0, to = 0;
    // Written as a negated "less than" so that NaN, equal and reversed times are all refused
    // together.
    if (lanePtr == nullptr || ! (fromSec < toSec) || ! toSamples (fromSec, sampleRate, from) || ! toSamples (toSec, sampleRate, to))
        return;
    auto& lane = *lanePtr;
    StemTrack::Edit e;
    e.from = from;
    e.to = to;
    e.kind = kind;
    // A gain that is not a number becomes 1, which leaves the sound as it is; stored as given it
    // would turn every sample of the range into NaN.
    e.gain = kind == StemTrack::Edit::cut ? 0.0f : (std::isfinite (gain) ? gain : 1.0f);
    e.note = note;
    if (kind == StemTrack::Edit::cut)
    {
        // The clipboard is a place in the lane, not audio: `pasteClipboard` reads the recording
        // again from there. A cut from 2 s to 3 s at 48 kHz stores start 96000 and length 48000. A
        // cut starting before 0 stores a negative start, which the paste refuses.
        lane.clipStart = from;
        lane.clipLength = to - from;
    }
    // Fades take their curve from the position alone in `applyEdits`, so the caller's gain is
    // dropped.
    if (kind == StemTrack::Edit::fadeIn || kind == StemTrack::Edit::fadeOut)
        e.gain = 1.0f;
    // The copy is made without the gate, because blocks only read the list and the message thread
    // alone replaces it.
    auto next = lane.edits;
    next.push_back (std::move (e));
    sortByStart (next);
    swapEdits (lane, next);
    changeCount.fetch_add (1);
}

bool StudioEngine::pasteClipboard (int laneIndex, double atSec)
{
    auto* lanePtr = laneAt (laneIndex);
    if (lanePtr == nullptr)
        return false;
    auto& lane = *lanePtr;
    std::int64_t from = 0;
    // A negative or non-finite time pastes at the song's start: NaN becomes -1, then 0. Only a
    // time beyond the longest song is refused here.
    if (lane.clipStart < 0 || lane.clipLength <= 0 || ! toSamples (std::max (std::isfinite (atSec) ? atSec : -1.0, 0.0), sampleRate, from))
        return false;
    // Past the lane's end a piece holds only silence, yet its audio is made whole (twice, while
    // it is built): a piece longer than the lane and 10 s is refused, as a session's edits are
    // bounded.
    if (! (lane.fileRate > 0.0) || (double) lane.clipLength > ((double) lane.samples / lane.fileRate + 10.0) * sampleRate)
        return false;
    StemTrack::Edit e;
    e.from = from;
    e.to = from + lane.clipLength;
    e.kind = StemTrack::Edit::paste;
    e.gain = 1.0f;
    // The source position is kept beside the audio so that `refreshPasteAudio` can build the piece
    // again from the file.
    e.src = lane.clipStart;
    e.audio = buildPasteAudio (lane, lane.clipStart, lane.clipLength);
    if (e.audio == nullptr)
        return false;
    e.audioRate = sampleRate;
    auto next = lane.edits;
    next.push_back (std::move (e));
    sortByStart (next);
    swapEdits (lane, next);
    changeCount.fetch_add (1);
    return true;
}

// Reads the piece from the lane's file, so it carries none of the lane's edits, and converts it to
// the engine's rate. Positions come in as engine samples. Null means there is nothing to paste:
// bad arguments, an unreadable file, a start past its end or too little memory.
std::shared_ptr<juce::AudioBuffer<float>> StudioEngine::buildPasteAudio (StemTrack& lane, std::int64_t srcStart, std::int64_t length)
{
    if (length <= 0 || length > INT_MAX || ! (sampleRate > 0.0) || srcStart < 0)
        return {};
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (openStem (formats, lane.file, reader).isNotEmpty())
        return {};
    const double fileRate = reader->sampleRate;
    const std::int64_t fileLength = honestSamples (lane.file, *reader);
    // Engine samples become file samples by way of seconds: 96000 at 48 kHz is 2 s, which is 88200
    // in a 44.1 kHz file.
    const auto e = (std::int64_t) ((double) srcStart / sampleRate * fileRate);
    if (e >= fileLength)
        return {};
    // At least one sample, since a very short piece can round down to none: 1 sample at 48 kHz is
    // 0.92 at 44.1 kHz.
    const auto f = std::max<std::int64_t> (1, (std::int64_t) ((double) length / sampleRate * fileRate));
    if (f > INT_MAX)
        return {};
    try
    {
        juce::AudioBuffer<float> raw (2, (int) f);
        raw.clear();
        // Reads no further than the file goes; the rest of `raw` stays silent from the clear
        // above.
        reader->read (&raw, 0, (int) std::min (fileLength - e, f), e, true, true);
        auto out = std::make_shared<juce::AudioBuffer<float>> (2, (int) length);
        out->clear();
        if (std::abs (fileRate - sampleRate) <= 0.5)
        {
            const int copy = (int) std::min (f, length);
            for (int c = 0; c < 2; ++c)
                out->copyFrom (c, 0, raw, c, 0, copy);
        }
        else
        {
            for (int c = 0; c < 2; ++c)
            {
                const float* in = raw.getReadPointer (c);
                float* o = out->getWritePointer (c);
                for (std::int64_t i = 0; i < length; ++i)
                {
                    // Linear interpolation. Output sample 3 of a 44.1 kHz file in a 48 kHz engine
                    // falls at 2.756, so it takes sample 2 plus 0.756 of the step to sample 3.
                    // Working from `i` each time, not adding up a step, keeps long pieces from
                    // drifting.
                    const double x = (double) i * fileRate / sampleRate;
                    const auto i0 = (std::int64_t) std::floor (x);
                    const float a = i0 < f ? in[i0] : 0.0f;
                    const float b = i0 + 1 < f ? in[i0 + 1] : 0.0f;
                    o[i] = a + (b - a) * (float) (x - (double) i0);
                }
            }
        }
        return out;
    }
    catch (const std::bad_alloc&)
    {
        return {};   // a piece too large to hold is refused, not half made
    }
}

void StudioEngine::refreshPasteAudio()
{
    for (auto* lanePtr : laneList())
    {
        auto& lane = *lanePtr;
        bool stale = false;
        // Stale means no audio, or audio built for another engine rate. Looking first spares
        // unaffected lanes the copy and the gate.
        for (const auto& e : lane.edits)
            stale = stale || (e.kind == StemTrack::Edit::paste && (e.audio == nullptr || std::abs (e.audioRate - sampleRate) > 0.5));
        if (! stale)
            continue;
        auto next = lane.edits;
        for (auto& e : next)
            if (e.kind == StemTrack::Edit::paste && (e.audio == nullptr || std::abs (e.audioRate - sampleRate) > 0.5))
            {
                // The live list still owns the old piece until the swap, so a block can go on
                // reading it. A failed build leaves null, which `applyEdits` passes over and the
                // next refresh tries again.
                e.audio = buildPasteAudio (lane, e.src, e.to - e.from);
                e.audioRate = sampleRate;
            }
        swapEdits (lane, next);
    }
}

// Works on the `n` samples in `lane.work` that start at `playPos`. Gains and fades come first and
// multiply where they overlap; pastes are added in a second pass, so a cut over the same range
// does not silence a pasted piece.
void StudioEngine::applyEdits (StemTrack& lane, int n) const
{
    if (lane.edits.empty() || n < 1)
        return;
    const std::int64_t P = playPos.load (std::memory_order_relaxed);
    // Ramp length, 4 ms: 192 samples at 48 kHz. It keeps edit borders from clicking.
    const int R = std::max (1, (int) (sampleRate * 0.004));
    const int channels = lane.work.getNumChannels();
    for (const auto& e : lane.edits)
    {
        if (e.kind == StemTrack::Edit::cleanMark || e.kind == StemTrack::Edit::paste)
            continue;
        if (! (P < e.to && e.from < P + n))
            continue;
        // The edit's part of this block: with the block at 1000, 512 samples long, an edit from
        // 1200 to 1300 covers 200 up to, not including, 300.
        const int k0 = (int) std::max<std::int64_t> (0, e.from - P);
        const int k1 = (int) std::min<std::int64_t> (e.to - P, n);
        for (int c = 0; c < channels; ++c)
        {
            auto* s = lane.work.getWritePointer (c);
            for (int k = k0; k < k1; ++k)
            {
                float g;
                if (e.kind == StemTrack::Edit::fadeIn || e.kind == StemTrack::Edit::fadeOut)
                {
                    const double v = (double) std::max<std::int64_t> (1, e.to - e.from);
                    const double x = juce::jlimit (0.0, 1.0, (double) (P + k - e.from) / v);
                    // A quarter sine: halfway through, either fade is at 0.707.
                    g = (float) std::sin ((e.kind == StemTrack::Edit::fadeIn ? x : 1.0 - x) * juce::MathConstants<double>::halfPi);
                }
                else
                {
                    // The ramps lie inside the edit, and the smaller one counts when they meet.
                    // For a cut at 48 kHz the gain is 1 on the first sample, 0.5 after 96 and 0
                    // after 192, then climbs back over the last 192.
                    const auto w = P + k - e.from, l = e.to - P - k;
                    const float in = w < R ? (float) w / (float) R : 1.0f;
                    const float out = (float) l / (float) R;
                    const float m = (l < R && out < in) ? out : in;
                    g = 1.0f + (e.gain - 1.0f) * m;
                }
                s[k] *= g;
            }
        }
    }
    for (const auto& e : lane.edits)
    {
        if (e.kind != StemTrack::Edit::paste || e.audio == nullptr || ! (P < e.to && e.from < P + n))
            continue;
        const auto& piece = *e.audio;
        const int k0 = (int) std::max<std::int64_t> (0, e.from - P);
        const int k1 = (int) std::min<std::int64_t> (e.to - P, n);
        for (int c = 0; c < channels; ++c)
        {
            // A piece has two channels; further lane channels repeat its last one.
            const auto* src = piece.getReadPointer (std::min (c, piece.getNumChannels() - 1));
            auto* s = lane.work.getWritePointer (c);
            for (int k = k0; k < k1; ++k)
            {
                const auto h = P + k - e.from, j = e.to - P - k;
                // Bounds the index by the audio itself, because a list from `setEdits` may carry a
                // range longer than its piece.
                if (h < 0 || h >= piece.getNumSamples())
                    continue;
                const float u = h < R ? (float) h / (float) R : 1.0f;
                const float tj = (float) j / (float) R;
                const float t = (j < R && tj < u) ? tj : u;
                s[k] += t * src[h];
            }
        }
    }
}

} // namespace tandel
