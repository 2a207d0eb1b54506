#include "processor/PluginProcessor.h"

#include "processor/LiveStateWriter.h"
#include "processor/tick/RoundStamps.h"

#include "rack/RackHostLink.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tandel
{
std::atomic<int> gJoinOrder { 0 };
}

namespace
{
std::once_flag hostingProbeOnce;

bool traceOn()
{
    static const bool on = juce::SystemStats::getEnvironmentVariable ("TANDEL_TRACE", {}).isNotEmpty()
                           || std::getenv ("TANDEL_TRACE") != nullptr;
    return on;
}

/** Where a text's address starts its probe in the processor's table of parameters by address. */
size_t addressSlot (const char* text) noexcept
{
    return (size_t) ((reinterpret_cast<std::uintptr_t> (text) >> 3) % 256u);
}

juce::File dataFile (const char* relative)
{
    return tandel::files::dataFile (relative);
}

/** The once-per-process check that out-of-process hosting works in this host. */
void runHostingProbe()
{
    const auto file = dataFile ("logs/hosting_here.txt");
    file.getParentDirectory().createDirectory();
    tandel::RackHostLink link;
    juce::String error;
    const bool ok = link.start (48000.0, 512, 2, error);
    auto line = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileNameWithoutExtension()
                + ": hosting " + (ok ? "WORKS here" : "is REFUSED here");
    if (error.isNotEmpty())
        line << " (" << error << ")";
    file.replaceWithText (line + "\r\n", false, false, nullptr);
    link.stop();
}

} // namespace

juce::AudioProcessor::BusesProperties TandelAudioProcessor::defaultBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

//==============================================================================
TandelAudioProcessor::TandelAudioProcessor()
    : juce::AudioProcessor (defaultBuses()),
      parameters (*this, nullptr, "Tandel", tandel::params::makeLayout())
{
    MessageThreadAccess access;
    book = baseBook = std::make_shared<const tandel::Rulebook> (tandel::Rulebook { tandel::Rulebook::Json::object(), "(none)" });

    if (juce::SystemStats::getEnvironmentVariable ("QUORVEN_RACK_OUTOFPROCESS", {}).isNotEmpty())
        std::call_once (hostingProbeOnce, runHostingProbe);

    // The parameter-pointer cache is filled here for every parameter, read-only afterwards:
    // the audio path never fills a slot (it keeps pointers of its own, found here too).
    for (size_t i = 0; i < tandel::params::kSpecs.size(); ++i)
    {
        const char* id = tandel::params::kSpecs[i].id;
        pv (id);
        namedParams[i] = { id, parameters.getRawParameterValue (id), parameters.getParameter (id) };
    }
    std::sort (namedParams.begin(), namedParams.end(), [] (const NamedParam& a, const NamedParam& b) { return a.id < b.id; });
    static_assert (std::tuple_size<decltype (namedByAddress)>::value == 256, "addressSlot counts 256 slots");
    for (const auto& named : namedParams)
        for (size_t i = addressSlot (named.id.data()), probes = 0; probes < namedByAddress.size(); ++probes, i = (i + 1) % namedByAddress.size())
            if (namedByAddress[i] == nullptr)
            {
                namedByAddress[i] = &named;
                break;
            }
    findAudioParams();

    // Each slot knows its job from the start (a send job is hosted here even before the
    // first prepare).
    for (int job = 0; job < kNumJobs; ++job)
        slots[(size_t) job].jobName = jobKey (job);

    addParameterListeners();

    const auto sessionEngineer = readSessionEngineer();
    if (sessionEngineer.isNotEmpty())
    {
        styleId = sessionEngineer;
        lastSessionEngineer = sessionEngineer;
    }
    else
    {
        const auto remembered = readRememberedEngineer();
        styleId = remembered.isNotEmpty() ? remembered : juce::String ("ixomar");
    }

    if (auto* g = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter ("genre")))
        genreIndex = g->getIndex();

    setStyle (styleId, false);
    joinHub();
    outTrimValue = pv ("outTrim");

    const int k = tandel::gJoinOrder.fetch_add (1) % 24;
    staggerMs = 20 * k;
    timerRearmed = (k == 0);
    tickDriver->schedule (*this, 500 + staggerMs);

    instanceId = juce::Uuid().toDashedString();
    liveFile = dataFile ("live").getChildFile (instanceId + ".json");
    liveLogFile = dataFile ("live/session_log.jsonl");
    livePubTimer.fn = [this] { publishLiveState(); };
    followLiveSwitch();

    baseSurface = captureSurface();
    parameters.state.addListener (this);
    gestureStamp = std::make_unique<tandel::GestureStamp> (handTouchMs, getParameters().size());
    addListener (gestureStamp.get());
}

