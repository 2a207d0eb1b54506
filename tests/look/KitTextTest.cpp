// The kit's text route: every caption the framework and the kit draw, in buttons, labels, combo
// boxes, popup menus and the menu bar, through one face; Latin text exactly as before.

#include "LatinSheet.h"
#include "LookTestKit.h"

#include "look/MetalLnF.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

using tandel::look::MetalLnF;

struct KitDefault : public ::testing::Test
{
    void SetUp() override { MetalLnF::makeDefault(); }
    void TearDown() override { MetalLnF::releaseDefault(); }
};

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
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk() && juce::PNGImageFormat().writeImageToStream (sheet, stream));
        GTEST_SKIP() << "wrote " << out;
    }
    const auto reference = readPng (looktest::latinSheetReference());
    ASSERT_TRUE (reference.isValid()) << looktest::latinSheetReference().getFullPathName();
    ASSERT_EQ (reference.getBounds(), sheet.getBounds());
    EXPECT_EQ (looktest::differingPixels (reference.convertedToFormat (juce::Image::RGB), sheet), 0);
}

} // namespace
