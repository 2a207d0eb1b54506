// The session file: what a save holds and a load puts back, the rows the format defines
// (defaults, clamps, a moved stem found by its name, a re-recorded stem), damaged and hostile
// files (each loads safely or is refused with the engine untouched), and a writer that is
// killed or runs out of disk leaving the old file whole.

#include "StudioFixture.h"

#include "support/Subprocess.h"

#include "rules/WriterSiblings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using qvtest::StudioTest;
using tandel::StemTrack;
using tandel::StudioEngine;

/** xmllint's verdict on a file (an outside XML reader): true when well-formed. */
bool xmllintAccepts (const juce::File& f)
{
    const auto cmd = "xmllint --noout '" + f.getFullPathName().toStdString() + "' 2>/dev/null";
    return std::system (cmd.c_str()) == 0;
}

int siblingsOf (const juce::File& target)
{
    int n = 0;
    for (const auto& f : target.getParentDirectory().findChildFiles (juce::File::findFiles, false, target.getFileName() + ".writing-*"))
        n += f.exists() ? 1 : 0;
    return n;
}

class StudioSession : public StudioTest
{
protected:
    juce::File sessionFile() const { return juce::File (home()).getChildFile ("Song - QUORVEN").getChildFile ("Session.quorven"); }

    /** Three stems loaded and prepared at 48 kHz. */
    void threeStems()
    {
        stem ("Kick In.wav", { noise (48000, 1) }, 48000.0);
        stem ("Bass DI.wav", { noise (48000, 2), noise (48000, 3) }, 48000.0);
        stem ("Lead Vox.wav", { noise (24000, 4) }, 48000.0);
        ASSERT_EQ (load(), 3);
        engine->prepare (48000.0, 512);
    }

    bool save() { return StudioEngine::writeSessionXml (*engine->snapshotSession(), sessionFile()); }

    /** A fresh engine with fakes reads `file`. */
    bool reload (juce::StringArray& missing, const juce::File& file)
    {
        engine = std::make_unique<StudioEngine>();
        useFakes();
        return engine->loadSession (file, missing);
    }

    /** Writes a session by hand: `stems` are STEM elements' inner attribute texts. */
    juce::File handMade (const juce::String& body)
    {
        const auto f = juce::File (home()).getChildFile ("hand.quorven");
        f.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUORVEN_SESSION version=\"1\" folder=\""
                           + juce::String (stemsDir) + "\" engineer=\"ixomar\">\n" + body + "\n</QUORVEN_SESSION>\n");
        return f;
    }

    static float freshGenre()
    {
        qvtest::PassThroughStrip fresh;
        return plain (fresh, "genre");
    }

    static float plain (TandelAudioProcessor& p, const char* id)
    {
        auto* v = p.parameters.getRawParameterValue (id);
        return v != nullptr ? v->load() : -1000.0f;
    }
};

TEST_F (StudioSession, SavedAndLoadedPutsBackLanesMutesBusesEditsAndStates)
{
    threeStems();
    const int kick = laneNamed ("Kick In"), bass = laneNamed ("Bass DI"), vox = laneNamed ("Lead Vox");
    engine->stems[(size_t) vox]->muted.store (true);
    engine->busDefs[12] = { "Low end", 1, true };
    engine->buildBusStrip (12);
    engine->busCount.store (12);
    engine->stems[(size_t) bass]->bus.store (12);
    engine->addEdit (kick, 0.25, 0.5, StemTrack::Edit::cut, 0.0f, {});
    engine->addEdit (kick, 0.6, 0.7, StemTrack::Edit::soften, 0.35f, "breath \"quiet\" & <soft>");
    ASSERT_TRUE (engine->pasteClipboard (kick, 0.75));
    // A state that differs from a fresh processor's: the lane's genre and a bus glue of 1.
    engine->setGenre (3);
    ASSERT_TRUE (save());
    ASSERT_TRUE (xmllintAccepts (sessionFile()));
    EXPECT_EQ (siblingsOf (sessionFile()), 0);

    juce::StringArray missing;
    ASSERT_TRUE (reload (missing, sessionFile()));
    EXPECT_TRUE (missing.isEmpty()) << missing.joinIntoString (", ");
    ASSERT_EQ (engine->stems.size(), 3u);
    EXPECT_EQ (engine->stems[(size_t) kick]->name, "Kick In") << "lanes keep the file's order";
    EXPECT_EQ (engine->stems[(size_t) bass]->name, "Bass DI");
    EXPECT_TRUE (engine->stems[(size_t) vox]->muted.load());
    EXPECT_FALSE (engine->stems[(size_t) kick]->muted.load());
    EXPECT_EQ (engine->stems[(size_t) bass]->bus.load(), 12);
    EXPECT_EQ (engine->busCount.load(), 12);
    EXPECT_TRUE (engine->busDefs[12].exists);
    EXPECT_EQ (engine->busDefs[12].name, "Low end");
    EXPECT_EQ (engine->busDefs[12].glue, 1);
    ASSERT_NE (engine->busProcs[12], nullptr);
    EXPECT_EQ (plain (*engine->busProcs[12], "busMode"), 1.0f);
    ASSERT_NE (engine->master, nullptr);
    EXPECT_EQ (plain (*engine->master, "mode"), 1.0f);
    EXPECT_EQ (engine->genre, 3);
    EXPECT_EQ (plain (*engine->stems[(size_t) bass]->processor, "genre"), 3.0f);

    const auto& edits = engine->stems[(size_t) kick]->edits;
    ASSERT_EQ (edits.size(), 3u);
    EXPECT_EQ (edits[0].kind, StemTrack::Edit::cut);
    EXPECT_EQ (edits[0].from, 12000);
    EXPECT_EQ (edits[0].to, 24000);
    EXPECT_EQ (edits[1].kind, StemTrack::Edit::soften);
    EXPECT_FLOAT_EQ (edits[1].gain, 0.35f);
    EXPECT_EQ (edits[1].note, "breath \"quiet\" & <soft>");
    EXPECT_EQ (edits[2].kind, StemTrack::Edit::paste);
    EXPECT_EQ (edits[2].src, 12000);
    EXPECT_EQ (edits[2].from, 36000);
    EXPECT_EQ (edits[2].audio, nullptr) << "paste audio is built by prepare";
    engine->prepare (48000.0, 512);
    EXPECT_NE (engine->stems[(size_t) kick]->edits[2].audio, nullptr);
}

