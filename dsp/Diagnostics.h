#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

/** Diagnostic lines: printf-style, to standard error, each family behind its own environment
    switch, each line starting with a bracketed lower-case tag ("[open] ...").
    Usage at a call site (the switch is read once per process):
        static const bool trace = tandel::diag::switchedOn ("QUORVEN_SAT_DBG");
        if (trace) tandel::diag::line ("sat", "drive %.2f", drive);
    Never call from the audio thread: formatting and stdio may allocate and lock. */
namespace tandel::diag
{

/** True when the environment variable exists (any value, even empty). */
inline bool switchedOn (const char* variable) noexcept
{
    return std::getenv (variable) != nullptr;
}

/** Writes "[tag] " + the formatted text + "\n" to `out` as one write. */
inline void lineTo (std::FILE* out, const char* tag, const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 3, 4)))
#endif
    ;

inline void lineTo (std::FILE* out, const char* tag, const char* format, ...)
{
    char text[1024];
    const int head = std::snprintf (text, sizeof (text), "[%s] ", tag);
    std::va_list args;
    va_start (args, format);
    int body = std::vsnprintf (text + head, sizeof (text) - (size_t) head - 1, format, args);
    va_end (args);
    if (body < 0)
        body = 0;
    size_t length = (size_t) head + (size_t) body;
    if (length > sizeof (text) - 2)
        length = sizeof (text) - 2; // long lines are cut, never overrun
    text[length] = '\n';
    std::fwrite (text, 1, length + 1, out);
}

/** lineTo (stderr, ...). */
template <typename... Args>
inline void line (const char* tag, const char* format, Args... args)
{
    lineTo (stderr, tag, format, args...);
}

} // namespace tandel::diag
