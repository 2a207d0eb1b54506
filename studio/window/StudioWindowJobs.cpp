// The desk's jobs: the mix bounce and the stems bounce, each on a thread of its own behind the
// progress panel, and the quick listen (the engine's offline pass on a job thread while the
// window's 60 Hz pump gives the processors their ticks). A job is stopped by its cancel flag
// and waited for, never killed: a thread killed inside the engine would leave its locks held
// and its file half written.
// Reads: the engine's listen atomics, the audit members, each lane's settled flag. Writes: the
// engine's cancel, background and quick-listening flags and progress callback, the progress
// atomics (bounce thread), the buttons' enabling, `status`. Timers: `beatPump` (60 Hz), the
// bounce panel's own (30 Hz).
#include "studio/window/BouncePanel.h"

#include "studio/QuickListen.h"

#include <cstdio>

namespace tandel
{

namespace
{

/** Gives the calling job thread its name as the system keeps it: the framework hands Linux the
    whole name, which the system refuses above 15 bytes and leaves the thread unnamed, so the
    job names itself with the first 15 ("QUORVEN quick l", "QUORVEN stem bo"). */
void nameForSystem (const juce::Thread& job)
{
    juce::Thread::setCurrentThreadName (job.getThreadName().substring (0, 15));
}

} // namespace

class StudioWindow::BounceJob : public juce::Thread
{
public:
    BounceJob (StudioWindow& w, const juce::File& f) : juce::Thread ("QUORVEN bounce"), window (&w), file (f) {}

    void run() override
    {
        auto& engine = window->engine;
        const bool ok = engine.bounceTo (file, 2.0);
        const bool cancelled = engine.cancelBounce.load();
        juce::Component::SafePointer<StudioWindow> safe (window);
        const auto f = file;
        juce::MessageManager::callAsync ([safe, ok, cancelled, f]
        {
            if (safe != nullptr)
                safe->bounceFinished (ok, cancelled, f);
        });
    }

private:
    StudioWindow* window;
    juce::File file;
};

class StudioWindow::StemsJob : public juce::Thread
{
public:
    StemsJob (StudioWindow& w, const juce::File& d, bool m)
        : juce::Thread ("QUORVEN stem bounce"), window (&w), folder (d), mastered (m)
    {
    }

    void run() override
    {
        nameForSystem (*this);
        auto& engine = window->engine;
        juce::StringArray names;
        const int n = engine.bounceStemsIndividually (folder, mastered, names, 2.0);
        const bool cancelled = engine.cancelBounce.load();
        juce::Component::SafePointer<StudioWindow> safe (window);
        const auto d = folder;
        const bool m = mastered;
        juce::MessageManager::callAsync ([safe, n, cancelled, d, m]
        {
            if (safe != nullptr)
                safe->stemsFinished (n, cancelled, d, m);
        });
    }

private:
    StudioWindow* window;
    juce::File folder;
    bool mastered;
};

class StudioWindow::QuickListenJob : public juce::Thread
{
public:
    explicit QuickListenJob (StudioWindow& w) : juce::Thread ("QUORVEN quick listen"), window (&w) {}

    void run() override
    {
        nameForSystem (*this);
        auto& engine = window->engine;
        engine.offlineListenPass ([this] (double, double) { return ! threadShouldExit(); });
        quicklisten::settleWait (engine, [this] { return ! threadShouldExit(); }, window->settleWaitMs,
                                 window->settleClockMs);
        juce::Component::SafePointer<StudioWindow> safe (window);
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr)
                safe->quickListenFinished();
        });
    }

private:
    StudioWindow* window;
};

namespace
{

/** Asks a job to end and waits for it; a wait past the bound is reported, then waited out.
    The exit signal also ends a bounce's wait for the message thread's lock, which this thread
    holds while it waits. */
void waitForJob (juce::Thread& job, const char* what)
{
    job.signalThreadShouldExit();
    if (! job.waitForThreadToExit (StudioWindow::kJobWaitMs))
    {
        std::fprintf (stderr, "[desk] the %s has not stopped after %d ms; still waiting\n", what, StudioWindow::kJobWaitMs);
        job.waitForThreadToExit (-1);
    }
}

} // namespace

//==============================================================================
void StudioWindow::doBounce()
{
    if (bounceJob != nullptr || stemsJob != nullptr || deskLanes.empty())
        return;
    if (quickListenJob != nullptr)
    {
        playAfterListen = false;
        stopQuickListen();
    }
    auto f = engine.nextBounceFile();
    if (f == juce::File())
        f = engine.folder.getChildFile (engine.folder.getFileName() + " (QUORVEN).wav");
    engine.ensureWorkingFolder();
    juce::Component::SafePointer<StudioWindow> safe (this);
    launchChooser ({ "Save the mix as...", f, "*.wav",
                     juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles, true },
                   [safe] (const juce::File& picked)
                   {
                       if (safe == nullptr || picked == juce::File())
                           return;
                       // A name typed without ".wav" still names a WAV file.
                       safe->runBounce (picked.hasFileExtension (".wav") ? picked : picked.withFileExtension (".wav"));
                   });
}

