// The metal look-and-feel on real framework components painted off screen: its colour table,
// glyph buttons, door combo boxes and their captions, chevrons, toggles, sliders with their
// variants, the typeface the framework's own text takes, and the default it installs.

#include "LookTestKit.h"

#include "look/Fonts.h"
#include "look/KnobPainters.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{

using namespace tandel::look;

template <typename ComponentType>
struct Dressed : public ComponentType
{
    template <typename... Args>
    explicit Dressed (Args&&... args) : ComponentType (std::forward<Args> (args)...)
    {
        this->setLookAndFeel (&MetalLnF::instance());
    }
    ~Dressed() override { this->setLookAndFeel (nullptr); }
};

bool goldish (juce::Colour c)
{
    return c.getRed() > 120 && c.getRed() > c.getBlue() + 70;
}

int countIf (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

//==============================================================================
struct ColourCase
{
    int id;
    juce::uint32 argb;
};

TEST (MetalLnF, TwentyEightColourIdsPointAtThePalette)
{
    const auto a = [] (juce::uint32 rgb, double alpha) { return (juce::uint32) std::lround (alpha * 255.0) << 24 | (rgb & 0xffffffu); };
    const ColourCase table[] = {
        { juce::Label::textColourId, 0xff8b8b93 },
        { juce::ComboBox::backgroundColourId, 0 },
        { juce::ComboBox::textColourId, a (0xffffff, 0.85) },
        { juce::ComboBox::outlineColourId, 0 },
        { juce::ComboBox::arrowColourId, 0xff8b8b93 },
        { juce::PopupMenu::backgroundColourId, 0xff141417 },
        { juce::PopupMenu::textColourId, a (0xffffff, 0.85) },
        { juce::PopupMenu::highlightedBackgroundColourId, a (0xe8a33d, 0.18) },
        { juce::PopupMenu::highlightedTextColourId, 0xffe8a33d },
        { juce::Slider::thumbColourId, 0xffe8a33d },
        { juce::Slider::trackColourId, a (0xe8a33d, 0.3) },
        { juce::Slider::backgroundColourId, 0xff0a0a0c },
        { juce::Slider::rotarySliderFillColourId, 0xffe8a33d },
        { juce::Slider::rotarySliderOutlineColourId, a (0xffffff, 0.07) },
        { juce::Slider::textBoxTextColourId, a (0xffffff, 0.85) },
        { juce::Slider::textBoxOutlineColourId, 0 },
        { juce::TextEditor::backgroundColourId, 0xff0a0a0c },
        { juce::TextEditor::textColourId, a (0xffffff, 0.88) },
        { juce::TextEditor::outlineColourId, a (0x000000, 0.35) },
        { juce::TextEditor::focusedOutlineColourId, a (0xe8a33d, 0.55) },
        { juce::TextEditor::highlightColourId, a (0xe8a33d, 0.25) },
        { juce::ToggleButton::textColourId, 0xff8b8b93 },
        { juce::TextButton::buttonColourId, 0xff1c1c21 },
        { juce::TextButton::textColourOffId, 0xff8b8b93 },
        { juce::TooltipWindow::backgroundColourId, 0xff141417 },
        { juce::TooltipWindow::textColourId, a (0xffffff, 0.85) },
        { juce::ScrollBar::thumbColourId, a (0xffffff, 0.18) },
        { juce::CaretComponent::caretColourId, 0xffe8a33d },
    };
    ASSERT_EQ (std::size (table), 28u);
    const MetalLnF lnf;
    for (const auto& c : table)
    {
        const auto got = lnf.findColour (c.id);
        // Alphas from a float are rounded by the framework: within one step.
        EXPECT_EQ (got.getARGB() & 0xffffffu, c.argb & 0xffffffu) << std::hex << c.id;
        EXPECT_NEAR (got.getAlpha(), (int) (c.argb >> 24), 1) << std::hex << c.id;
    }
}

TEST (MetalLnF, ButtonFontIsBold11AndAHalfWhateverTheButton)
{
    Dressed<juce::TextButton> small ("a"), tall ("b");
    tall.setSize (300, 120);
    for (auto* b : { &small, &tall })
    {
        const auto f = MetalLnF::instance().getTextButtonFont (*b, b->getHeight());
        EXPECT_FLOAT_EQ (f.getHeight(), 11.5f);
        EXPECT_TRUE (f.isBold());
        EXPECT_EQ (f.getTypefacePtr(), kitTypeface (true));
    }
}

//==============================================================================
TEST (MetalLnF, GlyphButtonsDrawTheirSymbolAndNoCaption)
{
    // 60 x 40: centre (30, 20), s = 7.6.
    Dressed<juce::TextButton> button ("Caption");
    button.setSize (60, 40);

    button.getProperties().set ("glyph", "play");
    auto image = looktest::snapshot (button);
    EXPECT_TRUE (goldish (image.getPixelAt (29, 20)));          // the triangle's middle
    EXPECT_FALSE (goldish (image.getPixelAt (30, 13)));         // above its slope
    const auto captionlessPlay = countIf (image, { 6, 6, 48, 28 }, [] (auto c) { return ! goldish (c) && c.getBrightness() > 0.6f; });
    EXPECT_EQ (captionlessPlay, 0);

    button.getProperties().set ("glyph", "pause");
    image = looktest::snapshot (button);
    EXPECT_TRUE (goldish (image.getPixelAt (25, 20)));          // left bar: x 23.2 .. 27.9
    EXPECT_TRUE (goldish (image.getPixelAt (34, 20)));          // right bar: x 32.1 .. 36.8
    EXPECT_FALSE (goldish (image.getPixelAt (30, 20)));         // the gap

    button.getProperties().set ("glyph", "stop");
    image = looktest::snapshot (button);
    EXPECT_LE (looktest::channelDistance (image.getPixelAt (30, 20), label), 2);   // a square in label colour
    EXPECT_FALSE (goldish (image.getPixelAt (30, 20)));
    button.getProperties().set ("glyph", "anything");
    EXPECT_EQ (looktest::differingPixels (looktest::snapshot (button), image), 0);

    // Highlighted, the square turns white 0.92.
    const auto lit = looktest::render (60, 40, [&] (juce::Graphics& g) { MetalLnF::instance().drawButtonText (g, button, true, false); },
                                       juce::Colours::black);
    EXPECT_LE (looktest::channelDistance (lit.getPixelAt (30, 20), juce::Colour::greyLevel (0.92f)), 2);
}

TEST (MetalLnF, CaptionIsUpperCasedAndGoldWhenPrimary)
{
    Dressed<juce::TextButton> lower ("mix"), upper ("MIX");
    lower.setSize (80, 30);
    upper.setSize (80, 30);
    EXPECT_EQ (looktest::differingPixels (looktest::snapshot (lower), looktest::snapshot (upper)), 0);
    const int greyText = countIf (looktest::snapshot (upper), upper.getLocalBounds(), [] (auto c) { return c.getBrightness() > 0.55f && ! goldish (c); });
    EXPECT_GT (greyText, 10);
    upper.getProperties().set ("primary", true);
    const auto primary = looktest::snapshot (upper);
    EXPECT_GT (countIf (primary, { 20, 8, 40, 14 }, goldish), 10);
}

/** The caption drawn alone on black, white, for counting its ink. */
juce::Image captionOnly (juce::TextButton& button)
{
    return looktest::render (button.getWidth(), button.getHeight(),
                             [&] (juce::Graphics& g) { MetalLnF::instance().drawButtonText (g, button, true, false); },
                             juce::Colours::black);
}

/** Rows holding caption ink, as runs [first, last] from the top. */
std::vector<std::pair<int, int>> inkBands (const juce::Image& image)
{
    std::vector<std::pair<int, int>> bands;
    bool inBand = false;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        bool ink = false;
        for (int x = 0; x < image.getWidth() && ! ink; ++x)
            ink = image.getPixelAt (x, y).getBrightness() > 0.3f;
        if (ink && ! inBand)
            bands.push_back ({ y, y });
        if (ink)
            bands.back().second = y;
        inBand = ink;
    }
    return bands;
}

