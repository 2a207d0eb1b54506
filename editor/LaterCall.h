#pragma once

#include <functional>
#include <juce_events/juce_events.h>

namespace tandel
{

/** One call made once after a delay, owned by the component that asks for it. It dies with
    its owner, so a caption put back or a call-out closed later never outlives the window, and
    never runs code of a plug-in the host has already unloaded (a free-standing delayed call
    would, and would be left allocated when the message loop ends first). Asking again
    replaces the waiting call. Message thread only. */
class LaterCall : private juce::Timer
{
public:
    LaterCall() = default;
    ~LaterCall() override { stopTimer(); }

    void after (int milliseconds, std::function<void()> fn)
    {
        call = std::move (fn);
        startTimer (juce::jmax (1, milliseconds));
    }

    void cancel()
    {
        stopTimer();
        call = nullptr;
    }

    bool waiting() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override
    {
        stopTimer();
        // Moved out first: the call may delete this call's owner.
        auto fn = std::move (call);
        call = nullptr;
        if (fn)
            fn();
    }

    std::function<void()> call;

    JUCE_DECLARE_NON_COPYABLE (LaterCall)
};

} // namespace tandel
