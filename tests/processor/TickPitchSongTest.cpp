// Pitch correction end to end: a sung voice on the notes of C major, retuned 40 cents sharp by
// sox, through a lead-vocal strip whose tick set "pitchAmount" 100 and the key C major; each
// note's median pitch after the strip, read by aubio's YIN (an independent detector), lies
// within 10 cents of its note.

#include "tests/processor/TickFixture.h"

#include "support/Voices.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

class TickPitchSong : public qvtest::TickTest
{
};

/** `x` retuned by `cents` by sox "pitch" (its length kept); empty when sox fails. */
std::vector<float> soxRetuned (const std::vector<float>& x, double rate, double cents)
{
    char dir[] = "/tmp/qv-retune-XXXXXX";
    if (mkdtemp (dir) == nullptr)
        return {};
    const std::string in = std::string (dir) + "/in.wav", out = std::string (dir) + "/out.wav";
    std::vector<float> result;
    if (qvtest::writeWav (in, { x }, rate, 24))
    {
        char command[512];
        std::snprintf (command, sizeof (command), "sox '%s' '%s' pitch %.1f 2>/dev/null", in.c_str(), out.c_str(), cents);
        if (std::system (command) == 0)
        {
            auto channels = qvtest::readWav (out);
            if (! channels.empty())
                result = std::move (channels[0]);
        }
    }
    std::remove (in.c_str());
    std::remove (out.c_str());
    rmdir (dir);
    return result;
}

double centsOff (double hz, double midi)
{
    return 1200.0 * std::log2 (hz / (440.0 * std::pow (2.0, (midi - 69.0) / 12.0)));
}

TEST_F (TickPitchSong, AVoiceFortyCentsSharpIsPulledWithinTenCentsOfItsNotes)
{
    const double rate = TickHarness::kRate;
    const std::vector<double> notes { 60, 62, 64, 65, 67, 69 };   // C major
    const double noteSec = 1.2;
    std::vector<qvtest::SungNote> sung;
    for (double m : notes)
        sung.push_back ({ 440.0 * std::pow (2.0, (m - 69.0) / 12.0), noteSec });
    const auto clean = qvtest::sungVoice (sung, rate, 8.0, 0.4);
    const auto sharp = soxRetuned (clean, rate, 40.0);
    if (sharp.empty() || qvtest::aubioPitchTrack (clean, rate).empty())
        GTEST_SKIP() << "sox or aubio is missing";

    // Before: the sharp voice reads about 40 cents over each note.
    const auto before = qvtest::aubioPitchTrack (sharp, rate);

    auto& p = add ("Lead Vox");
    TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice ("lead vocals"));
    TickHarness::set (p, "pitchAmount", 100.0f);
    TickHarness::set (p, "key", 1.0f);   // C major
    for (int i = 0; i < 3; ++i)
    {
        TickHarness::feedTone (p, 261.63, 0.5, 0.2);
        tick (p);
    }
    ASSERT_TRUE (p.pitchRunning.load());
    ASSERT_EQ (p.pitchEngine.scaleMask.load(), 0xAB5);

    // The voice through the strip, ticking every half second as the timer would.
    std::vector<float> out;
    juce::AudioBuffer<float> block (2, TickHarness::kBlock);
    juce::MidiBuffer midi;
    const int half = (int) (rate / 2);
    for (int at = 0; at < (int) sharp.size(); at += TickHarness::kBlock)
    {
        const int n = std::min (TickHarness::kBlock, (int) sharp.size() - at);
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, sharp.data() + at, n);
        p.processBlock (block, midi);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        if ((at + n) / half != at / half)
            tick (p);
    }
    const int latency = p.getLatencySamples();
    const auto after = qvtest::aubioPitchTrack (out, rate);
    ASSERT_FALSE (after.empty());

    // Each note's median over its middle (the glide and the onset left out).
    const auto medianOff = [&] (const std::vector<qvtest::PitchReading>& track, std::size_t k, double shiftSec)
    {
        std::vector<double> c;
        const double from = (double) k * noteSec + 0.45 + shiftSec, to = (double) (k + 1) * noteSec - 0.15 + shiftSec;
        for (const auto& r : track)
            if (r.seconds >= from && r.seconds <= to && r.hz > 50.0)
                c.push_back (centsOff (r.hz, notes[k]));
        if (c.empty())
            return 999.0;
        std::nth_element (c.begin(), c.begin() + (long) c.size() / 2, c.end());
        return c[c.size() / 2];
    };
    for (std::size_t k = 0; k < notes.size(); ++k)
    {
        const double was = medianOff (before, k, 0.0);
        const double now = medianOff (after, k, (double) latency / rate);
        std::printf ("[pitch song] note %g: sung %+.1f cents -> %+.1f cents\n", notes[k], was, now);
        EXPECT_NEAR (was, 40.0, 8.0) << "note " << notes[k];
        EXPECT_LE (std::abs (now), 10.0) << "note " << notes[k];
    }
}

} // namespace
