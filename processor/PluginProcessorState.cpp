// The processor's saved state: one binary XML element "Tandel" holding the parameter tree, the
// facts the parameters do not hold (engineer, hand holds, song map, match, seat, jobs) as root
// attributes, the hand edits as a child "hand" and the shared rooms as children "door".

#include "processor/PluginProcessor.h"

#include "processor/EqBandText.h"
#include "processor/SavedStateScreen.h"
#include "rack/ipc/RackPages.h"
#include "rules/MemoryBlockText.h"

namespace
{
/** The dials whose holds travel in the state: grab bit, held key, real-hand key (or null). */
struct SavedDial { int bit; const char* heldKey; const char* realKey; };

using P = TandelAudioProcessor;

// Written and read in this order (the state's attribute order).
constexpr SavedDial kFlagsBeforeMatch[] = { { P::grabPan, "panOverride", nullptr }, { P::grabPitch, "pitchAmtOverride", nullptr } };
constexpr SavedDial kHeldFlags[] = {
    { P::grabVerb, "verbOverride", nullptr }, { P::grabDelay, "delayOverride", nullptr },
    { P::grabBright, "brightOverride", nullptr }, { P::grabCompAttack, "compAtkOverride", nullptr },
    { P::grabCompRelease, "compRelOverride", nullptr }, { P::grabPunch, "punchOverride", nullptr },
    { P::grabWarmth, "warmthOverride", nullptr }, { P::grabVol, "volOverride", nullptr },
    { P::grabWidth, "widthOverride", nullptr }, { P::grabDepth, "depthOverride", nullptr },
};
constexpr SavedDial kRealFlags[] = {
    { P::grabDepth, nullptr, "depthHandReal" }, { P::grabPan, nullptr, "panHandReal" },
    { P::grabPunch, nullptr, "punchHandReal" }, { P::grabBright, nullptr, "brightHandReal" },
    { P::grabWarmth, nullptr, "warmthHandReal" }, { P::grabVerb, nullptr, "verbHandReal" },
    { P::grabDelay, nullptr, "delayHandReal" },
};
constexpr SavedDial kLaterHeldFlags[] = {
    { P::grabVocal, "vocalOverride", nullptr }, { P::grabDeEss, "deEssOverride", nullptr },
    { P::grabDoubler, "doublerOverride", nullptr },
};
constexpr SavedDial kLastFlags[] = {
    { P::grabGate, "gateAmtOverride", "gateHandReal" }, { P::grabTransient, "transientOverride", nullptr },
    { P::grabRider, "riderAmtOverride", nullptr },
};
// The real marks of the holds the lock sets and the unlock releases unless the user made them:
// without them a restored track's first unlock would let the user's own holds go.
constexpr SavedDial kLockReleasedRealFlags[] = {
    { P::grabWidth, nullptr, "widthHandReal" }, { P::grabVocal, nullptr, "vocalHandReal" },
    { P::grabDoubler, nullptr, "doublerHandReal" }, { P::grabVol, nullptr, "volHandReal" },
};

/** Largest guest state kept in a saved state: what a rack page carries between the processes
    (a larger one could not reach an out-of-process guest either). */
constexpr int kMaxGuestStateBytes = (int) tandel::rackipc::kBlobBytes;

double finiteOr (double v, double fallback) { return std::isfinite (v) ? v : fallback; }

double readDouble (const juce::XmlElement& xml, const char* name, double fallback)
{
    return finiteOr (xml.getDoubleAttribute (name, fallback), fallback);
}

double readClamped (const juce::XmlElement& xml, const char* name, double fallback, double lo, double hi)
{
    return juce::jlimit (lo, hi, readDouble (xml, name, fallback));
}

bool readFlag (const juce::XmlElement& xml, const char* name, bool fallback = false)
{
    return xml.getIntAttribute (name, fallback ? 1 : 0) != 0;
}

/** A guest's state in JUCE's memory-block text, decoded only when its byte count is sane and
    no larger than a rack page carries. */
bool decodeGuestState (const juce::String& text, juce::MemoryBlock& out)
{
    return tandel::decodeMemoryBlockText (text, out, kMaxGuestStateBytes);
}

/** The tone ceilings' held cuts from a saved state: at most the two a book's ceilings make,
    each a cut (a gain under 0 dB, at most 24 dB) at an audible frequency and a sane width. The saved form
    has no words; the restored cut says where it came from. */
std::vector<tandel::rules::EqBand> heldCeilingsFrom (const juce::String& text)
{
    std::vector<tandel::rules::EqBand> kept;
    for (auto band : tandel::state::decodeEqBands (text.substring (0, 1024).toStdString()))
    {
        if (kept.size() >= 2)
            break;
        if (band.kind != "cut" || ! std::isfinite (band.freqHz) || ! std::isfinite (band.q) || ! (band.q > 0.0) || band.freqHz < 20.0
            || band.freqHz > 20000.0 || ! (band.gainDb < 0.0))
            continue;
        band.gainDb = std::max (-24.0, band.gainDb);
        band.q = juce::jlimit (0.1, 18.0, band.q);
        band.explanation = "kept from the saved session: a cut toward the book's tone picture of this instrument";
        kept.push_back (std::move (band));
    }
    return kept;
}

/** A genre index whose row was retired from the genre table. */
bool genreRetired (int index)
{
    return index == 5;
}

/** Old send-dial scale (linear 0..100 over -40..-8 dB) to the new one (same dB). */
float convertSendDial (float v)
{
    if (v < 0.5f)
        return 0.0f;
    const double d = v / 100.0 * 32.0 - 40.0;
    if (d <= -80.0)
        return 0.0f;
    return (float) juce::jlimit (0.0, 100.0, 100.0 * std::pow (10.0, d / 40.0));
}
} // namespace

