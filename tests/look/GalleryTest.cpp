// The kit on a real X display (an Xvfb the test starts; the window lives in a child process):
// the gallery of every control and painter in its states, photographed with ImageMagick's
// `import -window root` and kept as the look suite's kit-gallery screenshot; the kit's slider
// dragged and scrolled beside a plain framework slider through the window's own event entry;
// and a text editor's focus outline appearing and going with the keyboard focus.

#include "KitGallery.h"
#include "LookTestKit.h"

#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

namespace
{

constexpr int screenWidth = 1920, screenHeight = 1080;

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Feeds the window one pointer event, as the windowing system would. */
struct Pointer
{
    juce::ComponentPeer& peer;

    void to (juce::Point<float> p, bool pressed)
    {
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p,
                               pressed ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    }

    void wheel (juce::Point<float> p, float deltaY)
    {
        juce::MouseWheelDetails details;
        details.deltaX = 0.0f;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        peer.handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, p, juce::Time::currentTimeMillis(), details);
    }

    /** Presses at `from`, moves in eight steps by (dx, dy), lets go. */
    void drag (juce::Point<float> from, float dx, float dy)
    {
        to (from, false);
        to (from, true);
        for (int i = 1; i <= 8; ++i)
            to (from.translated (dx * (float) i / 8.0f, dy * (float) i / 8.0f), true);
        to (from.translated (dx, dy), false);
    }
};

/** 0 when the kit's slider moved exactly like the framework's own, else which step differed.
    (Its repaint on entering and leaving is the framework slider's own as well; this display's
    shared-memory paints complete in their own time, so paints are not counted here.) */
int sliderChecks (KitGallery& gallery)
{
    auto* peer = gallery.getPeer();
    if (peer == nullptr)
        return 10;
    Pointer pointer { *peer };
    const auto centreOf = [] (juce::Component& c) { return c.getBounds().getCentre().toFloat(); };
    const double start = gallery.plainKnob.getValue();
    if (start != gallery.glowKnob.getValue())
        return 11;

    for (const auto& [dx, dy] : { std::pair<float, float> { 4.0f, -36.0f }, { -10.0f, 52.0f }, { 30.0f, 5.0f } })
    {
        pointer.drag (centreOf (gallery.plainKnob), dx, dy);
        pointer.drag (centreOf (gallery.glowKnob), dx, dy);
        std::printf ("drag by (%.0f, %.0f): slider %.4f, kit slider %.4f\n", dx, dy, gallery.plainKnob.getValue(), gallery.glowKnob.getValue());
        if (gallery.plainKnob.getValue() != gallery.glowKnob.getValue())
            return 12;
    }
    if (gallery.plainKnob.getValue() == start)
        return 13;   // the drags must have moved something

    for (const float delta : { 0.3f, -0.7f, 0.1f })
    {
        pointer.wheel (centreOf (gallery.plainKnob), delta);
        pump (20);
        pointer.wheel (centreOf (gallery.glowKnob), delta);
        pump (20);
        if (gallery.plainKnob.getValue() != gallery.glowKnob.getValue())
            return 14;
    }

    return 0;
}

int goldPixels (juce::Component& c)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds());
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            n += p.getRed() > 90 && p.getRed() > p.getBlue() + 45 ? 1 : 0;
        }
    return n;
}

/** 0 when the editor's gold outline comes with the keyboard focus and goes with it. */
int focusChecks (KitGallery& gallery)
{
    const int unfocused = goldPixels (gallery.editor);
    // The window gets the X input focus in the server's own time: ask again until it comes
    // (at most five seconds).
    for (int waited = 0; waited < 5000 && ! gallery.editor.hasKeyboardFocus (true); waited += 50)
    {
        if (waited % 500 == 0)
            gallery.toFront (true);   // the window asks for the input focus again
        gallery.editor.grabKeyboardFocus();
        pump (50);
    }
    if (! gallery.editor.hasKeyboardFocus (true))
    {
        auto* peer = gallery.getPeer();
        std::printf ("[ note ] the X server did not give the window the input focus (window focused: %d, showing: %d)\n",
                     peer != nullptr ? (int) peer->isFocused() : -1, (int) gallery.isShowing());
        return 20;
    }
    const int focused = goldPixels (gallery.editor);
    gallery.editor.giveAwayKeyboardFocus();
    pump (200);
    const int after = goldPixels (gallery.editor);
    std::printf ("editor gold pixels: %d unfocused, %d focused, %d after\n", unfocused, focused, after);
    // The outline runs all round a 110 x 26 editor; the caret adds a few of its own.
    if (unfocused != 0 || after != 0)
        return 21;
    if (focused < 150)
        return 22;
    return 0;
}

