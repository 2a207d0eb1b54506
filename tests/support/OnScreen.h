#pragma once

#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qvtest
{

/** Pointer events fed to a window through its peer, as the windowing system hands them over:
    the framework's own hit-testing, mouse sources, drags and double-click detection run on them.
    Points are in the window's coordinates. Message thread of a process with a display. */
struct PeerPointer
{
    juce::ComponentPeer& peer;
    juce::ModifierKeys held {};   ///< keyboard modifiers sent with every event (Alt, Shift...)
    int button = juce::ModifierKeys::leftButtonModifier;   ///< the button a press holds down

    void to (juce::Point<float> p, bool pressed)
    {
        auto mods = held;
        if (pressed)
            mods = mods.withFlags (button);
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    void move (juce::Point<float> p) { to (p, false); }

    /** A wheel turned by `deltaY` over `p` (one notch of an X11 wheel is 50/256). */
    void wheel (juce::Point<float> p, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        peer.handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p, juce::Time::currentTimeMillis(), details);
    }
    void press (juce::Point<float> p) { to (p, true); }
    void release (juce::Point<float> p) { to (p, false); }

    /** Moves there, presses and lets go. */
    void click (juce::Point<float> p)
    {
        move (p);
        press (p);
        release (p);
    }

    /** Two clicks at once on the same spot: the framework makes the second a double-click. */
    void doubleClick (juce::Point<float> p)
    {
        click (p);
        press (p);
        release (p);
    }

    /** Presses at `from`, moves to `dest` in `steps` even steps (calling `eachStep` after each
        with the step's number), and lets go there unless `letGo` is false. */
    template <typename EachStep>
    void drag (juce::Point<float> from, juce::Point<float> dest, int steps, EachStep&& eachStep, bool letGo = true)
    {
        move (from);
        press (from);
        for (int i = 1; i <= steps; ++i)
        {
            to (from + (dest - from) * ((float) i / (float) steps), true);
            eachStep (i);
        }
        if (letGo)
            release (dest);
    }

    void drag (juce::Point<float> from, juce::Point<float> dest, int steps = 8)
    {
        drag (from, dest, steps, [] (int) {});
    }
};

/** Runs the registered child `name` with DISPLAY on an Xvfb of its own (`width` x `height` x
    24); another try on a fresh server when the child dies at once (a just-started Xvfb now and
    then refuses the first connection on a busy machine). The child's exit code; -2 when no
    server could be started. */
inline int runChildOnDisplay (const std::string& name, int width = 1280, int height = 1024,
                              std::map<std::string, std::string> env = {})
{
    int code = -1;
    for (int run = 0; run < 3 && code == -1; ++run)
    {
        XvfbServer xvfb (std::to_string (width) + "x" + std::to_string (height) + "x24");
        if (! xvfb.running())
            return -2;
        env["DISPLAY"] = xvfb.display();
        const auto t0 = std::chrono::steady_clock::now();
        code = runChild (name, env);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
        xvfb.stop();
        if (code == -1 && ms > 1500)
            break;   // it ran and then died: a fault, not a refused start
    }
    return code;
}

/** A top-level window for a child on a display: the framework set up without an application
    object (X errors not fatal without a window manager), `content` put on the desktop at the
    screen's top left and shown. */
inline void showOnDesktop (juce::Component& content)
{
    content.setTopLeftPosition (0, 0);
    content.addToDesktop (0);
    content.setVisible (true);
}

/** How many pixels of `image` inside `area` lie within `tolerance` of `colour` (the sum of the
    three channels' distances): ink of a colour found where it was drawn. */
inline int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            n += std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                         + std::abs (p.getBlue() - colour.getBlue()) < tolerance ? 1 : 0;
        }
    return n;
}

/** The largest difference of one colour channel between two images of one size over every
    pixel (alpha included); 256 when their sizes differ. */
inline int largestChannelDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return 256;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int most = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = da.getPixelColour (x, y), q = db.getPixelColour (x, y);
            most = std::max ({ most, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                               std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
        }
    return most;
}

/** The whole screen of this process's display photographed with ImageMagick's import into
    screenshotPath (suite, name) and read back; an invalid image when either fails. */
inline juce::Image photographScreen (const std::string& suite, const std::string& name)
{
    const auto path = screenshotPath (suite, name);
    juce::File (path).deleteFile();
    if (runProgram ({ programPath ("import"), "-window", "root", path }, 60000).exitCode != 0)
        return {};
    return juce::ImageFileFormat::loadFrom (juce::File (path));
}

/** The windows on the desktop besides `main` that are showing, oldest first: the pop-up menus,
    alert boxes and dialogs it opened. */
inline std::vector<juce::Component*> otherWindows (juce::Component& main)
{
    std::vector<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != &main && c->isShowing())
            found.push_back (c);
    return found;
}

/** Runs the message loop for `ms` milliseconds. */
inline void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

} // namespace qvtest
