#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qvtest
{

/** A fresh, empty per-user data folder for one test: TANDEL_HOME points at a temporary
    folder while the fixture lives, and both are restored/removed afterwards. */
class TempHome : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** The temporary folder that TANDEL_HOME names. */
    const std::string& home() const { return homePath; }

    /** The data folder inside it (home + "/.tandel"), created on demand. */
    std::string dataDir (bool create = true) const;

    /** Writes `text` to `relativePath` under the data folder, creating folders. */
    std::string writeDataFile (const std::string& relativePath, const std::string& text) const;

private:
    std::string homePath;
    std::string previous;
    bool hadPrevious = false;
};

/** Makes a fresh temporary folder and returns its path (removed by the caller). */
std::string makeTempDir (const std::string& prefix = "quorven-test");

/** Removes a folder tree. */
void removeTree (const std::string& path);

/** Reads a whole file into a string ("" when unreadable). */
std::string readFile (const std::string& path);

} // namespace qvtest
