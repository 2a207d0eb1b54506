// The quick listen on the desk, through the real window on an Xvfb: a song the pre-mix knows
// starts it at the open, the job runs on its own named thread while the window's pump ticks,
// a Play pressed meanwhile starts once the listen has ended, a listen whose stems never settle
// falls back to listening as it plays, and one whose stems settle ends in the self-audit.
#include "studio/window/StudioWindow.h"

#include "support/ListenDriver.h"
#include "support/SeededRng.h"
#include "support/StudioDeskKit.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"

#include "look/MetalLnF.h"
#include "rules/DataFiles.h"
#include "studio/QuickListen.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace
{

/** Whether a thread of this process carries `name` (Linux keeps 15 bytes of it). */
bool threadNamed (const std::string& name)
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim().toStdString() == name)
            return true;
    return false;
}

std::unique_ptr<tandel::StudioWindow> listeningDesk (bool settleAtOnce)
{
    auto desk = qvtest::passThroughDesk();
    desk->settleWaitMs = settleAtOnce ? 30000.0 : 400.0;
    return desk;
}

} // namespace

QVTEST_CHILD (deskListen)
{
    return qvtest::deskChild ([] (const juce::File& dir, std::map<std::string, double>& r)
    {
    const auto song = dir.getChildFile ("Song");
        // The pre-mix knows the song: the open starts the quick listen.
        auto desk = listeningDesk (false);
        qvtest::showOnDesktop (*desk);
        qvtest::pumpFor (200);
        desk->openFolderFresh (song);
        r["started"] = desk->quickListenJob != nullptr ? 1 : 0;
        r["start_status"] = desk->status.getText().startsWith ("3 stems in. Ixo already heard this song in the Pre Mix") ? 1 : 0;
        r["pump_running"] = desk->beatPump.isTimerRunning() ? 1 : 0;
        r["paced"] = desk->engine.listenPaced.load() ? 1 : 0;
        qvtest::pumpFor (100);
        r["thread_named"] = threadNamed ("QUORVEN quick l") ? 1 : 0;

        // Play pressed during the listen: handed over, played once the listen has ended.
        qvtest::PeerPointer pointer { *desk->getPeer() };
        pointer.click (desk->playButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (20);
        r["play_waits"] = desk->playAfterListen && ! desk->playing.load() ? 1 : 0;
        qvtest::pumpUntil ([&] { return desk->quickListenJob == nullptr; }, 120000);
        r["played_after"] = desk->playing.load() ? 1 : 0;
        r["after_flags_clear"] = ! desk->engine.listenPaced.load() && ! desk->engine.yieldToUi.load() && ! desk->beatPump.isTimerRunning() ? 1 : 0;
        r["cut_short_status"] = desk->status.getText().endsWith ("  Ixo will listen as it plays; the mix and the groups arrive together.") ? 1 : 0;
        r["audit_waits_for_play"] = desk->auditAfterListen ? 1 : 0;
        desk->togglePlay();

        // Stems that never settle: the whole pass ticked, then the fallback.
        desk->openFolderFresh (song);
        // A bound on a hang only: under the sanitizers on a loaded machine a whole pass with its
        // ticks has taken over two minutes.
        r["unsettled_job_done"] = qvtest::pumpUntil ([&] { return desk->quickListenJob == nullptr; }, 600000) ? 1 : 0;
        const double rendered = desk->engine.listenRenderedSec.load(), ticked = desk->engine.listenTickedSec.load();
        r["ticked_whole_pass"] = ticked <= rendered + 1e-9 && rendered - ticked < 0.5 ? 1 : 0;
        r["ticks_in_halves"] = std::abs (ticked * 2.0 - std::round (ticked * 2.0)) < 1e-9 ? 1 : 0;
        r["unsettled_status"] = desk->status.getText() == "Ixo will listen as it plays; the mix and the groups arrive together." ? 1 : 0;
        r["unsettled_audit_waits"] = desk->auditAfterListen ? 1 : 0;

        // Stems that settle during the listen: the self-audit speaks at its end.
        desk->openFolderFresh (song);
        for (int i = 0; i < desk->laneCount(); ++i)
            desk->lane (i)->processor->mapSettled.store (true);
        qvtest::pumpUntil ([&] { return desk->quickListenJob == nullptr && desk->engine.audited; }, 120000);
        qvtest::pumpUntil ([&] { return desk->quickListenJob == nullptr; }, 120000);
        const auto text = desk->status.getText();
        r["audited"] = desk->engine.audited ? 1 : 0;
        r["audit_status"] = text.endsWith ("Press Play - this is the finished mix.") || text.endsWith ("this is the finished, checked mix.") ? 1 : 0;
        r["audit_done"] = desk->auditAfterListen ? 0 : 1;

        // Destroyed during a listen: the job ends first.
        desk->openFolderFresh (song);
        qvtest::pumpFor (50);
        desk->removeFromDesktop();
        desk.reset();
        r["destroyed_mid_listen"] = 1;
        return 0;
    });
}

using DeskListen = qvtest::TempHome;

TEST_F (DeskListen, ASongThePreMixKnowsIsHeardBeforeThePlayAndAPlayWaitsForIt)
{
    const auto dir = home() + "/desk";
    juce::File (dir + "/Song").createDirectory();
    nlohmann::json premix;
    premix["stems"] = nlohmann::json::array();
    for (const char* name : { "Bass", "Keys", "Vocal" })
    {
        std::vector<float> v ((size_t) (6.0 * 48000.0));
        for (size_t k = 0; k < v.size(); ++k)
            v[k] = 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) k / 48000.0);
        const auto path = dir + "/Song/" + name + ".wav";
        ASSERT_TRUE (qvtest::writeWav (path, { v }, 48000.0, 16));
        premix["stems"].push_back ({ { "file", path } });
    }
    writeDataFile ("premix.json", premix.dump());
    const int code = qvtest::runChildOnDisplay ("deskListen", 1400, 900, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);

    EXPECT_EQ (r["started"], 1) << "a song the pre-mix knows starts the quick listen at the open";
    EXPECT_EQ (r["start_status"], 1);
    EXPECT_EQ (r["pump_running"], 1);
    EXPECT_EQ (r["paced"], 1);
    EXPECT_EQ (r["thread_named"], 1) << "the job runs on \"QUORVEN quick listen\" (cut to 15 bytes)";
    EXPECT_EQ (r["play_waits"], 1);
    EXPECT_EQ (r["played_after"], 1) << "a Play pressed during the listen starts after it";
    EXPECT_EQ (r["after_flags_clear"], 1);
    EXPECT_EQ (r["cut_short_status"], 1);
    EXPECT_EQ (r["audit_waits_for_play"], 1);
    EXPECT_EQ (r["unsettled_job_done"], 1) << "the whole pass ended within ten minutes";
    EXPECT_EQ (r["ticked_whole_pass"], 1) << "the ticks followed the render to its end and never passed it";
    EXPECT_EQ (r["ticks_in_halves"], 1);
    EXPECT_EQ (r["unsettled_status"], 1);
    EXPECT_EQ (r["unsettled_audit_waits"], 1);
    EXPECT_EQ (r["audited"], 1);
    EXPECT_EQ (r["audit_status"], 1);
    EXPECT_EQ (r["audit_done"], 1);
    EXPECT_EQ (r["destroyed_mid_listen"], 1);
}

