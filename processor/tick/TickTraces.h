#pragma once

#include <cstdlib>

/** The decision tick's diagnostic switches: each reads its environment variable once per
    process, the first time it is asked; set to any value, it is on. Lines go to standard error.
    (`QUORVEN_SAT_DBG` and `TANDEL_BRIGHT_DBG` are read by their phases at each use; the tick's
    own trace lines go through the processor's `tdTrace`, switched by `TANDEL_TRACE`.) */
namespace tandel::tick::traces
{

inline bool isSet (const char* variable) noexcept
{
    return std::getenv (variable) != nullptr;
}

/** `QUORVEN_PAN_TRACE`: one "PANROW" line per tick. */
inline bool pan() noexcept
{
    static const bool on = isSet ("QUORVEN_PAN_TRACE");
    return on;
}

/** `QUORVEN_FINISH_TRACE`: the finishing line. */
inline bool finish() noexcept
{
    static const bool on = isSet ("QUORVEN_FINISH_TRACE");
    return on;
}

/** `TANDEL_FAMILY_DEBUG`: the claim lines, the master bus averages, the loudness correction and
    the instrument resolution. */
inline bool family() noexcept
{
    static const bool on = isSet ("TANDEL_FAMILY_DEBUG");
    return on;
}

/** `QUORVEN_SAT_DBG`: the saturation drive lines. */
inline bool sat() noexcept
{
    static const bool on = isSet ("QUORVEN_SAT_DBG");
    return on;
}

/** `QUORVEN_CLEAN_OLD`: not a trace; the clean-up takes its older path. */
inline bool cleanOldWay() noexcept
{
    static const bool on = isSet ("QUORVEN_CLEAN_OLD");
    return on;
}

} // namespace tandel::tick::traces