TandelAudioProcessor::~TandelAudioProcessor()
{
    MessageThreadAccess access;
    removeListener (gestureStamp.get());
    removeParameterListeners();
    parameters.state.removeListener (this);
    tickDriver->unschedule (*this);
    livePubTimer.stopTimer();
    livePubTimer.fn = nullptr;

    if (liveWriter != nullptr)
        liveWriter->retire (liveStateFile());
    else
        liveStateFile().deleteFile();

    leaveCalibrationTurns();
    alive->store (false);
    whisper.stop (tandel::WhisperEngine::releaseWaitMs);   // a running transcription goes to the worker registry
    clap.stop();
    leaveHub();
}

void TandelAudioProcessor::joinHub()
{
    auto& hub = tandel::TandelHub::get();
    hubRecord = hub.add();
    hubRecord->params.store (&parameters);
    relistenSeen = hub.relistenGeneration.load();
    togglesSeen = hub.togglesGeneration.load();
}

void TandelAudioProcessor::leaveHub()
{
    if (hubRecord == nullptr)
        return;
    auto& hub = tandel::TandelHub::get();
    if (hub.broadcastLeader.load() == hubRecord->id)
        hub.broadcastOn.store (false);
    // The hub tells its leave listeners first (the parameters still valid), then clears them.
    hub.remove (hubRecord->id);
    // The rooms this processor's saved state brought go with it once nobody sits in them.
    hub.removeEmptyDoors (restoredDoors);
    restoredDoors.clear();
    hubRecord.reset();
}

void TandelAudioProcessor::addParameterListeners()
{
    parameters.addParameterListener ("rider", this);
    for (const auto* id : tandel::params::kQuietParams)
        if (parameters.getParameter (id) != nullptr)
            parameters.addParameterListener (id, this);
}

void TandelAudioProcessor::removeParameterListeners()
{
    parameters.removeParameterListener ("rider", this);
    for (const auto* id : tandel::params::kQuietParams)
        if (parameters.getParameter (id) != nullptr)
            parameters.removeParameterListener (id, this);
}

//==============================================================================
double TandelAudioProcessor::getTailLengthSeconds() const
{
    // The sends ring on after the input stops: the hall rings about 3.9 s, plus its pre-delay
    // and an echo throw's repeats. Stands until the send engine reports its own tail.
    return kLongestSendTailSec;
}

bool TandelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainOutputChannelSet();
    const auto in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    return out == juce::AudioChannelSet::stereo()
           && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

namespace
{
std::atomic<TandelAudioProcessor::EditorFactory> installedEditorFactory { nullptr };
} // namespace

void TandelAudioProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    installedEditorFactory.store (factory);
}

TandelAudioProcessor::EditorFactory TandelAudioProcessor::editorFactory() noexcept
{
    return installedEditorFactory.load();
}

juce::AudioProcessorEditor* TandelAudioProcessor::createEditor()
{
    if (const auto factory = editorFactory())
        return factory (*this);
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
// (prepareToPlay, releaseResources and processBlock: processor/audio/; timerCallback: processor/tick/.)

//==============================================================================
void TandelAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterID == "rider" && ! tickWritesRider.load())
        riderTouched.store (true);
    if (inTick.load() > 0)
        return;
    const int index = tandel::params::quietParamIndex (parameterID);
    if (index >= 0)
        lastQuietIndex.store (index);
}

void TandelAudioProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The tick's own knob writes reach the tree later, through the parameter state's timer,
    // when `inTick` is long down: a value that is the one the tick last put on that knob is
    // the tick's, not the user's.
    if (property == juce::Identifier ("value"))
    {
        const auto own = reflectedKnobs.find (tree.getProperty ("id").toString());
        if (own != reflectedKnobs.end() && std::abs ((float) tree.getProperty ("value") - own->second) < 0.001f)
            return;
    }
    stampSurfaceChange();
}

void TandelAudioProcessor::stampSurfaceChange()
{
    if (! applyingSurface.load() && baseSurface.tree.isValid())
        surfaceChangedMs.store (juce::Time::currentTimeMillis());
}

//==============================================================================
// Parameters

