/*
 * Lays the kit's painters and live controls out on a fixed grid, so that their states can be
 * compared in one picture. The constructor creates and places the child components, and paint
 * draws the captions, rules and painter-only cells beneath them. The two halves meet only through
 * cell(), so a control and its caption must name the same row and column. A corner at the right
 * repeats a selection under a transform. runKitGalleryWindow puts the gallery on the desktop,
 * writes what three of its controls report to a file, and pumps messages until a signal or a time
 * limit ends it.
 */
#include "KitGallery.h"

#include "look/Fonts.h"
#include "look/KnobPainters.h"
#include "look/LanePainters.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "look/TandelLookAndFeel.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{

using namespace tandel::look;

/** A kit button held in one state, whatever the pointer does. */
template <typename ButtonType>
struct Held : public ButtonType
{
    // The two states come first and whatever follows goes on to ButtonType's constructor:
    // Held<MicOrb> (false, true) leaves nothing to forward, so the orb is default-constructed.
    template <typename... Args>
    explicit Held (bool over, bool down, Args&&... args) : ButtonType (std::forward<Args> (args)...), highlighted (over), pressed (down)
    {
    }
    // Takes the place of the button's own paint, which would hand paintButton the live mouse
    // state. The this-> is needed because the base class depends on a template parameter.
    void paint (juce::Graphics& g) override { this->paintButton (g, highlighted, pressed); }
    bool highlighted, pressed;
};

// Four parallel lists with one value per column, lows negative and highs positive. waveform()
// appends to all four in each step, which keeps their lengths equal.
struct Waveform
{
    std::vector<float> peakLow, peakHigh, bodyLow, bodyHigh;
};

// Computed from the column number alone, so every call with the same count gives the same shape
// and pictures stay comparable. A count of zero or less gives four empty lists and never reaches
// the division.
Waveform waveform (int columns)
{
    Waveform w;
    for (int j = 0; j < columns; ++j)
    {
        const double t = j / (double) columns;
        // The fraction of t * 5 restarts at 0 five times, so 220 columns hold five decays of 44
        // columns each. A decay starts at 0.25 + 0.7 = 0.95 and falls towards 0.25 + 0.7 * exp
        // (-3), about 0.285.
        const double envelope = 0.25 + 0.7 * std::exp (-std::fmod (t * 5.0, 1.0) * 3.0);
        // The product of the sines lies between -1 and 1, which keeps this factor between 0.5 and
        // 1: the peak can neither exceed 0.95 nor change sign.
        const double wobble = 0.75 + 0.25 * std::sin (j * 0.9) * std::sin (j * 0.23);
        // At column 0 the envelope is 0.95 and the wobble 0.75, giving a peak of about 0.71 and a
        // body of 0.32. The factors below make the shape slightly uneven about its centre line
        // (-0.68 to 0.71), and the body stays inside the peak because 0.45 * 1.05 is less than
        // 0.95.
        const float peak = (float) (envelope * wobble), body = (float) (envelope * wobble * 0.45);
        w.peakLow.push_back (-peak * 0.95f);
        w.peakHigh.push_back (peak);
        w.bodyLow.push_back (-body);
        w.bodyHigh.push_back (body * 1.05f);
    }
    return w;
}

/** The gallery's corner drawn at display scale 1.5 (its own transform). */
struct ScaledCorner : public juce::Component
{
    ScaledCorner()
    {
        // Component properties are looked up by plain string, so a misspelt key still compiles and
        // simply goes unread.
        primary.getProperties().set ("primary", true);
        toggle.setToggleState (true, juce::dontSendNotification);
        box.addItem ("Anna", 1);
        box.getProperties().set ("door", true);
        box.getProperties().set ("doorName", "Engineer");
        box.setSelectedId (1, juce::dontSendNotification);
        // The element type is spelled out because the three pointers have different types and a
        // bare braced list could not deduce one.
        for (auto* c : std::initializer_list<juce::Component*> { &primary, &toggle, &box })
            addAndMakeVisible (c);
        setTransform (juce::AffineTransform::scale (1.5f));
    }

