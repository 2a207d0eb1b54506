#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tandel
{
namespace files
{

/** The most bytes a name in a folder can have (Linux's file systems and most others). */
constexpr std::size_t kLongestNameBytes = 255;

/** The most bytes a writer appends to its prefix: "<pid>-<n>", two numbers of up to 10 digits. */
constexpr std::size_t kWriterTailBytes = 21;

/** What the names of the siblings a writer replaces the file `targetName` through begin with,
    before "<pid>-<n>": "<targetName>.writing-" where that sibling's name fits in a folder entry
    whatever the pid and count, else the first bytes of `targetName` (cut at a character's
    start), '~' and 16 hex digits of a hash of the whole name, then ".writing-": a target
    whose own name is legal always has a legal sibling, and two long names that begin alike
    still have siblings of their own. Pure, any thread. */
std::string writerPrefix (const std::string& targetName);

/** True when the entry `name` of `folder` is a sibling that a writer killed before its rename
    left behind: what follows its first `prefixBytes` bytes is exactly "<pid>-<n>" (plain
    decimal numbers), that process is gone (and is not this one), and the entry is a regular
    file, never a followed link, last modified at least a minute ago (a live writer's sibling
    is fresh; the age also spares a writer whose process this one cannot see). The caller
    checks that the first `prefixBytes` bytes are its own writers' prefix. Any thread. */
bool isDeadWritersLeftover (const std::string& folder, const std::string& name, std::size_t prefixBytes);

/** Removes each entry of `folder` that is one of a writer's siblings, `prefixOf` giving the
    length of its writers' prefix in a name (0: not one of theirs), and that
    `isDeadWritersLeftover` finds left by a killed writer. Any thread. */
void sweepDeadWritersLeftovers (const std::string& folder, const std::function<std::size_t (const std::string& name)>& prefixOf);

} // namespace files
} // namespace tandel
