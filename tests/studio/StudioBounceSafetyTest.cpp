// What a bounce must survive, each in a process of its own: a disk that takes only part of the
// file (a file-size limit), the program killed while it writes, a bounce on a job thread that
// takes the message thread's lock and one stopped before it gets it; and the same folder
// listened and bounced twice, with and without pool workers, giving the same bytes.

#include "StudioFixture.h"

#include "support/ListenDriver.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

using qvtest::StudioTest;

juce::String envOr (const char* name, const char* fallback = "")
{
    return juce::SystemStats::getEnvironmentVariable (name, fallback);
}

/** Child: loads QV_STEMS, optionally listens (QV_LISTEN), bounces to QV_OUT. QV_FSIZE caps the
    size of any file this process writes; QV_MARKER is created once writing has begun; QV_REAL
    uses the real processors; QV_WORKERS sets the pool. Exit 0 when the bounce succeeded, 10
    when it failed cleanly. */
QVTEST_CHILD (bounceInChild)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto limit = envOr ("QV_FSIZE", "0").getLargeIntValue();
    if (limit > 0)
    {
        std::signal (SIGXFSZ, SIG_IGN);
        const rlimit rl { (rlim_t) limit, (rlim_t) limit };
        if (::setrlimit (RLIMIT_FSIZE, &rl) != 0)
            return 2;
    }
    tandel::StudioEngine engine;
    if (envOr ("QV_REAL").isEmpty())
    {
        engine.makeProcessor = [] { return std::make_unique<qvtest::PassThroughStrip> (envOr ("QV_LATENCY", "0").getIntValue()); };
        engine.renderDelayOf = [] (TandelAudioProcessor& p) { return p.getLatencySamples(); };
    }
    engine.poolWorkers = envOr ("QV_WORKERS", "-1").getIntValue();
    juce::String note;
    if (engine.loadFolder (juce::File (envOr ("QV_STEMS")), note) <= 0)
        return 3;
    engine.prepare (48000.0, 512);
    if (envOr ("QV_LISTEN").isNotEmpty())
        qvtest::ListenDriver (engine).run (true, 0.0);
    const auto marker = juce::File (envOr ("QV_MARKER", "/nonexistent/none"));
    bool marked = false;
    engine.bounceProgress = [&] (int phase, double, double)
    {
        if (phase == 1 && ! marked && envOr ("QV_MARKER").isNotEmpty())
        {
            marked = true;
            marker.replaceWithText ("writing");
            juce::Thread::sleep (200);
        }
    };
    juce::String why;
    const bool ok = engine.bounceTo (juce::File (envOr ("QV_OUT")), 1.0, &why);
    std::fprintf (stderr, "%s\n", why.toRawUTF8());
    return ok ? 0 : 10;
}

class StudioBounceSafety : public StudioTest
{
protected:
    juce::File out() const { return juce::File (home()).getChildFile ("Bounces").getChildFile ("Song mix 1.wav"); }

    void oldMix()
    {
        out().getParentDirectory().createDirectory();
        ASSERT_TRUE (out().replaceWithText ("the old mix"));
    }

    std::map<std::string, std::string> env (std::map<std::string, std::string> more = {})
    {
        more["QV_STEMS"] = stemsDir;
        more["QV_OUT"] = out().getFullPathName().toStdString();
        return more;
    }

    /** A 20 s stem and an old mix; a bounce in a child process killed once it writes. Its pid. */
    pid_t killedWhileWriting()
    {
        stem ("Kick In.wav", { noise (48000 * 20, 1) }, 48000.0);
        oldMix();
        const auto marker = juce::File (home()).getChildFile ("writing.marker");
        const pid_t pid = qvtest::startChild ("bounceInChild", env ({ { "QV_MARKER", marker.getFullPathName().toStdString() } }));
        EXPECT_GT (pid, 0);
        for (int waited = 0; waited < 60000 && ! marker.existsAsFile(); waited += 10)
            juce::Thread::sleep (10);
        EXPECT_TRUE (marker.existsAsFile());
        ::kill (pid, SIGKILL);
        EXPECT_EQ (qvtest::waitWithin (pid, 10000).signal, SIGKILL);
        return pid;
    }

    int siblings() const
    {
        return out().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*")
               + out().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*writing*");
    }
};

