#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace tandel
{

/** "config.json" of the per-user data folder: the services' addresses, keys and tokens.

    One JSON object of texts (and a few switches). Reading never fails (a missing file, a file that is not an object
    or a missing or non-text member reads as ""); values are trimmed. The file is read through
    the shared JSON reader: only a regular file of at most 1 MiB nested at most 64 deep is
    read, so a FIFO, a link to a device or a huge or deep file reads as empty at once. It is
    parsed once per change (its stamp: time, size, inode), not once per key.

    Writing changes one key and keeps every other key, with its value and place, as it stands:
    the read, the change and the write happen under a lock on "config.json.lock" that every
    writer takes, in this process or another, so two writers never lose each other's keys
    (a writer that cannot get the lock within 2 s fails). The file is written owner-only (0600)
    through a sibling of its own and a rename. A file that is there but is not a JSON object
    (a half-edited file, a FIFO, a folder) is left alone. Nothing here logs or traces a value:
    keys and tokens never leave this file but as request headers.

    An empty address skips its route: the client that needs it calls back at once with a
    failure. Any thread. */
class ServiceConfig
{
public:
    // Keys the services read.
    static constexpr const char* profileUrl = "profile_url";        ///< base address of the profile service
    static constexpr const char* profileToken = "profile_token";    ///< the app's token ("x-app-token")
    static constexpr const char* userToken = "user_token";          ///< the user's token ("x-user-token")
    static constexpr const char* collectorUrl = "collector_url";    ///< where creation records go
    static constexpr const char* collectorToken = "collector_token";///< "x-collector-token"
    static constexpr const char* anthropicKey = "anthropic_api_key";///< the language-model key
    static constexpr const char* relayUrl = "relay_url";            ///< the language-model relay
    static constexpr const char* llmUrl = "llm_url";                ///< the language-model service's base address
    static constexpr const char* updateUrl = "update_url";          ///< the maker's web server (update manifest)
    static constexpr const char* ixoVoice = "ixo_voice";            ///< the persona speaks its replies (a bool)

    /** <data folder>/config.json. */
    static juce::File file();

    /** The trimmed text of `key`, or "" (see the class note). */
    static std::string read (const char* key);

    /** The switch `key` into `out`: true when the file has it as a bool, a number (not 0: on)
        or a text ("true" or a number); false, `out` untouched, otherwise. */
    static bool readBool (const char* key, bool& out);

    /** Sets `key` to the bool `value`, as `write` does. */
    static bool writeBool (const std::string& key, bool value);

    /** Sets `key` to `value`, keeping the other keys. A file that exists but is not a JSON
        object is left alone (false): it may be the user's, half-edited. False on a failed write
        or when another writer held the lock for 2 s. */
    static bool write (const std::string& key, const std::string& value);
};

} // namespace tandel
