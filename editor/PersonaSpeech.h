#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tandel
{

/** The persona's spoken replies. Each reply is spoken by its own run of the system's speech
    program ("/usr/bin/espeak-ng -v en-us -- <text>"), started with posix_spawn: the text goes
    as one argument after "--" (never through a shell, never read as an option: a reply
    starting "-f..." would otherwise have the program read a file aloud), standard input,
    output and error on /dev/null, no other descriptor of the host inherited. A registered
    worker (InFlightWorkers) waits for it at most 15 s, then kills and reaps it; at shutdown it
    kills it at once. Replies that follow each other quickly overlap. A missing program or a
    failing run is not reported: the reply stays on screen.

    Threads: ixoSpeak and the switch from any thread; the run on its worker. */

/** The process-wide speech switch (true at start), shared by every editor. */
extern std::atomic<bool> sIxoVoiceOn;

/** The reply as spoken: every "*" removed, every "try: " removed, double quotes turned into
    apostrophes, trimmed. */
juce::String spokenText (const juce::String& reply);

/** The speech program's arguments for already cleaned text (the program first). */
std::vector<std::string> speechArguments (const juce::String& cleaned);

/** Speaks `reply` when the switch is on and the cleaned text is not empty; true when a run
    was started. Returns at once. */
bool ixoSpeak (const juce::String& reply);

/** How one run of a speech program ended. */
struct SpeechRun
{
    bool started = false;
    bool killed = false;     ///< it was still running at the bound (or at shutdown)
    int exitStatus = -1;     ///< the exit code when it ended by itself
    pid_t pid = -1;
};

/** Runs `arguments` (the program's path first) as described above, waits for it at most
    `boundMs` and reaps it. Blocks; any thread. */
SpeechRun runSpeechProgram (const std::vector<std::string>& arguments, int boundMs);

/** The bound of one spoken reply. */
constexpr int kSpeechBoundMs = 15000;

/** The program ixoSpeak runs (its path; "/usr/bin/espeak-ng" unless a test changes it) and
    the bound it gives it. */
void setSpeechProgram (const std::string& path, int boundMs = kSpeechBoundMs);

} // namespace tandel
