// Memory by ear: the file names (signs dropped, a name of 300 characters still a file the
// system takes), the 249-byte coverage record against bytes worked out by hand, which saved
// songs count as the same song, two sessions of one song through whole processors (the second
// takes the first one's seconds, merged by the audio thread while it plays), the state memory
// found, offered and used once, and the faults a memory must survive: a damaged or foreign
// file, a FIFO or a folder where a memory belongs, a writer killed between its write and its
// rename, a full disk.

#include "tests/support/AudioPathKit.h"
#include "tests/processor/ProcessorFixture.h"

#include "processor/EarMemory.h"
#include "support/ScriptedPlayHead.h"
#include "support/Subprocess.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace
{
namespace ear = tandel::ear;
using EarMemory = qvtest::ProcessorTest;

//==============================================================================
struct StemRow
{
    const char* name;
    juce::String track;
    std::uint64_t fingerprint;
    juce::String stem;
};

// GoogleTest prints a parameter through this operator when a row fails; without it the struct
// would show up as raw bytes.
std::ostream& operator<< (std::ostream& os, const StemRow& r) { return os << r.name; }

class EarStems : public ::testing::TestWithParam<StemRow>
{
};

TEST_P (EarStems, KeepLettersDigitsSpacesAndDashesThenTheHex)
{
    // The track name makes the file readable and the fingerprint in lower-case hex, without
    // leading zeros, keeps tracks of the same name apart.
    EXPECT_EQ (ear::fileStem (GetParam().track, GetParam().fingerprint), GetParam().stem);
}

// "Lead Vox #2!" loses its two signs, turns lower case and gets "_1f3a". A name with nothing left
// becomes "track". Dots and slashes go, so a name cannot lead out of the folder. The cut comes at
// 96 characters and trimming follows it: 95 b's, two spaces and a c are cut to 95 b's and one
// space, and the trim leaves 95. Underscores stay, as "kick in _-" shows.
INSTANTIATE_TEST_SUITE_P (Rows, EarStems, ::testing::Values (
    StemRow { "leadVox", "Lead Vox #2!", 0x1f3a, "lead vox 2_1f3a" },
    StemRow { "onlySigns", "#!?*", 0xabc, "track_abc" },
    StemRow { "empty", "", 0x1, "track_1" },
    StemRow { "trimmedTwice", "  # Kick In _- ", 0x10, "kick in _-_10" },
    StemRow { "umlautsDropped", juce::String::fromUTF8 ("B\xc3\xa4ss"), 0x2, "bss_2" },
    StemRow { "pathSignsDropped", "../../etc/passwd", 0x3, "etcpasswd_3" },
    StemRow { "invalidUtf8", juce::String::fromUTF8 ("Ba\xc3", 3), 0x4, "ba_4" },
    StemRow { "highBitSet", "Bass", 0xfedcba9876543210ull, "bass_fedcba9876543210" },
    StemRow { "longNameCut", juce::String::repeatedString ("a", 300), 0xff,
              juce::String::repeatedString ("a", 96) + "_ff" },
    StemRow { "cutThenTrimmed", juce::String::repeatedString ("b", 95) + "  c", 0xff,
              juce::String::repeatedString ("b", 95) + "_ff" }),
    [] (const ::testing::TestParamInfo<StemRow>& info) { return std::string (info.param.name); });

//==============================================================================
TEST (EarCover, TheRecordsBytesAreTheLayoutWorkedOutByHand)
{
    ear::Cover c;
    // The float is stored low byte first, so 0x43480000 appears as 00 00 48 43 at bytes 8 to 11.
    c.songLengthSec = 200.0f;   // 0x43480000
    c.firstSec = 0;
    c.lastSec = 1799;
    c.count = 3;
    // These seconds test both ends of the map and a bit in its second byte, so a wrong bit order
    // or a map one byte short shows.
    for (int s : { 0, 9, 1799 })
        c.set (s);
    const auto bytes = ear::encode (c);
    ASSERT_EQ (bytes.size(), 249u);
    // The header is the magic with its NUL (0 to 3), the version as four bytes (4 to 7), the song
    // length (8), the first second (12), the last second (16) and the count (20), low byte first.
    // 1799 is 0x0707, hence the two sevens.
    const std::uint8_t head[24] { 'A', 'C', 'V', 0, 1, 0, 0, 0, 0x00, 0x00, 0x48, 0x43,
                                  0, 0, 0, 0, 0x07, 0x07, 0, 0, 3, 0, 0, 0 };
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ ((std::uint8_t) bytes[(size_t) i], head[i]) << "byte " << i;
    // The map has one bit per second, lowest bit first, in 225 bytes: 1800 seconds. Second 9 is
    // bit 1 of byte 24 + 9 / 8 = 25, so 0x02; second 1799 is bit 7 of byte 24 + 224 = 248, so
    // 0x80.
    for (int i = 24; i < 249; ++i)
    {
        const std::uint8_t expected = i == 24 ? 0x01 : i == 25 ? 0x02 : i == 248 ? 0x80 : 0x00;
        EXPECT_EQ ((std::uint8_t) bytes[(size_t) i], expected) << "byte " << i;
    }
    ear::Cover back;
    ASSERT_TRUE (ear::decode (bytes.data(), bytes.size(), back));
    EXPECT_EQ (back.songLengthSec, 200.0f);
    EXPECT_EQ (back.firstSec, 0);
    EXPECT_EQ (back.lastSec, 1799);
    EXPECT_EQ (back.count, 3);
    EXPECT_EQ (back.map, c.map);
}

struct DecodeRow
{
    const char* name;
    // The encoded record is cut to this size, or filled up to it with zeros, before it is decoded.
    std::size_t size;
    int patchAt;          ///< -1: none
    // Overwrites the byte at patchAt; unused when that is -1.
    std::uint8_t patch;
    bool accepted;
};

std::ostream& operator<< (std::ostream& os, const DecodeRow& r) { return os << r.name; }

class EarCoverDecode : public ::testing::TestWithParam<DecodeRow>
{
};

TEST_P (EarCoverDecode, TakesExactly249BytesWithTheMagicAndVersionOne)
{
    const auto& r = GetParam();
    ear::Cover c;
    c.set (5);
    c.count = 1;
    auto bytes = ear::encode (c);
    bytes.resize (r.size, '\0');
    if (r.patchAt >= 0)
        bytes[(size_t) r.patchAt] = (char) r.patch;
    ear::Cover out;
    // A value no record here holds, so a decoder that fills in fields before it has checked the
    // whole record is caught.
    out.count = -77;
    EXPECT_EQ (ear::decode (bytes.data(), bytes.size(), out), r.accepted);
    EXPECT_EQ (out.count, r.accepted ? 1 : -77) << "a refused record writes nothing";
}

// Byte 3 is the magic's closing NUL and byte 7 the version's highest byte: a 1 there makes the
// version 0x01000001, which a check of the low byte alone would let through.
INSTANTIATE_TEST_SUITE_P (Rows, EarCoverDecode, ::testing::Values (
    DecodeRow { "exact", 249, -1, 0, true },
    DecodeRow { "empty", 0, -1, 0, false },
    DecodeRow { "oneShort", 248, -1, 0, false },
    DecodeRow { "oneLong", 250, -1, 0, false },
    DecodeRow { "wrongMagic", 249, 1, 'X', false },
    DecodeRow { "magicWithoutItsNul", 249, 3, 'Z', false },
    DecodeRow { "versionTwo", 249, 4, 2, false },
    DecodeRow { "versionHighByte", 249, 7, 1, false }),
    [] (const ::testing::TestParamInfo<DecodeRow>& info) { return std::string (info.param.name); });

// Bad values inside a well-formed record do not get it refused: the length falls back to 0 and the
// seconds to -1, the values that stand for unknown.
TEST (EarCover, NonsenseFieldsReadAsUnknown)
{
    ear::Cover c;
    auto bytes = ear::encode (c);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy (bytes.data() + 8, &nan, 4);
    // 5000 lies past the map's last second, 1799. The negative is -9 and not -1, so that a decoder
    // passing it through unchanged would fail the check below.
    const std::int32_t far = 5000, negative = -9;
    std::memcpy (bytes.data() + 12, &far, 4);
    std::memcpy (bytes.data() + 16, &negative, 4);
    ear::Cover out;
    ASSERT_TRUE (ear::decode (bytes.data(), bytes.size(), out));
    EXPECT_EQ (out.songLengthSec, 0.0f);
    EXPECT_EQ (out.firstSec, -1);
    EXPECT_EQ (out.lastSec, -1);
}

struct LengthRow
{
    const char* name;
    double saved, current;
    bool agree;
};

std::ostream& operator<< (std::ostream& os, const LengthRow& r) { return os << r.name; }

class EarLengths : public ::testing::TestWithParam<LengthRow>
{
};

TEST_P (EarLengths, DifferByAtMostFifteenPercentOfTheLonger)
{
    EXPECT_EQ (ear::lengthsAgree (GetParam().saved, GetParam().current), GetParam().agree);
}

// The share is taken of the longer length: 25 of 225 is 11.1 %, 40 of 240 is 16.7 %, and 30 of 200
// is exactly 15 %, which still agrees. A length that is zero, negative or not a number counts as
// unknown and agrees with the other, so a host that gives no length does not lose its memory.
INSTANTIATE_TEST_SUITE_P (Rows, EarLengths, ::testing::Values (
    LengthRow { "elevenPercent", 200, 225, true },
    LengthRow { "seventeenPercent", 200, 240, false },
    LengthRow { "exactlyFifteen", 170, 200, true },
    LengthRow { "savedUnknown", 0, 240, true },
    LengthRow { "currentUnknown", 200, 0, true },
    LengthRow { "negative", -5, 240, true },
    LengthRow { "nan", std::numeric_limits<double>::quiet_NaN(), 240, true }),
    [] (const ::testing::TestParamInfo<LengthRow>& info) { return std::string (info.param.name); });

//==============================================================================
// Whole processors

/** A processor named `name`, prepared, that knows a song of `songSec` seconds. */
std::unique_ptr<TandelAudioProcessor> track (const juce::String& name, double songSec)
{
    auto p = qvtest::strip::prepared (48000.0, 512);
    p->trackName = name;
    // Zero stands for an unknown length, which agrees with any saved one.
    p->songLengthSec.store (songSec);
    return p;
}

/** The processor with a complete fingerprint `fp` set by hand (no audio needed). */
void fingerprinted (TandelAudioProcessor& p, std::uint64_t fp)
{
    // The value goes in before the flag, so a thread that sees the flag set also finds the final
    // fingerprint.
    p.fingerprint.store (fp);
    p.fingerprintComplete.store (true);
}

juce::File heardFolder()
{
    return tandel::files::dataFolder().getChildFile ("heard");
}

// Counts the files directly inside the folder, whatever their names, so a leftover temporary file
// counts too.
int filesIn (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFiles, "*");
}