    void resized() override
    {
        // Positions are in units before the transform: this 120 by 28 button covers 180 by 42
        // pixels. The controls fill the gap that paint leaves between the recess, ending at 416,
        // and the lane slot, starting at 520.
        primary.setBounds (16, 430, 120, 28);
        toggle.setBounds (150, 430, 120, 28);
        box.setBounds (16, 470, 250, 32);
        // 600 high at 1.5: 900 device pixels.
    }

    void paint (juce::Graphics& g) override
    {
        brushedMetal (g, getLocalBounds().toFloat(), 10.0f, panelMid);
        labelAbove (g, { 12, 6, 300, 20 }, "The same at display scale 1.5", 14);
        machinedButtonBody (g, { 16, 34, 120, 28 }, "Render", false, false, false);
        machinedButtonBody (g, { 150, 34, 120, 28 }, "Mix it", true, true, false);
        knob (g, { 16, 76, 80, 80 }, 0.62f, gold);
        knobBare (g, { 110, 76, 80, 80 }, 0.35f, gold);
        meter (g, { 210, 76, 22, 120 }, 0.7f, true);
        meterWell (g, { 250, 76, 60, 200 }, 0.72f, 0.55f, 0.95f, 0.8f);
        door (g, { 16, 206, 100, 150 }, true, 1.0f);
        door (g, { 126, 206, 100, 150 }, false, 1.0f);
        recess (g, { 16, 366, 220, 50 }, 6.0f);
        laneSlot (g, { 16, 520, 380, 60 }, 8.0f);
        tandel::drawPadlock (g, { 330, 300, 22, 32 }, true, juce::Colour (0xffffd27a));
    }

    juce::TextButton primary { "Go" };
    juce::ToggleButton toggle { "Auto" };
    juce::ComboBox box;
};

} // namespace

//==============================================================================
juce::Rectangle<int> KitGallery::cell (int row, int column, int columns)
{
    // Columns are 120 apart and rows 160, with 10 left free between neighbours and 18 above each
    // cell for its caption. cell (4, 4, 2) gives x = 20 + 480 = 500, y = 80 + 640 + 18 = 738,
    // width 230 and height 130.
    return { 20 + column * 120, 80 + row * 160 + 18, columns * 120 - 10, 130 };
}