TEST_F (StudioBounceSafety, AFullDiskLeavesTheOldFileAndNothingElse)
{
    stem ("Kick In.wav", { noise (48000 * 5, 1) }, 48000.0);
    oldMix();
    // 300 kB: far less than the 1.7 MB the bounce needs.
    const auto run = qvtest::runChildBounded ("bounceInChild", 120000, env ({ { "QV_FSIZE", "300000" } }));
    ASSERT_FALSE (run.timedOut);
    EXPECT_EQ (run.exitCode, 10) << run.err;
    EXPECT_TRUE (juce::String (run.err).contains ("disk")) << run.err;
    EXPECT_EQ (out().loadFileAsString(), "the old mix");
    EXPECT_EQ (siblings(), 1) << "no .writing- sibling left behind";
}

TEST_F (StudioBounceSafety, KilledWhileWritingLeavesTheOldFile)
{
    killedWhileWriting();
    EXPECT_EQ (out().loadFileAsString(), "the old mix") << "nothing under the final name but the old file";
}

TEST_F (StudioBounceSafety, FakeBounceIsByteIdenticalWithAndWithoutWorkers)
{
    for (int i = 0; i < 6; ++i)
        stem ("Stem " + std::to_string (i) + ".wav", { noise (48000 * 3, (unsigned) i) }, i % 2 ? 44100.0 : 48000.0);
    std::vector<juce::MemoryBlock> files;
    for (const char* workers : { "0", "3" })
    {
        const auto run = qvtest::runChildBounded ("bounceInChild", 120000, env ({ { "QV_WORKERS", workers }, { "QV_LATENCY", "100" } }));
        ASSERT_EQ (run.exitCode, 0) << run.err;
        files.emplace_back();
        out().loadFileAsData (files.back());
    }
    EXPECT_EQ (files[0], files[1]);
}

TEST_F (StudioBounceSafety, ListenedAndBouncedTwiceThroughRealStripsGivesTheSameBytes)
{
    // Real processors, no decision server: two fresh processes, one with no pool workers and one
    // with three, each listening (the desk's ticks) and bouncing.
    stem ("Kick In.wav", { noise (48000 * 4, 1, 0.3f) }, 48000.0);
    stem ("Bass DI.wav", { noise (44100 * 4, 2, 0.2f) }, 44100.0, 16);
    stem ("Lead Vox.wav", { noise (48000 * 3, 3, 0.1f), noise (48000 * 3, 4, 0.1f) }, 48000.0);
    stem ("Keys.wav", { noise (48000 * 4, 5, 0.1f) }, 48000.0);
    std::vector<juce::MemoryBlock> files;
    for (const char* workers : { "0", "3" })
    {
        const auto run = qvtest::runChildBounded ("bounceInChild", 300000,
                                                  env ({ { "QV_WORKERS", workers }, { "QV_REAL", "1" }, { "QV_LISTEN", "1" } }));
        ASSERT_EQ (run.exitCode, 0) << run.err;
        files.emplace_back();
        out().loadFileAsData (files.back());
    }
    EXPECT_GT (files[0].getSize(), 100000u);
    EXPECT_EQ (files[0], files[1]);
}

/** Sets a file's modification time `seconds` into the past. */
void ageBy (const juce::File& f, int seconds)
{
    const timeval then[2] = { { ::time (nullptr) - seconds, 0 }, { ::time (nullptr) - seconds, 0 } };
    ASSERT_EQ (::utimes (f.getFullPathName().toRawUTF8(), then), 0) << f.getFullPathName();
}

// A bounce killed while it writes leaves its hidden sibling (a whole song's worth of audio); the
// next bounce into that folder removes it, once its writer is gone and it has been still for a
// minute, and never the sibling of a writer still alive or one written to a moment ago.
TEST_F (StudioBounceSafety, ASiblingLeftByAKilledBounceGoesWithTheNextBounce)
{
    const pid_t pid = killedWhileWriting();
    const auto dir = out().getParentDirectory();
    const auto left = dir.findChildFiles (juce::File::findFiles, false, "*.writing-*");
    ASSERT_EQ (left.size(), 1) << "the killed bounce's sibling";
    const auto killed = left.getFirst();
    ageBy (killed, 120);
    // Beside it: one of a writer still alive (this process's parent), one just written.
    const auto alive = dir.getChildFile ("." + out().getFileName() + ".writing-" + juce::String ((int) ::getppid()) + "-0");
    ASSERT_TRUE (alive.replaceWithText ("still being written"));
    ageBy (alive, 120);
    const auto young = dir.getChildFile ("." + out().getFileName() + ".writing-" + juce::String ((int) pid) + "-7");
    ASSERT_TRUE (young.replaceWithText ("written a moment ago"));
    // And a file of the user's that only looks like one.
    const auto users = dir.getChildFile ("notes.writing-1-2.txt");
    ASSERT_TRUE (users.replaceWithText ("mine"));
    ageBy (users, 120);

    ASSERT_EQ (load(), 1);
    engine->prepare (48000.0, 512);
    juce::String why;
    ASSERT_TRUE (engine->bounceTo (out(), 0.0, &why)) << why;
    EXPECT_FALSE (killed.exists()) << "the dead writer's sibling went";
    EXPECT_TRUE (alive.existsAsFile()) << "a live writer's sibling stays";
    EXPECT_TRUE (young.existsAsFile()) << "a sibling written to a moment ago stays";
    EXPECT_TRUE (users.existsAsFile());
    alive.deleteFile();
    young.deleteFile();
}