struct SongRow
{
    const char* name;
    // The length the second session knows, held against the first session's 200 s.
    double secondLength;
    bool merged;
};

std::ostream& operator<< (std::ostream& os, const SongRow& r) { return os << r.name; }

class EarSessions : public EarMemory, public ::testing::WithParamInterface<SongRow>
{
};

TEST_P (EarSessions, ASecondSessionTakesTheSecondsTheFirstHeardOfTheSameSong)
{
    const auto& r = GetParam();
    // The hub is shared between processors, so what an earlier row left in it is cleared before
    // this one plays.
    tandel::TandelHub::get().furthestHeardSec.store (tandel::TandelHub::kFurthestUnset);

    // First session: the opening and 30 s, then 150..160 s, of a 200 s song.
    auto first = track ("Lead Vox #2!", 200.0);
    qvtest::ScriptedHead head;
    first->setPlayHead (&head);
    qvtest::play (*first, head, 0.0, 30.0, 0.3);
    qvtest::play (*first, head, 150.0, 10.0, 0.3);
    // The processor holds a bare pointer to the head. The head is about to drive the second
    // processor, and being declared after the first one it is also destroyed before it.
    first->setPlayHead (nullptr);
    // The cover file's name contains the fingerprint, so nothing can be saved under the right name
    // until it is complete.
    ASSERT_TRUE (first->fingerprintComplete.load());
    // Seconds 0 to 29 and 150 to 159: 30 + 10.
    ASSERT_EQ (first->heardCount.load(), 40);
    first->rememberCoverage();
    const auto cover = first->coverMemoryFile();
    ASSERT_TRUE (cover.existsAsFile());
    EXPECT_EQ (cover.getFileName(), "lead vox 2_" + juce::String::toHexString ((juce::int64) first->fingerprint.load()) + ".cover");
    EXPECT_EQ (cover.getSize(), 249);

    // Second session: the same opening (the same audio, so the same fingerprint), then 100..110 s.
    auto second = track ("Lead Vox #2!", r.secondLength);
    second->setPlayHead (&head);
    qvtest::play (*second, head, 0.0, 20.0, 0.3);
    qvtest::play (*second, head, 100.0, 10.0, 0.3);
    // Both sessions must arrive at the same fingerprint on their own, or the second would look for
    // a file of another name and the rows that expect a merge would fail for the wrong reason.
    ASSERT_EQ (second->fingerprint.load(), first->fingerprint.load());
    ASSERT_EQ (second->heardCount.load(), 30);
    // This reads the file and leaves a request; the heard map itself is not changed until a block
    // is processed.
    second->recallCoverage();
    // Even this short stretch marks second 110 as heard, which is why the counts below are one
    // higher than 30 alone would give.
    qvtest::play (*second, head, 110.0, 0.05, 0.3);   // the audio thread merges at its next block
    second->setPlayHead (nullptr);

    if (r.merged)
    {
        // 30 + 11 + 10. Seconds 0 to 19 were heard in both sessions and count once, so adding the
        // two counts (40 + 31 = 71) would be wrong.
        EXPECT_EQ (second->heardCount.load(), 51);   // 0..29, 100..110, 150..159
        EXPECT_EQ (second->minHeardSec.load(), 0);
        EXPECT_EQ (second->maxHeardSec.load(), 159);
        // 25 and 155 can come from the first session alone; 105 is the second session's own and
        // must survive the merge.
        for (int s : { 25, 155, 105 })
            EXPECT_TRUE (second->heardSecondPublished (s)) << s;
    }
    else
    {
        // 0 to 19 and 100 to 110: 20 + 11, with nothing taken from the file.
        EXPECT_EQ (second->heardCount.load(), 31);
        EXPECT_EQ (second->maxHeardSec.load(), 110);
        EXPECT_FALSE (second->heardSecondPublished (155));
    }

    // Once per processor: a second recall changes nothing.
    second->recallCoverage();
    // No block runs after this recall, so a new request would still be standing here.
    EXPECT_FALSE (second->coverMergeRequest.load());
}

