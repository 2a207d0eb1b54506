// Who owns what and when a track is done: the recipe switches, the hub's re-listen and toggle
// generations, the high vocal register, the room's touches and the trim claims, "autoCorrect",
// the master's out-trim, the master flag, the situation, the bus role and the master's census,
// settling, the hosted-job poll, the book readings, the first-settled moment, finishing, the
// lock hand-over, the reference capture and the pan placement.
// Phases 1-9, 11 and 13-23. Writes: the hand flags and real-hand marks (room touches, trim
// claims), the restored guest states' delivery, panMoves and lastPlacement.

#include "processor/PluginProcessor.h"

using tandel::tick::Flow;
using tandel::tick::Phase;

tandel::tick::Rows TandelAudioProcessor::handsAndFinishingPhases()
{
    using P = TandelAudioProcessor;
    static const Phase rows[] = {
        { 1, 0, "recipe-switch watch", &P::watchRecipeSwitches, "HandsAndFinishing" },
        { 2, 0, "hub re-listen generation", &P::followRelistenGeneration, "HandsAndFinishing" },
        { 3, 0, "high vocal register", &P::decideHighRegister, "HandsAndFinishing" },
        { 4, 0, "song-wide toggles", &P::applySongWideToggles, "HandsAndFinishing" },
        { 5, 0, "room touches", &P::takeRoomTouches, "HandsAndFinishing" },
        { 6, 0, "trim claims", &P::claimTrims, "HandsAndFinishing" },
        { 7, 0, "autoCorrect and its releases", &P::followAutoCorrect, "HandsAndFinishing" },
        { 8, 0, "master out-trim sanity", &P::checkMasterOutTrim, "HandsAndFinishing" },
        { 9, 0, "master flag to the hub", &P::publishMasterFlag, "HandsAndFinishing" },
        { 11, 0, "situation detection", &P::detectSituation, "HandsAndFinishing" },
        { 13, 0, "bus role from the track name", &P::takeBusRoleFromName, "HandsAndFinishing" },
        { 14, 0, "master's roster census", &P::countMasterRoster, "HandsAndFinishing" },
        { 15, 0, "settle by silence", &P::settleBySilence, "HandsAndFinishing" },
        { 16, 0, "hosted plug-in assignments poll", &P::pollHostedPlugins, "HandsAndFinishing" },
        { 17, 0, "book readings", &P::readBookSettings, "HandsAndFinishing" },
        { 18, 0, "balance request and the first-settled moment", &P::requestBalanceAndFirstSettle, "HandsAndFinishing" },
        { 19, 0, "readiness of the moves and the master's lifts", &P::checkReadinessAndLifts, "HandsAndFinishing" },
        { 20, 0, "finishing", &P::decideFinishing, "HandsAndFinishing" },
        { 21, 0, "lock hand-over", &P::handOverLock, "HandsAndFinishing" },
        { 22, 0, "reference-capture hand-off", &P::handOffReferenceCapture, "HandsAndFinishing" },
        { 23, 0, "pan placement", &P::placePan, "HandsAndFinishing" },
    };
    return { rows, std::size (rows) };
}

TandelAudioProcessor::SpaceReadout TandelAudioProcessor::copySpaceReadout() const
{
    const juce::SpinLock::ScopedLockType hold (readoutLock);
    return spaceReadout;
}

void TandelAudioProcessor::forgetHandsAndFinishingLatches()
{
    panMoves = 0;
    lastPlacement = -2.0f;
}

Flow TandelAudioProcessor::watchRecipeSwitches() { return Flow::next; }
Flow TandelAudioProcessor::followRelistenGeneration() { return Flow::next; }
Flow TandelAudioProcessor::decideHighRegister() { return Flow::next; }
Flow TandelAudioProcessor::applySongWideToggles() { return Flow::next; }

Flow TandelAudioProcessor::takeRoomTouches()
{
    // The mixer room marks a drag of this track's depth or pan on the hub record; each mark is
    // taken and cleared at once, and holds that dial as a real touch of the hand.
    if (hubRecord == nullptr)
        return Flow::next;
    if (hubRecord->depthByHand.exchange (false))
    {
        held[grabVerb].store (true);
        realHand[grabVerb].store (true);
    }
    if (hubRecord->panByHand.exchange (false))
    {
        held[grabPan].store (true);
        realHand[grabPan].store (true);
    }
    return Flow::next;
}

Flow TandelAudioProcessor::claimTrims()
{
    // A trim that moved between two ticks (host automation, another editor, the room) was
    // moved by someone else than the tick: the hand takes it.
    claim ("trimPan", held[grabPan], trimLast[0]);
    claim ("trimVerb", held[grabVerb], trimLast[1]);
    claim ("outTrim", held[grabVol], trimLast[2]);
    claim ("trimDelay", held[grabDelay], trimLast[3]);
    return Flow::next;
}

Flow TandelAudioProcessor::followAutoCorrect() { return Flow::next; }
Flow TandelAudioProcessor::checkMasterOutTrim() { return Flow::next; }
Flow TandelAudioProcessor::publishMasterFlag() { return Flow::next; }
Flow TandelAudioProcessor::detectSituation() { return Flow::next; }
Flow TandelAudioProcessor::takeBusRoleFromName() { return Flow::next; }
Flow TandelAudioProcessor::countMasterRoster() { return Flow::next; }
Flow TandelAudioProcessor::settleBySilence() { return Flow::next; }

Flow TandelAudioProcessor::pollHostedPlugins()
{
    seamPollHostedJobs();

    // A guest state restored with the session goes to its guest once the guest runs here.
    for (int n = 0; n < kNumJobs; ++n)
    {
        auto& job = jobs[(size_t) n];
        auto& slot = slots[(size_t) n];
        if (job.stateToApply && ! slot.hostsOutOfProcess() && slot.running())
        {
            slot.setGuestState (job.pendingState.getData(), (int) job.pendingState.getSize());
            job.stateToApply = false;
            job.stateApplied = true;
        }
    }
    return Flow::next;
}

Flow TandelAudioProcessor::readBookSettings() { return Flow::next; }
Flow TandelAudioProcessor::requestBalanceAndFirstSettle() { return Flow::next; }
Flow TandelAudioProcessor::checkReadinessAndLifts() { return Flow::next; }
Flow TandelAudioProcessor::decideFinishing() { return Flow::next; }
Flow TandelAudioProcessor::handOverLock() { return Flow::next; }
Flow TandelAudioProcessor::handOffReferenceCapture() { return Flow::next; }
Flow TandelAudioProcessor::placePan() { return Flow::next; }