/** Child: in a mount namespace of its own, puts a 256 KiB filesystem (QV_MOUNT=full) or a
    read-only view (QV_MOUNT=ro) over the folder QV_DIR, which holds an old mix "old.wav" and an
    old session "Session.quorven", loads QV_STEMS with pass-through strips, and tries a mix
    bounce over the old mix, a session save over the old session and a stems bounce into a new
    folder there. Exit 0 when each failed with a sentence (or nothing), left the old files
    byte-identical and left nothing else; 4 when this process may not make a mount namespace;
    20 and up for the first thing that did not hold (said on stderr). */
QVTEST_CHILD (writesOnABadDisk)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto dir = juce::File (envOr ("QV_DIR"));
    const bool full = envOr ("QV_MOUNT") == "full";
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 4;
    const auto path = dir.getFullPathName().toStdString();
    const std::string oldMix = "the old mix", oldSession = "<?xml version=\"1.0\"?>\n<QUORVEN_SESSION version=\"1\"/>\n";
    if (full)
    {
        if (::mount ("tmpfs", path.c_str(), "tmpfs", 0, "size=256k") != 0)
            return 4;
        dir.getChildFile ("old.wav").replaceWithText (oldMix);
        dir.getChildFile ("Session.quorven").replaceWithText (oldSession);
    }
    else if (::mount (path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0
             || ::mount (nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    {
        return 4;
    }
    const auto bytesOf = [&] (const char* name)
    {
        juce::MemoryBlock b;
        dir.getChildFile (name).loadFileAsData (b);
        return b.toString().toStdString();
    };
    const auto mixBefore = bytesOf ("old.wav"), sessionBefore = bytesOf ("Session.quorven");
    const auto same = [&] (const char* name, const std::string& before) { return bytesOf (name) == before; };
    const auto others = [&]
    {
        int n = 0;
        for (const auto& e : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
            n += e.getFile().getFileName() != "old.wav" && e.getFile().getFileName() != "Session.quorven"
                 && e.getFile().getFileName() != "filler" ? 1 : 0;
        return n;
    };
    tandel::StudioEngine engine;
    engine.makeProcessor = [] { return std::make_unique<qvtest::PassThroughStrip>(); };
    engine.renderDelayOf = [] (TandelAudioProcessor& p) { return p.getLatencySamples(); };
    juce::String note;
    if (engine.loadFolder (juce::File (envOr ("QV_STEMS")), note) <= 0)
        return 3;
    engine.prepare (48000.0, 512);

    juce::String why;
    if (engine.bounceTo (dir.getChildFile ("old.wav"), 1.0, &why) || why.isEmpty())
        return std::fprintf (stderr, "the bounce succeeded or said nothing: %s\n", why.toRawUTF8()), 20;
    std::fprintf (stderr, "bounce: %s\n", why.toRawUTF8());
    if (! same ("old.wav", mixBefore) || others() != 0)
        return std::fprintf (stderr, "the old mix changed or something was left (%d)\n", others()), 21;

    if (full)
    {
        // The rest of the disk taken by a file of the user's, a KiB at a time until it is full.
        const int fd = ::open (dir.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const std::string kib (1024, 'f');
        while (fd >= 0 && ::write (fd, kib.data(), kib.size()) == (ssize_t) kib.size())
        {
        }
        if (fd >= 0)
            ::close (fd);
    }
    if (tandel::StudioEngine::writeSessionXml (*engine.snapshotSession(), dir.getChildFile ("Session.quorven")))
        return std::fprintf (stderr, "the session save succeeded\n"), 22;
    if (! same ("Session.quorven", sessionBefore) || others() != 0)
        return std::fprintf (stderr, "the old session changed or something was left (%d)\n", others()), 23;

    juce::StringArray written;
    const int stems = engine.bounceStemsIndividually (dir.getChildFile ("mixed stems 1"), false, written, 0.5);
    if (stems != 0 || ! written.isEmpty())
        return std::fprintf (stderr, "%d stems written\n", stems), 24;
    int leftFiles = 0;
    for (const auto& e : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        leftFiles += e.getFile().getFileName() != "old.wav" && e.getFile().getFileName() != "Session.quorven"
                     && e.getFile().getFileName() != "filler" ? 1 : 0;
    int hidden = 0;
    for (const auto& e : juce::RangedDirectoryIterator (dir, true, ".*", juce::File::findFiles))
        hidden += e.getFile().getFileName().contains (".writing-") ? 1 : 0;
    if (leftFiles != 0 || hidden != 0 || ! same ("old.wav", mixBefore))
        return std::fprintf (stderr, "after the stems bounce: %d files, %d siblings left\n", leftFiles, hidden), 25;
    return 0;
}

// A disk that is really full (a small filesystem, not a file-size limit) and a folder on a
// read-only filesystem: the mix bounce, the session save and the stems bounce each fail with
// the old files byte-identical and nothing left beside them.
TEST_F (StudioBounceSafety, AFullOrReadOnlyDiskKeepsTheOldFilesAndLeavesNothing)
{
    stem ("Kick In.wav", { noise (48000 * 5, 1) }, 48000.0);
    stem ("Bass DI.wav", { noise (48000 * 5, 2) }, 48000.0);
    const auto dir = juce::File (home()).getChildFile ("Disk");
    dir.createDirectory();
    for (const char* mode : { "full", "ro" })
    {
        dir.deleteRecursively();
        dir.createDirectory();
        dir.getChildFile ("old.wav").replaceWithText ("the old mix");
        dir.getChildFile ("Session.quorven").replaceWithText ("<?xml version=\"1.0\"?>\n<QUORVEN_SESSION version=\"1\"/>\n");
        const auto run = qvtest::runChildBounded ("writesOnABadDisk", 120000,
                                                  env ({ { "QV_MOUNT", mode }, { "QV_DIR", dir.getFullPathName().toStdString() } }));
        if (run.exitCode == 4)
            GTEST_SKIP() << "this process may not make a mount namespace (not root)";
        ASSERT_FALSE (run.timedOut) << mode;
        EXPECT_EQ (run.exitCode, 0) << mode << ": " << run.err;
        std::printf ("[ %s: %s ]\n", mode, juce::String (run.err).trim().replace ("\n", " | ").toRawUTF8());
    }
}

/** A bounce on a job thread, as the desk runs it. */
class BounceJob : public juce::Thread
{
public:
    BounceJob (tandel::StudioEngine& e, juce::File f) : juce::Thread ("QUORVEN bounce"), engine (e), file (std::move (f)) {}
    void run() override
    {
        ok.store (engine.bounceTo (file, 0.5, &why));
        done.store (true);
    }
    tandel::StudioEngine& engine;
    juce::File file;
    juce::String why;
    std::atomic<bool> ok { false }, done { false };
};

TEST_F (StudioBounceSafety, OnAJobThreadTheProcessorStepsTakeTheMessageThreadsLock)
{
    stem ("Kick In.wav", { noise (48000 * 2, 1) }, 48000.0);
    ASSERT_EQ (load(), 1);
    engine->prepare (48000.0, 512);
    BounceJob job (*engine, out());
    job.startThread();
    for (int waited = 0; waited < 60000 && ! job.done.load(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    job.stopThread (5000);
    EXPECT_TRUE (job.ok.load()) << job.why;
    EXPECT_EQ (qvtest::readWav (out().getFullPathName().toStdString())[0].size(), (size_t) (2.5 * 48000));
}

TEST_F (StudioBounceSafety, AStopBeforeTheLockIsGainedCancels)
{
    stem ("Kick In.wav", { noise (48000 * 2, 1) }, 48000.0);
    ASSERT_EQ (load(), 1);
    engine->prepare (48000.0, 512);
    oldMix();
    BounceJob job (*engine, out());
    job.startThread();
    juce::Thread::sleep (100);   // the message loop is not run: the job waits for the lock
    job.signalThreadShouldExit();
    EXPECT_TRUE (job.waitForThreadToExit (10000));
    EXPECT_FALSE (job.ok.load());
    EXPECT_EQ (out().loadFileAsString(), "the old mix");
}

} // namespace