INSTANTIATE_TEST_SUITE_P (Rows, EarSessions, ::testing::Values (
    SongRow { "into225s", 225.0, true },
    SongRow { "into240s", 240.0, false },
    SongRow { "lengthUnknown", 0.0, true }),
    [] (const ::testing::TestParamInfo<SongRow>& info) { return std::string (info.param.name); });

TEST_F (EarMemory, TheMergeTakesPlaceOnTheAudioThreadWhileItMarksSeconds)
{
    // A saved cover of 0..299 s; the audio thread plays 300.. on its own thread while this
    // thread asks for the merge (the race detector watches the heard map).
    ear::Cover saved;
    // The same length as the track's, so the merge is not turned down for being another song.
    saved.songLengthSec = 400.0f;
    for (int s = 0; s < 300; ++s)
        saved.set (s);
    // The count and both ends are set by hand to match the bits; the checks at the end rely on
    // them.
    saved.count = 300;
    saved.firstSec = 0;
    saved.lastSec = 299;
    auto p = track ("Keys", 400.0);
    // Playback starts at 300 s, so the fingerprint is set by hand instead of being built from the
    // song's opening, and the file's name is known before the thread starts.
    fingerprinted (*p, 0x5eed);
    const auto bytes = ear::encode (saved);
    ASSERT_TRUE (tandel::files::replaceWithBytes (p->coverMemoryFile(), bytes.data(), bytes.size()));

    qvtest::ScriptedHead head;
    p->setPlayHead (&head);
    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        // The thread plays from 300 s to at most 390.5 s and starts over. It stays inside the 400
        // s song and never touches the saved seconds, so seconds 0 to 299 can come from the merge
        // alone.
        double t = 300.0;
        while (! stop.load())
        {
            qvtest::play (*p, head, t, 0.5, 0.2);
            t += 0.5;
            if (t > 390.0)
                t = 300.0;
        }
    });
    // Gives the audio thread time to be marking seconds already when the request arrives.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    p->recallCoverage();
    // The deadline turns a request that is never taken up into a failed check below instead of a
    // hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (p->coverMergeRequest.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    // Lets playback go on for a while after the merge, so marking on top of merged seconds is
    // covered too.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    stop.store (true);
    // Joined before the head is detached and the map is read, since the thread uses both.
    audio.join();
    p->setPlayHead (nullptr);
    EXPECT_FALSE (p->coverMergeRequest.load());
    // The 300 saved seconds and at least one played here.
    EXPECT_GE (p->heardCount.load(), 301);
    EXPECT_EQ (p->minHeardSec.load(), 0);
    // The count and the published map are kept separately. A second counted twice, or merged
    // without being published, makes them differ.
    int published = 0;
    for (int s = 0; s < ear::kSongSeconds; ++s)
        published += p->heardSecondPublished (s) ? 1 : 0;
    EXPECT_EQ (published, p->heardCount.load());
}