//==============================================================================
void TandelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const MessageThreadAccess access;

    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        return;
    writeStateXml (*xml);
    copyXmlToBinary (*xml, destData);
}

void TandelAudioProcessor::writeStateXml (juce::XmlElement& xml)
{
    xml.setAttribute ("tandelStyle", styleId);
    if (auditSendTrimDb > 0.01)
        xml.setAttribute ("auditSendTrimDb", auditSendTrimDb);
    {
        juce::ValueTree holder ("handHolder");
        handEdits.writeTo (holder);
        if (holder.getNumChildren() > 0)
            if (auto hand = holder.getChild (0).createXml())
                xml.addChildElement (hand.release());
    }
    for (const auto& f : kFlagsBeforeMatch)
        xml.setAttribute (f.heldKey, held[(size_t) f.bit].load() ? 1 : 0);
    xml.setAttribute ("depthHealed", 1);
    xml.setAttribute ("situationId", situationId);
    if (match.on)
    {
        xml.setAttribute ("matchName", match.name);
        xml.setAttribute ("matchTs", std::floor (match.ts));
        xml.setAttribute ("matchLow", match.low);
        xml.setAttribute ("matchMid", match.mid);
        xml.setAttribute ("matchHigh", match.high);
        xml.setAttribute ("matchLufs", match.lufs);
        xml.setAttribute ("matchWidth", match.width);
        if (std::isfinite (match.crest))
            xml.setAttribute ("matchCrest", match.crest);
    }
    for (const auto& f : kHeldFlags)
        xml.setAttribute (f.heldKey, held[(size_t) f.bit].load() ? 1 : 0);
    for (const auto& f : kRealFlags)
        xml.setAttribute (f.realKey, realHand[(size_t) f.bit].load() ? 1 : 0);
    for (const auto& f : kLaterHeldFlags)
        xml.setAttribute (f.heldKey, held[(size_t) f.bit].load() ? 1 : 0);
    xml.setAttribute ("sendDialVer", 2);
    for (const auto& f : kLastFlags)
    {
        xml.setAttribute (f.heldKey, held[(size_t) f.bit].load() ? 1 : 0);
        if (f.realKey != nullptr)
            xml.setAttribute (f.realKey, realHand[(size_t) f.bit].load() ? 1 : 0);
    }
    for (const auto& f : kLockReleasedRealFlags)
        xml.setAttribute (f.realKey, realHand[(size_t) f.bit].load() ? 1 : 0);

    // The song map as this processor knows it now. The audio thread publishes what it heard in
    // its own members (and settles the listen there, as the tick may): those are the map once it
    // has taken the last restore; until then (a host restoring and saving with no audio between)
    // the map the restore brought is all there is.
    auto m = songMap;
    m.settled = m.settled || mapSettled.load();
    if (! restoredLevels.pending.load (std::memory_order_acquire))
    {
        m.loudDb = mapLoudDb.load();
        m.avgDb = mapAvgDb.load();
        m.floorDb = mapFloorDb.load();
        m.activePct = mapActivePct.load();
        m.dynDb = mapDynDb.load();
        m.covSec = juce::jmax (m.covSec, (double) mapCovSec.load());
        if (peakMaxDb.load() > -120.0f)   // -120: nothing heard since the reset
            m.peakDb = juce::jmax (m.peakDb, (double) peakMaxDb.load());
    }
    const bool instKnown = resolvedInstrumentText.isNotEmpty() && resolvedInstrumentText != "unknown";
    if (m.settled || paramValue ("mixLock") > 0.5f || m.covSec > 0.5 || instKnown)
    {
        xml.setAttribute ("mapSettled", m.settled ? 1 : 0);
        xml.setAttribute ("mapFinished", m.settled && (paramValue ("mixLock") > 0.5f || m.corrApplied != 0) ? 1 : 0);
        xml.setAttribute ("mapLoudDb", m.loudDb);
        xml.setAttribute ("mapAvgDb", m.avgDb);
        xml.setAttribute ("mapHeldFg", m.heldFg);
        xml.setAttribute ("mapHeldFd", m.heldFd);
        xml.setAttribute ("mapHeldBal", m.heldBal);
        xml.setAttribute ("mapCorr", m.corr);
        xml.setAttribute ("mapCorrApplied", m.corrApplied);
        xml.setAttribute ("mapMakeupDb", m.makeupDb);
        xml.setAttribute ("mapPan", m.pan);
        xml.setAttribute ("mapCovSec", m.covSec);
        xml.setAttribute ("compStoodDown", m.compStoodDown);
        xml.setAttribute ("eqStoodDown", m.eqStoodDown);
        const auto inst = instKnown ? resolvedInstrumentText : m.inst;
        if (inst.isNotEmpty() && inst != "unknown")
            xml.setAttribute ("mapInst", inst);
        xml.setAttribute ("mapKeyMask", m.keyMask);
        if (m.key.isNotEmpty())
            xml.setAttribute ("mapKey", m.key);
        xml.setAttribute ("mapFloorDb", m.floorDb);
        xml.setAttribute ("mapPeakDb", m.peakDb);
        xml.setAttribute ("mapBpm", m.bpm);
        xml.setAttribute ("mapCompOn", m.compOn);
        xml.setAttribute ("mapCompRatio", m.compRatio);
        xml.setAttribute ("mapCompAtk", m.compAtk);
        xml.setAttribute ("mapCompRel", m.compRel);
        xml.setAttribute ("mapCompThr", m.compThr);
        xml.setAttribute ("mapCompGr", m.compGr);
        xml.setAttribute ("mapCompMix", m.compMix);
        xml.setAttribute ("mapSatTape", m.satTape);
        xml.setAttribute ("mapSatTube", m.satTube);
        xml.setAttribute ("mapSatCons", m.satCons);
        xml.setAttribute ("mapSatEmu", m.satEmu);
        xml.setAttribute ("mapNoiseFloor", m.noiseFloor);
        xml.setAttribute ("mapNoiseHfFlr", m.noiseHfFloor);
        xml.setAttribute ("mapNoiseSwing", m.noiseSwing);
        xml.setAttribute ("mapNoiseFall", m.noiseFall);
        xml.setAttribute ("mapNoiseDecay", m.noiseDecay);
        xml.setAttribute ("mapNoiseReady", m.noiseReady);
        xml.setAttribute ("mapActivePct", m.activePct);
        xml.setAttribute ("mapDynDb", m.dynDb);
        xml.setAttribute ("mapBright", m.bright);
        xml.setAttribute ("mapBrightPk", m.brightPk);
        if (! m.heldEq.empty())
            xml.setAttribute ("heldEq", juce::String (tandel::state::encodeEqBands (m.heldEq)));
        if (! m.heldMEq.empty())
            xml.setAttribute ("heldMEq", juce::String (tandel::state::encodeEqBands (m.heldMEq)));
        if (! m.heldCeilings.empty())
            xml.setAttribute ("heldCeil", juce::String (tandel::state::encodeEqBands (m.heldCeilings)));
    }

    if (userRole.isNotEmpty())
        xml.setAttribute ("userRole", userRole);
    if (const int h = editorH.load(); h > 200 && h <= kMaxEditorSize)
        xml.setAttribute ("editorH", h);
    if (const int w = editorW.load(); w > 400 && w <= kMaxEditorSize)
        xml.setAttribute ("editorW", w);
    xml.setAttribute ("mapSeatDb", (double) masterSeatDb.load());
    xml.setAttribute ("mapSeatOn", seatOn ? 1 : 0);
    xml.setAttribute ("mapSeatTgt", seatTargetDb);
    xml.setAttribute ("mapServoDb", servoDb);
    xml.setAttribute ("mapServoDone", servoDone ? 1 : 0);
    xml.setAttribute ("busGiveBackDb", busGiveBackDb);
    xml.setAttribute ("busGiveBackHeld", busGiveBackHeld ? 1 : 0);

    for (int n = 0; n < kNumJobs; ++n)
    {
        const auto& job = jobs[(size_t) n];
        const juce::String pre = "pt" + juce::String (n);
        xml.setAttribute (pre + "m", job.mode);
        xml.setAttribute (pre + "i", job.ownId);
        xml.setAttribute (pre + "f", job.ownFormat);
        xml.setAttribute (pre + "b", job.bookPlaced ? 1 : 0);
        juce::String lines;
        for (const auto& t : job.targets)
            if (! t.names.empty() && t.names[0].isNotEmpty())
                lines << t.names[0] << "\t" << t.text << "\n";
        xml.setAttribute (pre + "s", lines);
        // The guest's own state when it runs here; a state restored but not yet handed to its
        // guest (not loaded, or hosted out of process) is written back as it came, so a save
        // before the guest loads loses nothing.
        juce::MemoryBlock guestState;
        auto& slot = slots[(size_t) n];
        if (! slot.hostsOutOfProcess() && slot.running())
        {
            const std::lock_guard<std::mutex> lock (slot.lock);
            if (auto* guest = slot.guest())
                guest->getStateInformation (guestState);
        }
        if (guestState.isEmpty() && job.stateToApply)
            guestState = job.pendingState;
        if (guestState.getSize() > (size_t) kMaxGuestStateBytes)
        {
            tdTrace ("GUEST-STATE-DROPPED job %d: %d bytes, more than a rack page carries", n, (int) guestState.getSize());
            guestState.reset();
        }
        if (guestState.getSize() > 0)
            xml.setAttribute (pre + "x", guestState.toBase64Encoding());
    }

    if (hubRecord != nullptr)
    {
        for (const auto& door : tandel::TandelHub::get().doorsSnapshot())
        {
            const auto member = door.members.find (hubRecord->id);
            if (member == door.members.end())
                continue;
            auto* e = xml.createNewChildElement ("door");
            e->setAttribute ("name", juce::String (door.name));
            e->setAttribute ("fx", door.kind);
            e->setAttribute ("size", (double) door.size);
            e->setAttribute ("decay", (double) door.decay);
            e->setAttribute ("amt", (double) member->second);
            e->setAttribute ("roomY", (double) hubRecord->roomY.load());
        }
    }
}

