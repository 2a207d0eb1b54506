#pragma once

#include <chrono>

/** What tandel::RackHostLink::process tells an observer about how it spends its budget, so a
    check can hold the link to its budget by the link's own clock instead of timing the call (a
    busy or virtual machine may hand a thread its processor back late after a wait, which says
    nothing of how long the link chose to wait). Kept apart from RackHostLink.h so the hosts of
    a link need nothing of it. */
namespace tandel
{

struct LinkWaitEvent
{
    enum class Kind
    {
        Call,    ///< a block's call began: its one deadline is `deadline`
        Sleep,   ///< the link sleeps until the rack host answers, at most `sleepUs`
        GiveUp,  ///< the rack host had not answered by the deadline: the block passes unprocessed
        Done     ///< the rack host answered in time
    };

    Kind kind = Kind::Call;
    std::chrono::steady_clock::time_point now {};        ///< when the link read the clock for it
    std::chrono::steady_clock::time_point deadline {};   ///< the deadline the link held then
    long sleepUs = 0;                                    ///< Sleep only
};

using LinkWaitObserver = void (*) (const LinkWaitEvent&);

/** Sets the observer every link of the process tells (nullptr: none, the default). It is called
    on the audio thread inside `process`, so it must not block or allocate. Set it before blocks
    flow and clear it after. */
void observeLinkWaits (LinkWaitObserver observer) noexcept;

} // namespace tandel