TEST_F (EarMemory, AStateMemoryIsFoundOfferedAndUsedOnce)
{
    auto first = track ("Bass DI", 0.0);
    fingerprinted (*first, 0xb0b);
    set (*first, "trimPan", 37.0f);
    // rememberByEar writes nothing until this is set.
    first->mapSettled.store (true);
    first->rememberByEar();
    const auto file = first->earMemoryFile();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFileName(), "bass di_b0b.state");

    auto second = track ("Bass DI", 0.0);
    // A call without a fingerprint does not use up the single try: the next one, with it,
    // succeeds.
    EXPECT_FALSE (second->tryRecallByEar()) << "no fingerprint yet";
    fingerprinted (*second, 0xb0b);
    EXPECT_TRUE (second->tryRecallByEar());
    EXPECT_FALSE (second->tryRecallByEar()) << "tried once";
    EXPECT_TRUE (second->memoryAvailable.load());
    // Finding a memory just raises the offer; the mix stays as it is until useEarMemory is called.
    EXPECT_NE (value (*second, "trimPan"), 37.0f);

    EXPECT_TRUE (second->useEarMemory());
    EXPECT_EQ (value (*second, "trimPan"), 37.0f);
    EXPECT_EQ (second->listenNote, "Your mix is back. It was heard before, so nothing had to be worked out again.");
    EXPECT_FALSE (second->memoryAvailable.load());
    // Moved away from the remembered 37, so that a second restore would show.
    set (*second, "trimPan", -10.0f);
    EXPECT_FALSE (second->useEarMemory()) << "twice restores once";
    EXPECT_EQ (value (*second, "trimPan"), -10.0f);
}