TEST_F (StudioSession, RolesComeBackWhateverTheSavedStatesSay)
{
    threeStems();
    // A lane whose saved state says "Master Bus": the lane is a channel strip again.
    StudioEngine::setPlain (*engine->stems[0]->processor, "mode", 1.0f);
    StudioEngine::setPlain (*engine->stems[0]->processor, "busMode", 2.0f);
    ASSERT_TRUE (save());
    juce::StringArray missing;
    ASSERT_TRUE (reload (missing, sessionFile()));
    EXPECT_EQ (plain (*engine->stems[0]->processor, "mode"), 0.0f);
    EXPECT_EQ (plain (*engine->stems[0]->processor, "busMode"), 0.0f);
}

TEST_F (StudioSession, TheNextPrepareAfterALoadDecidesOnce)
{
    threeStems();
    ASSERT_TRUE (save());
    engine->prepare (48000.0, 512);
    EXPECT_EQ (engine->lastLatencySum, -1) << "a plain prepare does not tick";
    juce::StringArray missing;
    ASSERT_TRUE (reload (missing, sessionFile()));
    engine->prepare (48000.0, 512);
    EXPECT_GE (engine->lastLatencySum, 0) << "restored processors decide before the first bounce";
    engine->prepare (48000.0, 512);
    EXPECT_EQ (engine->lastLatencySum, -1) << "only the first prepare after a load";
}

TEST_F (StudioSession, AMovedStemIsFoundBesideTheSessionAndAReRecordedOneStartsFresh)
{
    threeStems();
    StudioEngine::setPlain (*engine->stems[(size_t) laneNamed ("Bass DI")]->processor, "genre", 2.0f);
    StudioEngine::setPlain (*engine->stems[(size_t) laneNamed ("Lead Vox")]->processor, "genre", 2.0f);
    ASSERT_TRUE (save());
    // Kick moves next to the session file; Lead Vox is recorded again under the same name.
    ASSERT_TRUE (juce::File (stemsDir).getChildFile ("Kick In.wav").moveFileTo (sessionFile().getSiblingFile ("Kick In.wav")));
    stem ("Lead Vox.wav", { noise (24000, 99) }, 48000.0);
    juce::StringArray missing;
    ASSERT_TRUE (reload (missing, sessionFile()));
    EXPECT_TRUE (missing.isEmpty()) << missing.joinIntoString (", ");
    const int kick = laneNamed ("Kick In"), vox = laneNamed ("Lead Vox"), bass = laneNamed ("Bass DI");
    ASSERT_GE (kick, 0);
    EXPECT_EQ (engine->stems[(size_t) kick]->file, sessionFile().getSiblingFile ("Kick In.wav"));
    EXPECT_EQ (engine->changedStems, juce::StringArray ("Lead Vox"));
    EXPECT_TRUE (engine->stems[(size_t) vox]->recordingChanged);
    EXPECT_EQ (plain (*engine->stems[(size_t) vox]->processor, "genre"), freshGenre()) << "a fresh processor for a new recording";
    EXPECT_EQ (plain (*engine->stems[(size_t) bass]->processor, "genre"), 2.0f);
}

struct Row
{
    const char* name;
    const char* body;
    std::function<void (StudioEngine&)> check;
};

class SessionRows : public StudioSession, public ::testing::WithParamInterface<Row>
{
};

// The format's own rows, on a hand-written file.
TEST_P (SessionRows, ReadAsTheFormatSays)
{
    stem ("Kick In.wav", { noise (48000, 1) }, 48000.0);
    juce::StringArray missing;
    ASSERT_TRUE (reload (missing, handMade (GetParam().body))) << missing.joinIntoString (", ");
    GetParam().check (*engine);
}

