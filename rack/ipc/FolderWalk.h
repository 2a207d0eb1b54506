#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tandel::rackipc
{

/** What a walk through plug-in folders is told and tells. */
struct FolderWalk
{
    /** True for a path that is a plug-in file (or bundle) of the format: it is reported and
        not entered. */
    std::function<bool (const std::string& path)> isPluginFile;
    /** Called with each folder just before it is read (a hung file system holds the walk
        there, so a watcher can tell which folder it was). May be empty. */
    std::function<void (const std::string& folder)> onEnter;
    /** Called with each plug-in file found. */
    std::function<void (const std::string& path)> onFile;
    /** Folders and files left out, by path as the walk builds it (folder + "/" + name). */
    std::vector<std::string> skip;
    /** Set from another thread to end the walk after the entry in hand. May be null. */
    const std::atomic<bool>* stop = nullptr;
    /** Folders deeper than this below a starting folder are not entered. */
    int maxDepth = 64;
};

/** Walks `folders` for plug-in files, following links to folders but never entering one
    folder (by device and inode) twice, so links back into the tree (two links to ".", say)
    end the walk instead of keeping it going for ever. Entries of a folder are taken in name
    order; names holding a line break are left out. Only folders and the plug-in files the
    predicate accepts are looked at; FIFOs, sockets and devices are never opened. Returns false
    when stopped. */
bool walkPluginFolders (const std::vector<std::string>& folders, const FolderWalk& walk);

} // namespace tandel::rackipc
