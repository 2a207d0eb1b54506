#pragma once

#include <spawn.h>

namespace tandel::rackipc
{

/** What a child process the program starts is given, for posix_spawn: standard input from
    /dev/null, no descriptor of this process beyond standard output and error (the host's audio
    devices, sockets and files are none of its business), no blocked signals and default
    dispositions whatever the starting thread has set, and a process group of its own, so that
    whatever it starts ends with it. With `quiet`, standard output and error go to /dev/null
    too.

    Owns the two posix_spawn objects for its lifetime; one per spawn. Any thread. */
class ChildSpawn
{
public:
    explicit ChildSpawn (bool quiet);
    ~ChildSpawn();
    ChildSpawn (const ChildSpawn&) = delete;
    ChildSpawn& operator= (const ChildSpawn&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace tandel::rackipc