INSTANTIATE_TEST_SUITE_P (Format, SessionRows, ::testing::Values (
    Row { "Bus70", "<STEM name=\"Kick In\" leaf=\"Kick In.wav\" bus=\"70\"/>", [] (StudioEngine& e) { EXPECT_EQ (e.stems[0]->bus.load(), 64); } },
    Row { "BusNegative", "<STEM name=\"Kick In\" leaf=\"Kick In.wav\" bus=\"-3\"/>", [] (StudioEngine& e) { EXPECT_EQ (e.stems[0]->bus.load(), 0); } },
    Row { "Kind9", "<STEM name=\"Kick In\" leaf=\"Kick In.wav\"><EDIT from=\"0.1\" to=\"0.2\" kind=\"9\" gain=\"1\"/></STEM>",
          [] (StudioEngine& e) { ASSERT_EQ (e.stems[0]->edits.size(), 1u); EXPECT_EQ (e.stems[0]->edits[0].kind, StemTrack::Edit::fadeOut); } },
    Row { "EmptyRangeDropped", "<STEM name=\"Kick In\" leaf=\"Kick In.wav\"><EDIT from=\"0.2\" to=\"0.2\" kind=\"1\"/></STEM>",
          [] (StudioEngine& e) { EXPECT_TRUE (e.stems[0]->edits.empty()); } },
    Row { "NaNAndInfTimesDropped",
          "<STEM name=\"Kick In\" leaf=\"Kick In.wav\"><EDIT from=\"nan\" to=\"0.2\" kind=\"1\"/><EDIT from=\"0\" to=\"inf\" kind=\"1\"/>"
          "<EDIT from=\"-inf\" to=\"0.5\" kind=\"1\"/></STEM>",
          [] (StudioEngine& e) { EXPECT_TRUE (e.stems[0]->edits.empty()); } },
    Row { "HugeTimesBoundedToTheLanePlusTenSeconds",
          "<STEM name=\"Kick In\" leaf=\"Kick In.wav\"><EDIT from=\"0\" to=\"1e300\" kind=\"3\" src=\"1e300\" gain=\"1e300\"/></STEM>",
          [] (StudioEngine& e)
          {
              ASSERT_EQ (e.stems[0]->edits.size(), 1u);
              EXPECT_EQ (e.stems[0]->edits[0].to, 11 * 48000) << "1 s lane + 10 s";
              EXPECT_EQ (e.stems[0]->edits[0].src, 48000);
              EXPECT_LE (e.stems[0]->edits[0].gain, 16.0f);
          } },
    Row { "BusWithoutGlueTwo", "<STEM name=\"Kick In\" leaf=\"Kick In.wav\"/><BUS n=\"2\"/>",
          [] (StudioEngine& e) { EXPECT_EQ (e.busDefs[2].glue, 2); EXPECT_EQ (e.busDefs[2].name, "Vocal bus"); EXPECT_EQ (e.busCount.load(), 2); } },
    Row { "BusWithoutGlueSeven", "<STEM name=\"Kick In\" leaf=\"Kick In.wav\"/><BUS n=\"7\"/>",
          [] (StudioEngine& e) { EXPECT_EQ (e.busDefs[7].glue, 4); EXPECT_EQ (e.busDefs[7].name, "Instrument bus"); ASSERT_NE (e.busProcs[7], nullptr); } },
    Row { "BusOutOfRangeSkipped", "<STEM name=\"Kick In\" leaf=\"Kick In.wav\"/><BUS n=\"65\"/><BUS n=\"0\"/><BUS n=\"-1\"/>",
          [] (StudioEngine& e) { EXPECT_EQ (e.busCount.load(), 0); } },
    Row { "EmptyPrintNeverChanged", "<STEM name=\"Kick In\" leaf=\"Kick In.wav\" print=\"\"/>",
          [] (StudioEngine& e) { EXPECT_TRUE (e.changedStems.isEmpty()); EXPECT_FALSE (e.stems[0]->recordingChanged); } },
    Row { "NoNameTakesTheFileName", "<STEM leaf=\"Kick In.wav\"/>", [] (StudioEngine& e) { EXPECT_EQ (e.stems[0]->name, "Kick In"); } }),
    [] (const ::testing::TestParamInfo<Row>& info) { return std::string (info.param.name); });

TEST_F (StudioSession, AFileWithoutStemsLoadsAsFalseWithAnEmptyEngine)
{
    juce::StringArray missing;
    EXPECT_FALSE (reload (missing, handMade ("<BUS n=\"1\"/>")));
    EXPECT_TRUE (engine->stems.empty());
    EXPECT_EQ (engine->master, nullptr);
}

/** A damaged or hostile file, and whether it must be refused before the engine is touched. */
struct Hostile
{
    const char* name;
    std::function<std::string (const std::string& stemsDir)> bytes;
    bool refused;
};

class SessionHostile : public StudioSession, public ::testing::WithParamInterface<Hostile>
{
};

std::string wrap (const std::string& stemsDir, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUORVEN_SESSION version=\"1\" folder=\"" + stemsDir + "\">\n" + body
           + "\n</QUORVEN_SESSION>\n";
}

// Each loads safely (no crash, no hang, bounded memory) or is refused with the loaded engine as
// it was; what loads never restores a state it cannot decode.
TEST_P (SessionHostile, LoadsSafelyOrLeavesTheEngineUntouched)
{
    stem ("Kick In.wav", { noise (48000, 1) }, 48000.0);
    ASSERT_EQ (load(), 1);
    const auto f = juce::File (home()).getChildFile ("hostile.quorven");
    const auto bytes = GetParam().bytes (stemsDir);
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    juce::StringArray missing;
    engine->maxSessionLanes = 8;   // a few real processors are enough to show the cap
    const bool loaded = engine->loadSession (f, missing);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 20000.0) << "bounded time";
    if (GetParam().refused)
    {
        EXPECT_FALSE (loaded);
        ASSERT_EQ (engine->stems.size(), 1u) << "the engine is untouched";
        EXPECT_EQ (engine->stems[0]->name, "Kick In");
    }
    for (auto& lane : engine->stems)
        EXPECT_EQ (lane->file.getParentDirectory(), juce::File (stemsDir)) << "nothing outside the song's folder";
    EXPECT_FALSE (engine->engineer.containsChar ('/'));
    EXPECT_LE ((int) engine->stems.size(), engine->maxSessionLanes);
    EXPECT_FALSE (juce::File ("/nonexistent-quorven").exists()) << "a folder a session names is never made";
}

const char* kStem = "<STEM name=\"Kick In\" leaf=\"Kick In.wav\" ";

