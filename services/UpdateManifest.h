#pragma once

#include "services/HttpClient.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tandel
{

/** The maker's update manifest ("/quorven/manifest.json" on the server that "config.json"'s
    "update_url" names), fetched once per process and shared by the app's update check and every
    processor's update client. Only a manifest that was read is kept: after a failed fetch the
    next client fetches again.

    Only what is safe to use survives parsing (read with the shared JSON reader): a "download"
    link only when WebLink::isSafe takes it (it is shown to the user and opened only through
    WebLink::open, never fetched or run); a recipe only with a name of 1 to 64 characters from
    a-z, 0-9, "_" and "-" (it becomes a file name, so it can never leave its folder), a positive
    version and an http(s) address. A text holding a control character (a NUL cut "abc\0../x"
    to "abc") counts as missing. */
struct UpdateManifest
{
    struct Recipe
    {
        std::string name;
        int version = 1;
        std::string url;
    };

    bool read = false;                 ///< the manifest arrived and was a JSON object
    bool hasPlugin = false;            ///< it holds a "plugin" object
    std::string pluginVersion;         ///< trimmed
    std::string pluginDownload;        ///< trimmed; "" unless a safe https link (WebLink)
    std::vector<Recipe> recipes;       ///< in manifest order, unsafe entries left out

    /** Connection time-out and longest silence of the manifest request. */
    static constexpr int kTimeoutMs = 8000;

    /** Parses a manifest text (any thread, never throws). */
    static UpdateManifest parse (const std::string& text);

    /** True for a recipe name that may become a file name (see above). */
    static bool isSafeRecipeName (const std::string& name);

    /** The manifest address from the configuration, "" when "update_url" is empty. */
    static std::string address();

    /** [message thread] Hands the manifest to `onMessage` on the message thread while `owner`
        is alive (null: always). The first call for an address fetches it; later calls wait for
        that one fetch or get its result at once (asynchronously) when it was read; after a
        failed fetch the next call fetches again. With no address configured the callback runs
        at once with an unread manifest. */
    static void obtain (Liveness owner, std::function<void (std::shared_ptr<const UpdateManifest>)> onMessage);
};

} // namespace tandel