TEST (MetalLnF, AWrappingCaptionWiderThanItsButtonGoesOnTwoLinesWhole)
{
    // Ten chips in a 900 px desk are 57 wide; "MIXER ROOM" in bold 11.5 needs about 75.
    Dressed<juce::TextButton> narrow ("Mixer room"), wide ("Mixer room");
    narrow.setSize (57, 30);
    wide.setSize (200, 30);
    const auto cut = captionOnly (narrow);
    EXPECT_EQ (inkBands (cut).size(), 1u) << "without the flag the caption is one cut line";

    narrow.getProperties().set ("wrap", true);
    const auto wrapped = captionOnly (narrow);
    const auto bands = inkBands (wrapped);
    ASSERT_EQ (bands.size(), 2u) << "two lines with a blank row between";
    EXPECT_LT (bands[0].second, 15);
    EXPECT_GE (bands[1].first, 15);
    // Both words whole: as much ink as the caption on one line in a wide button.
    const auto whole = captionOnly (wide);
    const auto ink = [] (const juce::Image& im) { return countIf (im, im.getBounds(), [] (auto c) { return c.getBrightness() > 0.3f; }); };
    EXPECT_GT ((double) ink (wrapped), 0.92 * (double) ink (whole));
    EXPECT_LT ((double) ink (cut), 0.85 * (double) ink (whole)) << "the cut line lost letters";

    // A caption that fits is drawn exactly as without the flag.
    wide.getProperties().set ("wrap", true);
    EXPECT_EQ (looktest::differingPixels (captionOnly (wide), whole), 0);
    // One word too wide for two lines is squeezed onto one, not cut.
    Dressed<juce::TextButton> word ("Sections");
    word.setSize (52, 30);
    const auto cutWord = captionOnly (word);
    word.getProperties().set ("wrap", true);
    const auto squeezed = captionOnly (word);
    word.setSize (200, 30);
    const auto wordWhole = captionOnly (word);
    EXPECT_EQ (inkBands (squeezed).size(), 1u);
    EXPECT_GT ((double) ink (squeezed), 0.7 * (double) ink (wordWhole));
    EXPECT_GT (ink (squeezed), ink (cutWord));
}

