#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

/** Diagnostic lines for every subsystem: printf-style, to standard error, each family behind
    its own environment switch. Header-only and below every subsystem, so any folder may use it.
    Usage at a call site (the switch is read once per process):
        static const bool trace = tandel::diag::switchedOn ("QUORVEN_SAT_DBG");
        if (trace) tandel::diag::line ("sat", "drive %.2f", drive);      // "[sat] drive 0.50"
    A line is at most kMaxLineBytes long (newline included); longer ones are cut, never overrun.
    Never call from the audio thread: formatting and stdio may allocate and lock. */
namespace tandel::diag
{

#if defined(__GNUC__)
 #define TANDEL_DIAG_PRINTF(formatIndex, firstArg) __attribute__ ((format (printf, formatIndex, firstArg)))
#else
 #define TANDEL_DIAG_PRINTF(formatIndex, firstArg)
#endif

/** The longest line written, in bytes, the newline included. */
inline constexpr int kMaxLineBytes = 1024;

/** True when the environment variable exists (any value, even empty). */
inline bool switchedOn (const char* variable) noexcept
{
    return std::getenv (variable) != nullptr;
}

/** The environment variable's value, or null when it does not exist. */
inline const char* setting (const char* variable) noexcept
{
    return std::getenv (variable);
}

/** Writes `head` as it stands, then the formatted text and "\n", to `out` as one write. */
inline void vprefixedLineTo (std::FILE* out, const char* head, const char* format, std::va_list args)
{
    char text[kMaxLineBytes];
    constexpr int room = kMaxLineBytes - 1;   // the last byte is kept for the newline
    // snprintf answers the length it wanted, not what it wrote: a head longer than the
    // buffer must not become an offset past its end.
    int used = std::snprintf (text, (size_t) room + 1, "%s", head);
    if (used < 0)
        used = 0;
    if (used > room)
        used = room;
    if (used < room)
    {
        const int body = std::vsnprintf (text + used, (size_t) (room - used + 1), format, args);
        if (body > 0)
            used = body > room - used ? room : used + body;
    }
    text[used] = '\n';
    std::fwrite (text, 1, (size_t) used + 1, out);
}

/** Writes `head` as it stands, then the formatted text and "\n" ("rack-link: chair 0 ..."). */
inline void prefixedLineTo (std::FILE* out, const char* head, const char* format, ...) TANDEL_DIAG_PRINTF (3, 4);
inline void prefixedLineTo (std::FILE* out, const char* head, const char* format, ...)
{
    std::va_list args;
    va_start (args, format);
    vprefixedLineTo (out, head, format, args);
    va_end (args);
}

/** lineTo with the arguments as a va_list. */
inline void vlineTo (std::FILE* out, const char* tag, const char* format, std::va_list args)
{
    char head[kMaxLineBytes];
    std::snprintf (head, sizeof (head), "[%s] ", tag);   // a long tag is cut like the line
    vprefixedLineTo (out, head, format, args);
}

/** Writes "[tag] " + the formatted text + "\n" to `out` as one write. */
inline void lineTo (std::FILE* out, const char* tag, const char* format, ...) TANDEL_DIAG_PRINTF (3, 4);
inline void lineTo (std::FILE* out, const char* tag, const char* format, ...)
{
    std::va_list args;
    va_start (args, format);
    vlineTo (out, tag, format, args);
    va_end (args);
}

/** lineTo (stderr, ...). */
inline void line (const char* tag, const char* format, ...) TANDEL_DIAG_PRINTF (2, 3);
inline void line (const char* tag, const char* format, ...)
{
    std::va_list args;
    va_start (args, format);
    vlineTo (stderr, tag, format, args);
    va_end (args);
}

#undef TANDEL_DIAG_PRINTF

} // namespace tandel::diag
