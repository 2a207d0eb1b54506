// The kit's text route: every caption the framework and the kit draw, in buttons, labels, combo
// boxes, popup menus and the menu bar, through one face; Latin text exactly as before.

#include "LatinSheet.h"
#include "LookTestKit.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>

namespace
{

using tandel::look::MetalLnF;

// The controls in these tests are given no look of their own, so the kit's must be the default
// before they are created. They are locals of the test body and are gone by the time TearDown
// releases it, which happens after a failed or skipped test too.
struct KitDefault : public ::testing::Test
{
    void SetUp() override { MetalLnF::makeDefault(); }
    void TearDown() override { MetalLnF::releaseDefault(); }
};

// Gives a null image when the file cannot be opened, so the caller has to check isValid before
// using the result.
juce::Image readPng (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.openedOk() ? juce::PNGImageFormat().decodeImage (in) : juce::Image();
}

TEST_F (KitDefault, LatinCaptionsComeOutAsBeforeToTheBit)
{
    const auto sheet = looktest::renderLatinSheet();
    // QVTEST_WRITE_LATIN_SHEET=<file> writes the sheet as this build draws it (how the
    // reference was made, from the kit before it had a second face).
    if (const char* out = std::getenv ("QVTEST_WRITE_LATIN_SHEET"))
    {
        juce::File file (out);
        // A juce::FileOutputStream continues at the end of an existing file, so an old sheet has
        // to go first or the new PNG would be written behind it.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk() && juce::PNGImageFormat().writeImageToStream (sheet, stream));
        // Returns from the test here, so a run that writes a sheet is reported as skipped and
        // compares nothing.
        GTEST_SKIP() << "wrote " << out;
    }
    const auto reference = readPng (looktest::latinSheetReference());
    ASSERT_TRUE (reference.isValid()) << looktest::latinSheetReference().getFullPathName();
    // Equal sizes are required first, since a pixel count means little between pictures of
    // different extent.
    ASSERT_EQ (reference.getBounds(), sheet.getBounds());
    // The decoded PNG may carry another pixel format, so it is converted to RGB first. Zero is the
    // whole allowance: a single differing pixel fails the test.
    EXPECT_EQ (looktest::differingPixels (reference.convertedToFormat (juce::Image::RGB), sheet), 0);
}

//==============================================================================
// The sixteen symbols the captions use, each alone as the caption of a text button, a label, a
// combo box's choice and a popup menu item: ink, inside the box the control gives its text, in
// the control's text colour (✅ in goGreen).

enum class Control { button, label, comboBox, popupItem };

// The picture of one control and the area its text may use, both in the same pixel coordinates so
// that ink can be tested against the box directly.
struct Drawn
{
    juce::Image image;
    juce::Rectangle<int> textBox;
};

// Builds a fresh control on each call, with the same size and settings, so two pictures of one
// control kind differ only through the caption. An empty caption gives the blank picture to
// compare with.
Drawn drawCaption (Control control, const juce::String& caption)
{
    constexpr int w = 140, h = 30;
    Drawn d;
    switch (control)
    {
        case Control::button:
        {
            juce::TextButton button (caption);
            button.setBounds (0, 0, w, h);
            d.image = looktest::snapshot (button);
            d.textBox = button.getLocalBounds();
            break;
        }
        case Control::label:
        {
            juce::Label label ({}, caption);
            label.setFont (tandel::look::font (16.0f));
            label.setBounds (0, 0, w, h);
            d.image = looktest::snapshot (label);
            // The label's border is taken off, so ink that strays into the margin counts as
            // outside.
            d.textBox = label.getBorderSize().subtractedFrom (label.getLocalBounds());
            break;
        }
        case Control::comboBox:
        {
            juce::ComboBox box;
            box.addItem (caption.isEmpty() ? juce::String ("-") : caption, 1);
            if (caption.isNotEmpty())
                box.setSelectedId (1, juce::dontSendNotification);
            box.setBounds (0, 0, w, h);
            // The bounds are set before this point because the box places its inner label when it
            // is resized. Were no label found, textBox would stay empty and the containment check
            // would fail for any ink.
            d.image = looktest::snapshot (box);
            for (auto* child : box.getChildren())
                if (dynamic_cast<juce::Label*> (child) != nullptr)
                    d.textBox = child->getBounds();
            break;
        }
        case Control::popupItem:
        {
            const juce::Rectangle<int> area (0, 0, w, h);
            d.image = looktest::render (w, h, [&] (juce::Graphics& g)
            {
                // An item is normally drawn over the menu's background, so that is painted first;
                // calling the look directly avoids opening a real menu window.
                MetalLnF::instance().drawPopupMenuBackground (g, w, h);
                MetalLnF::instance().drawPopupMenuItem (g, area, false, true, false, false, false, caption, {}, nullptr, nullptr);
            }, juce::Colours::black);
            d.textBox = area.reduced (1);
            break;
        }
    }
    return d;
}

// These names become part of test names, where GoogleTest accepts only letters, digits and
// underscores. The final return serves values outside the enum.
const char* controlName (Control c)
{
    switch (c)
    {
        case Control::button: return "Button";
        case Control::label: return "Label";
        case Control::comboBox: return "ComboBox";
        case Control::popupItem: return "PopupItem";
    }
    return "?";
}

// The name labels the test and must be unique in the table; it also picks out the "CheckBox" entry
// for the colour check.
struct Symbol
{
    const char* name;
    const char* utf8;
};

const Symbol kSymbols[] = {
    { "DownTriangle", "\u25BE" }, { "RightTriangle", "\u25B6" }, { "AnticlockwiseGapped", "\u27F2" },
    { "ClockwiseGapped", "\u27F3" }, { "FourPointedStar", "\u2726" }, { "CheckMark", "\u2713" },
    { "ClockwiseOpenCircle", "\u21BB" }, { "PlaceOfInterest", "\u2318" }, { "AnticlockwiseTop", "\u21B6" },
    { "ClockwiseTop", "\u21B7" }, { "LowerRightPencil", "\u270E" }, { "MultiplicationX", "\u2715" },
    { "BlackStar", "\u2605" }, { "WarningSign", "\u26A0" }, { "CheckBox", "\u2705" }, { "Microphone", "\U0001F3A4" },
};

// Both margins are strict: (100, 141, 120) passes and (100, 140, 120) does not. Greys and white
// fail, and so do faint green edges on black, as green has to exceed 40 even where red is 0.
bool greenish (juce::Colour c)
{
    return c.getGreen() > c.getRed() + 40 && c.getGreen() > c.getBlue() + 20;
}

class SymbolCaptions : public KitDefault, public ::testing::WithParamInterface<std::tuple<Symbol, Control>> {};

TEST_P (SymbolCaptions, DrawInkInsideTheirBox)
{
    const auto [symbol, control] = GetParam();
    // The symbols lie outside ASCII, so the bytes have to be decoded explicitly as UTF-8.
    const auto caption = juce::String::fromUTF8 (symbol.utf8);
    const auto with = drawCaption (control, caption);
    const auto without = drawCaption (control, {});
    ASSERT_EQ (with.image.getBounds(), without.image.getBounds());

    int ink = 0, green = 0;
    juce::Rectangle<int> inkBounds;
    for (int y = 0; y < with.image.getHeight(); ++y)
        for (int x = 0; x < with.image.getWidth(); ++x)
        {
            // Ink is whatever differs from the blank picture by more than 24, which leaves out the
            // control's own background and frame as well as slight differences.
            const auto a = with.image.getPixelAt (x, y), b = without.image.getPixelAt (x, y);
            if (looktest::channelDistance (a, b) <= 24)
                continue;
            ++ink;
            green += greenish (a) ? 1 : 0;
            // The first pixel starts the rectangle, because a union with the empty one at the
            // origin would stretch it to (0, 0). Ink at (40, 10) and (45, 18) gives x 40, y 10,
            // width 6 and height 9.
            inkBounds = inkBounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : inkBounds.getUnion ({ x, y, 1, 1 });
        }
    EXPECT_GE (ink, 8) << "the symbol draws as nothing";   // a thin mark at 11.5 px leaves about a dozen
    EXPECT_TRUE (with.textBox.contains (inkBounds)) << "ink " << inkBounds.toString() << " outside " << with.textBox.toString();
    if (juce::String (symbol.name) == "CheckBox")
    {
        // Half is enough because soft edge pixels count as ink without being green enough. The
        // division drops the remainder, so 25 ink pixels require 12 green ones.
        EXPECT_GE (green, ink / 2) << "the check box's mark is green";
    }
    else
    {
        EXPECT_EQ (green, 0);
    }
}

// Sixteen symbols on four controls make 64 tests, with names such as "DownTriangleButton".
INSTANTIATE_TEST_SUITE_P (Table, SymbolCaptions,
                          ::testing::Combine (::testing::ValuesIn (kSymbols),
                                              ::testing::Values (Control::button, Control::label, Control::comboBox, Control::popupItem)),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param).name) + controlName (std::get<1> (info.param));
                          });

