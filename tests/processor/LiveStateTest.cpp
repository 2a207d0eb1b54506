// Live-state publishing: one file per live processor, replaced ten times a second, one log line
// per update; nothing while not live; gone with its processor.

#include "tests/processor/ProcessorFixture.h"

#include "processor/LiveStateWriter.h"

namespace
{
using LiveState = qvtest::ProcessorTest;

juce::File logFile (const std::string& dataDir)
{
    return juce::File (dataDir).getChildFile ("live/session_log.jsonl");
}

TEST_F (LiveState, NothingWhileNotLive)
{
    writeDataFile ("session.json", R"({"stageLive": false, "soundcheck": false})");
    auto p = makeProcessor();
    pump (700);
    EXPECT_FALSE (p->liveStateFile().exists());
    EXPECT_FALSE (logFile (dataDir()).exists());
}

TEST_F (LiveState, TenUpdatesASecondWhileLiveAndGoneAfter)
{
    writeDataFile ("session.json", R"({"stageLive": false, "soundcheck": true})");
    auto p = makeProcessor();
    pump (700);                                   // first tick reads the session
    ASSERT_TRUE (p->stageLive.load());
    tandel::LiveStateWriter::acquire()->flush();
    const auto file = p->liveStateFile();
    ASSERT_TRUE (file.existsAsFile());

    const auto linesBefore = juce::StringArray::fromLines (logFile (dataDir()).loadFileAsString().trim()).size();
    pump (1000);
    tandel::LiveStateWriter::acquire()->flush();
    const auto linesAfter = juce::StringArray::fromLines (logFile (dataDir()).loadFileAsString().trim()).size();
    EXPECT_GE (linesAfter - linesBefore, 7);
    EXPECT_LE (linesAfter - linesBefore, 12);

    const auto state = juce::JSON::parse (file);
    ASSERT_TRUE (state.isObject());
    const char* keys[] = { "inst", "master", "rms", "peak", "floor", "ceil", "learned", "lane", "mic", "gate", "room", "darken", "air", "ts" };
    auto* obj = state.getDynamicObject();
    ASSERT_EQ (obj->getProperties().size(), (int) std::size (keys));
    for (int i = 0; i < (int) std::size (keys); ++i)
        EXPECT_EQ (obj->getProperties().getName (i).toString(), keys[i]) << "order";
    EXPECT_TRUE (state["master"].isInt()) << "a number, not a truth value";
    EXPECT_EQ ((int) state["master"], 0);
    EXPECT_EQ ((double) state["air"], 0.0);

    // No hidden temporary is left beside it; readers skip names starting with '.'.
    for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_FALSE (f.getFileName().startsWithChar ('.') && f.getFileName().endsWith (".writing")) << f.getFileName();

    writeDataFile ("session.json", R"({"stageLive": false})");
    pump (800);
    tandel::LiveStateWriter::acquire()->flush();
    EXPECT_FALSE (file.exists()) << "switching live off removes the file";

    writeDataFile ("session.json", R"({"stageLive": true})");
    pump (800);
    p.reset();
    EXPECT_FALSE (file.exists()) << "the processor takes its file with it";
}

TEST_F (LiveState, MasterWritesNumberOneAndItsAir)
{
    writeDataFile ("session.json", R"({"stageLive": true})");
    auto p = makeProcessor();
    set (*p, "mode", 1.0f);
    pump (700);
    tandel::LiveStateWriter::acquire()->flush();
    const auto state = juce::JSON::parse (p->liveStateFile());
    EXPECT_EQ ((int) state["master"], 1);
    EXPECT_EQ ((double) state["lane"], 0.0) << "unity window gain";
}

TEST_F (LiveState, LogIsDeletedOnlyAboveEightMebibytes)
{
    auto writer = tandel::LiveStateWriter::acquire();
    const auto dir = juce::File (dataDir()).getChildFile ("live");
    dir.createDirectory();
    for (const juce::int64 size : { tandel::LiveStateWriter::kMaxLogBytes, tandel::LiveStateWriter::kMaxLogBytes + 1 })
    {
        const auto log = dir.getChildFile ("session_log.jsonl");
        log.deleteFile();
        {
            juce::FileOutputStream out (log);
            std::vector<char> fill ((size_t) size, 'x');
            out.write (fill.data(), fill.size());
        }
        writer->submit (dir.getChildFile ("a.json"), "{}", log, "{\"n\":1}\r\n");
        writer->flush();
        if (size > tandel::LiveStateWriter::kMaxLogBytes)
            EXPECT_EQ (log.getSize(), 9);
        else
            EXPECT_EQ (log.getSize(), size + 9);
    }
}
} // namespace