TEST_F (EarMemory, ASavedStateWithASongMapIsNotOfferedTheMemory)
{
    auto first = track ("Drums", 0.0);
    fingerprinted (*first, 0xd);
    first->mapSettled.store (true);
    first->rememberByEar();
    auto second = track ("Drums", 0.0);
    // The fingerprint and the file match as they would for an offer; this flag is what turns it
    // down.
    second->mapRestored = true;
    fingerprinted (*second, 0xd);
    EXPECT_FALSE (second->tryRecallByEar());
    EXPECT_FALSE (second->memoryAvailable.load());
}

TEST_F (EarMemory, NothingIsRememberedBeforeTheTrackSettled)
{
    auto p = track ("Gtr", 0.0);
    fingerprinted (*p, 0x6);
    p->rememberByEar();
    EXPECT_FALSE (p->earMemoryFile().existsAsFile());
    p->mapSettled.store (true);
    p->rememberByEar();
    EXPECT_TRUE (p->earMemoryFile().existsAsFile());
}

TEST_F (EarMemory, ATrackNameOfThreeHundredCharactersIsStillRemembered)
{
    auto p = track (juce::String::repeatedString ("Overdub ", 40), 180.0);
    // Eight characters 40 times, 320 in all. Cut at 96 it ends in a space, so 95 remain; with "_",
    // 16 hex digits and ".state" the name comes to 118 bytes.
    fingerprinted (*p, 0xfedcba9876543210ull);
    p->mapSettled.store (true);
    p->rememberByEar();
    ASSERT_TRUE (p->earMemoryFile().existsAsFile()) << p->earMemoryFile().getFileName();
    // Linux file systems commonly allow 255 bytes for one name; the check keeps 40 of them free.
    EXPECT_LE (p->earMemoryFile().getFileName().getNumBytesAsUTF8(), 255u - 40u);
}

