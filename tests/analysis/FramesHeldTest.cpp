// How many frames a sound file holds when its header says otherwise: an AIFF whose common chunk
// holds a writer's placeholder (0xFFFFFFF0, read by the framework as -16 frames) or more frames
// than its sound chunk has, a sound chunk whose own size is a placeholder, a file cut short, and
// the empty and damaged files that must still read as holding nothing.

#include "analysis/FramesHeld.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <string>

namespace
{

using tandel::analysis::aiffFramesPresent;
using tandel::analysis::settleAiffLength;

/** A 16-bit AIFF of `frames` frames of a sine in `channels` channels, through the framework's writer. */
std::string aiffOf (int frames, int channels)
{
    juce::MemoryBlock block;
    {
        juce::AiffAudioFormat aiff;
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (aiff.createWriterFor (stream, 48000.0, (unsigned) channels, 16, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        juce::AudioBuffer<float> b (channels, std::max (1, frames));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, 0.5f * std::sin (0.05f * (float) i + (float) c));
        writer->writeFromAudioSampleBuffer (b, 0, frames);
    }
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

void put32 (std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + (std::size_t) k] = (char) ((v >> (8 * (3 - k))) & 0xff);
}

struct AiffRow
{
    const char* label;
    int frames, channels;
    std::int64_t commFrames;     ///< written into the common chunk; -1 keeps the writer's
    std::int64_t ssndBytes;      ///< written as the sound chunk's size; -1 keeps the writer's
    int cutBytes;                ///< bytes cut from the file's end
    std::int64_t expected;       ///< the frames the reader is left with
};

std::ostream& operator<< (std::ostream& o, const AiffRow& r) { return o << r.label; }

class AiffLengths : public ::testing::TestWithParam<AiffRow>
{
protected:
    void SetUp() override { dir = qvtest::makeTempDir ("quorven-aiff"); }
    void TearDown() override { qvtest::removeTree (dir); }
    std::string dir;
};

TEST_P (AiffLengths, AreTheFramesTheSoundChunkHolds)
{
    const auto& row = GetParam();
    auto bytes = aiffOf (row.frames, row.channels);
    ASSERT_FALSE (bytes.empty());
    const auto comm = bytes.find ("COMM"), ssnd = bytes.find ("SSND");
    ASSERT_NE (comm, std::string::npos);
    ASSERT_NE (ssnd, std::string::npos);
    if (row.commFrames >= 0)
        put32 (bytes, comm + 10, (std::uint32_t) row.commFrames);
    if (row.ssndBytes >= 0)
        put32 (bytes, ssnd + 4, (std::uint32_t) row.ssndBytes);
    bytes.resize (bytes.size() - (std::size_t) row.cutBytes);
    const juce::File file (dir + "/" + row.label + ".aiff");
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    const auto framework = reader->lengthInSamples;
    settleAiffLength (file, *reader);
    std::cout << "[aiff] " << row.label << ": the framework's reader says " << framework << " frames, settled "
              << reader->lengthInSamples << " (" << bytes.size() << " bytes)\n";
    EXPECT_EQ (reader->lengthInSamples, row.expected);
    // Never more than the file's bytes can hold: a placeholder never becomes an allocation.
    EXPECT_LE (reader->lengthInSamples * 2 * row.channels, (std::int64_t) bytes.size());

    // What is read is what was written, up to the last frame present.
    if (row.expected > 0)
    {
        juce::AudioBuffer<float> got (row.channels, (int) row.expected);
        ASSERT_TRUE (reader->read (&got, 0, (int) row.expected, 0, true, row.channels > 1));
        const auto last = (int) row.expected - 1;
        for (int c = 0; c < row.channels; ++c)
            for (int i : { 0, last / 2, last })
                EXPECT_NEAR (got.getSample (c, i), 0.5f * std::sin (0.05f * (float) i + (float) c), 1.0e-4f) << c << ", " << i;
    }
}

constexpr std::int64_t keep = -1;

INSTANTIATE_TEST_SUITE_P (
    Files, AiffLengths,
    ::testing::Values (
        AiffRow { "honest", 4800, 2, keep, keep, 0, 4800 },
        AiffRow { "placeholder_count", 4800, 2, 0xfffffff0, keep, 0, 4800 },
        AiffRow { "placeholder_count_mono", 4801, 1, 0xfffffff0, keep, 0, 4801 },
        AiffRow { "count_past_the_data", 4800, 2, 0x7ffffff0, keep, 0, 4800 },
        // Both sizes left as placeholders: as far as the file's bytes go.
        AiffRow { "placeholder_count_and_chunk", 4800, 2, 0xfffffff0, 0xffffffff, 0, 4800 },
        // Cut short mid-frame: the whole frames left.
        AiffRow { "cut_short", 4800, 2, 0xfffffff0, keep, 1001, 4800 - 251 },
        // A shorter count is the file's word: what follows is padding.
        AiffRow { "shorter_count", 4800, 2, 1000, keep, 0, 1000 },
        // Still nothing to read: a sound chunk with no frames, whatever the count claims.
        AiffRow { "empty_with_placeholder", 0, 2, 0xfffffff0, keep, 0, 0 },
        AiffRow { "empty", 0, 2, keep, keep, 0, 0 }),
    [] (const auto& info) { return std::string (info.param.label); });

// Files that are no AIFF, or whose chunks hold no sound, are left to the callers' refusals.
TEST (AiffFramesPresent, FilesWithoutASoundChunk)
{
    const auto dir = qvtest::makeTempDir ("quorven-aiff");
    const auto write = [&dir] (const std::string& name, const std::string& bytes)
    {
        const juce::File f (dir + "/" + name);
        f.replaceWithData (bytes.data(), bytes.size());
        return f;
    };
    auto bytes = aiffOf (100, 2);
    const auto ssnd = bytes.find ("SSND");
    auto noSound = bytes;
    noSound.replace (ssnd, 4, "JUNK");
    EXPECT_EQ (aiffFramesPresent (write ("nosound.aiff", noSound), 4), 0);
    EXPECT_EQ (aiffFramesPresent (write ("header.aiff", bytes.substr (0, 11)), 4), -1);
    EXPECT_EQ (aiffFramesPresent (write ("text.aiff", "this is not a sound file at all"), 4), -1);
    EXPECT_EQ (aiffFramesPresent (juce::File (dir + "/absent.aiff"), 4), -1);
    EXPECT_EQ (aiffFramesPresent (juce::File (dir), 4), -1);
    EXPECT_EQ (aiffFramesPresent (write ("good.aiff", bytes), 0), -1);
    EXPECT_EQ (aiffFramesPresent (write ("good.aiff", bytes), 4), 100);
    qvtest::removeTree (dir);
}

} // namespace
