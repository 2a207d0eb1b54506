// The desk on a screen of its own, playing through a real device: a JACK server on the dummy
// backend (no sound card), the desk's window on an Xvfb, real clicks through the window's peer.
// What the device plays is recorded by jack_rec from outside and compared with the engine's
// own offline render of the same song; the meters are checked against the RMS of a sine.
#include "studio/window/AskPanel.h"
#include "studio/window/KeysPanel.h"
#include "studio/window/StudioWindow.h"

#include "support/DummyJack.h"
#include "support/JackTestClient.h"
#include "support/StudioDeskKit.h"
#include "support/OnScreen.h"
#include "support/StudioFakes.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"
#include "support/XvfbServer.h"

#include "editor/TrackEditorEntry.h"
#include "look/MetalLnF.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace
{

constexpr double kRate = 48000.0;
constexpr double kSongSeconds = 8.0;
constexpr float kSineAmp = 0.501187f;   // -6 dBFS peak: RMS -9.03 dB

/** A -6 dBFS chirp from 300 Hz to 3 kHz: constant level, and no two stretches alike, so a
    recording lines up with the song at exactly one offset. */
std::vector<float> chirp (size_t n)
{
    std::vector<float> v (n);
    const double f0 = 300.0, f1 = 3000.0, T = (double) n / kRate;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / kRate;
        v[i] = kSineAmp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (f0 * t + 0.5 * (f1 - f0) / T * t * t));
    }
    return v;
}

} // namespace

