#pragma once

#include "rack/PluginScan.h"
#include "rack/RackEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** The hosted-plug-in jobs' table and the decisions made from it alone: which job wants a guest,
    which is in use, the send guests' wet knob, the user's plug-in list as read, and a plug-in
    found by name in the scan's list.

    Pure functions (no state, never throw, any thread). The processor's poll (HostedJobs.cpp,
    message thread) reads its members, calls these and carries out what they say. */
namespace tandel::jobs
{

constexpr int kNumJobs = 15;

/** Job numbers the chain and the poll refer to. */
enum Job
{
    compressor = 0, deesser = 1, saturation = 2, eq = 3, reverb = 4, delay = 5, pitch = 6, extra1 = 7
};

/** "my_plugins.json"'s name of a job ("compressor", "deesser", "saturation", "eq", "reverb",
    "delay", "pitch", "extra1".."extra8"); "" beyond 14. */
const char* key (int job) noexcept;

/** The job's label ("Compressor", "De-esser", "Saturation", "EQ", "Reverb", "Delay",
    "Auto-tune", "Extra 1".."Extra 8"); "" beyond 14. */
const char* label (int job) noexcept;

/** The job's name as a chair ("compressor", "de-esser", "saturation", "EQ", "reverb", "delay",
    "tuner"; "extra " + (job - 6) for any other job). */
juce::String chairName (int job);

/** Rack modes of a job. */
enum RackMode
{
    followList = 0,   ///< the user's "my_plugins.json"
    noGuest = 1,      ///< no plug-in
    ownGuest = 2      ///< this track's own plug-in
};

/** A job wants a guest: in mode 0 when the list is enabled and names one, in mode 2 when the
    track names its own, in mode 1 never. */
bool wanted (int mode, bool listEnabled, const juce::String& assignedId, const juce::String& ownId) noexcept;

/** A job is in use: its switch is on and it is an extra or the pitch job (6 and up), the track's
    own plug-in (mode 2), or the decision tick has a move for it. */
bool inUse (int job, bool switchOn, int mode, bool tickHasMove) noexcept;

/** The targets as handed to a guest: for the send jobs (4, 5), the send's own targets
    (`RackEngine::sendTargets`) are appended where none of the job's names them: the wet knob
    fully up when no candidate name holds "mix", "wet" or "blend" (any case), and the guest's own
    dry sound off when no candidate name is a dry level alone (the send keeps the dry sound). */
std::vector<RackEngine::Target> targetsFor (int job, const std::vector<RackEngine::Target>& targets);

/** "my_plugins.json" as read. */
struct PluginList
{
    bool enabled = false;
    std::array<juce::String, kNumJobs> id, format;
};

/** The list from the file's parsed JSON; false (nothing written) when it is not an object. Each
    job's entry is the object under "assignments"."<key>" with text "identifier" and "format". */
bool readPluginList (const juce::var& json, PluginList& out);

/** The first scanned plug-in whose lower-cased name equals `name` trimmed and lower-cased, else
    the first whose name contains it; false for an empty name or no match. */
bool findByName (const juce::Array<tandel::PluginRef>& scanned, const juce::String& name, juce::String& identifier,
                 juce::String& format);

} // namespace tandel::jobs
