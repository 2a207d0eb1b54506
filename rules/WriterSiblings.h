#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tandel
{
namespace files
{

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