struct DamageRow
{
    const char* name;
    int kind;   ///< 0 random bytes, 1 empty, 2 a FIFO, 3 a folder, 4 a state that is not ours,
                ///< 5 a link to /dev/zero, 6 a link to itself, 7 a file past the saved-state cap
};

std::ostream& operator<< (std::ostream& os, const DamageRow& r) { return os << r.name; }

class EarDamage : public EarMemory, public ::testing::WithParamInterface<DamageRow>
{
};

TEST_P (EarDamage, ADamagedMemoryChangesNothingAndSaysSo)
{
    auto p = track ("Vox", 0.0);
    fingerprinted (*p, 0xbad);
    const auto file = p->earMemoryFile();
    // Nothing has been remembered yet, so the folder may not exist, and mkfifo and symlink do not
    // create it.
    file.getParentDirectory().createDirectory();
    switch (GetParam().kind)
    {
        case 0:
        {
            juce::MemoryBlock junk;
            // The fixed seed gives the same junk on each run, so a failure can be repeated.
            juce::Random rng (7);
            for (int i = 0; i < 4000; ++i)
            {
                const auto b = (std::uint8_t) rng.nextInt (256);
                junk.append (&b, 1);
            }
            file.replaceWithData (junk.getData(), junk.getSize());
            break;
        }
        case 1: file.replaceWithText (""); break;
        // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
        // does here; the time limit below catches that.
        case 2: ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); break;
        case 3: file.createDirectory(); break;
        // A device that never reaches its end: reading until the end of the file would not return.
        case 5: ASSERT_EQ (::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0); break;
        // A link to its own path cannot be resolved, so opening it fails although the folder has
        // an entry of that name.
        case 6: ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0); break;
        case 7:
        {
            // Sparse: 12 MiB and one byte of zeros, one past the largest state a restore reads.
            ASSERT_TRUE (file.create().wasOk());
            std::filesystem::resize_file (std::filesystem::path (file.getFullPathName().toStdString()),
                                          (std::uintmax_t) 12 * 1024 * 1024 + 1);
            break;
        }
        default:
        {
            // Well-formed binary XML of another tag: the restore would ignore it.
            juce::MemoryBlock block;
            // JUCE's own binary wrapper is used, so the data parses and the tag alone tells it
            // apart from a real state.
            juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Other"), block);
            file.replaceWithData (block.getData(), block.getSize());
            break;
        }
    }
    // Any restore, even a partial one, would be likely to move this value; it is checked again
    // after the attempt.
    set (*p, "trimPan", 12.0f);
    const bool offered = p->tryRecallByEar();
    // The offer does not depend on the contents: junk, an empty file and the FIFO are offered too,
    // and are refused when the memory is used.
    EXPECT_EQ (offered, GetParam().kind != 3 && GetParam().kind != 6) << "a folder or a link loop is no memory";
    // This also sends the folder and the link loop, which were not offered, through useEarMemory.
    p->memoryAvailable.store (true);   // as if the file had been good when it was found
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE (p->useEarMemory());
    EXPECT_LT (std::chrono::steady_clock::now() - t0, std::chrono::seconds (5)) << "a FIFO must not block";
    EXPECT_TRUE (p->memoryAvailable.load()) << "the flag stays";
    EXPECT_EQ (value (*p, "trimPan"), 12.0f);
    EXPECT_TRUE (p->listenNote.isEmpty());

    // Writing over a folder fails without harm; over the others it replaces them.
    p->mapSettled.store (true);
    p->rememberByEar();
    // The link loop did not resolve before, so a file here means that the write replaced the link
    // itself instead of following it.
    EXPECT_EQ (file.existsAsFile(), GetParam().kind != 3);
}