INSTANTIATE_TEST_SUITE_P (Files, SessionHostile, ::testing::Values (
    Hostile { "NegativeCount", [] (const std::string& d) { return wrap (d, std::string (kStem) + "state=\"-1.xxxxxxxx\"/><MASTER state=\"-1.x\"/>"); }, false },
    Hostile { "TwoGigabyteCount", [] (const std::string& d) { return wrap (d, std::string (kStem) + "state=\"2000000000.abc\"/>"); }, false },
    Hostile { "FiveMegabytesOfCharacterReferences",
              [] (const std::string& d)
              {
                  std::string refs;
                  for (int i = 0; i < 5 * 1024 * 1024 / 4; ++i)
                      refs += "&#9;";
                  return wrap (d, std::string (kStem) + "note=\"" + refs + "\"/>");
              }, true },
    Hostile { "BillionLaughs",
              [] (const std::string&)
              {
                  return std::string ("<?xml version=\"1.0\"?><!DOCTYPE q [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><QUORVEN_SESSION><STEM name=\"&c;\"/></QUORVEN_SESSION>");
              }, true },
    Hostile { "NestedDeep",
              [] (const std::string&)
              {
                  std::string s = "<QUORVEN_SESSION>";
                  for (int i = 0; i < 100000; ++i)
                      s += "<STEM>";
                  return s;
              }, true },
    Hostile { "Truncated", [] (const std::string& d) { auto s = wrap (d, std::string (kStem) + "/>"); return s.substr (0, s.size() / 2); }, true },
    Hostile { "WrongRoot", [] (const std::string&) { return std::string ("<?xml version=\"1.0\"?>\n<SESSION><STEM leaf=\"Kick In.wav\"/></SESSION>"); }, true },
    Hostile { "Empty", [] (const std::string&) { return std::string(); }, true },
    Hostile { "NulByte", [] (const std::string& d) { auto s = wrap (d, std::string (kStem) + "/>"); s[s.size() / 2] = '\0'; return s; }, true },
    Hostile { "LeafThatClimbs",
              [] (const std::string& d)
              {
                  juce::File (d).getParentDirectory().getChildFile ("x.wav").replaceWithText ("not even audio");
                  return wrap (d, "<STEM name=\"X\" file=\"/nonexistent/x.wav\" leaf=\"../x.wav\"/>");
              }, false },
    Hostile { "FileIsAFifo",
              [] (const std::string& d)
              {
                  ::mkfifo ((d + "/pipe.wav").c_str(), 0644);
                  return wrap (d, "<STEM name=\"Pipe\" file=\"" + d + "/pipe.wav\" leaf=\"pipe.wav\"/>");
              }, false },
    Hostile { "FileIsADevice", [] (const std::string& d) { return wrap (d, "<STEM name=\"Zero\" file=\"/dev/zero\" leaf=\"zero\"/>"); }, false },
    Hostile { "RelativePaths",
              [] (const std::string&)
              {
                  return std::string ("<QUORVEN_SESSION folder=\"relative/folder\"><STEM name=\"K\" file=\"Kick In.wav\" leaf=\"\"/></QUORVEN_SESSION>");
              }, false },
    Hostile { "MissingFolderIsNeverMade",
              [] (const std::string& d)
              {
                  return "<QUORVEN_SESSION folder=\"/nonexistent-quorven/Song\"><STEM name=\"Kick In\" file=\"" + d + "/Kick In.wav\"/></QUORVEN_SESSION>";
              }, false },
    Hostile { "ThousandsOfStemsOfOneFile",
              [] (const std::string& d)
              {
                  std::string body;
                  for (int i = 0; i < 3000; ++i)
                      body += "<STEM name=\"K\" file=\"" + d + "/Kick In.wav\"/>";
                  return wrap (d, body);
              }, false },
    Hostile { "NameOfEightMegabytes",
              [] (const std::string& d) { return wrap (d, "<STEM name=\"" + std::string (8 << 20, 'n') + "\" leaf=\"Kick In.wav\"/>"); }, false },
    Hostile { "GarbageStatesOfEightMegabytes",
              [] (const std::string& d)
              {
                  juce::MemoryBlock junk ((size_t) 8 << 20);
                  juce::Random r (7);
                  r.fillBitsRandomly (junk.getData(), junk.getSize());
                  const auto text = junk.toBase64Encoding().toStdString();
                  return wrap (d, std::string (kStem) + "state=\"" + text + "\"/><BUS n=\"1\" state=\"" + text + "\"/><MASTER state=\"" + text + "\"/>");
              }, false },
    Hostile { "StateBeyondTheCap",
              [] (const std::string& d)
              {
                  juce::MemoryBlock zeros ((size_t) 13 << 20, true);
                  return wrap (d, std::string (kStem) + "state=\"" + zeros.toBase64Encoding().toStdString() + "\"/>");
              }, false },
    Hostile { "WrongTypes",
              [] (const std::string& d)
              {
                  return wrap (d, "<STEM name=\"Kick In\" leaf=\"Kick In.wav\" muted=\"yes\" bus=\"abc\" print=\"-1\">"
                                  "<EDIT from=\"a\" to=\"b\" kind=\"x\" gain=\"loud\" src=\"here\"/></STEM>"
                                  "<BUS n=\"one\" glue=\"drums\"/><MASTER state=\"yes\"/>");
              }, false },
    Hostile { "NumbersAtTheEdges",
              [] (const std::string& d)
              {
                  return wrap (d, "<STEM name=\"Kick In\" leaf=\"Kick In.wav\" muted=\"-2147483649\" bus=\"9223372036854775807\">"
                                  "<EDIT from=\"-0\" to=\"1e-320\" kind=\"-2147483648\"/><EDIT from=\"0.1\" to=\"0.2\" kind=\"3\" src=\"-1e300\"/></STEM>"
                                  "<BUS n=\"4294967297\" glue=\"-1\"/><BUS n=\"3\" glue=\"2147483648\"/><BUS n=\"3\" glue=\"1\" name=\"Again\"/>");
              }, false },
    Hostile { "EngineerThatClimbs", [] (const std::string& d)
              {
                  auto s = wrap (d, std::string (kStem) + "/>");
                  return s.replace (s.find ("<QUORVEN_SESSION ") + 17, 0, "engineer=\"../../etc/passwd\" ");
              }, false }),
    [] (const ::testing::TestParamInfo<Hostile>& info) { return std::string (info.param.name); });

