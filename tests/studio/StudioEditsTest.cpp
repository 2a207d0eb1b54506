// Lane edits heard through the renderer on a steady stem (pass-through strips, nothing else in
// the path): the cut's ramps to the sample, soften, the equal-power fade, pasting the last cut
// piece, times that are not numbers, and paste audio rebuilt when the engine's rate changes.

#include "StudioFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using qvtest::StudioTest;
using Edit = tandel::StemTrack::Edit;

class StudioEdits : public StudioTest
{
protected:
    /** One lane of a steady 0.5 (or `content`), loaded and prepared at 48 kHz. */
    void steadyLane (std::vector<float> content = std::vector<float> (48000 * 12, 0.5f))
    {
        stem ("Keys.wav", { content }, 48000.0, 32);
        ASSERT_EQ (load(), 1);
        engine->prepare (48000.0, 512);
    }

    /** Renders the song from 0 up to `samples` and returns the left channel. */
    std::vector<float> renderUpTo (std::int64_t samples)
    {
        engine->pendingSeek.store (0);
        std::vector<float> out;
        juce::AudioBuffer<float> b (2, 512);
        while ((std::int64_t) out.size() < samples)
        {
            engine->renderBlock (b);
            out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + 512);
        }
        return out;
    }
};

TEST_F (StudioEdits, CutFallsAndRisesIn4ms)
{
    steadyLane();
    engine->addEdit (0, 1.0, 2.0, Edit::cut, 0.7f, {});
    ASSERT_EQ (engine->stems[0]->edits.size(), 1u);
    EXPECT_EQ (engine->stems[0]->edits[0].gain, 0.0f);
    EXPECT_EQ (engine->stems[0]->clipStart, 48000);
    EXPECT_EQ (engine->stems[0]->clipLength, 48000);
    const auto s = renderUpTo (96512);
    EXPECT_FLOAT_EQ (s[48000], 0.5f) << "the first sample is untouched";
    EXPECT_NEAR (s[48096], 0.25f, 1e-6f) << "half way down the 192-sample ramp";
    for (size_t k = 48192; k <= 96000 - 192; k += 997)
        EXPECT_EQ (s[k], 0.0f) << k;
    EXPECT_NEAR (s[95999], 0.5f * 191.0f / 192.0f, 1e-6f) << "the last sample is back at 191/192";
    EXPECT_FLOAT_EQ (s[96000], 0.5f);
}

TEST_F (StudioEdits, SoftenSettlesAtItsGain)
{
    steadyLane();
    engine->addEdit (0, 1.0, 2.0, Edit::soften, 0.35f, "x");
    const auto s = renderUpTo (96512);
    EXPECT_NEAR (s[72000], 0.5f * 0.35f, 1e-6f);
}

TEST_F (StudioEdits, FadeInIsAtSinPiOver4HalfWay)
{
    steadyLane();
    engine->addEdit (0, 1.0, 1.5, Edit::fadeIn, 0.2f, {});
    EXPECT_EQ (engine->stems[0]->edits[0].gain, 1.0f) << "fades store gain 1";
    const auto s = renderUpTo (72512);
    EXPECT_NEAR (s[48000 + 12000], 0.5f * std::sin (juce::MathConstants<float>::pi / 4.0f), 1e-6f);
    EXPECT_NEAR (s[48000], 0.0f, 1e-7f);
}

TEST_F (StudioEdits, EmptyReversedAndNotANumberRangesAddNothing)
{
    steadyLane();
    const int count = engine->changeCount.load();
    engine->addEdit (0, 2.0, 2.0, Edit::soften, 0.35f, {});
    engine->addEdit (0, 3.0, 2.0, Edit::soften, 0.35f, {});
    engine->addEdit (0, std::nan (""), 2.0, Edit::soften, 0.35f, {});
    engine->addEdit (0, 1.0, std::numeric_limits<double>::infinity(), Edit::cut, 0.0f, {});
    engine->addEdit (0, 1.0, 1e300, Edit::cut, 0.0f, {});
    engine->addEdit (7, 1.0, 2.0, Edit::cut, 0.0f, {});
    EXPECT_TRUE (engine->stems[0]->edits.empty());
    EXPECT_EQ (engine->changeCount.load(), count);
}