INSTANTIATE_TEST_SUITE_P (Rows, EarDamage, ::testing::Values (
    DamageRow { "randomBytes", 0 }, DamageRow { "empty", 1 }, DamageRow { "fifo", 2 }, DamageRow { "folder", 3 },
    DamageRow { "foreignState", 4 }, DamageRow { "linkToDevZero", 5 }, DamageRow { "linkLoop", 6 },
    DamageRow { "pastTheCap", 7 }),
    [] (const ::testing::TestParamInfo<DamageRow>& info) { return std::string (info.param.name); });

TEST_F (EarMemory, CoverageIsWrittenWhenTheCountGrowsOnly)
{
    auto p = track ("Pad", 300.0);
    qvtest::ScriptedHead head;
    p->setPlayHead (&head);
    // The half second at the end marks second 20 as well, so 21 seconds are heard.
    qvtest::play (*p, head, 0.0, 20.5, 0.3);
    p->rememberCoverage();
    const auto file = p->coverMemoryFile();
    ASSERT_TRUE (file.existsAsFile());
    const auto written = file.getLastModificationTime();
    // An old date serves as a marker: any write replaces it, however soon it follows and however
    // coarse the file system's clock is.
    file.setLastModificationTime (juce::Time (2000, 0, 1, 0, 0));
    p->rememberCoverage();
    EXPECT_EQ (file.getLastModificationTime(), juce::Time (2000, 0, 1, 0, 0)) << "same count: not written again";
    qvtest::play (*p, head, 40.0, 1.0, 0.3);
    p->rememberCoverage();
    EXPECT_NE (file.getLastModificationTime(), juce::Time (2000, 0, 1, 0, 0));
    p->setPlayHead (nullptr);
    juce::ignoreUnused (written);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ear::Cover c;
    ASSERT_TRUE (ear::decode (bytes.getData(), bytes.getSize(), c));
    // 21 from the opening and second 40.
    EXPECT_EQ (c.count, 22);
    EXPECT_EQ (c.firstSec, 0);
    EXPECT_EQ (c.lastSec, 40);
    EXPECT_EQ (c.songLengthSec, 300.0f);
    EXPECT_TRUE (c.has (40));
    // Second 30 lies between the first and the last but was not played: the map, not the range,
    // says what was heard.
    EXPECT_FALSE (c.has (30));
    EXPECT_EQ (filesIn (heardFolder()), 1) << "no sibling left behind";
}

//==============================================================================
// A writer killed between its write and its rename, and a full disk

QVTEST_CHILD (earMemoryWriterLoops)
{
    // Writes the state memory again and again, with the pan alternating, until it is killed.
    juce::ScopedJuceInitialiser_GUI framework;
    auto p = track ("Loop Vox", 0.0);
    fingerprinted (*p, 0x1007);
    p->mapSettled.store (true);
    // Has no end of its own; the parent's time limit stops it.
    for (int i = 0;; ++i)
    {
        // The host's values run from 0 to 1: 0.25 is a pan of -50 and 0.75 is +50, so successive
        // files differ.
        p->parameters.getParameter ("trimPan")->setValueNotifyingHost (i % 2 == 0 ? 0.25f : 0.75f);
        // Cleared so that the next call writes again instead of treating the state as already
        // remembered.
        p->earRemembered = false;
        p->rememberByEar();
    }
}

