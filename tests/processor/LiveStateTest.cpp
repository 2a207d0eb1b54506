// Live-state publishing: one file per live processor, replaced ten times a second, one log line
// per update; nothing while not live; gone with its processor.

#include "tests/processor/ProcessorFixture.h"

#include "processor/LiveStateWriter.h"
#include "support/Subprocess.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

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

/** Pumps until the processor's first tick has read the session (its first tick comes 500 to
    960 ms after construction, by its place in the process's join order). */
void pumpUntilLive (TandelAudioProcessor& p)
{
    for (int waited = 0; waited < 3000 && ! p.stageLive.load(); waited += 50)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    // The first state reaches its file through the writer's own thread: on a loaded machine
    // (sanitizer builds beside other builds) that can take longer than the pause above.
    for (int waited = 0; waited < 3000 && p.stageLive.load() && ! p.liveStateFile().existsAsFile(); waited += 50)
    {
        tandel::LiveStateWriter::acquire()->flush();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
}

int logLines (const std::string& dataDir)
{
    tandel::LiveStateWriter::acquire()->flush();
    return juce::StringArray::fromLines (logFile (dataDir).loadFileAsString().trim()).size();
}

/** Pumps the message loop for `ms`, moving the strip's meter every 100 ms as music would. */
void pumpWithMovingMeter (TandelAudioProcessor& p, int ms)
{
    for (int t = 0; t < ms; t += 100)
    {
        p.stripRmsDb.store (-30.0f + 0.5f * (float) ((t / 100) % 20));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
}

TEST_F (LiveState, TenUpdatesASecondWhileTheMetersMoveAndGoneAfter)
{
    writeDataFile ("session.json", R"({"stageLive": false, "soundcheck": true})");
    auto p = makeProcessor();
    pumpUntilLive (*p);                           // first tick reads the session
    ASSERT_TRUE (p->stageLive.load());
    tandel::LiveStateWriter::acquire()->flush();
    const auto file = p->liveStateFile();
    ASSERT_TRUE (file.existsAsFile());

    const auto linesBefore = logLines (dataDir());
    pumpWithMovingMeter (*p, 1000);
    const auto linesAfter = logLines (dataDir());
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

    // Beside it only its own hidden twin (readers skip names starting with '.').
    for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
    {
        if (f.getFileName().startsWithChar ('.'))
        {
            EXPECT_EQ (f.getFileName(), "." + file.getFileName() + ".writing");
        }
    }

    writeDataFile ("session.json", R"({"stageLive": false})");
    pump (800);
    tandel::LiveStateWriter::acquire()->flush();
    EXPECT_FALSE (file.exists()) << "switching live off removes the file";
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*").size(), 0)
        << "and its twin";

    writeDataFile ("session.json", R"({"stageLive": true})");
    pump (800);
    p.reset();
    EXPECT_FALSE (file.exists()) << "the processor takes its file with it";
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}

TEST_F (LiveState, AQuietStageWritesOnlyToShowItIsAlive)
{
    // 64 live processors rewrote 640 files and appended 640 lines a second even when nothing
    // moved: a reading that did not change is written again only to show it is alive, often
    // enough that the live meters (which drop a file stamped over 900 ms ago) never miss it.
    writeDataFile ("session.json", R"({"stageLive": true})");
    auto p = makeProcessor();
    pumpUntilLive (*p);
    ASSERT_TRUE (p->stageLive.load());
    const auto file = p->liveStateFile();
    const auto linesBefore = logLines (dataDir());
    const auto tsBefore = (juce::int64) juce::JSON::parse (file)["ts"];
    pump (2100);
    const auto linesAfter = logLines (dataDir());
    EXPECT_GE (linesAfter - linesBefore, 1);
    EXPECT_LE (linesAfter - linesBefore, 6) << "about one line every 400 ms while nothing changes, not ten a second";
    EXPECT_GT ((juce::int64) juce::JSON::parse (file)["ts"], tsBefore) << "its time stamp still advances";

    p->stripPeakDb.store (-6.0f);
    pump (250);
    EXPECT_EQ ((double) juce::JSON::parse (file)["peak"], -6.0) << "a change is written at once";
}

TEST_F (LiveState, ReadersNeverFindTheFileMissingOrCut)
{
    // The file is replaced in one step: a reader polling it while it is rewritten always finds
    // a whole JSON object (a delete-then-rename left moments with no file at all).
    writeDataFile ("session.json", R"({"stageLive": true})");
    auto p = makeProcessor();
    pumpUntilLive (*p);
    ASSERT_TRUE (p->liveStateFile().existsAsFile());
    const auto path = p->liveStateFile().getFullPathName().toStdString();
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, missing { 0 }, broken { 0 };
    std::thread reader ([&]
    {
        while (! stop.load())
        {
            std::ifstream in (path, std::ios::binary);
            if (! in)
            {
                ++missing;
                continue;
            }
            std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            if (! juce::JSON::parse (juce::String (text)).isObject())
                ++broken;
            ++reads;
        }
    });
    pumpWithMovingMeter (*p, 1500);
    stop.store (true);
    reader.join();
    EXPECT_GT (reads.load(), 100);
    EXPECT_EQ (missing.load(), 0);
    EXPECT_EQ (broken.load(), 0);
}

TEST_F (LiveState, MasterWritesNumberOneAndItsAir)
{
    writeDataFile ("session.json", R"({"stageLive": true})");
    auto p = makeProcessor();
    set (*p, "mode", 1.0f);
    pumpUntilLive (*p);   // its first tick comes 500 to 960 ms after construction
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

namespace
{
/** Child: a FIFO planted where the hidden twin and the shared log go must neither block the
    writer nor the processor that retires its file. */
QVTEST_CHILD (liveStateBesideFifos)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    auto p = std::make_unique<TandelAudioProcessor>();
    const auto file = p->liveStateFile();
    file.getParentDirectory().createDirectory();
    const auto twin = file.getParentDirectory().getChildFile ("." + file.getFileName() + ".writing");
    const auto log = file.getParentDirectory().getChildFile ("session_log.jsonl");
    if (::mkfifo (twin.getFullPathName().toRawUTF8(), 0600) != 0 || ::mkfifo (log.getFullPathName().toRawUTF8(), 0600) != 0)
        return 2;
    for (int waited = 0; waited < 5000 && ! file.existsAsFile(); waited += 50)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    if (! file.existsAsFile())
        return 3;
    p.reset();
    return file.exists() ? 4 : 0;
}

TEST_F (LiveState, AFifoWhereItsFilesGoBlocksNothing)
{
    writeDataFile ("session.json", R"({"stageLive": true})");
    const auto run = qvtest::runChildBounded ("liveStateBesideFifos", 30000);
    ASSERT_FALSE (run.timedOut) << "the writer blocked on a FIFO";
    EXPECT_EQ (run.exitCode, 0) << run.err;
}
} // namespace