TEST_F (StudioEdits, PasteLaysTheLastCutPieceDown)
{
    std::vector<float> ramp (48000 * 12);
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = (float) (k % 48000) / 96000.0f + 0.01f * (float) (k / 48000);
    steadyLane (ramp);
    EXPECT_FALSE (engine->pasteClipboard (0, 10.0)) << "nothing cut yet";
    engine->addEdit (0, 1.0, 2.0, Edit::cut, 0.0f, {});
    ASSERT_TRUE (engine->pasteClipboard (0, 10.0));
    const auto& edits = engine->stems[0]->edits;
    ASSERT_EQ (edits.size(), 2u);
    const auto& paste = edits[1];
    EXPECT_EQ (paste.kind, Edit::paste);
    EXPECT_EQ (paste.from, 480000);
    EXPECT_EQ (paste.to, 528000);
    EXPECT_EQ (paste.src, 48000);
    ASSERT_NE (paste.audio, nullptr);
    for (int k : { 0, 1, 24000, 47999 })
        EXPECT_FLOAT_EQ (paste.audio->getSample (0, k), ramp[(size_t) (48000 + k)]) << k;
    // Heard over the lane's own audio at 10 s, after its ramp in.
    const auto s = renderUpTo (528512);
    EXPECT_NEAR (s[480000 + 1000], ramp[480000 + 1000] + ramp[48000 + 1000], 1e-6f);
}

TEST_F (StudioEdits, APastePieceBeyondTheFileIsRefused)
{
    steadyLane (std::vector<float> (48000 * 3, 0.5f));
    engine->addEdit (0, 5.0, 6.0, Edit::cut, 0.0f, {});
    EXPECT_FALSE (engine->pasteClipboard (0, 1.0));
    // A piece too long to hold in memory is refused, not half made.
    engine->addEdit (0, 0.5, 9.0e6, Edit::cut, 0.0f, {});
    EXPECT_FALSE (engine->pasteClipboard (0, 1.0));
    EXPECT_EQ (engine->stems[0]->edits.size(), 2u);
}

// A cut piece longer than its lane holds nothing but silence past the lane's end, yet its paste
// allocated the whole length twice over (two buffers of two channels): a cut of 20,000 s on a
// 3 s stem asked for 15 GB and touched it. A piece of more than the lane's length and 10 s is
// refused; up to that it pastes.
TEST_F (StudioEdits, APastePieceLongerThanTheLaneAndTenSecondsIsRefused)
{
    steadyLane (std::vector<float> (48000 * 3, 0.5f));
    struct Row
    {
        double from, to;
        bool pastes;
    };
    for (const auto& row : { Row { 0.5, 13.5, true }, Row { 0.5, 13.6, false }, Row { 0.0, 1000.0, false }, Row { 1.0, 2.0, true } })
    {
        engine->addEdit (0, row.from, row.to, Edit::cut, 0.0f, {});
        const auto before = engine->stems[0]->edits.size();
        EXPECT_EQ (engine->pasteClipboard (0, 0.25), row.pastes) << row.from << " to " << row.to;
        EXPECT_EQ (engine->stems[0]->edits.size(), before + (row.pastes ? 1u : 0u));
        for (const auto& e : engine->stems[0]->edits)
            if (e.kind == Edit::paste)
            {
                ASSERT_NE (e.audio, nullptr);
                EXPECT_LE (e.audio->getNumSamples(), 13 * 48000);
            }
    }
}

TEST_F (StudioEdits, ANewEngineRateRebuildsThePasteAudio)
{
    steadyLane();
    engine->addEdit (0, 1.0, 2.0, Edit::cut, 0.0f, {});
    ASSERT_TRUE (engine->pasteClipboard (0, 10.0));
    engine->prepare (44100.0, 512);
    const auto& paste = engine->stems[0]->edits[1];
    EXPECT_EQ (paste.audioRate, 44100.0);
    ASSERT_NE (paste.audio, nullptr);
    EXPECT_EQ (paste.audio->getNumSamples(), 48000) << "the edit's own length in engine samples";
}

TEST_F (StudioEdits, SetEditsSortsAndSwapsTheList)
{
    steadyLane();
    Edit a, b;
    a.from = 96000, a.to = 100000, a.kind = Edit::soften, a.gain = 0.5f;
    b.from = 1000, b.to = 2000, b.kind = Edit::cleanMark;
    engine->setEdits (0, { a, b });
    ASSERT_EQ (engine->stems[0]->edits.size(), 2u);
    EXPECT_EQ (engine->stems[0]->edits[0].from, 1000);
}

} // namespace