//==============================================================================
// The desk's quick listen and the test kit's ListenDriver are one listen: the same folder, on
// real strips with the engineer's real book, heard once through the desk (its job, its 60 Hz
// pump, its end with the audit) and once through ListenDriver with the audit as the desk runs
// it, leaves every strip and the master with the same parameters, the same settled flag and
// the same instrument.

namespace
{

/** Every parameter's value, the settled flag and the instrument of one processor, by name. */
std::map<std::string, double> stateOf (TandelAudioProcessor& p)
{
    std::map<std::string, double> s;
    for (auto* param : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            s[withId->paramID.toStdString()] = param->getValue();
    s["(settled)"] = p.mapSettled.load() ? 1.0 : 0.0;
    s["(instrument) " + p.currentInstrument()] = 1.0;
    return s;
}

/** Lane name -> its processor's state, and "MASTER" for the master. */
std::map<std::string, std::map<std::string, double>> statesOf (tandel::StudioEngine& engine)
{
    std::map<std::string, std::map<std::string, double>> all;
    for (auto& lane : engine.stems)
        if (lane->processor != nullptr)
            all[lane->name.toStdString()] = stateOf (*lane->processor);
    if (engine.master != nullptr)
        all["MASTER"] = stateOf (*engine.master);
    return all;
}

/** How many values differ by more than 1e-4 (a value one side lacks counts); with `show`, the
    first few printed on standard error. */
int differences (const std::map<std::string, std::map<std::string, double>>& a,
                 const std::map<std::string, std::map<std::string, double>>& b, bool show = true)
{
    int n = 0;
    auto note = [&n, show] (const std::string& what)
    {
        if (++n <= 12 && show)
            std::fprintf (stderr, "  differs: %s\n", what.c_str());
    };
    for (const auto& [who, values] : a)
    {
        const auto other = b.find (who);
        if (other == b.end())
        {
            note (who + " (missing)");
            continue;
        }
        for (const auto& [key, v] : values)
        {
            const auto w = other->second.find (key);
            if (w == other->second.end())
                note (who + " " + key + " (missing)");
            else if (std::abs (w->second - v) > 1e-4)
                note (who + " " + key + ": " + std::to_string (v) + " / " + std::to_string (w->second));
        }
    }
    for (const auto& [who, values] : b)
        if (a.find (who) == a.end())
            note (who + " (only the second)");
    return n;
}

} // namespace

QVTEST_CHILD (deskListenSameAsDriver)
{
    return qvtest::deskChild ([] (const juce::File& dir, std::map<std::string, double>& r)
    {
        const auto song = dir.getChildFile ("Song");
        std::map<std::string, std::map<std::string, double>> throughDesk, throughDriver;
        double rate = 48000.0;
        int block = 512;
        juce::String engineer;
        {
            auto desk = std::make_unique<tandel::StudioWindow>();
            qvtest::showOnDesktop (*desk);
            qvtest::pumpFor (200);
            r["desk_opened"] = desk->openFolderFresh (song) ? 1 : 0;
            rate = desk->deviceRate;
            block = desk->deviceBlock;
            engineer = desk->engine.engineer;
            const auto beforeListen = statesOf (desk->engine);
            desk->startQuickListen (desk->laneCount());
            // The listen, the audit and any listen the audit asks for again, to the end.
            int quiet = 0;
            qvtest::pumpUntil ([&]
            {
                quiet = desk->quickListenJob == nullptr ? quiet + 1 : 0;
                return quiet >= 25;
            }, 600000);
            r["desk_settled"] = tandel::quicklisten::allLanesSettled (desk->engine) ? 1 : 0;
            r["desk_audited"] = desk->engine.audited ? 1 : 0;
            throughDesk = statesOf (desk->engine);
            r["moved_by_listen"] = differences (beforeListen, throughDesk, false);
            desk->removeFromDesktop();
        }
        {
            tandel::StudioEngine engine;
            juce::String note;
            r["driver_lanes"] = engine.loadFolder (song, note);
            engine.setEngineer (engineer);
            engine.prepare (rate, block);
            for (int round = 0; round < 4; ++round)
            {
                engine.audited = false;
                const auto outcome = qvtest::ListenDriver (engine).run (true, 30000.0);
                if (! outcome.allSettled || engine.listenCutShort.load())
                    break;
                engine.runSelfAudit();
                if (! engine.auditWantsRelisten)
                    break;
            }
            r["driver_settled"] = tandel::quicklisten::allLanesSettled (engine) ? 1 : 0;
            throughDriver = statesOf (engine);
        }
        {
            // The same listen with the pump ticking one strip per call (the desk's pump splits
            // a long tick so): the strips decide as with whole ticks.
            tandel::StudioEngine engine;
            juce::String note;
            engine.loadFolder (song, note);
            engine.setEngineer (engineer);
            engine.prepare (rate, block);
            for (int round = 0; round < 4; ++round)
            {
                engine.audited = false;
                qvtest::ListenDriver driver (engine);
                driver.pumpBudgetMs = 0.0;
                const auto outcome = driver.run (true, 30000.0);
                r["parts_ticks"] += outcome.ticks;
                r["parts_passed_render"] += outcome.tickPassedRender ? 1 : 0;
                if (! outcome.allSettled || engine.listenCutShort.load())
                    break;
                engine.runSelfAudit();
                if (! engine.auditWantsRelisten)
                    break;
            }
            r["parts_differences"] = differences (statesOf (engine), throughDriver);
        }
        r["strips"] = (double) throughDesk.size();
        r["differences"] = differences (throughDesk, throughDriver);
        return 0;
    });
}

TEST_F (DeskListen, TheDesksQuickListenLeavesTheStripsAsListenDriverDoes)
{
    const auto dir = home() + "/desk";
    juce::File (dir + "/Song").createDirectory();
    constexpr double rate = 48000.0, seconds = 8.0;
    const auto n = (size_t) (rate * seconds);
    qvtest::SeededRng rng (7);
    std::vector<float> bass (n), keys (n), vocal (n), drums (n);
    for (size_t k = 0; k < n; ++k)
    {
        const double t = (double) k / rate;
        bass[k] = 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t);
        keys[k] = 0.12f * (float) (std::sin (2.0 * juce::MathConstants<double>::pi * 261.6 * t) + std::sin (2.0 * juce::MathConstants<double>::pi * 329.6 * t)
                                   + std::sin (2.0 * juce::MathConstants<double>::pi * 392.0 * t));
        // A voice-like line: a 220 Hz tone with vibrato, in phrases of 1.5 s with 0.5 s rests.
        const double phrase = std::fmod (t, 2.0);
        vocal[k] = phrase < 1.5 ? 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t + 0.8 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * t)) : 0.0f;
        // A hit every half second: noise decaying in 60 ms.
        const double sinceHit = std::fmod (t, 0.5);
        drums[k] = (float) (0.8 * std::exp (-sinceHit / 0.06) * (rng.uniform() * 2.0 - 1.0));
    }
    ASSERT_TRUE (qvtest::writeWav (dir + "/Song/Bass.wav", { bass }, rate, 16));
    ASSERT_TRUE (qvtest::writeWav (dir + "/Song/Keys.wav", { keys }, rate, 16));
    ASSERT_TRUE (qvtest::writeWav (dir + "/Song/Vocal.wav", { vocal }, rate, 16));
    ASSERT_TRUE (qvtest::writeWav (dir + "/Song/Drums.wav", { drums }, rate, 16));
    const int code = qvtest::runChildOnDisplay ("deskListenSameAsDriver", 1400, 900, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    EXPECT_EQ (r["desk_opened"], 1);
    EXPECT_EQ (r["driver_lanes"], 4);
    EXPECT_EQ (r["strips"], 5) << "four lanes and the master";
    EXPECT_EQ (r["desk_settled"], r["driver_settled"]);
    EXPECT_GT (r["moved_by_listen"], 0) << "the listen decided nothing, so the comparison shows nothing";
    EXPECT_EQ (r["differences"], 0) << "the two listens left the strips apart (see the lines above)";
    EXPECT_GT (r["parts_ticks"], 10);
    EXPECT_EQ (r["parts_passed_render"], 0);
    EXPECT_EQ (r["parts_differences"], 0) << "ticks split one strip per pump call decided otherwise (see the lines above)";
}