std::atomic<float>* TandelAudioProcessor::pv (const char* id)
{
    auto i = (size_t) ((reinterpret_cast<std::uintptr_t> (id) / 8) % pvSlots.size());
    for (int pair = 0; pair < 128; ++pair)
    {
        for (size_t j : { i, (i + 1) % pvSlots.size() })
        {
            auto& slot = pvSlots[j];
            if (slot.key == id)
                return slot.value;
            if (slot.key == nullptr)
            {
                slot.key = id;
                slot.value = parameters.getRawParameterValue (id);
                return slot.value;
            }
        }
        i = (i + 2) % pvSlots.size();
    }
    return parameters.getRawParameterValue (id);
}

const TandelAudioProcessor::NamedParam* TandelAudioProcessor::findNamed (const char* id) const noexcept
{
    if (id == nullptr)
        return nullptr;
    // The layout's own text first (by address), then by the text itself.
    for (size_t i = addressSlot (id), probes = 0; probes < namedByAddress.size(); ++probes, i = (i + 1) % namedByAddress.size())
    {
        const auto* named = namedByAddress[i];
        if (named == nullptr)
            break;
        if (named->id.data() == id)
            return named->value != nullptr && named->parameter != nullptr ? named : nullptr;
    }
    const std::string_view key (id);
    const auto at = std::lower_bound (namedParams.begin(), namedParams.end(), key,
                                      [] (const NamedParam& n, std::string_view k) { return n.id < k; });
    return at != namedParams.end() && at->id == key && at->value != nullptr && at->parameter != nullptr ? &*at : nullptr;
}

juce::RangedAudioParameter* TandelAudioProcessor::parameterNamed (const char* id) const
{
    if (const auto* n = findNamed (id))
        return n->parameter;
    return id != nullptr ? parameters.getParameter (id) : nullptr;
}

float TandelAudioProcessor::paramValue (const char* id) const
{
    if (const auto* n = findNamed (id))
        return n->value->load();
    if (auto* v = id != nullptr ? parameters.getRawParameterValue (id) : nullptr)
        return v->load();
    return 0.0f;
}