//==============================================================================
void TandelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const MessageThreadAccess access;
    const TickGuard guard (inTick);

    // Nothing reaches the XML reader that the writer could not have written: a hostile block
    // (an entity that expands for ever, nesting that overflows the reader's stack, hundreds of
    // megabytes) is refused in one linear pass and leaves the processor as it was.
    std::unique_ptr<juce::XmlElement> xml;
    const auto verdict = tandel::state::screenSavedState (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0);
    if (verdict == tandel::state::Screen::ok)
        xml = getXmlFromBinary (data, sizeInBytes);
    else if (verdict != tandel::state::Screen::notBinaryXml)
    {
        tdTrace ("STATE-REFUSED %d bytes: %s", sizeInBytes, tandel::state::screenReason (verdict));
        finishNote = juce::String ("A saved state for this track was not loaded: it ") + tandel::state::screenReason (verdict)
                     + ". The track kept its settings.";
    }
    if (xml != nullptr && xml->hasTagName ("Tandel"))
        restoreFromXml (*xml);

    // The listen this state carried, for prepare and the audio path; the master's chain from it.
    mapSettled.store (songMap.settled);
    mapRestored = songMap.restored;
    // The audio thread owns the sums behind the map's readings: it takes these at its next
    // block (a host may restore while audio runs).
    restoredLevels.loudDb.store (songMap.loudDb);
    restoredLevels.avgDb.store (songMap.avgDb);
    restoredLevels.floorDb.store (songMap.floorDb);
    restoredLevels.activePct.store (songMap.activePct);
    restoredLevels.dynDb.store (songMap.dynDb);
    restoredLevels.peakDb.store (songMap.peakDb);
    restoredLevels.settled.store (songMap.settled);
    restoredLevels.pending.store (songMap.present, std::memory_order_release);
    settledMakeupDb.store ((float) songMap.makeupDb);
    configureMasteringNow();

    // The history starts again from here.
    undoSteps.clear();
    redoSteps.clear();
    surfaceChangedMs.store (0);
    baseSurface = captureSurface();
    undoNote.clear();
}

