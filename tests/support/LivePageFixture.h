#pragma once

#include "support/AppPageFixture.h"

#include <functional>

namespace qvtest
{

/** The program's content component (AppPageFixture) with its live page at hand: GO LIVE pressed
    as a user does it, the live meters looked at as their timer would while the page is on a
    screen (the component is on none, so the test looks), and a source's lane and live file. */
class LivePageFixture : public AppPageFixture
{
protected:
    juce::File liveFile (const juce::String& id) const { return juce::File (dataDir()).getChildFile ("live").getChildFile (id + ".json"); }

    bool hasLane (const juce::String& id) const
    {
        for (const auto& s : app->liveMeters->sources)
            if (s.id == id)
                return true;
        return false;
    }

    /** One look of the meters 1000 / 15 ms after the last, at the counter's reading: that reading. */
    juce::uint32 panelTick()
    {
        pumpFor (67);
        const auto now = juce::Time::getMillisecondCounter();
        app->liveMeters->poll (now);
        return now;
    }

    /** Looks until `done` or `boundMs` (a bound on a hang). */
    bool ticksUntil (const std::function<bool()>& done, int boundMs = 120000)
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (! done())
        {
            if ((int) (juce::Time::getMillisecondCounter() - start) > boundMs)
                return false;
            panelTick();
        }
        return true;
    }

    /** The live page's controls with GO LIVE pressed: the app saves the show as live and the
        meters show. */
    void goLive()
    {
        auto& a = *app;
        a.showPage (App::live, true);
        a.sessionDoor.onClick();
        a.goLiveButton.onClick();
        ASSERT_TRUE (a.liveMeters->isVisible());
    }
};

} // namespace qvtest
