#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace tandel::audio
{

/** Lines of diagnostics written on the audio thread and printed by the message thread, so the
    audio thread never touches standard error (a blocking write) or allocates for text.

    One writer (the processor's audio thread) and one reader (its message thread): `push`
    formats into a preallocated slot and publishes it; `drain` hands every published line to
    a function and frees the slots. A line that finds the queue full is dropped and counted. */
class DiagnosticQueue
{
public:
    static constexpr int kLines = 32;
    static constexpr int kLineBytes = 400;   ///< room for the master tap's line of twelve stages

    /** [audio thread] Formats one line (printf rules, cut to kLineBytes - 1 bytes). */
    void push (const char* format, ...) noexcept __attribute__ ((format (printf, 2, 3)))
    {
        const auto head = written.load (std::memory_order_relaxed);
        if (head - read.load (std::memory_order_acquire) >= (unsigned) kLines)
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            return;
        }
        auto& line = lines[head % kLines];
        va_list args;
        va_start (args, format);
        std::vsnprintf (line.data(), line.size(), format, args);
        va_end (args);
        written.store (head + 1, std::memory_order_release);
    }

    /** [message thread] Every line published so far, oldest first, to `sink`. */
    template <typename Sink>
    void drain (Sink&& sink)
    {
        auto tail = read.load (std::memory_order_relaxed);
        const auto head = written.load (std::memory_order_acquire);
        for (; tail != head; ++tail)
            sink (static_cast<const char*> (lines[tail % kLines].data()));
        read.store (tail, std::memory_order_release);
    }

    /** Lines dropped because the queue was full. */
    unsigned droppedLines() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    std::array<std::array<char, kLineBytes>, kLines> lines {};
    std::atomic<unsigned> written { 0 }, read { 0 }, dropped { 0 };
};

} // namespace tandel::audio