TEST (MetalLnF, ButtonColourIdChangesNothing)
{
    Dressed<juce::TextButton> plain ("Go"), coloured ("Go");
    for (auto* b : { &plain, &coloured })
        b->setSize (80, 30);
    coloured.setColour (juce::TextButton::buttonColourId, juce::Colours::hotpink);
    EXPECT_EQ (looktest::differingPixels (looktest::snapshot (plain), looktest::snapshot (coloured)), 0);
}

//==============================================================================
struct DoorCase
{
    const char* name;
    juce::var door;
    int choose;   // item id, 0 for none
    bool wantGold;
};

class DoorComboBox : public ::testing::TestWithParam<DoorCase>
{
};

TEST_P (DoorComboBox, ShowsItsNameAndAChoiceInGold)
{
    const auto c = GetParam();
    Dressed<juce::ComboBox> box;
    box.setSize (220, 36);
    box.addItem ("Anna", 1);
    box.addItem ("Engineer", 2);
    box.getProperties().set ("door", c.door);
    box.getProperties().set ("doorName", "Engineer");
    if (c.choose > 0)
        box.setSelectedId (c.choose, juce::dontSendNotification);
    const auto image = looktest::snapshot (box);
    const int gold = countIf (image, { 10, 0, 180, 36 }, goldish);
    const int grey = countIf (image, { 10, 0, 180, 36 }, [] (auto p) { return p.getBrightness() > 0.4f && ! goldish (p); });
    if (c.wantGold)
    {
        EXPECT_GT (gold, 30);
    }
    else
    {
        EXPECT_EQ (gold, 0);
        EXPECT_GT (grey, 30);   // the door's name, in label
    }
    // The framework's own label shows nothing of a door box.
    for (auto* child : box.getChildren())
    {
        if (auto* text = dynamic_cast<juce::Label*> (child))
        {
            EXPECT_EQ (text->findColour (juce::Label::textColourId), juce::Colours::transparentBlack);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Choices, DoorComboBox,
                          ::testing::Values (DoorCase { "NothingChosen", true, 0, false },
                                             DoorCase { "ChoiceShowsNameAndItemInGold", true, 1, true },
                                             DoorCase { "ChoiceNamedLikeTheDoorShowsTheName", true, 2, false },
                                             DoorCase { "DoorAsOneWorksAsTrue", 1, 1, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (MetalLnF, ChevronIsDimWhenTheBoxIsDisabled)
{
    Dressed<juce::ComboBox> box;
    box.setSize (120, 30);
    // The chevron's tip at (106, 17.5): stroked 1.4 wide.
    const auto enabled = looktest::snapshot (box);
    box.setEnabled (false);
    const auto disabled = looktest::snapshot (box);
    const auto tip = [] (const juce::Image& i) { return i.getPixelAt (106, 17); };
    EXPECT_GT (tip (enabled).getBrightness(), tip (disabled).getBrightness() + 0.08f);
    EXPECT_NEAR (tip (disabled).getRed(), labelDim.getRed() * 0.8, 25);
}

TEST (MetalLnF, PlainComboBoxTextIsTwelvePixelWhite)
{
    Dressed<juce::ComboBox> box;
    box.setSize (120, 30);
    box.addItem ("x", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    for (auto* child : box.getChildren())
        if (auto* text = dynamic_cast<juce::Label*> (child))
        {
            EXPECT_EQ (text->getBounds(), juce::Rectangle<int> (8, 1, 94, 28));
            EXPECT_FLOAT_EQ (text->getFont().getHeight(), 12.0f);
            EXPECT_NEAR (text->findColour (juce::Label::textColourId).getFloatAlpha(), 0.85f, 0.01f);
        }
}

TEST (MetalLnF, TextEditorWithoutFocusHasNoOutline)
{
    Dressed<juce::TextEditor> editor;
    editor.setSize (100, 24);
    const auto image = looktest::render (100, 24, [&] (juce::Graphics& g) { MetalLnF::instance().drawTextEditorOutline (g, 100, 24, editor); });
    EXPECT_TRUE (looktest::changedBounds (image, looktest::keyColour).isEmpty());
}

//==============================================================================
TEST (MetalLnF, ToggleShowsItsStateByWhereTheKnobSits)
{
    Dressed<juce::ToggleButton> toggle ("Auto");
    toggle.setSize (120, 24);
    // Track (2, 4.5, 30, 15); the knob's middle at x 25.5 when on, 10.5 when off.
    const auto off = looktest::snapshot (toggle);
    toggle.setToggleState (true, juce::dontSendNotification);
    const auto on = looktest::snapshot (toggle);
    // The knob is lit from above (0x3f3f46 at the track's top to 0x1a1a1f at its bottom), the
    // track much less so: where it sits, its top row is far brighter than its bottom one.
    const auto fall = [] (const juce::Image& i, int x) { return i.getPixelAt (x, 7).getBrightness() - i.getPixelAt (x, 15).getBrightness(); };
    EXPECT_GT (fall (on, 25), fall (on, 10) + 0.04f);
    EXPECT_GT (fall (off, 10), fall (off, 25) + 0.04f);
    // Off shows no gold at all.
    EXPECT_EQ (countIf (off, off.getBounds(), goldish), 0);
    // The caption from x = 40.
    EXPECT_EQ (countIf (on, { 0, 0, 39, 24 }, [] (auto c) { return c.getBrightness() > 0.5f && ! goldish (c); }), 0);
    EXPECT_GT (countIf (on, { 40, 0, 70, 24 }, [] (auto c) { return c.getBrightness() > 0.4f; }), 10);
}

struct LampCase { int width, height; };

class ToggleLamp : public ::testing::TestWithParam<LampCase> {};

/** An "on" toggle lights a gold lamp in the free end of its track, where the knob is not: a
    5 px gold disc with a 9 px halo centred 8.5 px right of the track's left edge on its middle
    row. Off shows no gold; on shows it only there, so it never reaches the knob or caption. */
TEST_P (ToggleLamp, OnLightsAGoldLampBesideTheKnobAndOffLightsNothing)
{
    const auto c = GetParam();
    Dressed<juce::ToggleButton> toggle ("Auto");
    toggle.setSize (c.width, c.height);
    const auto off = looktest::snapshot (toggle);
    toggle.setToggleState (true, juce::dontSendNotification);
    const auto on = looktest::snapshot (toggle);

    const float s = (float) std::min (c.width, 34);
    const float trackX = (s - 30.0f) / 2.0f, centreY = (float) c.height / 2.0f;
    const juce::Point<float> lamp (trackX + 8.5f, centreY);
    EXPECT_EQ (countIf (off, off.getBounds(), goldish), 0);

    // The disc's middle is the kit's gold itself (the halo under it is gold too).
    const auto middle = on.getPixelAt ((int) std::floor (lamp.x), (int) std::floor (lamp.y));
    EXPECT_LE (looktest::channelDistance (middle, gold), 6) << middle.toDisplayString (false);
    // Gold covers the disc (about 20 px) and part of the halo, all within the halo's square.
    const auto halo = juce::Rectangle<float> (9.0f, 9.0f).withCentre (lamp).getSmallestIntegerContainer();
    EXPECT_GE (countIf (on, halo, goldish), 16);
    EXPECT_EQ (countIf (on, on.getBounds(), goldish), countIf (on, halo, goldish));
    // Clear of the knob, whose left edge is 18 px into the track.
    EXPECT_LT (halo.getRight(), (int) (trackX + 18.0f));
}

INSTANTIATE_TEST_SUITE_P (Sizes, ToggleLamp, ::testing::Values (LampCase { 120, 24 }, LampCase { 34, 28 }, LampCase { 60, 15 },
                                                                  LampCase { 200, 40 }, LampCase { 31, 24 }),
                          [] (const auto& info) { return std::to_string (info.param.width) + "x" + std::to_string (info.param.height); });

TEST (MetalLnF, NarrowToggleKeepsItsTrackAndGivesTheCaptionNothing)
{
    Dressed<juce::ToggleButton> toggle ("Auto");
    toggle.setSize (20, 24);
    const auto image = looktest::snapshot (toggle);
    EXPECT_EQ (countIf (image, image.getBounds(), [] (auto c) { return c.getBrightness() > 0.5f; }), 0);
}

TEST (MetalLnF, MineAccentsASliderWhateverItsOwnColour)
{
    Dressed<juce::Slider> slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setSize (200, 30);
    slider.setRange (0.0, 1.0);
    slider.setValue (0.5, juce::dontSendNotification);
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::red);
    EXPECT_EQ (MetalLnF::tintFor (slider, juce::Slider::thumbColourId), juce::Colours::red);
    slider.getProperties().set ("mine", true);
    EXPECT_EQ (MetalLnF::tintFor (slider, juce::Slider::thumbColourId), mine);
    const auto image = looktest::snapshot (slider);
    const auto thumb = slider.getPositionOfValue (0.5);
    EXPECT_LE (looktest::channelDistance (image.getPixelAt ((int) thumb, 15), mine), 2);
}

TEST (MetalLnF, EmptySliderRangeDrawsTheThumbAtTheMinimum)
{
    Dressed<juce::Slider> slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setSize (200, 30);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto atNaN = looktest::render (200, 30, [&] (juce::Graphics& g)
    {
        MetalLnF::instance().drawLinearSlider (g, 10, 0, 180, 30, nan, 10, 190, juce::Slider::LinearHorizontal, slider);
    }, juce::Colours::black);
    const auto atMin = looktest::render (200, 30, [&] (juce::Graphics& g)
    {
        MetalLnF::instance().drawLinearSlider (g, 10, 0, 180, 30, 10.0f, 10, 190, juce::Slider::LinearHorizontal, slider);
    }, juce::Colours::black);
    EXPECT_EQ (looktest::differingPixels (atNaN, atMin), 0);
}

TEST (MetalLnF, RotarySlidersDrawTheKitKnobsInASquareFourSmaller)
{
    Dressed<juce::Slider> slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setSize (60, 50);
    slider.setRange (0.0, 1.0);
    slider.setValue (0.3, juce::dontSendNotification);
    const auto square = juce::Rectangle<float> (46.0f, 46.0f).withCentre ({ 30.0f, 25.0f });
    const auto drawn = [&] (bool bare)
    {
        return looktest::render (60, 50, [&] (juce::Graphics& g)
        {
            if (bare)
                knobBare (g, square, 0.3f, gold);
            else
                knob (g, square, 0.3f, gold);
        }, juce::Colours::black);
    };
    EXPECT_EQ (looktest::differingPixels (looktest::snapshot (slider), drawn (false), 2), 0);
    slider.getProperties().set ("bare", true);
    EXPECT_EQ (looktest::differingPixels (looktest::snapshot (slider), drawn (true), 2), 0);
}

TEST (MetalLnF, CornerResizerLightsGoldUnderThePointer)
{
    const auto draw = [] (bool over)
    {
        return looktest::render (20, 20, [over] (juce::Graphics& g) { MetalLnF::instance().drawCornerResizer (g, 20, 20, over, false); },
                                 juce::Colours::black);
    };
    EXPECT_GT (countIf (draw (true), { 0, 0, 20, 20 }, [] (auto c) { return c.getRed() > c.getBlue() + 30; }), 5);
    EXPECT_EQ (countIf (draw (false), { 0, 0, 20, 20 }, [] (auto c) { return c.getRed() > c.getBlue() + 10; }), 0);
}

//==============================================================================
TEST (KitTypeface, IsLiberationSansAsInstalledByDebian)
{
    // The embedded faces measure exactly as the system's own copy of the same files, and
    // narrower than DejaVu Sans Bold (JUCE's pick on Linux without them).
    const juce::String words ("TURN MY WORDS INTO THE BOOK");
    const float ours = font (11.5f, true).getStringWidthFloat (words);
    EXPECT_EQ (kitTypeface (false)->getName(), "Liberation Sans");
    EXPECT_EQ (kitTypeface (true)->getStyle(), "Bold");
    const juce::Font system (juce::Typeface::createSystemTypefaceFor (juce::Font ("Liberation Sans", 11.5f, juce::Font::bold)));
    if (system.getTypefaceName() == "Liberation Sans")
    {
        EXPECT_NEAR (ours, system.withHeight (11.5f).getStringWidthFloat (words), 0.01f);
    }
    const juce::Font dejaVu (juce::Typeface::createSystemTypefaceFor (juce::Font ("DejaVu Sans", 11.5f, juce::Font::bold)));
    if (dejaVu.getTypefaceName() == "DejaVu Sans")
    {
        EXPECT_GT (dejaVu.withHeight (11.5f).getStringWidthFloat (words), ours * 1.03f);
    }
    std::printf ("[ measured ] \"%s\" bold 11.5: %.1f px\n", words.toRawUTF8(), ours);
    EXPECT_NEAR (ours, 173.5f, 2.0f);
    EXPECT_TRUE (fontLicence().contains ("SIL OPEN FONT LICENSE Version 1.1"));
}

TEST (KitTypeface, FrameworkTextTakesTheKitFaceOnceTheLookIsTheDefault)
{
    MetalLnF::makeDefault();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &MetalLnF::instance());
    EXPECT_EQ (juce::Font (14.0f).getTypefacePtr(), kitTypeface (false));
    EXPECT_EQ (juce::Font (14.0f, juce::Font::bold).getTypefacePtr(), kitTypeface (true));
    EXPECT_EQ (juce::Font ("Liberation Sans", 14.0f, juce::Font::plain).getTypefacePtr(), kitTypeface (false));
    EXPECT_NE (juce::Font ("DejaVu Sans", 14.0f, juce::Font::plain).getTypefacePtr(), kitTypeface (false));

    MetalLnF::releaseDefault();
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &MetalLnF::instance());
    EXPECT_NE (juce::Font (14.0f).getTypefacePtr(), kitTypeface (false));
    MetalLnF::releaseDefault();   // not ours: nothing happens
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &MetalLnF::instance());
}

TEST (MetalLnF, MenuBarItemsInLabelAndTheOpenOneInGold)
{
    juce::MenuBarComponent bar;
    const auto draw = [&] (bool open)
    {
        return looktest::render (80, 24, [&] (juce::Graphics& g)
        {
            MetalLnF::instance().drawMenuBarItem (g, 80, 24, 0, "File", false, open, false, bar);
        }, juce::Colours::black);
    };
    EXPECT_GT (countIf (draw (true), { 0, 0, 80, 24 }, goldish), 10);
    EXPECT_EQ (countIf (draw (false), { 0, 0, 80, 24 }, goldish), 0);
    EXPECT_GT (countIf (draw (false), { 0, 0, 80, 24 }, [] (auto c) { return c.getBrightness() > 0.35f; }), 10);
}

} // namespace
