// The hosted plug-in window on a real X display (an Xvfb the test starts; the window runs in a
// child process, as a guest's editor may take its process down): size at least 200 x 120,
// resizable exactly when the editor is, the close button left to the owner, a real LSP guest's
// editor embedded and photographed (the picture is kept in the build folder for a look), and a
// slot that closes the window before its guest goes.

#include "RackTestKit.h"

#include "rack/HostedPluginWindow.h"
#include "rack/RackEngine.h"
#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace
{

constexpr const char* kLspCompUri = "http://lsp-plug.in/plugins/lv2/compressor_stereo";

/** A processor with nothing in it, for editors of a given size. */
struct Blank : public juce::AudioProcessor
{
    Blank() : juce::AudioProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo())) {}
    const juce::String getName() const override { return "Blank"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

struct SizedEditor : public juce::AudioProcessorEditor
{
    SizedEditor (juce::AudioProcessor& p, int w, int h, bool resizable) : juce::AudioProcessorEditor (p)
    {
        setResizable (resizable, false);
        setSize (w, h);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::orange); }
};

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Reads an XWD screen dump (as `xwd -root` writes it, 24/32-bit true colour) into an image. */
juce::Image readXwd (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    auto u32 = [&] (size_t at) -> std::uint32_t
    {
        if (at + 4 > bytes.size())
            return 0;
        const auto* b = reinterpret_cast<const unsigned char*> (bytes.data() + at);
        return (std::uint32_t) b[0] << 24 | (std::uint32_t) b[1] << 16 | (std::uint32_t) b[2] << 8 | b[3];
    };
    const auto headerSize = u32 (0), width = u32 (16), height = u32 (20), byteOrder = u32 (28);
    const auto bitsPerPixel = u32 (44), bytesPerLine = u32 (48), colours = u32 (76);
    const size_t dataAt = headerSize + (size_t) colours * 12;
    // Depth 24 comes as 3 or 4 bytes a pixel (Xvfb says 24 bits a pixel yet pads each to 4).
    const std::uint32_t step = width > 0 ? bytesPerLine / width : 0;
    if (bitsPerPixel < 24 || (step != 3 && step != 4) || height == 0 || dataAt + (size_t) bytesPerLine * height > bytes.size())
        return {};
    juce::Image image (juce::Image::RGB, (int) width, (int) height, false);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
        {
            const auto* p = reinterpret_cast<const unsigned char*> (bytes.data() + dataAt + (size_t) y * bytesPerLine + x * step);
            const bool lsb = byteOrder == 0;
            image.setPixelAt ((int) x, (int) y, juce::Colour (lsb ? p[2] : p[1], lsb ? p[1] : p[2], lsb ? p[0] : p[3]));
        }
    return image;
}

/** Distinct colours inside `area` of `image`. */
int coloursIn (const juce::Image& image, juce::Rectangle<int> area)
{
    std::set<juce::uint32> seen;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            seen.insert (image.getPixelAt (x, y).getARGB());
    return (int) seen.size();
}