KitGallery::KitGallery()
{
    // Children without a look-and-feel of their own find this one through their parent. The
    // component does not own it, hence the reset in the destructor.
    setLookAndFeel (&MetalLnF::instance());
    // An opaque component promises to cover its whole area; the fillAll at the start of paint
    // keeps that promise and has to stay.
    setOpaque (true);

    const auto place = [] (juce::Component& c, juce::Rectangle<int> r) { c.setBounds (r); };

    // Buttons (row 2), from column 6: the kit's button plain and primary, glyphs, the lock.
    place (keep (new Button ("Render")), cell (2, 6).withSizeKeepingCentre (100, 30));
    place (keep (new Button ("Mix it", true)), cell (2, 7).withSizeKeepingCentre (100, 30));
    int glyphRow = 0;
    for (const char* glyph : { "play", "pause", "stop" })
    {
        // The three buttons share one text and differ only in their glyph property.
        auto& b = keep (new juce::TextButton ("Transport"));
        b.getProperties().set ("glyph", glyph);
        // Each step moves down 40 while a button is 30 high, so the tops fall at 420, 460 and 500,
        // inside a cell that runs from 418 to 548.
        place (b, cell (2, 8).withHeight (34).translated (0, glyphRow++ * 40).withSizeKeepingCentre (60, 30));
    }
    auto& open = keep (new tandel::LockButton());
    place (open, cell (2, 9).withHeight (30));
    auto& closed = keep (new tandel::LockButton());
    closed.locked = true;
    place (closed, cell (2, 9).withHeight (30).translated (0, 40));

    // The microphone orb (row 3): idle, listening, held down.
    place (keep (new MicOrb()), cell (3, 0).withSizeKeepingCentre (64, 64));
    auto& listening = keep (new MicOrb());
    listening.listening = true;
    listening.pulsePhase = 1.2f;
    place (listening, cell (3, 1).withSizeKeepingCentre (64, 64));
    place (keep (new Held<MicOrb> (false, true)), cell (3, 2).withSizeKeepingCentre (64, 64));

    // Controls (row 4).
    for (auto* knob : { static_cast<juce::Slider*> (&plainKnob), static_cast<juce::Slider*> (&glowKnob) })
    {
        // Both knobs go through the same calls, so they start from the same range and value. The
        // casts in the loop header give the list a single element type.
        knob->setRange (0.0, 1.0);
        knob->setValue (0.4, juce::dontSendNotification);
        addAndMakeVisible (knob);
    }
    place (plainKnob, cell (4, 0).withSizeKeepingCentre (80, 80));
    place (glowKnob, cell (4, 1).withSizeKeepingCentre (80, 80));
    auto& bareMine = keep (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox));
    bareMine.getProperties().set ("bare", true);
    bareMine.getProperties().set ("mine", true);
    bareMine.setRange (0.0, 1.0);
    bareMine.setValue (0.8, juce::dontSendNotification);
    place (bareMine, cell (4, 2).withSizeKeepingCentre (80, 80));
    addAndMakeVisible (toggle);
    place (toggle, cell (4, 3).withHeight (26));
    auto& on = keep (new juce::ToggleButton ("Auto"));
    on.setToggleState (true, juce::dontSendNotification);
    place (on, cell (4, 3).withHeight (26).translated (0, 34));
    auto& plain = keep (new juce::ComboBox());
    plain.addItem ("Vocal", 1);
    plain.setSelectedId (1, juce::dontSendNotification);
    place (plain, cell (4, 4, 2).withHeight (28));
    auto& disabled = keep (new juce::ComboBox());
    disabled.addItem ("Drums", 1);
    disabled.setSelectedId (1, juce::dontSendNotification);
    disabled.setEnabled (false);
    place (disabled, cell (4, 4, 2).withHeight (28).translated (0, 40));
    auto& door0 = keep (new juce::ComboBox());
    door0.addItem ("Anna", 1);
    // This door has an item but no selection, while the next one selects its item, so the pair
    // shows an empty door and a filled one. The 1 here and the true there both read as true when
    // taken as a bool.
    door0.getProperties().set ("door", 1);
    door0.getProperties().set ("doorName", "Engineer");
    place (door0, cell (4, 6, 2).withHeight (34));
    auto& door1 = keep (new juce::ComboBox());
    door1.addItem ("Anna", 1);
    door1.getProperties().set ("door", true);
    door1.getProperties().set ("doorName", "Engineer");
    door1.setSelectedId (1, juce::dontSendNotification);
    place (door1, cell (4, 6, 2).withHeight (34).translated (0, 44));
    editor.setText ("Warmer vocal");
    addAndMakeVisible (editor);
    place (editor, cell (4, 8).withHeight (26));
    auto& across = keep (new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox));
    across.setRange (0.0, 1.0);
    across.setValue (0.6, juce::dontSendNotification);
    across.getProperties().set ("mine", true);
    place (across, cell (4, 8).withHeight (24).translated (0, 40));
    auto& upright = keep (new juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox));
    upright.setRange (0.0, 1.0);
    upright.setValue (0.35, juce::dontSendNotification);
    place (upright, cell (4, 9).withSizeKeepingCentre (30, 120));

    scaled = std::make_unique<ScaledCorner>();
    addAndMakeVisible (*scaled);
    // The bounds are given before the transform too. The right edge lands at (827 + 420) * 1.5,
    // about 1870, and the bottom at (54 + 600) * 1.5 = 981, both inside the 1900 by 1060 gallery.
    scaled->setBounds (827, 54, 420, 600);   // 1240, 80 at scale 1.5
    setSize (width, height);
}

KitGallery::~KitGallery()
{
    // Lets go of the shared look-and-feel while this component is still whole, so no reference to
    // it outlasts the gallery.
    setLookAndFeel (nullptr);
}

