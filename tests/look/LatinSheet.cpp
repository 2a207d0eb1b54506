#include "LatinSheet.h"

#include "look/Fonts.h"
#include "look/MetalLnF.h"

namespace looktest
{

namespace
{

void paintComponent (juce::Graphics& g, juce::Component& c, int x, int y)
{
    juce::Graphics::ScopedSaveState state (g);
    g.setOrigin (x, y);
    g.reduceClipRegion (c.getLocalBounds());
    c.paintEntireComponent (g, true);
}

} // namespace

juce::Image renderLatinSheet()
{
    using tandel::look::MetalLnF;
    auto& lnf = MetalLnF::instance();

    juce::Image image (juce::Image::RGB, latinSheetWidth, latinSheetHeight, false, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);

    // Row 1: text buttons, plain and gold, and toggles off and on.
    {
        int x = 4;
        for (const char* caption : { "Apply", "Keep it", "FX", "Undo 2" })
        {
            juce::TextButton button (caption);
            button.setBounds (0, 0, 84, 28);
            button.getProperties().set ("primary", juce::String (caption) == "Keep it");
            paintComponent (g, button, x, 4);
            x += 88;
        }
        for (const bool on : { false, true })
        {
            juce::ToggleButton toggle (on ? "Bypass" : "Auto");
            toggle.setToggleState (on, juce::dontSendNotification);
            toggle.setBounds (0, 0, 100, 24);
            paintComponent (g, toggle, x, 6);
            x += 104;
        }
    }

    // Row 2: labels in the framework's default font and in the kit's.
    {
        int x = 4;
        const juce::Font fonts[] = { juce::Font (15.0f), tandel::look::font (13.0f, true), tandel::look::font (11.0f) };
        const char* captions[] = { "Balanced", "Vocal - Lead 2", "-3.5 dB @ 1.2 kHz" };
        for (int i = 0; i < 3; ++i)
        {
            juce::Label label ({}, captions[i]);
            label.setFont (fonts[i]);
            label.setBounds (0, 0, 170, 26);
            paintComponent (g, label, x, 40);
            x += 180;
        }
    }

    // Row 3: combo boxes, plain with a choice, a door with none and one with a choice.
    {
        juce::ComboBox plain;
        plain.addItemList ({ "Pop / Rock", "Jazz" }, 1);
        plain.setSelectedId (1, juce::dontSendNotification);
        plain.setBounds (0, 0, 160, 26);
        paintComponent (g, plain, 4, 74);

        for (const bool chosen : { false, true })
        {
            juce::ComboBox door;
            door.getProperties().set ("door", true);
            door.getProperties().set ("doorName", "ROOM");
            door.addItemList ({ "Hall", "Plate" }, 1);
            if (chosen)
                door.setSelectedId (1, juce::dontSendNotification);
            door.setBounds (0, 0, 170, 28);
            door.lookAndFeelChanged();
            paintComponent (g, door, chosen ? 374 : 190, 73);
        }
    }

    // Rows 4 and 5: popup menu items: plain, highlighted, ticked with a shortcut, with a
    // submenu, disabled; a separator.
    {
        struct Item
        {
            const char* text;
            bool active, highlighted, ticked, sub;
            const char* shortcut;
        };
        const Item items[] = {
            { "Open folder...", true, false, false, false, "" },
            { "Save session", true, true, false, false, "" },
            { "Mono", true, false, true, false, "Ctrl+M" },
            { "Recent", true, false, false, true, "" },
            { "Bounce stems", false, false, false, false, "" },
        };
        int y = 110;
        for (int i = 0; i < 5; ++i)
        {
            const int x = i < 3 ? 4 + i * 184 : 4 + (i - 3) * 184;
            if (i == 3)
                y = 140;
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (x, y);
            g.reduceClipRegion (0, 0, 180, 26);
            lnf.drawPopupMenuBackground (g, 180, 26);
            lnf.drawPopupMenuItem (g, { 0, 0, 180, 26 }, false, items[i].active, items[i].highlighted, items[i].ticked,
                                   items[i].sub, items[i].text, items[i].shortcut, nullptr, nullptr);
        }
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (372, 140);
        g.reduceClipRegion (0, 0, 180, 12);
        lnf.drawPopupMenuItem (g, { 0, 0, 180, 12 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    }

    // Row 6: menu bar items, closed and open.
    {
        juce::MenuBarComponent bar;
        int x = 4;
        for (const char* item : { "File", "Studio", "Help" })
        {
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (x, 172);
            g.reduceClipRegion (0, 0, 70, 24);
            lnf.drawMenuBarBackground (g, 70, 24, false, bar);
            lnf.drawMenuBarItem (g, 70, 24, 0, item, false, juce::String (item) == "Studio", false, bar);
            x += 74;
        }
    }

    // Row 7: a text editor holding text.
    {
        juce::TextEditor editor;
        editor.setFont (tandel::look::font (14.0f));
        editor.setBounds (0, 0, 240, 26);
        editor.setText ("Make the vocal warmer, please", false);
        paintComponent (g, editor, 4, 204);
    }

    // Row 8: text drawn with the kit's font straight: one line, fitted on two lines, curtailed
    // with an ellipsis.
    {
        g.setColour (MetalLnF::instance().findColour (juce::Label::textColourId));
        g.setFont (tandel::look::font (12.0f));
        g.drawText ("Quick listen: 0:42 / 3:10", juce::Rectangle<int> (4, 240, 200, 20), juce::Justification::centredLeft, false);
        g.setFont (tandel::look::font (16.0f, true));
        g.drawFittedText ("SAVE THIS SESSION? Your edits stay", juce::Rectangle<int> (210, 236, 170, 40), juce::Justification::centred, 2);
        g.setFont (tandel::look::font (10.5f));
        g.drawText ("A caption far too long for its little box", juce::Rectangle<float> (390.0f, 240.5f, 160.0f, 18.0f),
                    juce::Justification::centredRight, true);
    }
    return image;
}

juce::File latinSheetReference()
{
    return juce::File (QVTEST_LOOK_DIR).getChildFile ("reference").getChildFile ("latin-sheet.png");
}

} // namespace looktest