// The desk plays a folder through JACK: the parent records the device's ports meanwhile.
// Every measurement goes to results.txt; the exit code says only how far it got.
QVTEST_CHILD (deskPlaysAFolder)
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File dir (juce::String (std::getenv ("QV_DESK_DIR")));
    std::map<std::string, double> r;
    int code = 0;
    {
        auto desk = qvtest::deskOver (dir.getChildFile ("Song"));
        qvtest::showOnDesktop (*desk);
        qvtest::pumpFor (600);
        r["lanes"] = desk->laneCount();
        r["open_before_play"] = desk->deviceOpen ? 1 : 0;
        r["play_enabled"] = desk->playButton.isEnabled() ? 1 : 0;
        desk->deviceManager.setCurrentAudioDeviceType ("JACK", true);

        auto* peer = desk->getPeer();
        if (peer == nullptr)
            return 10;
        qvtest::PeerPointer pointer { *peer };
        pointer.click (desk->playButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (300);
        r["playing"] = desk->playing.load() ? 1 : 0;
        r["open_after_play"] = desk->deviceOpen ? 1 : 0;
        r["engine_rate"] = desk->engine.sampleRate;
        r["engine_block"] = desk->engine.blockSize;
        r["glyph_pause"] = desk->playButton.getProperties()["glyph"].toString() == "pause" ? 1 : 0;
        if (desk->deviceOpen)
            r["device_jack"] = desk->deviceManager.getCurrentAudioDeviceType() == "JACK" ? 1 : 0;

        // Real speed: samples played over a stretch of wall time the device's clock paces.
        const auto pos0 = desk->engine.playPos.load();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        dir.getChildFile ("playing").create();
        if (! qvtest::pumpUntil ([&] { return dir.getChildFile ("recorded").exists(); }, 120000))
            code = 20;
        const auto pos1 = desk->engine.playPos.load();
        const auto t1 = juce::Time::getMillisecondCounterHiRes();
        r["speed"] = (double) (pos1 - pos0) / ((t1 - t0) / 1000.0) / kRate;
        r["rms_left"] = desk->meterDb[0].load();
        r["rms_right"] = desk->meterDb[1].load();
        r["peak_left"] = desk->meterDb[2].load();
        r["shown_rms_left"] = desk->shownDb[0];

        qvtest::runProgram ({ qvtest::programPath ("import"), "-window", "root", qvtest::screenshotPath ("studio", "desk-playing") }, 60000);

        // The song's end starts it over without stopping.
        auto last = desk->engine.playPos.load();
        bool looped = false;
        qvtest::pumpUntil ([&]
        {
            const auto now = desk->engine.playPos.load();
            looped = looped || now < last;
            last = now;
            return looped;
        }, 60000);
        r["looped"] = looped ? 1 : 0;
        r["playing_after_loop"] = desk->playing.load() ? 1 : 0;

        // Pause keeps the place; STOP rewinds.
        pointer.click (desk->playButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (300);
        const auto paused = desk->engine.playPos.load();
        qvtest::pumpFor (300);
        r["paused_still"] = desk->engine.playPos.load() == paused ? 1 : 0;
        r["paused_meters_down"] = desk->shownDb[0] == -60.0f ? 1 : 0;
        pointer.click (desk->playButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (300);
        pointer.click (desk->stopButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (300);
        r["stopped_at_zero"] = desk->engine.playPos.load() == 0 || desk->engine.pendingSeek.load() == 0 ? 1 : 0;
        r["stopped_caption_play"] = desk->playButton.getButtonText() == "PLAY" ? 1 : 0;

        // Hidden: play stops and the device closes.
        pointer.click (desk->playButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (300);
        desk->setVisible (false);
        qvtest::pumpFor (100);
        r["hidden_playing"] = desk->playing.load() ? 1 : 0;
        r["hidden_open"] = desk->deviceOpen ? 1 : 0;
        r["hidden_device"] = desk->deviceManager.getCurrentAudioDevice() != nullptr ? 1 : 0;
        desk->setVisible (true);
        qvtest::pumpFor (200);
        r["shown_again_playing"] = desk->playing.load() ? 1 : 0;
        r["gate_refusals"] = desk->engine.gateRefusals.load();

        // Destroyed while playing: the device callback ends before the engine goes.
        pointer.click (desk->playButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (400);
        r["replaying_open"] = desk->deviceOpen && desk->playing.load() ? 1 : 0;
        desk->removeFromDesktop();
        desk.reset();
    }
    tandel::look::MetalLnF::releaseDefault();
    qvtest::writeResults (dir, r);
    return code;
}

using DeskOnJack = qvtest::TempHome;

/** `dir`/Song holding one stereo 24-bit stem "lead.wav" of `song` on both channels. */
static bool writeChirpSong (const std::string& dir, const std::vector<float>& song)
{
    juce::File (dir + "/Song").createDirectory();
    return qvtest::writeWav (dir + "/Song/lead.wav", { song, song }, kRate, 24);
}

TEST_F (DeskOnJack, PlaysAFolderThroughTheDeviceAsTheEngineRendersIt)
{
    qvtest::DummyJack jack ("qv-desk");
    if (! jack.available())
        GTEST_SKIP() << "jackd or the JACK example tools are missing";
    ASSERT_TRUE (jack.start()) << jack.log();

    const auto dir = home() + "/desk";
    const auto song = chirp ((size_t) (kSongSeconds * kRate));
    ASSERT_TRUE (writeChirpSong (dir, song));

    auto env = jack.clientEnvironment();
    env["QV_DESK_DIR"] = dir;
    int code = -1;
    std::thread child ([&] { code = qvtest::runChildOnDisplay ("deskPlaysAFolder", 1400, 900, env); });
    const auto recording = dir + "/recorded.wav";
    bool recorded = false;
    for (int i = 0; i < 3000 && ! juce::File (dir + "/playing").exists(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    if (juce::File (dir + "/playing").exists())
    {
        const auto run = jack.record ({ "QUORVEN:out_1", "QUORVEN:out_2" }, 2, recording);
        recorded = run.exitCode == 0;
    }
    juce::File (dir + "/recorded").create();
    child.join();
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0) << jack.log();
    auto r = qvtest::readResults (dir);

    EXPECT_EQ (r["lanes"], 1);
    EXPECT_EQ (r["open_before_play"], 0) << "no device opens before the first Play";
    EXPECT_EQ (r["play_enabled"], 1);
    EXPECT_EQ (r["playing"], 1);
    EXPECT_EQ (r["open_after_play"], 1);
    EXPECT_EQ (r["device_jack"], 1);
    EXPECT_EQ (r["glyph_pause"], 1);
    EXPECT_EQ (r["engine_rate"], 48000);
    EXPECT_EQ (r["engine_block"], 512);
    EXPECT_NEAR (r["speed"], 1.0, 0.25) << "the position follows the device's clock";
    // A -6 dBFS sine: RMS 20 log10 (0.501187 / sqrt 2) = -9.03 dB, peak -6.0 dB.
    EXPECT_NEAR (r["rms_left"], -9.03, 0.1);
    EXPECT_NEAR (r["rms_right"], -9.03, 0.1);
    EXPECT_NEAR (r["peak_left"], -6.0, 0.1);
    EXPECT_NEAR (r["shown_rms_left"], -9.03, 0.1);
    EXPECT_EQ (r["looped"], 1) << "the song's end starts it over";
    EXPECT_EQ (r["playing_after_loop"], 1);
    EXPECT_EQ (r["paused_still"], 1);
    EXPECT_EQ (r["paused_meters_down"], 1);
    EXPECT_EQ (r["stopped_at_zero"], 1);
    EXPECT_EQ (r["stopped_caption_play"], 1);
    EXPECT_EQ (r["hidden_playing"], 0);
    EXPECT_EQ (r["hidden_open"], 0);
    EXPECT_EQ (r["hidden_device"], 0) << "hiding the desk closes the device";
    EXPECT_EQ (r["shown_again_playing"], 0) << "showing it again does not start play";
    EXPECT_EQ (r["gate_refusals"], 0) << "the desk never held the engine's gate while it played";
    EXPECT_EQ (r["replaying_open"], 1);

    // What the device played against the engine's offline render of the same song.
    ASSERT_TRUE (recorded);
    double rate = 0.0;
    const auto rec = qvtest::readWav (recording, &rate);
    ASSERT_EQ (rec.size(), 2u);
    ASSERT_EQ (rate, kRate);
    juce::ScopedJuceInitialiser_GUI framework;
    std::vector<float> reference;
    {
        tandel::StudioEngine engine;
        ASSERT_EQ (qvtest::loadWithPassThrough (engine, juce::File (dir + "/Song")), 1);
        engine.setRenderMode (true);
        engine.prepare (kRate, 512);
        juce::AudioBuffer<float> block (2, 512);
        while (reference.size() < song.size())
        {
            engine.renderBlock (block);
            reference.insert (reference.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }
    }
    // Line up the recording's first sounding stretch with the render.
    size_t start = 0;
    while (start < rec[0].size() && std::abs (rec[0][start]) < 0.01f)
        ++start;
    constexpr size_t kWindow = 2048;
    ASSERT_GT (rec[0].size(), start + 48000) << "the recording holds a second of the song";
    size_t best = 0;
    double bestErr = 1e30;
    for (size_t o = 0; o + kWindow < reference.size(); ++o)
    {
        double e = 0.0;
        for (size_t i = 0; i < kWindow && e < bestErr; i += 4)
        {
            const double d = (double) rec[0][start + i] - reference[o + i];
            e += d * d;
        }
        if (e < bestErr)
        {
            bestErr = e;
            best = o;
        }
    }
    const size_t n = std::min (rec[0].size() - start, reference.size() - best);
    double err = 0.0, power = 0.0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < n; ++i)
        {
            const double d = (double) rec[(size_t) c][start + i] - reference[best + i];
            err += d * d;
            power += (double) reference[best + i] * reference[best + i];
        }
    const double residualDb = 10.0 * std::log10 (err / std::max (power, 1e-30) + 1e-30);
    std::printf ("[ measured ] %zu samples recorded in line with the render at %.3f s; residual %.1f dB\n", n,
                 (double) best / kRate, residualDb);
    EXPECT_GT (n, (size_t) 48000);
    EXPECT_LE (residualDb, -60.0) << "the device played what the engine renders, without gaps";
}

//==============================================================================
// A new output shows up while the desk plays through JACK: a second client with playback
// ports, as a pair of headphones plugged in. The desk's rescan sees it, asks, and YES, USE IT
// pressed on the question moves the sound there: the device's setup names it, the desk's
// ports are connected to it (jack_lsp -c) and the new client hears the song.
QVTEST_CHILD (deskTakesANewJackOutput)
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File dir (juce::String (std::getenv ("QV_DESK_DIR")));
    std::map<std::string, double> r;
    int code = 0;
    {
        auto desk = qvtest::deskOver (dir.getChildFile ("Song"));
        std::map<juce::String, juce::String> prefs;
        desk->pref = [&prefs] (const juce::String& key) { return prefs[key]; };
        desk->setPref = [&prefs] (const juce::String& key, const juce::String& value) { prefs[key] = value; };
        qvtest::showOnDesktop (*desk);
        qvtest::pumpFor (600);
        desk->deviceManager.setCurrentAudioDeviceType ("JACK", true);
        auto* peer = desk->getPeer();
        if (peer == nullptr)
            return 10;
        qvtest::PeerPointer pointer { *peer };
        pointer.click (desk->playButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (600);
        r["playing"] = desk->playing.load() && desk->deviceOpen ? 1 : 0;
        r["on_system"] = desk->deviceManager.getAudioDeviceSetup().outputDeviceName == "system" ? 1 : 0;

        qvtest::JackTestClient phones ("QV Phones", 2, 0, true, 48000 * 60);
        if (! phones.ok() || ! phones.activate())
            return 20;
        auto* panel = static_cast<tandel::StudioWindow::AskPanel*> (nullptr);
        r["asked"] = qvtest::pumpUntil ([&]
        {
            panel = dynamic_cast<tandel::StudioWindow::AskPanel*> (desk->askPanel.get());
            return panel != nullptr;
        }, 20000) ? 1 : 0;
        if (panel == nullptr)
            return 30;
        r["asked_title"] = panel->title == "NEW SOUND DEVICE" ? 1 : 0;
        r["asked_body"] = panel->body == "Your QV Phones just showed up. Do you want the sound to come out of it?" ? 1 : 0;
        if (panel->buttons.empty())
            return 40;
        const auto yes = (panel->buttons[0]->getScreenBounds().getCentre() - desk->getScreenPosition()).toFloat();
        pointer.click (yes);
        r["moved"] = qvtest::pumpUntil ([&]
        {
            return desk->deviceOpen && desk->deviceManager.getAudioDeviceSetup().outputDeviceName == "QV Phones";
        }, 20000) ? 1 : 0;
        r["still_playing"] = desk->playing.load() ? 1 : 0;
        r["remembered_yes"] = prefs["out_QV_Phones"] == "yes" ? 1 : 0;
        r["said"] = desk->status.getText() == "Sound is coming out of QV Phones now." ? 1 : 0;

        // The new client hears the song: the last half second it recorded.
        const long heardFrom = phones.recorded();
        qvtest::pumpUntil ([&] { return phones.recorded() > heardFrom + 48000; }, 20000);
        const auto heard = phones.recording (0);
        double sum = 0.0;
        const size_t n = std::min<size_t> (heard.size(), 24000);
        for (size_t i = heard.size() - n; i < heard.size(); ++i)
            sum += (double) heard[i] * heard[i];
        r["phones_rms_db"] = n > 0 ? 10.0 * std::log10 (sum / (double) n + 1e-20) : -200.0;

        const auto lsp = qvtest::runProgram ({ qvtest::programPath ("jack_lsp"), "-c" }, 30000);
        std::istringstream lines (lsp.out);
        std::string line, port;
        int toPhones = 0, toSystem = 0;
        while (std::getline (lines, line))
        {
            if (! line.empty() && line[0] != ' ')
            {
                port = line;
                continue;
            }
            if (port.rfind ("QUORVEN:out_", 0) != 0)
                continue;
            toPhones += line.find ("QV Phones:playback_") != std::string::npos ? 1 : 0;
            toSystem += line.find ("system:playback_") != std::string::npos ? 1 : 0;
        }
        r["ports_to_phones"] = toPhones;
        r["ports_to_system"] = toSystem;

        pointer.click (desk->playButton.getBounds().getCentre().toFloat());
        qvtest::pumpFor (300);
        desk->removeFromDesktop();
        desk.reset();
        phones.close();
    }
    tandel::look::MetalLnF::releaseDefault();
    qvtest::writeResults (dir, r);
    return code;
}

TEST_F (DeskOnJack, ANewOutputAnsweredYesTakesTheSound)
{
    qvtest::DummyJack jack ("qv-desk-out");
    if (! jack.available())
        GTEST_SKIP() << "jackd or the JACK example tools are missing";
    ASSERT_TRUE (jack.start()) << jack.log();

    const auto dir = home() + "/desk";
    ASSERT_TRUE (writeChirpSong (dir, chirp ((size_t) (kSongSeconds * kRate))));

    auto env = jack.clientEnvironment();
    env["QV_DESK_DIR"] = dir;
    const int code = qvtest::runChildOnDisplay ("deskTakesANewJackOutput", 1400, 900, env);
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0) << jack.log();
    auto r = qvtest::readResults (dir);
    EXPECT_EQ (r["playing"], 1);
    EXPECT_EQ (r["on_system"], 1) << "the server's own ports first";
    EXPECT_EQ (r["asked"], 1) << "the rescan saw the new client and the desk asked";
    EXPECT_EQ (r["asked_title"], 1);
    EXPECT_EQ (r["asked_body"], 1);
    EXPECT_EQ (r["moved"], 1) << "YES, USE IT moved the device's output";
    EXPECT_EQ (r["still_playing"], 1);
    EXPECT_EQ (r["remembered_yes"], 1);
    EXPECT_EQ (r["said"], 1);
    EXPECT_EQ (r["ports_to_phones"], 2) << "both of the desk's outputs go to the new client";
    EXPECT_EQ (r["ports_to_system"], 0);
    // The -6 dBFS chirp through the pass-through strips reads about -9 dB RMS.
    EXPECT_GT (r["phones_rms_db"], -15.0) << "the new client hears the song";
}

//==============================================================================
// Teardown while things are under way: long stems whose thumbnails are still loading, a menu
// open, a focus step posted. Run under AddressSanitizer by the test command; here the process
// must simply end cleanly.
QVTEST_CHILD (deskTornDownBusy)
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File dir (juce::String (std::getenv ("QV_DESK_DIR")));
    int loadingAtTheEnd = 0;
    {
        auto desk = qvtest::deskOver (dir.getChildFile ("Song"), false);
        qvtest::showOnDesktop (*desk);
        desk->selectProc (0);
        desk->busSelection();   // its menu opens asynchronously, holding the window weakly
        desk->focusDesk();
        for (auto& t : desk->thumbs)
            loadingAtTheEnd += t->isFullyLoaded() && t->getTotalLength() > 0.0 ? 0 : 1;
        desk->removeFromDesktop();
        desk.reset();
        qvtest::pumpFor (300);   // what was posted runs against a window that is gone
    }
    juce::PopupMenu::dismissAllActiveMenus();
    qvtest::pumpFor (100);
    tandel::look::MetalLnF::releaseDefault();
    std::printf ("[ measured ] %d thumbnails still loading when the desk went\n", loadingAtTheEnd);
    return 0;
}

TEST_F (DeskOnJack, TornDownWithThumbnailsLoadingAMenuOpenAndAFocusPosted)
{
    const auto dir = home() + "/busy";
    juce::File (dir + "/Song").createDirectory();
    const auto song = chirp ((size_t) (60.0 * kRate));
    for (const char* name : { "a.wav", "b.wav", "c.wav" })
        ASSERT_TRUE (qvtest::writeWav (dir + "/Song/" + name, { song, song }, kRate, 16));
    const int code = qvtest::runChildOnDisplay ("deskTornDownBusy", 1400, 900, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    EXPECT_EQ (code, 0);
}

//==============================================================================
// The window closed with every panel open at once: a bus's strip door hosting the real track
// editor, an engine panel, the track panel, the keys card, a question, the NEW BUS alert (a
// desktop window of its own) and the BUSES menu. Run under AddressSanitizer by the test
// command (a callback or editor outliving what it points at is caught there); here nothing the
// panels posted may run against the gone window, and no window of the desk may stay behind.
QVTEST_CHILD (deskClosedWithEveryPanelOpen)
{
    return qvtest::deskChild ([] (const juce::File& dir, std::map<std::string, double>& r)
    {
        tandel::installTrackEditor();
        auto& desktop = juce::Desktop::getInstance();
        const int windowsBefore = desktop.getNumComponents();
        int answered = 0;
        {
            auto desk = qvtest::deskOver (dir.getChildFile ("Song"));
            desk->bindMasterKnob();
            qvtest::showOnDesktop (*desk);
            qvtest::pumpFor (300);
            auto& d = *desk;
            const int bus = d.engine.createBus ("Glue", 1);
            d.engine.setStemBus (0, bus);
            d.openBusStripDoor (bus);
            qvtest::pumpFor (200);
            r["bus_door"] = d.stripDoor != nullptr && d.doorBus == bus ? 1 : 0;
            d.selectProc (1);
            d.openEngine (0);
            d.openTrackPanel (1);
            d.toggleKeys();
            d.askForNewBus (1);
            d.ask ("STILL HERE?", "A question open as the window goes.", { "YES", "NO" }, [&answered] (int) { ++answered; }, 0, 1);
            d.showBusesMenu();
            qvtest::pumpFor (400);
            r["all_open"] = d.stripDoor != nullptr && d.stripEditor != nullptr && d.enginePanel != nullptr && d.trackPanel != nullptr
                                    && d.keysPanel != nullptr && d.askPanel != nullptr && d.newBusAlert != nullptr
                                    && juce::PopupMenu::dismissAllActiveMenus()
                                ? 1
                                : 0;
            // The menu again, left open this time, and a click on the keys card's X posted.
            d.showBusesMenu();
            if (auto* keys = dynamic_cast<tandel::StudioWindow::KeysPanel*> (d.keysPanel.get()))
                keys->onClose();
            qvtest::pumpFor (200);
            d.toggleKeys();
            if (auto* keys = dynamic_cast<tandel::StudioWindow::KeysPanel*> (d.keysPanel.get()))
                keys->onClose();   // its close posted, the window gone before it runs
            d.removeFromDesktop();
            desk.reset();
        }
        qvtest::pumpFor (500);
        juce::PopupMenu::dismissAllActiveMenus();
        qvtest::pumpFor (200);
        r["answer_never_ran"] = answered == 0 ? 1 : 0;
        r["no_window_left"] = desktop.getNumComponents() == windowsBefore ? 1 : 0;
        return 0;
    });
}

TEST_F (DeskOnJack, ClosedWithEveryPanelOpenLeavesNothingRunning)
{
    const auto dir = home() + "/panels";
    ASSERT_TRUE (qvtest::writeToneSong (dir + "/Song", { "kick", "snare", "choir" }, 2.0));
    const int code = qvtest::runChildOnDisplay ("deskClosedWithEveryPanelOpen", 1400, 900, { { "QV_DESK_DIR", dir }, { "QUORVEN_SILENT_RIG", "1" } });
    ASSERT_NE (code, -2) << "no Xvfb";
    ASSERT_EQ (code, 0);
    auto r = qvtest::readResults (dir);
    EXPECT_EQ (r["bus_door"], 1);
    EXPECT_EQ (r["all_open"], 1) << "door, editor, engine panel, track panel, keys, question, alert and menu all open";
    EXPECT_EQ (r["answer_never_ran"], 1) << "a question's answer never reaches a window that is gone";
    EXPECT_EQ (r["no_window_left"], 1) << "the NEW BUS alert and the menus go with the window";
}
