// Where the rack host program is found from the binary that runs the rack: the standalone
// program, or the plug-in's library inside its LV2 or VST3 bundle, laid out as the build and an
// install put them.

#include "rack/RackFarmHost.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

struct HelperPlace
{
    const char* label;
    std::string binary;                ///< the running binary, relative to the root
    std::vector<std::string> helpers;  ///< files named QuorvenRackHost laid out, relative
    std::vector<std::string> folders;  ///< folders laid out (a folder is no program)
    std::string expected;              ///< the path found, relative; empty: none

    friend std::ostream& operator<< (std::ostream& os, const HelperPlace& c) { return os << c.label; }
};

class HelperPathTest : public ::testing::TestWithParam<HelperPlace>
{
protected:
    void SetUp() override { root = juce::File (qvtest::makeTempDir ("quorven-helper")); }
    void TearDown() override { qvtest::removeTree (root.getFullPathName().toStdString()); }

    juce::File place (const std::string& relative, bool asFolder = false) const
    {
        const auto f = root.getChildFile (juce::String (relative));
        if (asFolder)
            f.createDirectory();
        else
        {
            f.getParentDirectory().createDirectory();
            f.replaceWithText ("#!/bin/sh\n");
        }
        return f;
    }

    juce::File root;
};

TEST_P (HelperPathTest, FindsTheRackHostWhereTheBundlesAndTheProgramKeepIt)
{
    const auto& c = GetParam();
    const auto binary = place (c.binary);
    for (const auto& h : c.helpers)
        place (h);
    for (const auto& f : c.folders)
        place (f, true);
    const auto found = tandel::RackFarmHost::helperPathFor (binary);
    if (c.expected.empty())
        EXPECT_EQ (found, juce::String());
    else
        EXPECT_EQ (found, root.getChildFile (juce::String (c.expected)).getFullPathName());
}

const std::string lv2 = "lib/lv2/Tandel Channel Strip.lv2/";
const std::string vst3 = "lib/vst3/Tandel Channel Strip.vst3/Contents/";

INSTANTIATE_TEST_SUITE_P (Layouts, HelperPathTest, ::testing::Values (
    HelperPlace { "beside the standalone program", "bin/Tandel Channel Strip", { "bin/QuorvenRackHost" }, {}, "bin/QuorvenRackHost" },
    HelperPlace { "in the LV2 bundle beside its library", lv2 + "libTandel Channel Strip.so", { lv2 + "QuorvenRackHost" }, {}, lv2 + "QuorvenRackHost" },
    HelperPlace { "in the VST3 bundle beside its library", vst3 + "x86_64-linux/Tandel Channel Strip.so",
                  { vst3 + "x86_64-linux/QuorvenRackHost" }, {}, vst3 + "x86_64-linux/QuorvenRackHost" },
    HelperPlace { "in the VST3 bundle's resources", vst3 + "x86_64-linux/Tandel Channel Strip.so",
                  { vst3 + "Resources/QuorvenRackHost" }, {}, vst3 + "Resources/QuorvenRackHost" },
    HelperPlace { "beside the VST3 bundle", vst3 + "x86_64-linux/Tandel Channel Strip.so",
                  { "lib/vst3/QuorvenRackHost" }, {}, "lib/vst3/QuorvenRackHost" },
    HelperPlace { "beside the LV2 bundle", lv2 + "libTandel Channel Strip.so", { "lib/lv2/QuorvenRackHost" }, {}, "lib/lv2/QuorvenRackHost" },
    HelperPlace { "in the VST3 bundle's own architecture folder, for a library one level deeper",
                  vst3 + "x86_64-linux/debug/Tandel Channel Strip.so", { vst3 + "x86_64-linux/QuorvenRackHost" }, {},
                  vst3 + "x86_64-linux/QuorvenRackHost" },
    HelperPlace { "beside the library before anywhere else", vst3 + "x86_64-linux/Tandel Channel Strip.so",
                  { vst3 + "x86_64-linux/QuorvenRackHost", vst3 + "Resources/QuorvenRackHost", "lib/vst3/QuorvenRackHost" }, {},
                  vst3 + "x86_64-linux/QuorvenRackHost" },
    HelperPlace { "a folder of that name is no program", lv2 + "libTandel Channel Strip.so", {}, { lv2 + "QuorvenRackHost" }, "" },
    HelperPlace { "nowhere", vst3 + "x86_64-linux/Tandel Channel Strip.so", { "elsewhere/QuorvenRackHost" }, {}, "" },
    HelperPlace { "a program outside any bundle looks beside itself only", "opt/tools/bin/Tandel Channel Strip",
                  { "opt/tools/QuorvenRackHost" }, {}, "" }));

} // namespace
