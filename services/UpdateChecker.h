#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tandel
{

/** The app's update check: once at start-up, whether the manifest offers a newer program.
    Shares the process's one manifest fetch with the processors' update clients. */
class UpdateChecker
{
public:
    /** What the manifest says; all empty or false when it could not be read. */
    struct Info
    {
        bool newer = false;
        juce::String version;          ///< the manifest's version, trimmed
        juce::String download;         ///< where to get it: an https link or ""; shown, never fetched
        juce::String note;             ///< unused by the app
    };

    /** Returns at once; `callback` later runs on the message thread with the answer (at once,
        on the calling thread, when no update address is configured). [message thread] */
    static void check (const juce::String& currentVersion, std::function<void (Info)> callback);

    /** True when version text `a` is newer than `b`: dotted parts compared as integers from the
        left, a missing part counting 0 and a part read by its leading digits (none: 0); an empty
        `a` is never newer. 1.10 > 1.9, 1.0.0 == 1, 2 > 1.99.99. Pure. */
    static bool isNewer (const juce::String& a, const juce::String& b);
};

} // namespace tandel