// Empty because the constructor gives every child a fixed place; a different window size moves
// nothing.
void KitGallery::resized() {}

void KitGallery::paint (juce::Graphics& g)
{
    g.fillAll (panelDark);
    tandel::TandelLookAndFeel::glowWordmark (g, { 20, 8, 420, 56 }, "Quorven");
    tandel::drawPadlock (g, { 470, 20, 20, 30 }, true, juce::Colour (0xffffd27a));
    tandel::drawPadlock (g, { 500, 20, 20, 30 }, false, juce::Colour (0xff8b9097));

    // Uses the 16 pixels directly above the cell, so columns must match the span given to the cell
    // itself or the text is laid out over the wrong width.
    const auto caption = [&] (int row, int column, const juce::String& text, int columns = 1)
    {
        const auto c = cell (row, column, columns);
        labelAbove (g, { c.getX(), c.getY() - 16, c.getWidth(), 16 }, text, 14);
    };
    // The line runs from x = 20 to 1220, just short of the scaled corner at 1240. For row 4 it
    // lies at y = 719, between the end of row 3's cells at 708 and the caption at 722.
    const auto rule = [&] (int row)
    {
        g.setColour (seam);
        g.fillRect (20, 80 + row * 160 - 1, 1200, 1);
    };

    // Rows 0 and 1: the surfaces with their plates, then without.
    for (int row = 0; row < 2; ++row)
    {
        // Both rows run the same calls and differ only in the plate set, so a difference between a
        // cell and the one below it comes from the plates.
        const PlateSet& set = row == 0 ? embeddedPlates() : static_cast<const PlateSet&> (none);
        rule (row);
        const auto name = [row] (const char* base) { return juce::String (base) + (row == 0 ? "" : " (drawn)"); };
        caption (row, 0, name ("Metal"));
        brushedMetal (g, cell (row, 0).toFloat(), 8.0f, panelMid, set);
        caption (row, 1, name ("Dark"));
        brushedMetal (g, cell (row, 1).toFloat(), 8.0f, panelDark, set);
        caption (row, 2, name ("Light"));
        brushedMetal (g, cell (row, 2).toFloat(), 8.0f, juce::Colours::white, set);
        caption (row, 3, name ("Recess"));
        recess (g, cell (row, 3).toFloat(), 6.0f, set);
        caption (row, 4, name ("Meters"));
        // One tall meter sits left of centre and three wide ones are stacked to its right, at a
        // partial, a full and an empty level. The offsets keep all four inside the 110 by 130
        // cell.
        meter (g, cell (row, 4).withSizeKeepingCentre (22, 120).translated (-30, 0).toFloat(), 0.65f, true, set);
        meter (g, cell (row, 4).withSizeKeepingCentre (60, 18).translated (16, -40).toFloat(), 0.4f, false, set);
        meter (g, cell (row, 4).withSizeKeepingCentre (60, 18).translated (16, 0).toFloat(), 1.0f, false, set);
        meter (g, cell (row, 4).withSizeKeepingCentre (60, 18).translated (16, 40).toFloat(), 0.0f, false, set);
        caption (row, 5, name ("Door"));
        door (g, cell (row, 5).toFloat(), false, 1.0f, set);
        caption (row, 6, name ("Pressed"));
        door (g, cell (row, 6).toFloat(), true, 0.7f, set);
        caption (row, 7, name ("Lit"));
        door (g, cell (row, 7).toFloat(), true, 1.0f, set);
        caption (row, 8, name ("Hover"));
        door (g, cell (row, 8).toFloat(), true, 1.25f, set);
        caption (row, 9, name ("Padlock"));
        recess (g, cell (row, 9).toFloat(), 6.0f, set);
        tandel::drawPadlock (g, cell (row, 9).withSizeKeepingCentre (28, 40).translated (-20, 0).toFloat(), true, gold);
        tandel::drawPadlock (g, cell (row, 9).withSizeKeepingCentre (28, 40).translated (20, 0).toFloat(), false, label);
    }

    // Row 2: the machined body in every state, then components.
    rule (2);
    // The down states set over as well, since a pointer that presses a button is also over it.
    const struct { const char* name; bool primary, over, down; } states[] = {
        { "Plain", false, false, false }, { "Hover", false, true, false }, { "Down", false, true, true },
        { "Primary", true, false, false }, { "Primary hover", true, true, false }, { "Primary down", true, true, true },
    };
    // The bound is a literal and has to follow the table. Columns 6 to 9 hold components, so a
    // seventh state would be drawn underneath the kit button.
    for (int i = 0; i < 6; ++i)
    {
        caption (2, i, states[i].name);
        machinedButtonBody (g, cell (2, i).withSizeKeepingCentre (100, 30).translated (0, -30).toFloat(), "Mix it", states[i].primary,
                            states[i].over, states[i].down);
        machinedButtonBody (g, cell (2, i).withSizeKeepingCentre (100, 30).translated (0, 20).toFloat(), "Mix it", states[i].primary,
                            states[i].over, states[i].down, none);
    }
    caption (2, 6, "Kit button");
    caption (2, 7, "Kit primary");
    caption (2, 8, "Glyphs");
    caption (2, 9, "Lock");

    // Row 3: orbs and knobs.
    rule (3);
    caption (3, 0, "Mic");
    caption (3, 1, "Listening");
    caption (3, 2, "Held");
    const float values[] = { 0.0f, 0.5f, 1.0f };
    for (int i = 0; i < 3; ++i)
    {
        caption (3, 3 + i, i == 0 ? "Knob 0" : i == 1 ? "Knob 0.5" : "Knob 1");
        knob (g, cell (3, 3 + i).withSizeKeepingCentre (80, 80).toFloat(), values[i], gold);
    }
    caption (3, 6, "Knob (drawn)");
    knob (g, cell (3, 6).withSizeKeepingCentre (80, 80).toFloat(), 0.5f, gold, none);
    caption (3, 7, "Bare 48");
    knobBare (g, cell (3, 7).withSizeKeepingCentre (48, 48).toFloat(), 0.3f, gold);
    caption (3, 8, "Bare 96");
    knobBare (g, cell (3, 8).withSizeKeepingCentre (96, 96).toFloat(), 0.7f, gold);
    caption (3, 9, "Bare (drawn)");
    knobBare (g, cell (3, 9).withSizeKeepingCentre (80, 80).toFloat(), 0.5f, gold, none);

    // Row 4: framework controls under the look.
    rule (4);
    caption (4, 0, "Slider");
    caption (4, 1, "Glow slider");
    caption (4, 2, "Bare, mine");
    caption (4, 3, "Toggles");
    caption (4, 4, "Combo, disabled", 2);
    caption (4, 6, "Door combos", 2);
    caption (4, 8, "Editor, mine");
    caption (4, 9, "Vertical");

    // Row 5: lanes and the master meter.
    rule (5);
    // Built on the first paint and kept for later ones, as the shape never changes.
    static const auto wave = waveform (220);
    for (int i = 0; i < 2; ++i)
    {
        const PlateSet& set = i == 0 ? embeddedPlates() : static_cast<const PlateSet&> (none);
        // Each lane spans four columns, 470 wide. The name plate takes x + 10 to x + 100, and the
        // well starts at x + 110 and is 470 - 120 = 350 wide, leaving 10 free at the right.
        const auto area = cell (5, 4 * i, 4).toFloat();
        caption (5, 4 * i, i == 0 ? "Lane lit" : "Lane grey (drawn)", 4);
        laneSlot (g, area, 10.0f, set);
        namePlate (g, { area.getX() + 10, area.getY() + 12, 90, 26 }, 5.0f, set);
        g.setColour (i == 0 ? amberType : label);
        g.setFont (font (13.0f, true));
        g.drawText ("VOX", juce::Rectangle<float> (area.getX() + 10, area.getY() + 12, 90, 26), juce::Justification::centred, false);
        const juce::Rectangle<float> well (area.getX() + 110, area.getY() + 10, area.getWidth() - 120, area.getHeight() - 20);
        waveWell (g, well, 8.0f, set);
        waveRibbon (g, well.reduced (4.0f), wave.peakLow, wave.peakHigh, wave.bodyLow, wave.bodyHigh, i == 0 ? waveLit : waveGrey, 1.0f,
                    2.0f, 1.4f);
    }
    caption (5, 8, "Master");
    // Readings pass through meterScalePos before they reach meterWell, whereas ScaledCorner hands
    // it positions such as 0.72 directly. One reading here lies above zero; in the next meter none
    // does.
    meterWell (g, cell (5, 8).withSizeKeepingCentre (70, 130).toFloat(), meterScalePos (-4.0f), meterScalePos (-9.5f),
               meterScalePos (-1.0f), meterScalePos (0.5f));
    caption (5, 9, "Master (drawn)");
    meterWell (g, cell (5, 9).withSizeKeepingCentre (70, 130).toFloat(), meterScalePos (-12.5f), meterScalePos (-20.0f),
               meterScalePos (-6.0f), meterScalePos (-40.0f), none);
}

