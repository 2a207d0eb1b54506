#pragma once

#include <cstddef>

class TandelAudioProcessor;

/** The decision tick's phase table: what one row is and how a group of phases hands its rows
    to the frame. processor/tick/README.md tells which numbers belong to which group. */
namespace tandel::tick
{

/** What a phase tells the frame after it ran. */
enum class Flow
{
    next,     ///< go on with the next phase
    endTick   ///< the tick ends here (the three early exits: after the analysis, after the
              ///< master's phases, on a loop track)
};

/** One row of the table: a phase, or one group's step of a phase two groups share. */
struct Phase
{
    int number;                                 ///< 1..42: the order of the tick
    int step;                                   ///< order among the rows of one number, from 0
    const char* name;                           ///< what it does, for traces and tests
    Flow (TandelAudioProcessor::*run)();        ///< the member that runs it (message thread)
    const char* group;                          ///< the file it lives in, without ".cpp"
};

/** A group's rows (a static array in the group's file). */
struct Rows
{
    const Phase* rows;
    std::size_t count;
};

/** The table's first and last phase number; every number in between has at least one row. */
inline constexpr int kFirstPhase = 1;
inline constexpr int kLastPhase = 42;

} // namespace tandel::tick