int galleryOnScreen()
{
    // Without a window manager, the framework must not take X errors as fatal.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    tandel::look::MetalLnF::makeDefault();
    int code = 0;
    {
        KitGallery gallery;
        gallery.setTopLeftPosition (0, 0);
        gallery.addToDesktop (0);
        gallery.setVisible (true);
        pump (500);
        code = focusChecks (gallery);
        if (code == 0)
            code = sliderChecks (gallery);

        // Photographed as it stands: the editor left with its focus, the pointer away.
        gallery.editor.grabKeyboardFocus();
        gallery.repaint();
        pump (800);
        if (code == 0 && qvtest::runProgram ({ qvtest::programPath ("import"), "-window", "root", qvtest::screenshotPath ("look", "kit-gallery") }, 60000).exitCode != 0)
            code = 30;
        gallery.removeFromDesktop();
    }
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

} // namespace

QVTEST_CHILD (kitGalleryOnScreen)
{
    return galleryOnScreen();
}

TEST (Gallery, KitOnARealDisplayPhotographed)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing (scripts/setup.sh installs it)";
    const juce::File shot (qvtest::screenshotPath ("look", "kit-gallery"));
    shot.deleteFile();

    // More tries on a fresh server when the child dies at once (a just-started Xvfb now and
    // then refuses the first connection on a busy machine) or when the server never hands the
    // window the input focus (seen with a server whose start-up report was cut short; none in
    // 30 runs on this one): a fault of the kit fails every try.
    int code = -1;
    for (int run = 0; run < 3 && (code == -1 || code == 20); ++run)
    {
        qvtest::XvfbServer xvfb (std::to_string (screenWidth) + "x" + std::to_string (screenHeight) + "x24");
        ASSERT_TRUE (xvfb.running()) << "Xvfb could not be started: " << xvfb.log();
        const auto t0 = std::chrono::steady_clock::now();
        code = qvtest::runChild ("kitGalleryOnScreen", { { "DISPLAY", xvfb.display() } });
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
        xvfb.stop();
        if (code == -1 && ms > 1500)
            break;
        if (code == 20 || code == -1)
            std::printf ("[ note ] gallery run %d ended with %d after %lld ms; trying on a fresh display\n", run + 1, code, (long long) ms);
    }
    ASSERT_EQ (code, 0) << "10-14: the kit slider moved unlike the framework's; 20-22: the focus outline; 30: no photograph";

    // The photograph: the whole screen, the gallery at its top left.
    const auto image = juce::ImageFileFormat::loadFrom (shot);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), screenWidth);
    EXPECT_EQ (image.getHeight(), screenHeight);
    std::set<juce::uint32> colours;
    for (int y = 0; y < KitGallery::height; y += 2)
        for (int x = 0; x < KitGallery::width; x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());
    std::printf ("[ measured ] the gallery shows %zu distinct colours (picture: %s)\n", colours.size(), shot.getFullPathName().toRawUTF8());
    EXPECT_GT (colours.size(), 3000u);
    // Its background between cells, and gold in the kit's primary button.
    EXPECT_LE (looktest::channelDistance (image.getPixelAt (8, 1050), tandel::look::panelDark), 1);
    int gold = 0;
    const auto primary = KitGallery::cell (2, 7);
    for (int y = primary.getY(); y < primary.getBottom(); ++y)
        for (int x = primary.getX(); x < primary.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            gold += p.getRed() > 150 && p.getRed() > p.getBlue() + 80 ? 1 : 0;
        }
    EXPECT_GT (gold, 30);
    // Beyond the window, the bare screen.
    EXPECT_EQ (image.getPixelAt (screenWidth - 2, screenHeight - 2), image.getPixelAt (screenWidth - 2, 2));
}
