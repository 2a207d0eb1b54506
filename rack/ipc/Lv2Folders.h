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

} // namespace tandel::rackipc
