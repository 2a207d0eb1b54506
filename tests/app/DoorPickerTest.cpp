// The home page's house pickers as a person reads them: the door plate carries one caption, as
// wide as that caption set in the kit's bold 13 font and nothing else inked on the plate (the
// framework's own text-when-nothing-selected at the left, or the door name put before an item
// that already holds it, doubled the caption before).

#include "look/Fonts.h"
#include "processor/PluginProcessor.h"
#include "support/AppComponentFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

struct CaptionCase
{
    const char* name;
    bool engineerPicker;   ///< else the genre picker
    const char* choice;    ///< engineer id or genre name; "" chooses nothing (engineer) or Auto (genre)
    const char* reads;     ///< the one caption a person reads, without the engineer's display name
};

class DoorPickerCaption : public qvtest::AppComponentFixture, public ::testing::WithParamInterface<CaptionCase>
{
protected:
    /** Columns of `box` whose pixels differ from an empty door plate of the same size: where the
        caption is inked. The chevron at the right end is cut off. */
    static juce::Range<int> inkedColumns (juce::ComboBox& box)
    {
        juce::ComboBox plate;
        plate.getProperties().set ("door", 1);
        plate.getProperties().set ("doorName", "");
        plate.setSize (box.getWidth(), box.getHeight());
        const auto empty = plate.createComponentSnapshot (plate.getLocalBounds(), true, 1.0f);
        const auto shot = box.createComponentSnapshot (box.getLocalBounds(), true, 1.0f);
        int first = -1, last = -1;
        for (int x = 0; x < box.getWidth() - 24; ++x)
            for (int y = 0; y < box.getHeight(); ++y)
            {
                const auto a = shot.getPixelAt (x, y), b = empty.getPixelAt (x, y);
                const int d = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                              + std::abs (a.getBlue() - b.getBlue());
                if (d > 60)
                {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        return first < 0 ? juce::Range<int>() : juce::Range<int> (first, last + 1);
    }
};

TEST_P (DoorPickerCaption, ThePlateReadsOneCaption)
{
    const auto& c = GetParam();
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    a.showPage (App::home, true);
    auto& box = c.engineerPicker ? (juce::ComboBox&) a.houseEngineerBox : (juce::ComboBox&) a.houseGenreBox;
    juce::String reads (c.reads);
    if (c.engineerPicker)
    {
        const int k = a.engineerIds.indexOf (c.choice);
        box.setSelectedId (k + 1, juce::dontSendNotification);
        if (k >= 0)
            reads += TandelAudioProcessor::engineerDisplayName (c.choice);
    }
    else
    {
        a.genre = c.choice;
        a.showPage (App::guide, true);
        a.showPage (App::home, true);
    }
    ASSERT_GT (box.getWidth(), 200);

    const auto ink = inkedColumns (box);
    const float width = tandel::look::font (13.0f, true).getStringWidthFloat (reads);
    ASSERT_FALSE (ink.isEmpty()) << "no caption on the plate";
    EXPECT_NEAR ((double) ink.getLength(), (double) width, 4.0) << "reads \"" << reads << "\" from x " << ink.getStart();
    // Centred on the plate's text area (10 in from each side).
    EXPECT_NEAR ((ink.getStart() + ink.getEnd()) / 2.0, box.getWidth() / 2.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P (
    HomePickers, DoorPickerCaption,
    ::testing::Values (CaptionCase { "engineerNothingChosen", true, "", "Engineer" },
                       CaptionCase { "engineerChosen", true, "ombe", "Engineer : " },
                       CaptionCase { "genreAuto", false, "", "Genre: Auto" },
                       CaptionCase { "genreGenericStoredShowsAuto", false, "Generic", "Genre: Auto" },
                       CaptionCase { "genreChosen", false, "Afrobeats", "Genre : Afrobeats" }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