TEST_F (EarMemory, AWriterKilledAtAnyMomentLeavesAMemoryThatLoads)
{
    {
        // Written before any child starts, so a memory exists even if the child is killed before
        // its first write. Its pan is the untouched 0, which is why 0 is accepted below.
        auto p = track ("Loop Vox", 0.0);
        fingerprinted (*p, 0x1007);
        p->mapSettled.store (true);
        p->rememberByEar();
    }
    // Different running times let the kill land at different points of the child's start and write
    // loop.
    for (int timeoutMs : { 700, 950, 1300, 1700 })
    {
        // The child gets this test's home, so both work on the same file. Its outcome is ignored,
        // because being stopped at the limit is the expected end.
        const auto outcome = qvtest::runChildWithin ("earMemoryWriterLoops", timeoutMs, { { "TANDEL_HOME", home() } });
        juce::ignoreUnused (outcome);
        // A new reader for each kill, since a processor looks for its memory once.
        auto reader = track ("Loop Vox", 0.0);
        fingerprinted (*reader, 0x1007);
        ASSERT_TRUE (reader->tryRecallByEar()) << "killed after " << timeoutMs << " ms";
        ASSERT_TRUE (reader->useEarMemory()) << "killed after " << timeoutMs << " ms";
        const float pan = value (*reader, "trimPan");
        // -50 and 50 are the child's two states. Another value would mean a file that loads but is
        // not one that was written whole.
        EXPECT_TRUE (pan == -50.0f || pan == 50.0f || pan == 0.0f) << pan;
    }
}

QVTEST_CHILD (earMemoryOnAFullDisk)
{
    const std::string dir = std::getenv ("QVTEST_HEARD_DIR");
    // The mounts are made private first, so the small disk is seen by this child alone and goes
    // away with it. Where the system does not permit this, 77 tells the parent to skip.
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount ("tmpfs", dir.c_str(), "tmpfs", 0, "size=200k") != 0)
        return 77;
    juce::ScopedJuceInitialiser_GUI framework;
    auto p = track ("Full Vox", 0.0);
    fingerprinted (*p, 0xf011);
    // A pan of -50, the state that has to survive.
    p->parameters.getParameter ("trimPan")->setValueNotifyingHost (0.25f);
    p->mapSettled.store (true);
    p->rememberByEar();
    if (! p->earMemoryFile().existsAsFile())
        return 1;
    // Fill the disk, leaving less than a state.
    {
        // Writes until the disk refuses. The stream is closed at the end of the block, before the
        // file's size is read.
        std::ofstream filler (dir + "/filler", std::ios::binary);
        const std::string chunk (4096, 'x');
        while (filler.write (chunk.data(), (std::streamsize) chunk.size()))
        {
        }
    }
    std::filesystem::resize_file (dir + "/filler", std::filesystem::file_size (dir + "/filler") - 1024);
    // A pan of +50, for the write that finds no room.
    p->parameters.getParameter ("trimPan")->setValueNotifyingHost (0.75f);
    p->earRemembered = false;
    p->rememberByEar();
    // Removed before the folder is searched, so that whatever else is found there was left by the
    // failed write.
    std::filesystem::remove (dir + "/filler");
    for (const auto& entry : std::filesystem::directory_iterator (dir))
        if (entry.path().filename().string() != "full vox_f011.state")
            return 2;   // a sibling left behind
    auto reader = track ("Full Vox", 0.0);
    fingerprinted (*reader, 0xf011);
    if (! reader->tryRecallByEar() || ! reader->useEarMemory())
        return 3;
    // -50 shows that the first memory is still in place; +50 would be the second.
    return reader->parameters.getRawParameterValue ("trimPan")->load() == -50.0f ? 0 : 4;
}

TEST_F (EarMemory, AFullDiskKeepsThePreviousMemory)
{
    const auto dir = heardFolder();
    // The child mounts its disk on this folder, so it has to exist beforehand.
    ASSERT_TRUE (dir.createDirectory());
    const int code = qvtest::runChild ("earMemoryOnAFullDisk", { { "QVTEST_HEARD_DIR", dir.getFullPathName().toStdString() } });
    if (code == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ (code, 0) << "1: the first memory was not written; 2: a sibling was left; 3: the memory did not load; "
                           "4: the memory was not the previous one";
}

} // namespace
