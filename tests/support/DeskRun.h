#pragma once

#include "support/ListenDriver.h"

#include "studio/DeskTempo.h"
#include "studio/StudioEngine.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

/** A stems folder mixed unattended as the desk does it, for judging the mix from outside: the
    folder loaded by the studio engine, the default engineer "ixomar", De-hum switched on by hand
    on the lane that hums, one quick listen with the desk's ticks (ListenDriver), the self-audit
    (listening again while it asks, as the desk does), then the BOUNCE of the mix. Then, for the
    judge: the unmastered mix, the unmastered mix once with each lane muted (each lane's share of
    the mix is the difference), the mix bounced again (it must be the same bytes), and the same
    after a second listen and audit, so that a judge can tell how far a second listen moves
    each lane.

    Everything is written as files, and what the engine reported (key, tempo, audit, times) as
    "key<TAB>value" lines, so that the work can run in a child process and the measuring in the
    parent, or both in one benchmark. Message thread, JUCE initialised. */
namespace qvtest
{

using DeskReadings = std::map<std::string, std::string>;

/** Writes `readings` as "key<TAB>value" lines; true when written. */
inline bool writeDeskReadings (const DeskReadings& readings, const std::string& path)
{
    std::ofstream out (path);
    for (const auto& [key, value] : readings)
    {
        auto v = value;
        for (auto& c : v)
            if (c == '\n' || c == '\t')
                c = ' ';
        out << key << '\t' << v << '\n';
    }
    return (bool) out;
}

inline DeskReadings readDeskReadings (const std::string& path)
{
    DeskReadings r;
    std::ifstream in (path);
    std::string line;
    while (std::getline (in, line))
        if (const auto tab = line.find ('\t'); tab != std::string::npos)
            r[line.substr (0, tab)] = line.substr (tab + 1);
    return r;
}

/** Runs `work` on a job thread while the calling (message) thread keeps the message loop going,
    as the desk runs its bounces. */
inline void runOnJobThread (const std::function<void()>& work)
{
    struct Job : juce::Thread
    {
        explicit Job (const std::function<void()>& w) : juce::Thread ("QUORVEN desk job"), work (w) {}
        void run() override
        {
            work();
            done.store (true);
        }
        const std::function<void()>& work;
        std::atomic<bool> done { false };
    } job (work);
    job.startThread();
    while (! job.done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    job.stopThread (10000);
}

/** The desk's work on one folder. */
class DeskRun
{
public:
    /** `stemsFolder` holds the WAV files; `humLane` gets De-hum; bounces go to the engine's
        bounces folder (inside the working folder beside the stems). TANDEL_HOME must hold the
        engineer's book. `secondListen`: also the mix after a second listen and audit. */
    DeskReadings run (const std::string& stemsFolder, const std::string& humLane, bool secondListen)
    {
        DeskReadings r;
        tandel::StudioEngine engine;
        juce::String note;
        const int lanes = engine.loadFolder (juce::File (stemsFolder), note);
        r["lanes"] = std::to_string (lanes);
        r["loadNote"] = note.toStdString();
        engine.setEngineer ("ixomar");
        bool dehum = false;
        for (auto& lane : engine.stems)
            if (lane->name.toStdString() == humLane && lane->processor != nullptr)
            {
                tandel::StudioEngine::setPlain (*lane->processor, "deHum", 1.0f);
                dehum = true;
            }
        if (lanes <= 0 || ! dehum)
        {
            r["error"] = "the folder did not load (" + note.toStdString() + ") or has no lane " + humLane;
            return r;
        }
        engine.prepare (48000.0, 512);

        listenAndAudit (engine, r, "1");
        readKeyAndTempo (engine, r);
        if (! bounceAll (engine, r, "1"))
            return r;
        if (secondListen)
        {
            listenAndAudit (engine, r, "2");
            if (! bounceAll (engine, r, "2", false))
                return r;
        }
        r["done"] = "1";
        return r;
    }

private:
    static double secondsSince (std::chrono::steady_clock::time_point t0)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    }

    /** The quick listen, then the audit, listening again while the audit asks (at most three
        rounds, as the desk allows). */
    static void listenAndAudit (tandel::StudioEngine& engine, DeskReadings& r, const std::string& round)
    {
        engine.audited = false;   // a new listen, as the desk's quick listen starts it
        const auto t0 = std::chrono::steady_clock::now();
        const auto outcome = ListenDriver (engine).run (true, 30000.0);
        r["listen" + round + ".seconds"] = std::to_string (secondsSince (t0));
        r["listen" + round + ".ticks"] = std::to_string (outcome.ticks);
        r["listen" + round + ".settled"] = outcome.allSettled ? "1" : "0";
        r["listen" + round + ".cutShort"] = outcome.cutShort ? "1" : "0";
        int rounds = 0;
        for (;;)
        {
            engine.runSelfAudit();
            r["audit" + round + "." + std::to_string (++rounds)] = engine.auditReport.toStdString();
            if (! engine.auditWantsRelisten || rounds >= 3)
                break;
            engine.audited = false;
            ListenDriver (engine).run (true, 30000.0);
        }
        r["audit" + round + ".rounds"] = std::to_string (rounds);
    }

    /** What the engine reports of the song after the first listen: the key (the song map's, as
        every strip shares it) and the tempo the desk shows (`deskTempoBpm`: the readouts'). */
    static void readKeyAndTempo (tandel::StudioEngine& engine, DeskReadings& r)
    {
        std::vector<TandelAudioProcessor*> all;
        if (engine.master != nullptr)
            all.push_back (engine.master.get());
        for (auto& lane : engine.stems)
            if (lane->processor != nullptr)
                all.push_back (lane->processor.get());
        for (auto* p : all)
        {
            if (r["key"].empty() && p->songMap.key.isNotEmpty())
                r["key"] = p->songMap.key.toStdString();
            if (r["keyText"].empty() && p->keyText.isNotEmpty())
                r["keyText"] = p->keyText.toStdString();
        }
        std::vector<const TandelAudioProcessor*> lanes;
        for (auto& lane : engine.stems)
            lanes.push_back (lane->processor.get());
        const float bpm = tandel::deskTempoBpm (engine.master.get(), lanes);
        if (bpm > 0.0f)
        {
            r["tempo"] = std::to_string (bpm);
            const bool fromMaster = engine.master != nullptr && engine.master->getReadout().tempoBpm > 0.0f;
            r["tempo.from"] = fromMaster ? "master" : "a lane";
        }
        for (auto& lane : engine.stems)
            if (lane->processor != nullptr)
            {
                r["tempo.lane." + lane->name.toStdString()] = std::to_string (lane->processor->getReadout().tempoBpm);
                r["instrument." + lane->name.toStdString()] = lane->processor->currentInstrument();
            }
    }

    static bool bounce (tandel::StudioEngine& engine, DeskReadings& r, const std::string& key, const juce::File& file)
    {
        bool ok = false;
        juce::String why;
        const auto t0 = std::chrono::steady_clock::now();
        runOnJobThread ([&] { ok = engine.bounceTo (file, 2.0, &why); });
        r[key + ".seconds"] = std::to_string (secondsSince (t0));
        if (! ok)
            r["error"] = key + ": " + why.toStdString();
        else
            r[key] = file.getFullPathName().toStdString();
        return ok;
    }

    /** The mix as BOUNCE writes it, the unmastered mix, each lane muted in turn, and (after the
        first listen) the mix again. */
    static bool bounceAll (tandel::StudioEngine& engine, DeskReadings& r, const std::string& round, bool again = true)
    {
        const auto dir = engine.bouncesFolder();
        dir.createDirectory();
        if (! bounce (engine, r, "mix" + round, dir.getChildFile ("mix " + round + ".wav")))
            return false;
        engine.skipMaster = true;
        bool ok = bounce (engine, r, "unmastered" + round, dir.getChildFile ("unmastered " + round + ".wav"));
        for (size_t i = 0; ok && i < engine.stems.size(); ++i)
        {
            auto& lane = *engine.stems[i];
            if (lane.muted.load())
                continue;
            lane.muted.store (true);
            const auto name = lane.name.toStdString();
            ok = bounce (engine, r, "without" + round + "." + name, dir.getChildFile ("without " + name + " " + round + ".wav"));
            lane.muted.store (false);
        }
        engine.skipMaster = false;
        if (ok && again)
            ok = bounce (engine, r, "mix" + round + ".again", dir.getChildFile ("mix " + round + " again.wav"));
        return ok;
    }
};

} // namespace qvtest