void StudioWindow::prepareForJob()
{
    playing.store (false);
    releaseDevice();
    playButton.setButtonText ("PLAY");
    syncPlayGlyph();
    for (auto* b : { &playButton, &stopButton, &bounceButton, &loadButton, &openButton, &saveButton })
        b->setEnabled (false);
    bounceStage.store (0);
    bounceDoneSec.store (0.0);
    bounceTotalSec.store (1.0);
    engine.cancelBounce.store (false);
    // The job's thread writes the progress; the panel's timer reads it.
    engine.bounceProgress = [this] (int stage, double done, double total)
    {
        bounceStage.store (stage);
        bounceDoneSec.store (done);
        bounceTotalSec.store (total);
    };
    engine.yieldToUi = true;
}

void StudioWindow::showBouncePanel (const juce::File& target, const juce::String& stopping)
{
    bouncePanel.reset();
    auto panel = std::make_unique<BouncePanel> (engine.folder.getFileName(), target);
    juce::Component::SafePointer<StudioWindow> safe (this);
    panel->onStop = [safe, stopping]
    {
        if (safe == nullptr)
            return;
        safe->engine.cancelBounce.store (true);
        safe->status.setText (stopping, juce::dontSendNotification);
    };
    panel->progressSource = [safe] (int& stage, double& done, double& total)
    {
        if (safe == nullptr)
            return;
        stage = safe->bounceStage.load();
        done = safe->bounceDoneSec.load();
        total = safe->bounceTotalSec.load();
    };
    addAndMakeVisible (*panel);
    panel->setBounds (getLocalBounds());
    panel->toFront (false);
    panel->startTimerHz (30);
    bouncePanel = std::move (panel);
}

void StudioWindow::runBounce (const juce::File& file)
{
    if (bounceJob != nullptr || stemsJob != nullptr)
        return;
    prepareForJob();
    showBouncePanel (file, "Stopping the bounce...");

    status.setText ("Bouncing " + engine.folder.getFileName() + " in the background. You can carry on.",
                    juce::dontSendNotification);
    bounceJob = std::make_unique<BounceJob> (*this, file);
    bounceJob->startThread();
    repaint();
}

void StudioWindow::bounceFinished (bool ok, bool cancelled, juce::File file)
{
    if (bounceJob != nullptr)
    {
        waitForJob (*bounceJob, "bounce");
        bounceJob.reset();
    }
    finishJob (ok && ! cancelled ? "Bounced to " + file.getFileName() + "  ->  " + file.getParentDirectory().getFullPathName()
               : cancelled      ? juce::String ("Bounce stopped. Nothing was written.")
                                : juce::String ("Could not write that file."));
}

void StudioWindow::finishJob (const juce::String& sentence)
{
    engine.yieldToUi = false;
    engine.bounceProgress = nullptr;
    bouncePanel.reset();
    status.setText (sentence, juce::dontSendNotification);
    // PLAY, STOP, BOUNCE and SAVE come back with the desk's timer.
    loadButton.setEnabled (true);
    openButton.setEnabled (true);
    focusDesk();
    repaint();
}

void StudioWindow::menuBounceStems (bool mastered)
{
    if (deskLanes.empty() || bounceJob != nullptr || stemsJob != nullptr)
        return;
    engine.ensureWorkingFolder();
    const auto d = engine.nextStemsFolder (mastered);
    if (d != juce::File())
        runStemBounce (d, mastered);
}

void StudioWindow::runStemBounce (const juce::File& folder, bool mastered)
{
    if (bounceJob != nullptr || stemsJob != nullptr)
        return;
    // The stems bounce renders through the engine as the quick listen does: one renderer.
    if (quickListenJob != nullptr)
    {
        playAfterListen = false;
        stopQuickListen();
    }
    prepareForJob();
    showBouncePanel (folder, "Stopping...");

    status.setText (juce::String (laneCount())
                        + " stems going out one by one. This takes as long as playing the song that many times.",
                    juce::dontSendNotification);
    stemsJob = std::make_unique<StemsJob> (*this, folder, mastered);
    stemsJob->startThread();
    repaint();
}

