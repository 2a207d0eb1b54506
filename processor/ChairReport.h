#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** What a hosted job's guest is doing, in words: the short state word, the load-cost sentence
    and the plain-language chair report the editor shows for each of the 15 jobs.

    Pure functions of facts the processor gathers from a job's slot (PluginProcessorChairs.cpp):
    no state, never throw, any thread. */
namespace tandel::chairs
{

/** The report of one hosted job. */
struct Truth
{
    bool asked = false;        ///< the slot has a requested plug-in identifier
    bool loaded = false;       ///< the job holds a ready guest
    bool loading = false;      ///< not loaded, and a load is requested or in flight
    bool processing = false;   ///< loaded, and the guest has processed at least one block
    bool wanted = false;       ///< the job wants a guest (mode, list and own choice)
    std::uint64_t blocks = 0;  ///< blocks the guest has processed
    float cpuShare = 0.0f;     ///< the guest's measured share of one processor core
    juce::String cpuText, identifier, statusText, setText, unreachedText;
    juce::String text;         ///< the report sentence
};

/** The guest states, by code (guestStateFor). */
enum State
{
    ownEngine = 0, startingUp = 1, couldNotLoad = 2, learning = 3, notDriven = 4, shortOfTarget = 5, onTarget = 6
};

/** What the state code rule reads of a job. */
struct StateFacts
{
    bool wanted = false, failed = false, ready = false;
    bool inProcess = false, calibrationAllowed = false;
    int calState = 0;            ///< 0 idle, 1 learning, 2 dialling, 3 done
    bool handedBack = false;     ///< the user chose the system's own engine while the guest fell short
    bool everDrove = false, reachedTarget = false;
};

/** The state code, first rule that matches: not wanted 0; load failed 2; not ready 1; loaded in
    process with calibration allowed and learning or dialling 3; handed back or never drove a
    knob 4; reached every asked aspect 6, else 5. */
int stateFor (const StateFacts& facts) noexcept;

/** The word for a state code ("QUORVEN's own" … "yours, on target"); "" outside 0..6. */
const char* stateWord (int code) noexcept;

/** The load cost of a guest using `share` of one core ("" at 0 or below, or not finite). */
juce::String cpuText (float share);

/** A guest's short name from its identifier: the part after the last "/" (the whole identifier
    when that part is empty), cut before its last "." when that leaves something. */
juce::String guestShortName (const juce::String& identifier);

/** One knob the last dial moved: its name and value texts before and after. */
struct Move
{
    juce::String knob, before, after;
};

/** Everything the report sentence reads beside the Truth. */
struct ReportFacts
{
    juce::String label;              ///< the job's table label ("Compressor", "Extra 1", …)
    bool masterBus = false;          ///< the processor is in Master Bus mode
    bool handedBack = false;         ///< the job was handed back to the system's own engine
    bool unidentifiedStrip = false;  ///< the strip is still passing clean, not yet named
    int job = 0;
    bool switchOn = false;           ///< the job's switch
    int trackRackMode = 0;           ///< the track's rack mode for the job (2: its own plug-in)
    bool tickHasMove = false;        ///< the tick has a move for the job
    juce::StringArray dialled;       ///< controls dialled by measured sound
    std::vector<Move> moves;         ///< what the last dial moved
    juce::String offer;              ///< the offer sentence, "" when none
};

/** The report sentence of a job (`truth.text` is ignored). */
juce::String reportText (const Truth& truth, const ReportFacts& facts);

} // namespace tandel::chairs
