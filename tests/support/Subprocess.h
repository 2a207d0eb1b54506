#pragma once

#include <functional>
#include <map>
#include <vector>
#include <string>

namespace qvtest
{

/** Runs `body` in a forked child with the given environment variables set (an empty
    optional value unsets nothing; use `unset` for that) and returns its exit code, or
    -1 when it died by a signal. For settings a process reads once and caches. */
int runInSubprocess (const std::map<std::string, std::string>& env,
                     const std::function<int()>& body,
                     const std::vector<std::string>& unset = {});

} // namespace qvtest