void StudioWindow::stemsFinished (int n, bool cancelled, juce::File folder, bool mastered)
{
    if (stemsJob != nullptr)
    {
        waitForJob (*stemsJob, "stems bounce");
        stemsJob.reset();
    }
    finishJob (cancelled ? "Stopped. " + juce::String (n) + " stems were written before you did."
               : n < 1   ? juce::String ("Could not write those stems.")
                         : juce::String (n) + (mastered ? " mastered stems" : " mixed stems") + "  ->  " + folder.getFullPathName());
}

void StudioWindow::stopBounceAndWait()
{
    if (bounceJob != nullptr || stemsJob != nullptr)
        engine.cancelBounce.store (true);
    if (bounceJob != nullptr)
    {
        waitForJob (*bounceJob, "bounce");
        bounceJob.reset();
    }
    if (stemsJob != nullptr)
    {
        waitForJob (*stemsJob, "stems bounce");
        stemsJob.reset();
    }
    engine.bounceProgress = nullptr;
    engine.yieldToUi = false;
    bouncePanel.reset();
}

//==============================================================================
void StudioWindow::startQuickListen (int n)
{
    engine.audited = false;
    engine.auditReport.clear();
    engine.auditFixes.clear();
    engine.auditIssues.clear();
    engine.auditWantsRelisten = false;
    engine.auditMoves = 0;
    status.setText (juce::String (n)
                        + " stems in. Ixo already heard this song in the Pre Mix, so he is finishing the mix right now. Your "
                          "first play is the finished, checked mix. Press Play to listen the normal way instead.",
                    juce::dontSendNotification);
    if (quickListenJob != nullptr)
        stopQuickListen();
    playing.store (false);
    releaseDevice();
    engine.yieldToUi = true;
    engine.listenPaced.store (true);
    engine.dropTickPart();
    engine.holdProcessorTimers (true);
    beatPump.fn = [this] { quicklisten::pumpStep (engine, quicklisten::kPumpBudgetMs); };
    beatPump.startTimerHz (60);
    quickListenJob = std::make_unique<QuickListenJob> (*this);
    quickListenJob->startThread();
}

void StudioWindow::quickListenFinished()
{
    // 1. The job ends, the pump stops and the listen's last tick runs (the strips that settled
    // in the flush act on what they heard).
    if (quickListenJob != nullptr)
    {
        waitForJob (*quickListenJob, "quick listen");
        quickListenJob.reset();
    }
    beatPump.stopTimer();
    beatPump.fn = nullptr;
    if (! deskLanes.empty())
        engine.settleTick();
    engine.holdProcessorTimers (false);
    engine.listenPaced.store (false);
    engine.yieldToUi = false;

    // 2, 3.
    const bool P = playAfterListen;
    playAfterListen = false;
    if (deskLanes.empty())
        return;

    // 4.
    if (quicklisten::allLanesSettled (engine) && ! engine.listenCutShort.load())
    {
        if (! engine.audited)
            engine.runSelfAudit();
        if (engine.auditWantsRelisten)
        {
            const int moves = engine.auditMoves;
            startQuickListen (laneCount());
            status.setText ("Ixo fixed " + juce::String (moves) + (moves == 1 ? " thing" : " things")
                                + " he heard in his own mix, and he is listening again to check it.",
                            juce::dontSendNotification);
            repaint();
            if (P)
                playAfterListen = true;
            return;
        }
        auditAfterListen = false;
        status.setText (engine.auditReport.isNotEmpty() ? engine.auditReport + "  Press Play - this is the finished mix."
                                                        : juce::String ("Ixo finished the mix. Press Play - this is the "
                                                                        "finished, checked mix."),
                        juce::dontSendNotification);
        offerAutoBuses (false);
    }
    else
    {
        // 5.
        auditAfterListen = true;
        status.setText ((engine.listenNote.isNotEmpty() ? engine.listenNote + "  " : juce::String())
                            + "Ixo will listen as it plays; the mix and the groups arrive together.",
                        juce::dontSendNotification);
    }
    // 6.
    repaint();
    if (P && ! playing.load())
        togglePlay();
}

//==============================================================================
void StudioWindow::stopJobsForTeardown()
{
    delayedOpen.cancel();
    if (quickListenJob != nullptr)
    {
        playAfterListen = false;
        stopQuickListen();
    }
    stopBounceAndWait();
    // Helpers: each gets the common bound; one still running past it (a pre-read of a slow
    // disk) is left to finish on its own, with no window to post to.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) kJobWaitMs;
    for (auto& h : helpers)
    {
        while (! h.done->load() && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep (2);
        if (h.done->load())
            h.thread.join();
        else
        {
            std::fprintf (stderr, "[desk] a helper thread is still running after %d ms; left to finish alone\n", kJobWaitMs);
            h.thread.detach();
        }
    }
    helpers.clear();
}

} // namespace tandel