// A save cut short anywhere (a copy interrupted, a disk that lost the end): the file is read as
// a whole session or refused with the loaded engine as it was, never half a song. Every byte
// offset of a real saved session: a lane with its processor's state, a bus and an edit.
TEST_F (StudioSession, EveryTruncationOfARealSessionIsRefusedOrReadWhole)
{
    stem ("Kick In.wav", { noise (48000, 1) }, 48000.0);
    ASSERT_EQ (load(), 1);
    engine->prepare (48000.0, 512);
    const int bus = engine->createBus ("Low end", 1);
    engine->setStemBus (0, bus);
    engine->addEdit (0, 0.25, 0.5, StemTrack::Edit::cut, 0.0f, "a note");
    ASSERT_TRUE (save());
    juce::MemoryBlock whole;
    ASSERT_TRUE (sessionFile().loadFileAsData (whole));
    const std::string text ((const char*) whole.getData(), whole.getSize());
    const auto closed = text.rfind ("</QUORVEN_SESSION>");
    ASSERT_NE (closed, std::string::npos);
    const auto firstWhole = closed + std::string ("</QUORVEN_SESSION>").size();

    // The engine a refused file must leave alone: the song loaded from its folder.
    engine = std::make_unique<StudioEngine>();
    useFakes();
    ASSERT_EQ (load(), 1);
    const auto cut = juce::File (home()).getChildFile ("cut.quorven");
    int refused = 0, readWhole = 0;
    for (size_t k = 0; k < text.size(); ++k)
    {
        ASSERT_TRUE (cut.replaceWithData (text.data(), k));
        juce::StringArray missing;
        const bool loaded = engine->loadSession (cut, missing);
        if (! loaded)
        {
            ++refused;
            ASSERT_EQ (engine->stems.size(), 1u) << "refused at byte " << k << " of " << text.size() << ", the engine must be untouched";
            ASSERT_EQ (engine->stems[0]->name, "Kick In");
            ASSERT_EQ (engine->busCount.load(), 0) << "at byte " << k;
            continue;
        }
        ++readWhole;
        ASSERT_GE (k, firstWhole) << "read a session cut at byte " << k << ", before its end at " << firstWhole;
        ASSERT_EQ (engine->stems.size(), 1u);
        EXPECT_EQ (engine->stems[0]->bus.load(), bus);
        EXPECT_EQ (engine->stems[0]->edits.size(), 1u);
        // Back to the folder's song for the next cut.
        engine = std::make_unique<StudioEngine>();
        useFakes();
        ASSERT_EQ (load(), 1);
    }
    EXPECT_GT (refused, 0);
    std::printf ("[ session of %zu bytes: %d cuts refused, %d read whole ]\n", text.size(), refused, readWhole);
}

