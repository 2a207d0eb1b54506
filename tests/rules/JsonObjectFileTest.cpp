// One key of a settings file set while the rest is kept: what cannot be read as an object is
// moved aside whole, never written over.
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace
{

std::string slurp (const juce::File& f)
{
    return f.loadFileAsString().toStdString();
}

juce::File damagedSibling (const juce::File& f)
{
    return f.getSiblingFile (f.getFileName() + ".damaged");
}

struct Case
{
    const char* name;
    std::string before;   // the file's bytes before the write
};

class SettingsFileKept : public ::testing::TestWithParam<Case>
{
};

TEST_P (SettingsFileKept, WhatCannotBeReadIsKeptAsideAndTheKeyWritten)
{
    const auto folder = juce::File (qvtest::makeTempDir ("qv-json-object"));
    const auto file = folder.getChildFile ("session.json");
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary) << GetParam().before;

    ASSERT_TRUE (tandel::files::setJsonKey (file, "engineer", "peyla_ruddon"));
    const auto now = tandel::files::readJsonObject (file);
    EXPECT_EQ (now["engineer"].toString(), "peyla_ruddon");
    ASSERT_TRUE (damagedSibling (file).existsAsFile()) << GetParam().name;
    EXPECT_EQ (slurp (damagedSibling (file)), GetParam().before) << GetParam().name;
    folder.deleteRecursively();
}

// A file over the reader's bound, broken text and another kind of value: each was once replaced
// by an object holding the one key, every other setting lost.
INSTANTIATE_TEST_SUITE_P (Cases, SettingsFileKept,
                          ::testing::Values (Case { "too large", "{\"genre\":\"Rock\",\"notes\":\"" + std::string (300 * 1024, 'x') + "\"}" },
                                             Case { "broken", "{\"genre\":\"Rock\",\"recordedLive\":" },
                                             Case { "an array", "[1,2,3]" }),
                          [] (const auto& info) {
                              std::string n = info.param.name;
                              for (auto& c : n)
                                  if (! std::isalnum ((unsigned char) c))
                                      c = '_';
                              return n;
                          });

TEST (SettingsFile, AReadableObjectKeepsItsOtherKeysAndNothingIsSetAside)
{
    const auto folder = juce::File (qvtest::makeTempDir ("qv-json-object"));
    const auto file = folder.getChildFile ("session.json");
    file.replaceWithText ("{\"genre\":\"Rock\",\"engineer\":\"ixomar\"}");
    ASSERT_TRUE (tandel::files::setJsonKey (file, "engineer", "orlan_festig"));
    const auto now = tandel::files::readJsonObject (file);
    EXPECT_EQ (now["genre"].toString(), "Rock");
    EXPECT_EQ (now["engineer"].toString(), "orlan_festig");
    EXPECT_FALSE (damagedSibling (file).exists());
    folder.deleteRecursively();
}

TEST (SettingsFile, AFolderOrAFifoInItsPlace)
{
    const auto folder = juce::File (qvtest::makeTempDir ("qv-json-object"));
    const auto asFolder = folder.getChildFile ("prefs.json");
    ASSERT_TRUE (asFolder.getChildFile ("inside.txt").create());
    EXPECT_FALSE (tandel::files::setJsonKey (asFolder, "k", 1));
    EXPECT_TRUE (asFolder.getChildFile ("inside.txt").existsAsFile());

    // A FIFO is never opened (that would block); it goes aside as a damaged file would.
    const auto fifo = folder.getChildFile ("session.json");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (tandel::files::setJsonKey (fifo, "k", 1));
    EXPECT_EQ ((int) tandel::files::readJsonObject (fifo)["k"], 1);
    folder.deleteRecursively();
}

// Text a user typed or pasted, with every control character, a backslash before an "a" and
// characters past the basic plane: the written text is JSON a strict reader takes, and each value
// reads back equal (the framework's writer puts a bell as "\a", which is no JSON escape).
TEST (SettingsFile, EveryCharacterOfATypedNameWritesStrictJsonThatReadsBackEqual)
{
    juce::String controls;
    for (juce::juce_wchar c = 1; c < 32; ++c)
        controls += juce::String::charToString (c);
    const juce::StringArray values { controls, "\\a\\\\a\\u0007 a\\", juce::String::fromUTF8 ("\xf0\x9f\x8e\x9b \xe2\x80\xae" "abc \x7f") };
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    for (int i = 0; i < values.size(); ++i)
        object->setProperty (values[i] + juce::String (i), values[i]);
    const auto text = tandel::files::jsonObjectText (juce::var (object.get())).toStdString();

    juce::var back;
    std::string error;
    ASSERT_TRUE (tandel::JsonReader::parse (text, back, error)) << error << "\n" << text;
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ (back.getProperty (values[i] + juce::String (i), {}).toString(), values[i]) << i;
}

} // namespace
