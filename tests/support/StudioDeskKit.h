#pragma once

#include "support/OnScreen.h"
#include "support/StudioFakes.h"
#include "support/WavFiles.h"

#include "studio/window/AskPanel.h"
#include "studio/window/StudioWindow.h"

#include "look/MetalLnF.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

/** The studio desk under test: a desk whose engine makes pass-through processors, loaded from
    a stems folder, its thumbnails waited for; measurements of a child process handed to its
    parent as "key value" lines. Message thread, the framework initialised. */
namespace qvtest
{

/** Loads the stems folder into an engine whose processors only pass their input on; the
    number of lanes made. */
inline int loadWithPassThrough (tandel::StudioEngine& engine, const juce::File& folder)
{
    engine.makeProcessor = [] { return std::make_unique<PassThroughStrip>(); };
    engine.renderDelayOf = [] (TandelAudioProcessor& p) { return p.getLatencySamples(); };
    juce::String note;
    return engine.loadFolder (folder, note);
}

/** Pumps the message loop until `done` or `boundMs` (a bound on a hang, not a timing). */
inline bool pumpUntil (const std::function<bool()>& done, int boundMs = 60000)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done())
    {
        if ((int) (juce::Time::getMillisecondCounter() - start) > boundMs)
            return false;
        pumpFor (20);
    }
    return true;
}

/** A fresh desk whose engine makes pass-through processors; nothing loaded. */
inline std::unique_ptr<tandel::StudioWindow> passThroughDesk()
{
    auto desk = std::make_unique<tandel::StudioWindow>();
    desk->engine.makeProcessor = [] { return std::make_unique<PassThroughStrip>(); };
    desk->engine.renderDelayOf = [] (TandelAudioProcessor& p) { return p.getLatencySamples(); };
    return desk;
}

/** A fresh desk over the stems folder, loaded, its lanes and thumbnails built and, unless
    `waitForThumbs` is false, every thumbnail read to its end. */
inline std::unique_ptr<tandel::StudioWindow> deskOver (const juce::File& folder, bool waitForThumbs = true)
{
    auto desk = std::make_unique<tandel::StudioWindow>();
    loadWithPassThrough (desk->engine, folder);
    desk->buildThumbs();
    if (waitForThumbs)
        pumpUntil ([&desk]
    {
            for (auto& t : desk->thumbs)
                if (t == nullptr || ! t->isFullyLoaded())
                    return false;
            return true;
        });
    return desk;
}

/** Writes a song folder of stereo 16-bit stems named `names` (".wav" added), each a sine of
    110 Hz x (its index + 1) at amplitude 0.3, `seconds` long at `rate`. False when one could
    not be written. */
inline bool writeToneSong (const std::string& folder, const std::vector<std::string>& names, double seconds,
                           double rate = 16000.0)
{
    juce::File (folder).createDirectory();
    for (size_t i = 0; i < names.size(); ++i)
    {
        std::vector<float> v ((size_t) (seconds * rate));
        for (size_t k = 0; k < v.size(); ++k)
            v[k] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (double) (i + 1) * (double) k / rate);
        if (! writeWav (folder + "/" + names[i] + ".wav", { v, v }, rate, 16))
            return false;
    }
    return true;
}

/** The centre of `c` in `window`'s coordinates, for a pointer event through the window's peer. */
inline juce::Point<float> centreIn (juce::Component& window, juce::Component& c)
{
    return window.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
}

/** A child's measurements, written to `dir`/results.txt for its parent. */
inline void writeResults (const juce::File& dir, const std::map<std::string, double>& values)
{
    std::ostringstream out;
    out.precision (12);
    for (auto& [k, v] : values)
        out << k << " " << v << "\n";
    dir.getChildFile ("results.txt").replaceWithText (out.str());
}

/** A desk child's frame: the framework without an application, the test's folder from
    QV_DESK_DIR, the kit's look-and-feel let go at the end and the readings written for the
    parent; the body's return is the child's exit code. */
inline int deskChild (const std::function<int (const juce::File&, std::map<std::string, double>&)>& body)
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File dir (juce::String (std::getenv ("QV_DESK_DIR")));
    std::map<std::string, double> r;
    const int code = body (dir, r);
    tandel::look::MetalLnF::releaseDefault();
    writeResults (dir, r);
    return code;
}

/** A desk child whose desk over QV_DESK_DIR/Song (pass-through processors, thumbnails read to
    their end) is a top-level window named "QUORVEN desk" of `width` x `height` on the child's
    display; `beforeShown` (when set) runs on the desk just before it goes on the desktop, then
    `body` gets the desk, its peer, the folder and the readings. The child exits 10 when the
    desk got no peer. */
inline int shownDeskChild (int width, int height,
                           const std::function<int (tandel::StudioWindow&, juce::ComponentPeer&, const juce::File&,
                                                    std::map<std::string, double>&)>& body,
                           const std::function<void (tandel::StudioWindow&)>& beforeShown = {})
{
    return deskChild ([&] (const juce::File& dir, std::map<std::string, double>& r)
    {
        auto desk = deskOver (dir.getChildFile ("Song"));
        desk->setName ("QUORVEN desk");
        desk->setSize (width, height);
        if (beforeShown)
            beforeShown (*desk);
        showOnDesktop (*desk);
        pumpFor (500);
        auto* peer = desk->getPeer();
        if (peer == nullptr)
            return 10;
        const int code = body (*desk, *peer, dir, r);
        desk->removeFromDesktop();
        return code;
    });
}

/** 1 when the two texts are equal, else 0 with both printed on standard error (a desk
    child's reading of a sentence the desk shows). */
inline double sameText (const juce::String& got, const juce::String& expected)
{
    if (got != expected)
        std::fprintf (stderr, "  got:      %s\n  expected: %s\n", got.toRawUTF8(), expected.toRawUTF8());
    return got == expected ? 1.0 : 0.0;
}

/** A knob of `p` turned as a hand turns it: a gesture begun, the value set, the gesture ended. */
inline void turnByHand (TandelAudioProcessor& p, const char* id, float to0to1)
{
    if (auto* param = p.parameters.getParameter (id))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (to0to1);
        param->endChangeGesture();
    }
}

/** The desk's open question, null when none is open. */
inline tandel::StudioWindow::AskPanel* question (tandel::StudioWindow& desk)
{
    return dynamic_cast<tandel::StudioWindow::AskPanel*> (desk.askPanel.get());
}

/** Clicks answer `index` of the open question through the peer of the window the desk is in
    (the desk itself or a window holding it), then lets the posted
    answer and any delayed open run. False when there is no such answer to click. */
inline bool answer (tandel::StudioWindow& desk, int index, int settleMs = 400)
{
    auto* q = question (desk);
    auto* peer = desk.getPeer();
    if (q == nullptr || peer == nullptr || index < 0 || index >= (int) q->buttons.size())
        return false;
    PeerPointer pointer { *peer };
    auto& button = *q->buttons[(size_t) index];
    pointer.click (peer->getComponent().getLocalPoint (&button, button.getLocalBounds().getCentre()).toFloat());
    pumpFor (settleMs);
    return true;
}

inline std::map<std::string, double> readResults (const std::string& dir)
{
    std::map<std::string, double> values;
    std::ifstream in (dir + "/results.txt");
    std::string key;
    double v;
    while (in >> key >> v)
        values[key] = v;
    return values;
}

} // namespace qvtest