// The session file itself where a regular file is expected: a FIFO (no writer: an open that
// waits would hang the desk), a folder, a link to /dev/zero and to /dev/urandom, a dangling
// link, and a sparse file past the largest session. Each is refused (a hang would stop the
// suite), the loaded engine as it was.
TEST_F (StudioSession, ASessionFileThatIsNotARegularFileIsRefusedAtOnce)
{
    stem ("Kick In.wav", { noise (48000, 1) }, 48000.0);
    ASSERT_EQ (load(), 1);
    const auto dir = juce::File (home()).getChildFile ("odd");
    ASSERT_TRUE (dir.createDirectory());
    ASSERT_EQ (::mkfifo (dir.getChildFile ("fifo.quorven").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (dir.getChildFile ("folder.quorven").createDirectory());
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (dir.getChildFile ("zero.quorven"), true));
    ASSERT_TRUE (juce::File ("/dev/urandom").createSymbolicLink (dir.getChildFile ("random.quorven"), true));
    ASSERT_TRUE (dir.getChildFile ("nowhere").createSymbolicLink (dir.getChildFile ("dangling.quorven"), true));
    {
        const int fd = ::open (dir.getChildFile ("sparse.quorven").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::ftruncate (fd, (off_t) StudioEngine::kMaxSessionBytes + 1), 0);
        ::close (fd);
    }
    for (const char* name : { "fifo.quorven", "folder.quorven", "zero.quorven", "random.quorven", "dangling.quorven", "sparse.quorven" })
    {
        juce::StringArray missing;
        EXPECT_FALSE (engine->loadSession (dir.getChildFile (name), missing)) << name;
        ASSERT_EQ (engine->stems.size(), 1u) << name;
        EXPECT_EQ (engine->stems[0]->name, "Kick In");
    }
}

// Names a user or another system may give, with characters XML 1.0 cannot hold (controls,
// U+FFFE), markup and quotes: the saved session is well-formed for an outside reader and reads
// back with the bus, the lane and their readable parts.
TEST_F (StudioSession, HostileBusAndLaneNamesSaveAsWellFormedXml)
{
    threeStems();
    const auto hostile = juce::String::fromUTF8 ("Drums\x01\x1f <&\"'> \xef\xbf\xbe \xf0\x9f\xa5\x81 ]]> end");
    const int bus = engine->createBus (hostile, 1);
    ASSERT_GE (bus, 1);
    engine->setStemBus (0, bus);
    engine->stems[0]->name = juce::String::fromUTF8 ("Kick\x02\r\n<In>");
    ASSERT_TRUE (save());
    EXPECT_TRUE (xmllintAccepts (sessionFile()));
    juce::StringArray missing;
    ASSERT_TRUE (reload (missing, sessionFile())) << missing.joinIntoString (", ");
    ASSERT_EQ (engine->stems.size(), 3u);
    ASSERT_TRUE (engine->busDefs[(size_t) bus].exists);
    EXPECT_TRUE (engine->busDefs[(size_t) bus].name.startsWith ("Drums"));
    EXPECT_TRUE (engine->busDefs[(size_t) bus].name.endsWith ("]]> end"));
    int onBus = 0;
    for (auto& lane : engine->stems)
        onBus += lane->bus.load() == bus ? 1 : 0;
    EXPECT_EQ (onBus, 1);
}

TEST_F (StudioSession, WhatAHostileFileLeavesBehindIsStillSafe)
{
    // The rows above that load: their lanes hold real stems only, and a session's nonsense
    // state leaves the processor at its defaults.
    stem ("Kick In.wav", { noise (48000, 1) }, 48000.0);
    const auto f = handMade (juce::String (kStem) + "state=\"-1.xxxx\"/><STEM name=\"Pipe\" file=\"/dev/zero\"/>");
    juce::StringArray missing;
    ASSERT_TRUE (reload (missing, f));
    EXPECT_EQ (engine->stems.size(), 1u);
    EXPECT_EQ (missing, juce::StringArray ("Pipe"));
    EXPECT_EQ (plain (*engine->stems[0]->processor, "genre"), freshGenre());
}

TEST_F (StudioSession, AMissingFolderFallsBackToTheSessionsOwn)
{
    stem ("Kick In.wav", { noise (48000, 1) }, 48000.0);
    juce::StringArray missing;
    const auto f = handMade ("<STEM name=\"Kick In\" file=\"" + juce::String (stemsDir) + "/Kick In.wav\"/>");
    f.replaceWithText (f.loadFileAsString().replace (juce::String (stemsDir) + "\" engineer", "/nonexistent-quorven/Song\" engineer"));
    ASSERT_TRUE (reload (missing, f));
    EXPECT_EQ (engine->folder, f.getParentDirectory());
    EXPECT_FALSE (juce::File ("/nonexistent-quorven").exists());
}

// `folder` decides where the working folder, the bounces and the next save go: a session that
// names a folder that exists but is not its song's (none of its stems is there and its working
// folder is not where the session lies) must not send them there, to "/ - QUORVEN" or beside
// a system folder. The session's own folder stands instead.
TEST_F (StudioSession, AFolderThatIsNotTheSongsIsNotTaken)
{
    stem ("Kick In.wav", { noise (48000, 1) }, 48000.0);
    const auto victim = juce::File (home()).getChildFile ("Unrelated");
    victim.createDirectory();
    for (const auto& named : { victim.getFullPathName(), juce::String ("/"), juce::String ("/etc"), juce::String ("/tmp") })
    {
        const auto f = handMade ("<STEM name=\"Kick In\" file=\"" + juce::String (stemsDir) + "/Kick In.wav\"/>");
        f.replaceWithText (f.loadFileAsString().replace (juce::String (stemsDir) + "\" engineer", named + "\" engineer"));
        juce::StringArray missing;
        ASSERT_TRUE (reload (missing, f)) << named;
        EXPECT_EQ (engine->folder.getFullPathName(), f.getParentDirectory().getFullPathName()) << named;
        EXPECT_EQ (engine->bouncesFolder(), StudioEngine::workingFolderFor (f.getParentDirectory()).getChildFile ("Bounces"))
            << named << " sends bounces to " << engine->bouncesFolder().getFullPathName();
    }
    // The song's own folder (its stems are there) and the folder whose working folder holds the
    // session are taken.
    const auto own = handMade ("<STEM name=\"Kick In\" file=\"" + juce::String (stemsDir) + "/Kick In.wav\"/>");
    juce::StringArray missing;
    ASSERT_TRUE (reload (missing, own));
    EXPECT_EQ (engine->folder.getFullPathName(), juce::String (stemsDir));
    const auto working = StudioEngine::workingFolderFor (juce::File (stemsDir));
    working.createDirectory();
    const auto inWorking = working.getChildFile ("Session.quorven");
    ASSERT_TRUE (own.copyFileTo (inWorking));
    ASSERT_TRUE (reload (missing, inWorking));
    EXPECT_EQ (engine->folder.getFullPathName(), juce::String (stemsDir));
}

TEST_F (StudioSession, NamesWithUmlautsAndLatin1BytesComeBackOrAreNamedMissing)
{
    stem ("Gesang Süß.wav", { noise (4800, 1) }, 48000.0);
    // A name with a Latin-1 byte (not UTF-8) and one with a control character, both legal on
    // Linux: the first cannot be named through the framework's strings at all, the second
    // cannot stand in an XML 1.0 file.
    stem ("latin.wav", { noise (4800, 2) }, 48000.0);
    ASSERT_EQ (::rename ((stemsDir + "/latin.wav").c_str(), (stemsDir + "/Gitarre \xe4.wav").c_str()), 0);
    stem ("Bell \x04.wav", { noise (4800, 3) }, 48000.0);
    const int lanes = load();
    ASSERT_GE (lanes, 1) << lastNote;
    engine->prepare (48000.0, 512);
    ASSERT_TRUE (save());
    ASSERT_TRUE (xmllintAccepts (sessionFile())) << "the file parses whatever the names held:\n"
                                                  << sessionFile().loadFileAsString().substring (0, 600);
    juce::StringArray missing;
    reload (missing, sessionFile());
    EXPECT_EQ ((int) engine->stems.size() + missing.size(), lanes);
    bool umlaut = false;
    for (auto& s : engine->stems)
        umlaut = umlaut || s->name == juce::String::fromUTF8 ("Gesang Süß");
    EXPECT_TRUE (umlaut);
}

TEST_F (StudioSession, SavingTwiceLeavesOneFileAndStaleSiblingsGoByAge)
{
    threeStems();
    ASSERT_TRUE (save());
    ASSERT_TRUE (save());
    EXPECT_EQ (siblingsOf (sessionFile()), 0);
    const auto old = sessionFile().getSiblingFile ("Session.quorven.writing-1700000000000");
    const auto young = sessionFile().getSiblingFile ("Session.quorven.writing-1700000000001");
    const auto other = sessionFile().getSiblingFile ("Other.quorven.writing-1");
    for (const auto& f : { old, young, other })
        ASSERT_TRUE (f.replaceWithText ("left over"));
    const auto now = juce::Time::getCurrentTime();
    old.setLastModificationTime (now - juce::RelativeTime::minutes (2));
    young.setLastModificationTime (now - juce::RelativeTime::seconds (30));
    other.setLastModificationTime (now - juce::RelativeTime::minutes (2));
    ASSERT_TRUE (save());
    EXPECT_FALSE (old.exists()) << "two minutes old: an interrupted save's";
    EXPECT_TRUE (young.exists()) << "thirty seconds old: perhaps a save in progress";
    EXPECT_TRUE (other.exists()) << "another file's";
    EXPECT_FALSE (StudioEngine::writeSessionXml (*engine->snapshotSession(), sessionFile().getParentDirectory()))
        << "a folder is never replaced";
}

/** Child: writes the session in QV_FROM to QV_TO over and over (QV_FSIZE caps the file size
    this process may write); exit 0 when every write succeeded, 10 when one failed. */
QVTEST_CHILD (sessionWriterChild)
{
    const auto limit = juce::String (std::getenv ("QV_FSIZE") != nullptr ? std::getenv ("QV_FSIZE") : "0").getLargeIntValue();
    if (limit > 0)
    {
        std::signal (SIGXFSZ, SIG_IGN);
        const rlimit rl { (rlim_t) limit, (rlim_t) limit };
        if (::setrlimit (RLIMIT_FSIZE, &rl) != 0)
            return 2;
    }
    auto xml = juce::parseXML (juce::File (std::getenv ("QV_FROM")));
    if (xml == nullptr)
        return 3;
    const int times = juce::String (std::getenv ("QV_TIMES")).getIntValue();
    for (int i = 0; i < times; ++i)
    {
        xml->setAttribute ("pass", i);
        if (! StudioEngine::writeSessionXml (*xml, juce::File (std::getenv ("QV_TO"))))
            return 10;
    }
    return 0;
}

TEST_F (StudioSession, AFullDiskLeavesTheOldFileByteIdentical)
{
    threeStems();
    ASSERT_TRUE (save());
    juce::MemoryBlock before;
    ASSERT_TRUE (sessionFile().loadFileAsData (before));
    const auto big = juce::File (home()).getChildFile ("big.xml");
    auto xml = engine->snapshotSession();
    xml->setAttribute ("padding", juce::String::repeatedString ("x", 4 * (int) before.getSize()));
    ASSERT_TRUE (xml->writeTo (big));
    const int code = qvtest::runChild ("sessionWriterChild", { { "QV_FROM", big.getFullPathName().toStdString() },
                                                                { "QV_TO", sessionFile().getFullPathName().toStdString() },
                                                                { "QV_TIMES", "1" },
                                                                { "QV_FSIZE", std::to_string (2 * before.getSize()) } });
    EXPECT_EQ (code, 10) << "the write fails and says so";
    juce::MemoryBlock after;
    ASSERT_TRUE (sessionFile().loadFileAsData (after));
    EXPECT_TRUE (after == before) << "the old session, byte for byte";
    EXPECT_EQ (siblingsOf (sessionFile()), 0);
}

TEST_F (StudioSession, AWriterKilledTwoHundredTimesLeavesAFileXmllintAccepts)
{
    threeStems();
    ASSERT_TRUE (save());
    const auto from = juce::File (home()).getChildFile ("from.xml");
    ASSERT_TRUE (engine->snapshotSession()->writeTo (from));
    juce::Random r (44);
    int bad = 0;
    for (int i = 0; i < 200; ++i)
    {
        const pid_t pid = qvtest::startChild ("sessionWriterChild", { { "QV_FROM", from.getFullPathName().toStdString() },
                                                                       { "QV_TO", sessionFile().getFullPathName().toStdString() },
                                                                       { "QV_TIMES", "1000000" } });
        ASSERT_GT (pid, 0);
        ::usleep ((useconds_t) (20000 + r.nextInt (60000)));
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        if (i % 20 == 19 || i < 3)
            bad += xmllintAccepts (sessionFile()) ? 0 : 1;
        else
            bad += juce::parseXML (sessionFile()) != nullptr ? 0 : 1;
    }
    EXPECT_EQ (bad, 0);
    juce::StringArray missing;
    EXPECT_TRUE (reload (missing, sessionFile()));
    // The killed writers' siblings are younger than a minute: they stay until a later save.
    EXPECT_LE (siblingsOf (sessionFile()), 200);
}

} // namespace

