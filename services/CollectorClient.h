#pragma once

#include "services/HttpClient.h"

#include <juce_core/juce_core.h>

namespace tandel
{

/** Keeps a record of every rulebook the user creates: a file in the data folder's "created"
    folder and, when "config.json" names a "collector_url", an upload there.

    The record holds the user's words and the computer's name, so it is uploaded only over https
    (or plain http to this machine), never redirected, with "collector_token" as its token.
    Failures are silent. Threads: send on the message thread; the upload runs on the HTTP
    worker and its outcome is ignored. */
class CollectorClient
{
public:
    /** One creation, every field a text. */
    struct Creation
    {
        juce::String name;           ///< the rulebook's name
        juce::String source;         ///< where it came from
        juce::String words;          ///< the user's words it was made from
        juce::String rulebookJson;   ///< the rulebook itself
    };

    /** The app version the records carry. */
    static constexpr const char* kAppVersion = "0.1.6";
    static constexpr int kTimeoutMs = 8000;
    /** Longest file stem: with ".record.json" well inside a file name's 255 bytes. */
    static constexpr int maxStemLength = 200;

    /** Writes "<stem>.record.json" (replacing an older one; no file when the stem is empty) and
        starts the upload; returns at once, with whether the record file was written (the
        upload's outcome is not waited for). */
    static bool send (const Creation& creation);

    /** The record: one line of JSON with "name", "source", "words", "created_at" (ISO 8601 with
        milliseconds), "app_version", "machine" and "rulebook" (parsed; null when it does not parse). */
    static juce::String record (const Creation& creation);

    /** The file stem: the name lower-cased, kept to a-z, 0-9 and space, spaces turned into "_",
        and cut to maxStemLength characters. "My Sound #2!" gives "my_sound_2". */
    static juce::String stem (const juce::String& name);

    /** The per-user data folder (not created). */
    static juce::File tandelDir();
};

} // namespace tandel
