#pragma once

#include <functional>

namespace tandel
{

/** The process-wide registry of service workers that outlive the call that started them: a
    transcription after the user let go of the mic, a speech-rate thread whose owner could not
    wait for it. Nothing here is detached: every worker is joined by shutdown(), which the
    application calls before it leaves (and which runs by itself at the end of the process).

    - start(): a new thread running `work`, joined at shutdown. Finished threads are joined
      and forgotten on the next start() or count().
    - adopt(): an owner that gave up waiting for its own worker hands over a `finish` function
      that stops, joins and frees it; shutdown runs every such function.
    - stopping(): true once shutdown has begun; long work polls it (the speech model's abort
      check does) so that shutdown joins within one unit of that work.

    Any thread but a registered worker's may call shutdown(); start() and adopt() after shutdown
    refuse (false), and adopt() then runs `finish` at once on the calling thread. */
class InFlightWorkers
{
public:
    /** Runs `work` on a new registered thread; false (nothing started) after shutdown began. */
    static bool start (std::function<void()> work);

    /** Hands over a worker its owner no longer waits for; `finish` stops, joins and frees it. */
    static bool adopt (std::function<void()> finish);

    /** Stops taking work, raises stopping(), runs every adopted finish and joins every thread. */
    static void shutdown();

    /** True once shutdown() has begun. Lock-free. */
    static bool stopping() noexcept;

    /** Registered workers not yet joined (threads still running plus adopted ones). */
    static int count();

    /** For tests: forgets a finished shutdown so that the registry takes work again. */
    static void resetAfterShutdownForTests();
};

} // namespace tandel