void TandelAudioProcessor::setParam (const char* id, float plainValue)
{
    if (auto* p = parameters.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

//==============================================================================
// Files and session settings

juce::var TandelAudioProcessor::sessionJson()
{
    if (sessionFile == juce::File())
        sessionFile = dataFile ("session.json");
    // A tick looks at the file once, however many of its keys the tick's polls read: 64
    // processors at 2 Hz would otherwise stat it once per key.
    const bool inATick = inTick.load() > 0 && tickSerial != 0;
    if (inATick && sessionLookTick == tickSerial)
        return sessionCache;
    sessionLookTick = inATick ? tickSerial : 0;
    const auto& file = sessionFile;
    const auto stamp = tandel::tick::stampForTick (file);
    if (stamp != sessionStamp)
    {
        sessionStamp = stamp;
        if (! stamp.exists)
            sessionCache = juce::var();
        else
        {
            // Written by other processes: a deep, huge or special file is refused, never parsed.
            const auto parsed = tandel::JsonReader::varFromFile (file);
            if (parsed.isObject())
                sessionCache = parsed;
        }
    }
    return sessionCache;
}

namespace
{
juce::var sessionKey (const juce::var& session, const char* key)
{
    if (auto* obj = session.getDynamicObject())
        return obj->getProperty (key);
    return {};
}
} // namespace

juce::String TandelAudioProcessor::readSessionEngineer()
{
    const auto v = sessionKey (sessionJson(), "engineer");
    const auto id = v.isString() ? v.toString().trim() : juce::String();
    return tandel::isSafeEngineerId (id) ? id : juce::String();
}

juce::String TandelAudioProcessor::readRememberedEngineer()
{
    // Read only a regular file, without waiting: this runs while the host builds the plug-in,
    // and a FIFO there (or a link to a device) would hold the host for ever.
    std::string text, error;
    if (! tandel::files::readRegularFile (dataFile ("last_engineer.txt"), text, error, 4096))
        return {};
    const auto id = juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
    if (id == "blank" || ! tandel::isSafeEngineerId (id))
        return {};
    return id;
}

void TandelAudioProcessor::rememberEngineer (const juce::String& id)
{
    if (id.isEmpty() || id == "blank" || ! tandel::isSafeEngineerId (id))
        return;
    // Every strip of a session takes the engineer as it is built or restored: the file is
    // written (synced to the disk) only when it names another one.
    if (readRememberedEngineer() == id)
        return;
    tandel::files::replaceWithText (dataFile ("last_engineer.txt"), id);
}

bool TandelAudioProcessor::readSessionLive() { return (bool) sessionKey (sessionJson(), "live"); }
bool TandelAudioProcessor::readSessionSoundcheck() { return (bool) sessionKey (sessionJson(), "soundcheck"); }
bool TandelAudioProcessor::readSessionFbKill() { return (bool) sessionKey (sessionJson(), "fbKill"); }

bool TandelAudioProcessor::readSessionStageLive()
{
    const auto session = sessionJson();
    return (bool) sessionKey (session, "stageLive") || (bool) sessionKey (session, "soundcheck");
}

std::string TandelAudioProcessor::readSessionLiveEvent() { return sessionKey (sessionJson(), "liveEvent").toString().toStdString(); }
std::string TandelAudioProcessor::readSessionLiveSpace() { return sessionKey (sessionJson(), "liveSpace").toString().toStdString(); }
std::string TandelAudioProcessor::readSessionLivePerf() { return sessionKey (sessionJson(), "livePerf").toString().toStdString(); }
juce::String TandelAudioProcessor::readSessionRecordedLive() { return sessionKey (sessionJson(), "recordedLive").toString(); }
juce::String TandelAudioProcessor::readSessionGenre()
{
    // Only a text names a genre: a number or a list written there names none.
    const auto v = sessionKey (sessionJson(), "genre");
    return v.isString() ? v.toString() : juce::String();
}

float TandelAudioProcessor::readSessionRoomTrackAmt()
{
    const auto v = sessionKey (sessionJson(), "roomTrackAmt");
    if (v.isVoid())
        return 0.0f;
    const auto f = (float) (double) v;
    return std::isfinite (f) ? juce::jlimit (0.0f, 1.0f, f) : 0.0f;
}

void TandelAudioProcessor::refreshRecordedLiveFromSession()
{
    const auto recorded = readSessionRecordedLive();
    const auto genre = readSessionGenre();
    int mode = 0;
    if (recorded == "live" || genre == "Live / Room")
        mode = 2;
    else if (recorded == "studio")
        mode = 1;
    recordedLiveMode.store (mode);
}

void TandelAudioProcessor::refreshPremixTrim()
{
    const auto file = dataFile ("premix.json");
    const auto name = trackName.trim().toLowerCase();
    const auto stamp = tandel::tick::stampForTick (file);
    if (! stamp.exists || name.isEmpty())
    {
        premixTrimDb = -999.0f;
        return;
    }
    if (stamp == premixStamp && name == premixTrackName)
        return;
    premixStamp = stamp;
    premixTrackName = name;
    premixTrimDb = -999.0f;

    const auto parsed = tandel::JsonReader::varFromFile (file, { tandel::JsonReader::kDocumentMaxBytes });
    const auto* stems = sessionKey (parsed, "stems").getArray();
    if (stems == nullptr)
        return;
    int bestDistance = std::numeric_limits<int>::max();
    for (const auto& stem : *stems)
    {
        if (! stem.isObject())
            continue;
        const auto stemName = stem.getProperty ("name", {}).toString().trim().toLowerCase();
        if (stemName.isEmpty())
            continue;
        const auto trim = (float) (double) stem.getProperty ("trimDb", 0.0);
        if (stemName == name)
        {
            premixTrimDb = trim;
            return;
        }
        if (stemName.contains (name) || name.contains (stemName))
        {
            const int distance = std::abs (stemName.length() - name.length());
            if (distance < bestDistance)
            {
                bestDistance = distance;
                premixTrimDb = trim;
            }
        }
    }
}

void TandelAudioProcessor::loadRulebook()
{
    setStyle (styleId, false);
}

void TandelAudioProcessor::feedAudioPath()
{
    // Once a tick, whatever the tick goes on to do: a click track marked, the pan's book
    // settings published, R kept true to the live-stage switch (the audio side follows the
    // switch R was computed for), lines from the audio thread printed.
    isClick.store (seamIsClick());
    publishBookForAudio();
    if (stageLive.load() != latencyLive.load())
        refreshLatency();
    diagnostics.drain ([] (const char* line) { std::fputs (line, stderr); });
    takeListeningNotes();
}

void TandelAudioProcessor::publishBookForAudio()
{
    // The audio thread never reads the book: what the pan needs of it is published here.
    const auto& stereo = book->sectionRef ("stereo");
    const auto* sweep = tandel::rb::detail::member (stereo, "autopan");
    const auto none = tandel::Rulebook::Json::object();
    const auto& autopan = sweep != nullptr && sweep->is_object() ? *sweep : none;
    autopanRateHz.store ((float) juce::jlimit (0.01, 4.0, tandel::rb::num (autopan, "rate_hz", 0.15)));
    autopanDepth.store ((float) juce::jlimit (0.0, 1.0, tandel::rb::num (autopan, "sweep_depth", 0.6)));
    const double scale = tandel::rb::num (stereo, "stereo_pan_scale", 0.6);
    stereoPanScale.store (std::isfinite (scale) ? (float) juce::jlimit (0.0, 1.0, scale) : 0.6f);
}

void TandelAudioProcessor::findAudioParams()
{
    const auto raw = [this] (const char* id)
    {
        auto* p = parameters.getRawParameterValue (id);
        jassert (p != nullptr);
        return p;
    };
    ap.mute = raw ("mute");
    ap.mode = raw ("mode");
    ap.engage = raw ("engage");
    ap.autoEq = raw ("autoEq");
    ap.autoComp = raw ("autoComp");
    ap.autoSat = raw ("autoSat");
    ap.autoSends = raw ("autoSends");
    ap.gentleGate = raw ("gentleGate");
    ap.gateAmt = raw ("gateAmt");
    ap.cleanVocal = raw ("cleanVocal");
    ap.deEss = raw ("deEss");
    ap.parallelSat = raw ("parallelSat");
    ap.panSweep = raw ("panSweep");
    ap.autoPan = raw ("autoPan");
    ap.trimPan = raw ("trimPan");
    ap.outTrim = raw ("outTrim");
    ap.autoRide = raw ("autoRide");
    ap.autoRideOn = raw ("autoRideOn");
    ap.polarityFlip = raw ("polarityFlip");
    ap.cleanFades = raw ("cleanFades");
    ap.verbSection = raw ("verbSection");
    ap.widthSection = raw ("widthSection");
    ap.fxFutz = raw ("fxFutz");
    ap.fxFutzSection = raw ("fxFutzSection");
    ap.fxFutzMega = raw ("fxFutzMega");
    ap.advGlue = raw ("advGlue");
}

tandel::Rulebook::Json TandelAudioProcessor::bookSection (const std::string& name) const
{
    const auto& section = book->sectionRef (name);
    return section.is_null() ? tandel::Rulebook::Json::object() : section;
}

void TandelAudioProcessor::tdTrace (const char* format, ...) const
{
    if (! traceOn())
        return;
    char text[1024];
    va_list args;
    va_start (args, format);
    std::vsnprintf (text, sizeof (text), format, args);
    va_end (args);
    const auto name = trackName.isEmpty() ? juce::String ("?") : trackName;
    std::fprintf (stderr, "[trace %-10s] %s\n", name.toRawUTF8(), text);
}

juce::String TandelAudioProcessor::engineerDisplayName (const juce::String& id)
{
    static const std::pair<const char*, const char*> fixed[] = {
        { "ixomar", "QUORVEN" }, { "ultimate", "Ultimate" }, { "tovi_marsk", "Tovi Marsk" },
        { "ombe", "Ombeli" }, { "blank", "Start from Scratch" }
    };
    for (const auto& [key, name] : fixed)
        if (id == key)
            return name;
    if (tandel::isSafeEngineerId (id))
    {
        const auto file = dataFile ("rulebooks").getChildFile (id + ".json");
        if (file.existsAsFile())
        {
            const auto parsed = tandel::JsonReader::varFromFile (file, { tandel::JsonReader::kDocumentMaxBytes });
            if (parsed.isObject())
            {
                const auto name = parsed.getProperty ("name", {});
                if (name.isString() && name.toString().isNotEmpty())
                    return name.toString();
                const auto style = parsed.getProperty ("style_name", {});
                if (style.isString())
                    return style.toString();
            }
        }
    }
    return id.replaceCharacter ('_', ' ');
}

juce::StringArray TandelAudioProcessor::availableStyles()
{
    juce::StringArray ids { "ixomar", "ultimate", "tovi_marsk", "ombe", "blank" };
    const auto folder = dataFile ("rulebooks");
    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.json", juce::File::findFiles))
        {
            const auto id = entry.getFile().getFileNameWithoutExtension();
            if (tandel::isSafeEngineerId (id))
                ids.addIfNotAlreadyThere (id);
        }
    return ids;
}

bool TandelAudioProcessor::parallelCanAct() const
{
    const auto inst = currentInstrument();
    if (inst.find ("vocal") != std::string::npos)
        return true;
    const auto* list = tandel::rb::detail::member (book->sectionRef ("compression"), "parallel_comp_for");
    if (list != nullptr && list->is_array())
    {
        for (const auto& e : *list)
            if (e.is_string() && inst == e.get<std::string>())
                return true;
        return false;
    }
    for (const auto* name : { "kick", "snare", "toms", "drums", "hi-hat", "cymbals", "overheads", "percussion", "congas", "shaker" })
        if (inst == name)
            return true;
    return false;
}

bool TandelAudioProcessor::followingProject() const
{
    return tandel::TandelHub::get().broadcastOn.load() && paramValue ("followGlobal") > 0.5f
           && paramValue ("broadcast") < 0.5f;
}

bool TandelAudioProcessor::needsTrackType() const noexcept
{
    return hubRecord != nullptr && hubRecord->needsTrackType.load();
}

//==============================================================================
// Live state

juce::File TandelAudioProcessor::liveStateFile() const
{
    return liveFile;
}

void TandelAudioProcessor::followLiveSwitch()
{
    // The live-state timer runs only while the show is live: a processor that is not live has
    // nothing to publish and should not wake ten times a second to find that out. Live is
    // switched on by the tick (session settings, a soundcheck), which starts the timer; the
    // timer's first quiet call after live ends removes the file and stops it.
    const bool live = stageLive.load() || soundcheckOn.load();
    if (live && ! livePubTimer.isTimerRunning())
        livePubTimer.startTimerHz (10);
}

void TandelAudioProcessor::publishLiveState()
{
    if (! stageLive.load() && ! soundcheckOn.load())
    {
        if (liveFileWritten)
        {
            liveWriter->retire (liveFile);
            liveFileWritten = false;
            lastLive = {};
        }
        livePubTimer.stopTimer();
        return;
    }

    const auto gainDb = [] (float gain)
    {
        if (! (gain > 0.0f))
            return -100.0;
        return juce::jmax (-100.0, 20.0 * std::log10 ((double) gain));
    };
    LiveReading now;
    now.master = isMasterMirror.load();
    now.mic = gateActive.load();
    now.room = liveRoomProbe.hasBaseline();
    now.inst = juce::String (currentInstrument());
    now.values = { (double) stripRmsDb.load(), (double) stripPeakDb.load(), (double) gateFloorDb, (double) gateCeilingDb,
                   (double) soundcheckDb, gainDb (liveLevelWindow.gain.load()),
                   now.mic ? gainDb (liveBleedGate.gain.load()) : 0.0,
                   now.room ? (double) liveRoomProbe.darkeningDb() : 0.0,
                   now.master ? (double) liveAirLift.currentLiftDb() : 0.0 };

    // Only what changed is written, and an unchanged reading every 400 ms so that its time
    // stamp keeps showing readers the processor is alive: the live meters take a file whose
    // stamp is over 900 ms old for one left by a processor that died, and delete it (a stamp
    // once a second made an idle live track's lane vanish and come back every second).
    constexpr juce::uint32 resendMs = 400;
    const auto ms = juce::Time::getMillisecondCounter();
    if (liveFileWritten && now == lastLive && ms - lastLiveMs < resendMs)
        return;
    lastLive = now;
    lastLiveMs = ms;

    auto* obj = new juce::DynamicObject();
    obj->setProperty ("inst", now.inst);
    obj->setProperty ("master", now.master ? 1 : 0);
    obj->setProperty ("rms", now.values[0]);
    obj->setProperty ("peak", now.values[1]);
    obj->setProperty ("floor", now.values[2]);
    obj->setProperty ("ceil", now.values[3]);
    obj->setProperty ("learned", now.values[4]);
    obj->setProperty ("lane", now.values[5]);
    obj->setProperty ("mic", now.mic ? 1 : 0);
    obj->setProperty ("gate", now.values[6]);
    obj->setProperty ("room", now.room ? 1 : 0);
    obj->setProperty ("darken", now.values[7]);
    obj->setProperty ("air", now.values[8]);
    obj->setProperty ("ts", (juce::int64) ms);
    const juce::var state (obj);

    if (liveWriter == nullptr)
        liveWriter = tandel::LiveStateWriter::acquire();
    // The writer stores the text as it is: the file gets "\r\n" line ends like the log.
    liveWriter->submit (liveFile, tandel::files::jsonText (state, false, 15).replace ("\r\n", "\n").replace ("\n", "\r\n"),
                        liveLogFile, tandel::files::jsonText (state, true, 15) + "\r\n");
    liveFileWritten = true;
}
