#pragma once

#include <string>

/** Temporary folders of the rack's child processes.

    Every rack host and every scan child gets a folder of its own as its TMPDIR, made by the
    main program before the child starts: the framework puts its LV2 resource bundles (about
    600 KB) under TMPDIR and removes them only when it shuts down normally, so a child that
    crashed, hung or was killed would leave them behind at every restart. The main program
    removes the folder once the child is gone; a rack host whose parent died removes its own;
    what a crash of both left behind is swept at the next start.

    Names: "<TMPDIR or /tmp>/quorven-<tag>.<main program pid>.<six random characters>", mode
    0700. Any thread; no allocation guarantees. */
namespace tandel::rackipc
{

/** Makes a fresh private folder for a child; empty when it cannot. */
std::string makePrivateTempFolder (const char* tag);

/** Removes `path` and everything under it without following any symbolic link (a link inside
    is removed, never what it points to). Folders left read-only or closed (by a guest) are
    given their owner's rights first, so they go too. Harmless when empty or missing. */
void removeTree (const std::string& path) noexcept;

/** True when `path` names a folder made by makePrivateTempFolder with `tag` (by its name). */
bool isPrivateTempFolder (const std::string& path, const char* tag);

/** Removes this user's folders of `tag` in the temporary folder whose main program is gone.
    Returns how many were removed. */
int sweepStaleTempFolders (const char* tag);

} // namespace tandel::rackipc