// A stem whose file name holds the bytes of a lone surrogate (ED A0 80, legal on Linux; the
// framework reads it as U+D800) and a lane renamed with code points XML 1.0 cannot hold: the
// framework's writer put "&#55296;" in the file, which an outside reader refuses whole. The
// file is well-formed, and reading it back gives the stem back by its exact path, its name
// carrying U+FFFD where the file could not hold a character.
TEST_F (StudioSession, NamesXmlCannotHoldSaveWellFormedAndTheStemComesBack)
{
    stem ("Vox \xed\xa0\x80.wav", { noise (4800, 1) }, 48000.0);
    stem ("Bass.wav", { noise (4800, 2) }, 48000.0);
    ASSERT_EQ (load(), 2) << lastNote;
    engine->prepare (48000.0, 512);
    const int bass = laneNamed ("Bass");
    ASSERT_GE (bass, 0);
    juce::String odd ("Bass ");
    for (const juce::juce_wchar c : { (juce::juce_wchar) 0xdc00, (juce::juce_wchar) 0x110000, (juce::juce_wchar) 0xfffe })
        odd += c;
    engine->stems[(size_t) bass]->name = odd;
    ASSERT_TRUE (save());
    EXPECT_TRUE (xmllintAccepts (sessionFile())) << sessionFile().loadFileAsString().substring (0, 800);

    juce::StringArray missing;
    ASSERT_TRUE (reload (missing, sessionFile())) << missing.joinIntoString (", ");
    EXPECT_TRUE (missing.isEmpty()) << missing.joinIntoString (", ");
    ASSERT_EQ (engine->stems.size(), 2u);
    const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);
    bool vox = false, renamed = false;
    for (auto& lane : engine->stems)
    {
        if (lane->file.getFullPathName().toStdString() == stemsDir + "/Vox \xed\xa0\x80.wav")
        {
            vox = true;
            EXPECT_EQ (lane->name, "Vox " + replacement);
            EXPECT_EQ (lane->samples, 4800);
        }
        renamed = renamed || lane->name == "Bass " + replacement + replacement + replacement;
    }
    EXPECT_TRUE (vox) << "the stem is found by its exact path";
    EXPECT_TRUE (renamed);
    // Saved again from what was read, the file is still well-formed.
    ASSERT_TRUE (save());
    EXPECT_TRUE (xmllintAccepts (sessionFile()));
}