TEST_F (KitDefault, MenuBarAndDrawnTextTakeTheRouteToo)
{
    // A menu bar item and a caption drawn with the kit's font straight through the route: the
    // symbol draws, and the check box's mark in green.
    juce::MenuBarComponent bar;
    for (const char* utf8 : { "\u2318 Keys", "Saved \u2705" })
    {
        const auto text = juce::String::fromUTF8 (utf8);
        const auto latinOnly = text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ");
        const auto drawBar = [&] (const juce::String& t)
        {
            return looktest::render (120, 24, [&] (juce::Graphics& g) { MetalLnF::instance().drawMenuBarItem (g, 120, 24, 0, t, false, false, false, bar); },
                                     juce::Colours::black);
        };
        const auto drawRoute = [&] (const juce::String& t)
        {
            return looktest::render (120, 24, [&] (juce::Graphics& g)
            {
                g.setFont (tandel::look::font (14.0f));
                tandel::look::drawText (g, t, juce::Rectangle<int> (0, 0, 120, 24), juce::Justification::centredLeft, tandel::look::label);
            }, juce::Colours::black);
        };
        // Each lambda has a type of its own; std::function gives both the one type the list needs.
        for (const auto& draw : { std::function<juce::Image (const juce::String&)> (drawBar), std::function<juce::Image (const juce::String&)> (drawRoute) })
        {
            const auto with = draw (text), without = draw (latinOnly);
            EXPECT_GT (looktest::differingPixels (with, without, 24), 12) << utf8;
            // A picture that is black all over is settled without a search. Otherwise a lambda
            // called on the spot lets the first green pixel end both loops.
            const bool hasGreen = looktest::changedBounds (with, juce::Colours::black).isEmpty() ? false : [&]
            {
                for (int y = 0; y < with.getHeight(); ++y)
                    for (int x = 0; x < with.getWidth(); ++x)
                        if (greenish (with.getPixelAt (x, y)))
                            return true;
                return false;
            }();
            // Checks both directions: the text with the check box must show green and the one
            // without it must show none.
            EXPECT_EQ (hasGreen, text.containsChar (0x2705)) << utf8;
        }
    }
}

} // namespace
