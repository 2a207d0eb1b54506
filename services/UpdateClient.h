#pragma once

#include "services/HttpClient.h"
#include "services/UpdateManifest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace tandel
{

/** A processor's update client: at construction it reads the process's one update manifest
    (UpdateManifest, fetched once however many processors start) and publishes whether a newer
    version exists, for the track editor to show.

    Rulebooks distributed through the manifest ("recipes") come as packaged books in a container
    format this build cannot read: the client works out which recipes would be due (missing,
    or newer than the version recorded in "rulebooks/.versions.json") and fetches none of them,
    so nothing is downloaded that could not be installed and no version is recorded that was not
    installed. Nothing downloaded is ever run.

    Threads: checkOnLaunch and the hand-back run on the message thread; the readers may be called
    from any thread. The client must be destroyed on the message thread (its processor is). */
class UpdateClient
{
public:
    /** The version this build compares the manifest against. */
    static constexpr const char* kCurrentVersion = "0.9.675";

    UpdateClient() = default;
    ~UpdateClient();
    UpdateClient (const UpdateClient&) = delete;
    UpdateClient& operator= (const UpdateClient&) = delete;

    /** [message thread] The launch check; only the first call on an object does anything. */
    void checkOnLaunch();

    /** UpdateChecker::isNewer. */
    static bool isNewer (const juce::String& a, const juce::String& b);

    //==============================================================================
    /** The recipes of `m` that are due in `folder` (the rulebooks folder): not shadowed by a
        rulebook file "<name>.json" there (the user's or the system's book wins), and not
        installed at the manifest's version or later. Pure apart from reading the folder. */
    static std::vector<UpdateManifest::Recipe> dueRecipes (const UpdateManifest& m, const juce::File& folder,
                                                           const juce::var& installedVersions);

    /** The folder's ".versions.json" (recipe name to installed version), or an empty object
        when missing or not an object. */
    static juce::var loadVersions (const juce::File& folder);
    /** Writes it (multi-line JSON, "\r\n" line ends) through a temporary sibling; false on failure. */
    static bool saveVersions (const juce::File& folder, const juce::var& versions);

    //==============================================================================
    std::atomic<bool> updateAvailable { false };
    juce::CriticalSection infoLock;  ///< over the two texts below
    juce::String latestVersion;
    juce::String downloadUrl;        ///< https or empty

    /** [message thread] The recipes found due at the last check (none fetched; see above). */
    std::vector<UpdateManifest::Recipe> recipesDue;

private:
    void take (const UpdateManifest& m);

    Liveness alive = makeLiveness();
    std::atomic<bool> started { false };
};

} // namespace tandel