// Exact bytes kept beside a path that are not Base64, hold a NUL or are huge are passed over
// for the path as it reads.
TEST_F (StudioSession, KeptPathBytesThatAreDamagedAreIgnored)
{
    stem ("Kick In.wav", { noise (48000, 1) }, 48000.0);
    const auto path = juce::String (stemsDir) + "/Kick In.wav";
    for (const auto& kept : { juce::String ("%%%not base64%%%"), juce::Base64::toBase64 ("/etc/pass\0wd", 12),
                              juce::String::repeatedString ("QUFB", 4000) })
    {
        const auto f = handMade ("<STEM name=\"Kick In\" file=\"" + path + "\" fileBytes=\"" + kept + "\"/>");
        juce::StringArray missing;
        ASSERT_TRUE (reload (missing, f)) << kept.substring (0, 40);
        ASSERT_EQ (engine->stems.size(), 1u);
        EXPECT_EQ (engine->stems[0]->file.getFullPathName(), path);
    }
}

// A session saved under a name up to the folder's 255-byte limit is written (its sibling once
// took up to 30 bytes more and the save failed); a longer one is refused with the reason, and
// a save interrupted under a long name leaves a sibling the next save sweeps.
TEST_F (StudioSession, ALongSessionNameSavesAndALongerOneIsRefusedWithTheReason)
{
    threeStems();
    const auto folder = sessionFile().getParentDirectory();
    folder.createDirectory();
    const auto legal = folder.getChildFile (juce::String::repeatedString ("s", 247) + ".quorven");
    ASSERT_EQ (legal.getFileName().getNumBytesAsUTF8(), 255u);
    const auto stale = folder.getChildFile (juce::String::fromUTF8 (tandel::files::writerPrefix (legal.getFileName().toStdString()).c_str())
                                            + "1700000000-1");
    std::ofstream (stale.getFullPathName().toStdString()) << "left over";   // the framework's own writer cannot name it
    ASSERT_TRUE (stale.existsAsFile());
    stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (2));
    juce::String why = "not yet said";
    EXPECT_TRUE (StudioEngine::writeSessionXml (*engine->snapshotSession(), legal, &why)) << why;
    EXPECT_TRUE (why.isEmpty());
    EXPECT_TRUE (xmllintAccepts (legal));
    EXPECT_FALSE (stale.exists()) << "an interrupted save's sibling under the short name";
    juce::StringArray missing;
    EXPECT_TRUE (reload (missing, legal));
    EXPECT_EQ (engine->stems.size(), 3u);

    const auto tooLong = folder.getChildFile (juce::String::repeatedString ("s", 248) + ".quorven");
    EXPECT_FALSE (StudioEngine::writeSessionXml (*engine->snapshotSession(), tooLong, &why));
    EXPECT_TRUE (why.contains ("255 bytes")) << why;
    int left = 0;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        left += f.getFileName().startsWith ("sss") && f != legal ? 1 : 0;
    EXPECT_EQ (left, 0);
}
