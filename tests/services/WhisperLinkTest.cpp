#include "support/TempHome.h"

#include <whisper.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

// The speech engine is whisper.cpp built static for the CPU. These checks prove that it links
// into our programs and that a bad model file is refused cleanly rather than crashing.
namespace
{
    void quiet (ggml_log_level, const char*, void*) {}

    whisper_context* load (const std::string& path)
    {
        whisper_log_set (quiet, nullptr);
        auto params = whisper_context_default_params();
        params.use_gpu = false;
        return whisper_init_from_file_with_params (path.c_str(), params);
    }
}

TEST (WhisperLink, ReportsCpuOnlyBuild)
{
    const char* info = whisper_print_system_info();
    ASSERT_NE (info, nullptr);
    EXPECT_NE (std::strstr (info, "CPU"), nullptr) << info;
}

TEST (WhisperLink, RefusesMissingOrBrokenModels)
{
    const auto dir = qvtest::makeTempDir ("whisper");
    EXPECT_EQ (load (dir + "/absent.bin"), nullptr);

    std::ofstream (dir + "/badmagic.bin", std::ios::binary) << "not a model at all";
    EXPECT_EQ (load (dir + "/badmagic.bin"), nullptr);

    // Note: the library accepts a file that has the right magic and then ends, as an empty
    // model, so the speech engine must check a model file's size and integrity itself.
    qvtest::removeTree (dir);
}
