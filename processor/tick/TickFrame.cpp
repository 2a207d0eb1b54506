// The decision tick's frame: when a tick runs, what it does first and last on every way out,
// the phase table every group hands its rows to, and the containment of a phase that throws.
// Writes: inTick, tickSerial, timerRearmed, the clients' start, trimLast, redecideCount, tickFaults.

#include "processor/PluginProcessor.h"

#include "processor/tick/TickTraces.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <typeinfo>

#include <cxxabi.h>

using tandel::tick::Flow;
using tandel::tick::Phase;

namespace
{
/** The type name of an exception as the source spells it. */
std::string kindOf (const std::type_info& type)
{
    int status = 0;
    char* plain = abi::__cxa_demangle (type.name(), nullptr, nullptr, &status);
    std::string kind = (status == 0 && plain != nullptr) ? plain : type.name();
    std::free (plain);
    return kind;
}
} // namespace

//==============================================================================
void TandelAudioProcessor::timerCallback()
{
    // JUCE 7.0.5 builds without JUCE_CATCH_UNHANDLED_EXCEPTIONS: an exception leaving a timer
    // callback ends the host. The phases are contained one by one; this is for the frame.
    try
    {
        parameterTree.flushIfMoved();
        runTick();
    }
    catch (const std::exception& e)
    {
        notePhaseFault ({ 0, 0, "frame", nullptr, "TickFrame" }, kindOf (typeid (e)).c_str(), e.what());
    }
    catch (...)
    {
        notePhaseFault ({ 0, 0, "frame", nullptr, "TickFrame" }, "an unknown exception", "");
    }
}

void TandelAudioProcessor::tickNow()
{
    JUCE_ASSERT_MESSAGE_THREAD
    timerCallback();
}

void TandelAudioProcessor::setExternallyDriven (bool driven)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (driven == externallyDriven)
        return;
    externallyDriven = driven;
    if (driven)
        tickDriver->unschedule (*this);
    else
    {
        timerRearmed = true;
        tickDriver->schedule (*this, 500);
    }
}

bool TandelAudioProcessor::isTickScheduled() const
{
    return tickDriver->isScheduled (*this);
}

int TandelAudioProcessor::tickIntervalMs() const
{
    return tickDriver->intervalOf (*this);
}

