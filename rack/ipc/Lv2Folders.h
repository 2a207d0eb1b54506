#pragma once

#include <string>
#include <vector>

namespace tandel::rackipc
{

/** Extra LV2 bundle folders for both programs: the absolute folders named in
    QUORVEN_RACK_LV2_PATH (separated by ':' or ';'), in order; empty when it is unset. The
    framework's LV2 host ignores LV2_PATH, so these are handed to its search path instead.
    Any thread. */
std::vector<std::string> extraLv2Folders();

/** Whether reading `bundle`'s metadata can never block: every .ttl file in it (manifest.ttl
    first, which must exist) is a regular file. A FIFO or a device there would hold whoever
    reads the bundle for ever (the LV2 world reads a manifest with a plain blocking open). Each
    file is opened without blocking and checked after opening. */
bool lv2BundleReadable (const std::string& bundle);

/** `folders` as the LV2 world may read them: a folder with a bundle that is not readable
    (lv2BundleReadable) or is named in `skip` is replaced by a folder of links to its other
    bundles, made under `linkParent` (a private folder the caller removes); a bundle whose name
    holds a line break is left out the same way; other folders are
    kept as they are. `onBundle` (may be empty) is called with each bundle's path before it is
    looked at, so a caller can tell which one a hung file system held. Missing folders are
    left out. */
std::vector<std::string> readableLv2Folders (const std::vector<std::string>& folders, const std::string& linkParent,
                                             const std::vector<std::string>& skip = {},
                                             void (*onBundle) (const std::string& bundle) = nullptr);

} // namespace tandel::rackipc