void TandelAudioProcessor::replaceParameterTree (const juce::ValueTree& tree)
{
    parameters.replaceState (tree);
    parameters.state.addListener (this);
}

void TandelAudioProcessor::restoreFromXml (const juce::XmlElement& xml)
{
    // 3. The parameter tree: only known parameters, each value finite, inside its range and on
    //    its step, so nothing else from the block (old rooms, old hand edits, attributes) comes
    //    back inside the tree and the parameter state has nothing to re-write later.
    {
        std::map<juce::String, double> saved;
        for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = child->getStringAttribute ("id");
            if (id.isNotEmpty() && child->hasAttribute ("value"))
                saved[id] = child->getDoubleAttribute ("value");
        }
        // Children in the order the parameter state keeps them, so a round trip is byte-stable.
        std::vector<const tandel::params::Spec*> order;
        for (const auto& child : parameters.state)
            if (const auto* spec = tandel::params::find (child.getProperty ("id").toString()))
                if (std::find (order.begin(), order.end(), spec) == order.end())
                    order.push_back (spec);
        for (const auto& spec : tandel::params::kSpecs)
            if (std::find (order.begin(), order.end(), &spec) == order.end())
                order.push_back (&spec);

        juce::ValueTree tree ("Tandel");
        for (const auto* specPtr : order)
        {
            const auto& spec = *specPtr;
            auto* p = parameters.getParameter (spec.id);
            double v = spec.defaultValue;
            if (const auto it = saved.find (spec.id); it != saved.end() && std::isfinite (it->second))
                v = juce::jlimit ((double) spec.minValue, (double) spec.maxValue, it->second);
            if (p != nullptr)
                v = (double) p->convertFrom0to1 (p->convertTo0to1 ((float) v));
            juce::ValueTree param ("PARAM");
            param.setProperty ("id", spec.id, nullptr);
            param.setProperty ("value", v, nullptr);
            tree.appendChild (param, nullptr);
        }
        applyingSurface.store (true);
        replaceParameterTree (tree);
        undoSteps.clear();
        redoSteps.clear();
        surfaceChangedMs.store (0);
        applyingSurface.store (false);
    }

    // 4.-5.
    const auto style = xml.getStringAttribute ("tandelStyle", styleId);
    if (tandel::isSafeEngineerId (style))
        setStyle (style, false);
    auditSendTrimDb = readClamped (xml, "auditSendTrimDb", 0.0, -60.0, 60.0);

    // 6. Send dials saved on the old linear scale.
    if (xml.getIntAttribute ("sendDialVer", 1) <= 1)
        for (const char* id : { "trimVerb", "trimDelay" })
            if (parameters.getParameter (id) != nullptr)
            {
                const float v = paramValue (id);
                const float converted = convertSendDial (v);
                if (std::abs (converted - v) > 0.05f)
                {
                    setParam (id, converted);
                    tdTrace ("HONEST-DIAL %s %.1f -> %.1f (same dB, new scale)", id, (double) v, (double) converted);
                }
            }

    // 7.-8.
    recipeMask = -1;
    if (auto* genre = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter ("genre")))
        if (genreRetired (genre->getIndex()))
        {
            genre->setValueNotifyingHost (0.0f);
            finishNote = "This song was saved on a genre QUORVEN no longer uses, so it is back on Auto. Pick a genre if you want one.";
        }

    // 9. Hand edits; a state without them leaves none behind.
    if (auto* hand = xml.getChildByName ("hand"))
    {
        juce::ValueTree holder ("handHolder");
        holder.appendChild (juce::ValueTree::fromXml (*hand), nullptr);
        handEdits.readFrom (holder);
    }
    else
        handEdits.releaseAll();
    ++handEditGeneration;

    // 10.
    riderAutoDone = true;
    engineerChosenHere = true;
    lastSessionEngineer = readSessionEngineer();

    // 11. Hand holds.
    for (auto& h : held) h.store (false);
    for (auto& r : realHand) r.store (false);
    for (const auto& f : kFlagsBeforeMatch)
        held[(size_t) f.bit].store (readFlag (xml, f.heldKey));
    if (xml.getIntAttribute ("depthHealed", 0) == 0)
    {
        const float depth = paramValue ("macDepth");
        if (depth > 101.0f && depth <= 181.0f)
            setParam ("macDepth", 100.0f);
    }
    if (held[grabPitch].load())
        pitchAmountLast = -1;
    for (const auto& f : kHeldFlags)
        held[(size_t) f.bit].store (readFlag (xml, f.heldKey));
    for (const auto& f : kRealFlags)
        realHand[(size_t) f.bit].store (readFlag (xml, f.realKey));
    for (const auto& f : kLaterHeldFlags)
        held[(size_t) f.bit].store (readFlag (xml, f.heldKey));
    for (const auto& f : kLastFlags)
    {
        held[(size_t) f.bit].store (readFlag (xml, f.heldKey));
        if (f.realKey != nullptr)
            realHand[(size_t) f.bit].store (readFlag (xml, f.realKey));
    }
    for (const auto& f : kLockReleasedRealFlags)
        realHand[(size_t) f.bit].store (readFlag (xml, f.realKey));

    // 12.-14.
    if (paramValue ("mode") < 0.5f)
    {
        if (std::abs (paramValue ("trimPan")) > 0.5f)
            held[grabPan].store (true);
        if (std::abs (paramValue ("outTrim")) > 0.1f)
            held[grabVol].store (true);
    }
    autoCorrectWas = paramValue ("autoCorrect") > 0.5f;
    situationId = xml.getStringAttribute ("situationId");
    refreshRecordedLiveFromSession();
    // The book is merged now for the restored genre and situation, as a first merge: the tick
    // would otherwise take the restored situation as a change and decide the track again.
    lastGenreVariant = -1;
    mergeAfterLoad();

    // 15. Reference match.
    if (xml.hasAttribute ("matchTs"))
    {
        match.on = true;
        match.name = xml.getStringAttribute ("matchName");
        match.ts = std::trunc (readDouble (xml, "matchTs", 0.0));
        match.low = readClamped (xml, "matchLow", 0.0, -200.0, 200.0);
        match.mid = readClamped (xml, "matchMid", 0.0, -200.0, 200.0);
        match.high = readClamped (xml, "matchHigh", 0.0, -200.0, 200.0);
        match.lufs = readClamped (xml, "matchLufs", -14.0, -200.0, 50.0);
        match.width = readClamped (xml, "matchWidth", 0.35, 0.0, 1.0);
        match.crest = xml.hasAttribute ("matchCrest") ? readClamped (xml, "matchCrest", 0.0, 0.0, 200.0)
                                                      : std::numeric_limits<double>::quiet_NaN();
    }

    // 16. Seat, servo and give-back.
    masterSeatDb.store ((float) readClamped (xml, "mapSeatDb", 0.0, -100.0, 48.0));
    seatOn = readFlag (xml, "mapSeatOn");
    seatTargetDb = readClamped (xml, "mapSeatTgt", -999.0, -999.0, 48.0);
    servoDb = readClamped (xml, "mapServoDb", 0.0, -48.0, 48.0);
    servoDone = readFlag (xml, "mapServoDone");
    busGiveBackDb = readClamped (xml, "busGiveBackDb", 0.0, -48.0, 48.0);
    busGiveBackHeld = readFlag (xml, "busGiveBackHeld");
    mapServoDb.store ((float) servoDb);
    // The servo counts its in-range ticks afresh and the give-back waits to be armed again, each
    // from no earlier reading: readings from before the restore belong to another song.
    servoInRangeTicks = 0;
    servoPrevLoudness = -120.0f;
    giveBackArmed = false;
    giveBackLastRead = -900.0;

    // 17. Shared rooms. A record sits in at most one room of each kind (joining one leaves the
    //     others of its kind), so only the last "door" of each kind counts: a state listing
    //     thousands of rooms creates no more than one per kind, instead of rooms nobody sits in.
    if (hubRecord != nullptr)
    {
        auto& hub = tandel::TandelHub::get();
        std::map<int, const juce::XmlElement*> lastOfKind;
        for (auto* door : xml.getChildWithTagNameIterator ("door"))
            lastOfKind[juce::jlimit (0, kMaxDoorKind, door->getIntAttribute ("fx", 1))] = door;
        for (const auto& [fx, door] : lastOfKind)
        {
            const auto name = door->getStringAttribute ("name").substring (0, 256).toStdString();
            const auto amount = (float) readClamped (*door, "amt", 0.5, 0.0, 1.0);
            tdTrace ("RESTORE-DOOR '%s' fx=%d amt=%.2f", name.c_str(), fx, (double) amount);
            const auto id = hub.findOrCreateDoor (name, fx);
            {
                std::lock_guard<tandel::HubMutex> lock (hub.hubMutex);
                for (auto& d : hub.doors)
                    if (d.id == id)
                    {
                        d.size = (float) readClamped (*door, "size", 0.5, 0.0, 1.0);
                        d.decay = (float) readClamped (*door, "decay", 0.5, 0.0, 1.0);
                    }
                hub.pushDoors_();
            }
            hub.setDoorMember (id, hubRecord->id, amount);
            hubRecord->roomY.store ((float) readClamped (*door, "roomY", -1.0, -1.0, 1.0));
            if (std::find (restoredDoors.begin(), restoredDoors.end(), id) == restoredDoors.end())
                restoredDoors.push_back (id);
        }
        // Rooms an earlier restore brought that this one moved the track out of, and nobody
        // else sits in, go; the others are remembered until the processor goes.
        restoredDoors = hub.removeEmptyDoors (restoredDoors);
    }

    // 18. Song map.
    auto& m = songMap;
    m = SongMap();
    m.settled = readFlag (xml, "mapSettled");
    m.present = m.settled || xml.hasAttribute ("mapInst") || readDouble (xml, "mapCovSec", 0.0) > 0.5;
    if (m.present)
    {
        m.loudDb = readClamped (xml, "mapLoudDb", -120.0, -200.0, 50.0);
        m.avgDb = readClamped (xml, "mapAvgDb", m.loudDb, -200.0, 50.0);
        m.heldFg = readClamped (xml, "mapHeldFg", 0.0, -100.0, 48.0);
        m.heldFd = readClamped (xml, "mapHeldFd", 0.0, -100.0, 48.0);
        m.heldBal = readClamped (xml, "mapHeldBal", 0.0, -100.0, 48.0);
        m.corr = readClamped (xml, "mapCorr", 0.0, -100.0, 48.0);
        m.corrApplied = readFlag (xml, "mapCorrApplied") ? 1 : 0;
        m.makeupDb = readClamped (xml, "mapMakeupDb", 0.0, 0.0, 48.0);
        m.pan = readClamped (xml, "mapPan", 0.0, -1.0, 1.0);
        m.covSec = juce::jmax (8.0, readClamped (xml, "mapCovSec", 8.0, 0.0, 1.0e6));
        m.compStoodDown = readFlag (xml, "compStoodDown") ? 1 : 0;
        m.eqStoodDown = readFlag (xml, "eqStoodDown") ? 1 : 0;
        m.inst = xml.getStringAttribute ("mapInst").substring (0, 64);
        if (m.inst.isNotEmpty())
        {
            resolvedInstrumentText = m.inst;
            m.restored = true;
            if (m.settled && m.inst != "unknown")
                settledInstrument = m.inst.toStdString();
        }
        if (m.settled)
            for (int bit : { grabPan, grabVerb, grabDelay, grabBright, grabPunch, grabWarmth, grabVol })
                reflectCount[(size_t) bit].store (8);
        m.compKnown = xml.hasAttribute ("mapCompRatio");
        // A restored compressor and saturation stand as decided (the tick's first pass takes
        // them into its frozen decisions); without them both are decided afresh.
        compMoves = satMoves = m.compKnown ? 6 : 0;
        if (m.compKnown)
        {
            m.compOn = readFlag (xml, "mapCompOn", true) ? 1 : 0;
            m.compRatio = readClamped (xml, "mapCompRatio", 1.0, 1.0, 100.0);
            m.compAtk = readClamped (xml, "mapCompAtk", 20.0, 0.01, 5000.0);
            m.compRel = readClamped (xml, "mapCompRel", 150.0, 1.0, 10000.0);
            m.compThr = readClamped (xml, "mapCompThr", -18.0, -100.0, 24.0);
            m.compGr = readClamped (xml, "mapCompGr", 0.0, -100.0, 100.0);
            m.compMix = readClamped (xml, "mapCompMix", 100.0, 0.0, 100.0);
            m.satTape = readFlag (xml, "mapSatTape") ? 1 : 0;
            m.satTube = readFlag (xml, "mapSatTube") ? 1 : 0;
            m.satCons = readFlag (xml, "mapSatCons") ? 1 : 0;
            m.satEmu = xml.getStringAttribute ("mapSatEmu").substring (0, 64);
        }
        m.heldEq = tandel::state::decodeEqBands (xml.getStringAttribute ("heldEq").substring (0, 65536).toStdString());
        m.heldMEq = tandel::state::decodeEqBands (xml.getStringAttribute ("heldMEq").substring (0, 65536).toStdString());
        m.heldCeilings = heldCeilingsFrom (xml.getStringAttribute ("heldCeil"));
        // The held EQ stands: the tick's freeze counts as done, and when nothing was held its
        // next decision is taken as the held one.
        eqMoves = 6;
        eqRestoredPending = m.heldEq.empty() && m.heldMEq.empty();
        m.reSettled = true;
        m.keyMask = xml.getIntAttribute ("mapKeyMask", 0) & 0xfff;
        m.key = xml.getStringAttribute ("mapKey").substring (0, 16);
        m.floorDb = readClamped (xml, "mapFloorDb", -120.0, -200.0, 50.0);
        const double peak = readDouble (xml, "mapPeakDb", -999.0);
        if (peak > -200.0)
            m.peakDb = juce::jmin (peak, 50.0);
        m.bpm = readClamped (xml, "mapBpm", 0.0, 0.0, 1000.0);
        if (xml.getIntAttribute ("mapNoiseReady", 0) == 1)
        {
            m.noiseReady = 1;
            m.noiseFloor = readClamped (xml, "mapNoiseFloor", -140.0, -200.0, 50.0);
            m.noiseHfFloor = readClamped (xml, "mapNoiseHfFlr", -140.0, -200.0, 50.0);
            m.noiseSwing = readClamped (xml, "mapNoiseSwing", 0.0, -200.0, 200.0);
            m.noiseFall = readClamped (xml, "mapNoiseFall", 0.0, -200.0, 200.0);
            m.noiseDecay = readClamped (xml, "mapNoiseDecay", 0.0, -200.0, 200.0);
        }
        m.activePct = readClamped (xml, "mapActivePct", 0.0, 0.0, 100.0);
        m.dynDb = readClamped (xml, "mapDynDb", 0.0, 0.0, 200.0);
        m.bright = readClamped (xml, "mapBright", 0.0, -1.0e6, 1.0e6);
        m.brightPk = readClamped (xml, "mapBrightPk", 0.0, -1.0e6, 1.0e6);
        if (hubRecord != nullptr)
        {
            hubRecord->settled.store (m.settled);
            hubRecord->restored.store (true);
            hubRecord->level.store (m.loudDb);
            hubRecord->pan.store ((float) m.pan);
            if (m.inst.isNotEmpty() && juce::MessageManager::existsAndIsCurrentThread())
                hubRecord->instrument = m.inst.toStdString();
        }
        // The tick keeps its own copies of the held gains, the loudness correction and the
        // servo and writes them back into the map on every pass: they start from the map, or
        // the first pass would save over what was restored. A settled map has had its first
        // settle, so the decisions it froze are not earned again.
        fileGainDb = (float) m.heldFg;
        faderDb = (float) m.heldFd;
        mapHeldBal.store ((float) m.heldBal);
        // (The tick's correction never exceeds the book's limit, 12 dB unless a book says
        // otherwise; a state asking for more than 24 dB is held to it.)
        mapCorr = (float) juce::jlimit (-24.0, 24.0, m.corr);
        mapCorrApplied.store (m.corrApplied != 0);
        if (m.settled)
        {
            firstSettledDone = true;
            fileGainShown.store ((float) m.heldFg);
            faderShown.store ((float) m.heldFd + mapCorr);
        }
        m.restored = true;
    }

    // 19. Mix lock.
    const bool locked = paramValue ("mixLock") > 0.5f;
    if (locked || m.settled)
    {
        for (int bit : { grabPan, grabVerb, grabDelay, grabBright, grabPunch, grabWarmth, grabVol, grabWidth, grabDepth, grabVocal })
            held[(size_t) bit].store (true);
        autoLock.store (true);
        if (! locked)
            setParam ("mixLock", 1.0f);
    }

    // 20. Hosted-plug-in jobs.
    for (int n = 0; n < kNumJobs; ++n)
    {
        auto& job = jobs[(size_t) n];
        const juce::String pre = "pt" + juce::String (n);
        job.mode = juce::jlimit (0, 2, xml.getIntAttribute (pre + "m", 0));
        job.ownId = xml.getStringAttribute (pre + "i").substring (0, 4096);
        job.ownFormat = xml.getStringAttribute (pre + "f").substring (0, 64);
        job.bookPlaced = readFlag (xml, (pre + "b").toRawUTF8());
        job.targets.clear();
        for (const auto& line : juce::StringArray::fromLines (xml.getStringAttribute (pre + "s")))
        {
            const int tab = line.indexOfChar ('\t');
            if (tab >= 1 && job.targets.size() < 512)
                job.targets.push_back ({ { line.substring (0, tab) }, line.substring (tab + 1) });
        }
        job.pendingState.reset();
        job.stateToApply = false;
        job.stateApplied = false;
        const auto x = xml.getStringAttribute (pre + "x");
        if (x.isNotEmpty() && decodeGuestState (x, job.pendingState))
            job.stateToApply = true;
    }
    // The user's plug-in list is read again at the next poll, over the restored choices.
    myPluginsStamp = {};
    userRole = xml.getStringAttribute ("userRole").substring (0, 64);
    const int h = xml.getIntAttribute ("editorH", 0);
    const int w = xml.getIntAttribute ("editorW", 0);
    editorH.store ((h > 200 && h <= kMaxEditorSize) ? h : 0);
    editorW.store ((w > 400 && w <= kMaxEditorSize) ? w : 0);
}