std::int64_t TandelAudioProcessor::tickMillis() const
{
    if (tickClockMs)
        return tickClockMs();
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

//==============================================================================
void TandelAudioProcessor::runTick()
{
    // Every way out of here, a normal end, an early exit or an exception, lowers inTick and
    // takes the trims' snapshot: the tick writes "trimPan" and the trims on its own, and a
    // snapshot taken only at a normal end would let the next tick claim those writes as the
    // user's after a silent, master or loop exit.
    const TickGuard raised (inTick);
    ++tickSerial;
    struct Closing
    {
        TandelAudioProcessor& p;
        ~Closing() { p.closeTick(); }
    } closing { *this };

    if (! timerRearmed)
    {
        // After the first tick, 2 Hz. A tick from the driver already has its next due time
        // 500 ms after this one (kept, so processors of one slot stay together); a first tick
        // from outside moves the staggered first wait to 500 ms from now.
        timerRearmed = true;
        if (! externallyDriven && tickDriver->intervalOf (*this) != 500)
            tickDriver->schedule (*this, 500);
    }
    if (! clientsStarted)
    {
        // The clients start on the first tick rather than in the constructor: a processor
        // made only to be asked questions (the LV2 build step writing the manifest, a list of
        // engineers) never ticks, so it makes no network call.
        clientsStarted = true;
        updates.checkOnLaunch();
        brain.installIdentifier = tandel::BrainClient::installId();
        brain.reloadConfig();
    }
    feedAudioPath();
    if (tandel::tick::traces::pan())
        tracePanRow();

    // An offline render of a settled track (a bounce) is steered by what was decided while
    // listening: no phase runs.
    if (isNonRealtime() && seamTrackSettled())
        return;

    runPhases();
}

void TandelAudioProcessor::runPhases()
{
    for (const auto& phase : tickTable())
    {
        auto flow = Flow::next;
        try
        {
            if (phaseProbe)
                phaseProbe (phase);
            flow = (this->*phase.run)();
        }
        catch (const std::exception& e)
        {
            notePhaseFault (phase, kindOf (typeid (e)).c_str(), e.what());
        }
        catch (...)
        {
            notePhaseFault (phase, "an unknown exception", "");
        }
        if (flow == Flow::endTick)
            return;
    }
}

void TandelAudioProcessor::closeTick() noexcept
{
    static constexpr const char* trims[] = { "trimPan", "trimVerb", "outTrim", "trimDelay" };
    for (size_t i = 0; i < trimLast.size(); ++i)
        if (parameterNamed (trims[i]) != nullptr)
            trimLast[i] = normalisedValue (trims[i]);

    // A settling tick on the song map decided on the whole song heard: what it decided stands
    // (a further listen re-deciding tone from its first frames would mix the song anew).
    if (settlingOnMap)
    {
        eqMoves = std::max (eqMoves, 4);
        compMoves = std::max (compMoves, 4);
        satMoves = std::max (satMoves, 4);
    }
    settlingTick = settlingOnMap = false;

    int count = redecideCount.load();
    while (count > 0 && ! redecideCount.compare_exchange_weak (count, count - 1))
    {
    }
}

void TandelAudioProcessor::notePhaseFault (const Phase& phase, const char* kind, const char* what) noexcept
{
    ++tickFaults;
    try
    {
        // Once per kind (phase and exception type) in the process: a phase that throws on
        // every tick of 64 processors must not bury standard error.
        static std::mutex lock;
        static std::set<std::string> told;
        const auto key = std::to_string (phase.number) + "." + std::to_string (phase.step) + " " + kind;
        {
            const std::lock_guard<std::mutex> hold (lock);
            if (! told.insert (key).second)
                return;
        }
        std::fprintf (stderr, "[tick] phase %d (%s) threw %s: %s; contained, the tick goes on\n", phase.number,
                      phase.name, kind, what);
    }
    catch (...)
    {
    }
}

//==============================================================================
const std::vector<Phase>& TandelAudioProcessor::tickTable()
{
    static const std::vector<Phase> table = []
    {
        std::vector<Phase> rows;
        // One line per group: a group's phases live in its own file.
        for (const auto group : { frameAndBookPhases(), handsAndFinishingPhases(), hearingAndMasterPhases(),
                                  liveAndGainPhases(), toneAndDynamicsPhases(), channelAndSpacePhases(),
                                  endOfTickPhases() })
            rows.insert (rows.end(), group.rows, group.rows + group.count);
        std::stable_sort (rows.begin(), rows.end(), [] (const Phase& a, const Phase& b)
                          { return a.number != b.number ? a.number < b.number : a.step < b.step; });
        return rows;
    }();
    return table;
}

//==============================================================================
bool TandelAudioProcessor::isMasterMode() const
{
    return paramValue ("mode") > 0.5f;
}

float TandelAudioProcessor::normalisedValue (const char* id) const
{
    if (auto* p = parameterNamed (id))
        return p->getValue();
    return 0.0f;
}

void TandelAudioProcessor::tracePanRow()
{
    // Values of phases not built yet print as 0 until their phase lands: the decided pan and
    // width, the song map's loudness, active share and coverage, the late-join flag, the
    // loudness correction's mark.
    const auto inst = currentInstrument();
    const auto& stereo = book->sectionRef ("stereo");
    const auto* magnitudes = tandel::rb::detail::member (stereo, "pan_magnitude");
    double magnitude = -1.0;
    if (magnitudes != nullptr && magnitudes->is_number())
        magnitude = magnitudes->get<double>();
    else if (magnitudes != nullptr)
        magnitude = tandel::rb::num (*magnitudes, inst, -1.0);
    const auto raw = [this] (const char* id)
    {
        auto* v = parameters.getRawParameterValue (id);
        return v != nullptr ? (double) v->load() : 0.0;
    };
    const auto& hub = tandel::TandelHub::get();
    std::fprintf (stderr,
                  "PANROW %-22s inst=%-16s book=%6.1f hub=%+7.3f dec=%+7.3f dial=%+7.1f refl=%d mono=%d width=%5.1f | "
                  "verb dial=%5.1f book=%5.1f refl=%d | loud=%7.1f act=%5.1f cov=%5.1f settled=%d late=%d lock=%d "
                  "autolock=%d corr=%d hand=%d\n",
                  trackName.toRawUTF8(), inst.c_str(), magnitude,
                  hubRecord != nullptr ? (double) hubRecord->pan.load() : 0.0, 0.0, raw ("trimPan"),
                  reflectCount[grabPan].load(), hub.mono.load() ? 1 : 0, 0.0, raw ("trimVerb"), 0.0,
                  reflectCount[grabVerb].load(), -120.0, 0.0, 0.0, seamTrackSettled() ? 1 : 0, 0, isMixLocked() ? 1 : 0,
                  autoLock.load() ? 1 : 0, 0, held[grabPan].load() ? 1 : 0);
}