/** The window checks, in a child on the test's display: 0 when all hold, else which failed. */
int windowChecks()
{
    // Without a window manager, the framework must not take X errors as fatal.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::printf ("no screen on %s\n", std::getenv ("DISPLAY"));
        return 9;   // the server went away: a window would have nowhere to go
    }
    Blank blank;

    struct Case { int w, h; bool resizable; int wantW, wantH; };
    int code = 10;
    for (const auto& c : { Case { 100, 50, false, 200, 120 }, Case { 800, 600, true, 800, 600 }, Case { 150, 400, false, 200, 400 } })
    {
        auto window = std::make_unique<HostedPluginWindow> ("Guest " + juce::String (c.w), new SizedEditor (blank, c.w, c.h, c.resizable));
        pump (100);
        auto* content = window->getContentComponent();
        if (content == nullptr || content->getWidth() != c.wantW || content->getHeight() != c.wantH)
        {
            std::printf ("content %d x %d, wanted %d x %d\n", content ? content->getWidth() : -1, content ? content->getHeight() : -1, c.wantW, c.wantH);
            return code + 1;
        }
        if (window->isResizable() != c.resizable)
            return code + 2;
        if (! window->isVisible() || ! window->isAlwaysOnTop() || ! window->isUsingNativeTitleBar() || ! window->isOnDesktop())
            return code + 3;
        if (window->getBackgroundColour() != juce::Colour (0xff16181b) || window->getName() != "Guest " + juce::String (c.w))
            return code + 4;
        if (c.resizable && (window->getConstrainer() == nullptr || window->getConstrainer()->getMinimumWidth() > HostedPluginWindow::kMinWidth))
            return code + 5;

        // The close button does nothing by itself; the owner's action runs when set.
        window->closeButtonPressed();
        if (! window->isVisible())
            return code + 6;
        bool asked = false;
        window->onClose = [&] { asked = true; };
        window->closeButtonPressed();
        if (! asked)
            return code + 7;
        code += 10;
    }

    // A real LSP guest: its own editor embedded, photographed through the X server. The window
    // is declared first, so that it outlives the slot's hook on every way out.
    std::unique_ptr<HostedPluginWindow> window;
    RackEngine slot;
    slot.prepare (48000.0, 512, 2);
    slot.request ("LV2", racktest::kCompUri);
    auto& formats = RackEngine::sharedFormats();
    for (int i = 0; i < 2000 && ! slot.loaded.load() && ! slot.failed.load(); ++i)
    {
        slot.serviceLoad (formats);
        pump (5);
    }
    if (! slot.loaded.load() || ! slot.canOpenEditor() || ! slot.guest()->hasEditor())
        return 50;

    window.reset (new HostedPluginWindow (slot.loadedName, HostedPluginWindow::editorFor (*slot.guest())));
    slot.onGuestLeaving = [&] { window.reset(); };
    pump (1000);
    const auto bounds = window->getScreenBounds();
    std::printf ("window of %s at %d,%d, %d x %d\n", slot.loadedName.toRawUTF8(), bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight());

    // The guest draws its editor in its own time: photograph until it shows, at most 10 s.
    const std::string dump = std::string (std::getenv ("QV_SHOT_DIR")) + "/hosted-window.xwd";
    const std::string command = "xwd -root -silent -out '" + dump + "'";
    juce::Image screen;
    int colours = 0;
    for (int attempt = 0; attempt < 20 && colours < 16; ++attempt)
    {
        pump (500);
        std::fflush (stdout);
        if (const int shot = std::system (command.c_str()); shot != 0)
        {
            std::printf ("xwd: %d\n", shot);
            return 51;
        }
        screen = readXwd (dump);
        if (! screen.isValid())
            return 52;
        colours = coloursIn (screen, bounds);
        if (colours < 16)
        {
            // Mapped again, the window and the guest get a fresh expose (without a window
            // manager one can go missing while the guest's own window is still being built).
            window->setVisible (false);
            pump (100);
            window->setVisible (true);
            window->repaint();
            if (auto* peer = window->getPeer())
                peer->performAnyPendingRepaintsNow();
        }
    }
    juce::File (dump).deleteFile();
    const auto png = juce::File (juce::String (std::getenv ("QV_SHOT_DIR")) + "/hosted-window.png");
    png.deleteFile();
    {
        juce::FileOutputStream out (png);
        juce::PNGImageFormat().writeImageToStream (screen.getClippedImage (bounds.expanded (4).getIntersection (screen.getBounds())), out);
    }
    std::printf ("[ measured ] the guest's editor shows %d distinct colours (picture: %s)\n", colours, png.getFullPathName().toRawUTF8());
    if (colours < 16)
    {
        juce::Rectangle<int> drawn;
        for (int y = 0; y < screen.getHeight(); y += 4)
            for (int x = 0; x < screen.getWidth(); x += 4)
                if (screen.getPixelAt (x, y).getARGB() != screen.getPixelAt (0, 0).getARGB())
                    drawn = drawn.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : drawn.getUnion ({ x, y, 1, 1 });
        std::printf ("drawn on the screen: %d,%d %d x %d; whole screen %d colours\n", drawn.getX(), drawn.getY(), drawn.getWidth(), drawn.getHeight(), coloursIn (screen, screen.getBounds()));
        return 53;   // a blank or single-colour window: the editor did not draw
    }

    // Unloading the slot closes the window first.
    slot.unload();
    if (window != nullptr)
        return 54;
    return 0;
}

} // namespace

QVTEST_CHILD (hostedWindowChecks)
{
    return windowChecks();
}

TEST (HostedPluginWindow, SizesResizingClosingAndARealGuestsEditorOnAnXDisplay)
{
    // The picture is kept beside the test program (never in whatever folder it was run from).
    const auto shots = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getFullPathName().toStdString();

    qvtest::XvfbServer xvfb;
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    const int code = qvtest::runChild ("hostedWindowChecks", { { "DISPLAY", xvfb.display() }, { "QV_SHOT_DIR", shots } });
    EXPECT_EQ (code, 0) << "on " << xvfb.display() << "; the server's log:\n" << xvfb.log();
}
