#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** Small settings files of the data folder that hold one JSON object and that several writers
    (the studio desk, the app shell, other processes) change one key at a time. */
namespace tandel::files
{

/** Largest settings object read: a few dozen short keys fit many times over. */
constexpr std::size_t kSettingsObjectMaxBytes = 256 * 1024;

/** The object `file` holds, read without blocking (a FIFO, a device or a folder is refused) and
    through the bounded JSON reader; a new empty object when the file is missing, unreadable,
    too large or not a JSON object. Never null. Any thread. */
juce::var readJsonObject (const juce::File& file);

/** `value` as JSON text through the framework's writer, with the one escape that writer makes
    and JSON has not ("\a" for a bell, U+0007) written as "\u0007", so a strict reader (ours,
    a server's) takes every name a user can paste. Any thread. */
juce::String jsonText (const juce::var& value, bool allOnOneLine = false, int decimalPlaces = 15);

/** The text of the object as these files are written: the framework's multi-line form with up
    to 15 decimal places and "\r\n" line ends, no byte-order mark. */
juce::String jsonObjectText (const juce::var& object);

/** Sets one key of the object in `file` and writes the whole object back, under the file's
    lock and through a sibling renamed into place, so two writers never lose each other's keys
    and a reader sees the old file or the new one. A file that cannot be read as an object (too
    large, broken, a FIFO, another kind of value) is kept aside as "<name>.damaged" and replaced
    by an object with this key only. Creates the folder. False when the lock, the move aside or
    the write failed, or the path is a folder (the file is then as it was). Any thread. */
bool setJsonKey (const juce::File& file, const juce::String& key, const juce::var& value);

} // namespace tandel::files