//==============================================================================
namespace
{
// The only state shared between the signal handler and the message loop.
std::atomic<bool> leaveAsked { false };

void askToLeave (int)
{
    // A handler may interrupt any code, so it does no more than set the flag; closing the window
    // is left to the loop's thread.
    leaveAsked = true;
}
} // namespace

int runKitGalleryWindow()
{
    // Installed before the framework starts, so a signal during start-up is kept in the flag. The
    // loop is then never entered and the result is still 0.
    std::signal (SIGTERM, askToLeave);
    std::signal (SIGINT, askToLeave);
    const char* eventsPath = std::getenv ("QV_GALLERY_EVENTS");
    // Opened for appending, so lines from an earlier run stay. If the variable is unset or the
    // file cannot be opened, events is null and note does nothing.
    std::FILE* events = eventsPath != nullptr ? std::fopen (eventsPath, "a") : nullptr;
    const auto note = [events] (const juce::String& line)
    {
        if (events != nullptr)
        {
            std::fprintf (events, "%s\n", line.toRawUTF8());
            // Flushed after each line, so that a reader sees an event while the gallery is still
            // running.
            std::fflush (events);
        }
    };

    // Without a window manager, the framework must not take X errors as fatal.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    // JUCE takes a set createInstance as the mark of a standalone program and installs its own X
    // error handlers on that basis, so the pointer has to be assigned before this line.
    juce::ScopedJuceInitialiser_GUI framework;
    MetalLnF::makeDefault();
    int code = 0;
    {
        // The inner scope destroys the gallery before the default look is released, the file
        // closed and the framework shut down. Its callbacks hold note by reference, so note must
        // outlive it as well.
        KitGallery gallery;
        gallery.setName (KitGallery::windowName);
        // JUCE flips a toggle button before it calls onClick, so the first click on the switch,
        // which starts off, writes "toggle 1".
        gallery.toggle.onClick = [&] { note ("toggle " + juce::String ((int) gallery.toggle.getToggleState())); };
        // Written with six decimals, so a value of 0.25 appears as "knob 0.250000".
        gallery.glowKnob.onValueChange = [&] { note ("knob " + juce::String (gallery.glowKnob.getValue(), 6)); };
        gallery.editor.onTextChange = [&] { note ("text " + gallery.editor.getText()); };
        gallery.setTopLeftPosition (0, 0);
        gallery.addToDesktop (0);
        gallery.setVisible (true);
        // Without a peer there is no native window; a code other than 0 skips the loop but still
        // passes through the clean-up below.
        if (gallery.getPeer() == nullptr)
            code = 2;
        // A steady clock keeps the limit at ten minutes even if the system time is changed
        // meanwhile.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes (10);
        while (code == 0 && ! leaveAsked)
        {
            // Messages are handled in slices of 50 ms, since the flag and the time limit are
            // looked at only between slices.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            if (std::chrono::steady_clock::now() > bound)
                code = 3;
        }
        gallery.removeFromDesktop();
    }
    MetalLnF::releaseDefault();
    if (events != nullptr)
        std::fclose (events);
    return code;
}
