// Undo history of the surface (what the user sees and touches) and the hand's ownership of dials.

#include "processor/PluginProcessor.h"

namespace
{
// Returns the hand edits as one line of XML so two sets can be compared as text. When writeTo adds
// no child the result is an empty string, so two surfaces without edits compare equal.
juce::String handXmlLine (const tandel::HandEdits& edits)
{
    juce::ValueTree holder ("h");
    edits.writeTo (holder);
    if (holder.getNumChildren() == 0)
        return {};
    // Only the first child is serialised; the holder tree exists just to give writeTo somewhere to
    // write.
    if (auto xml = holder.getChild (0).createXml())
        return xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    return {};
}

/** Grab bit of a dial id, or -1. */
int grabBitOf (const juce::String& id)
{
    // The position in this list is the bit number, so the order must match the grab constants that
    // the switches below use as case labels. "macBright" sits at index 3, for example, and has to
    // equal grabBright.
    static constexpr const char* ids[] = {
        "trimPan", "trimVerb", "trimDelay", "macBright", "macPunch", "macWarmth", "outTrim", "macWidth",
        "macDepth", "macVocal", "compAttackAmt", "compReleaseAmt", "deEssAmt", "doublerAmt", "gateAmt",
        "transientAmt", "riderAmt", "pitchAmount", "parallelSat"
    };
    for (int i = 0; i < (int) std::size (ids); ++i)
        if (id == ids[i])
            return i;
    return -1;
}

// Index of an amount dial in kAmountHandDials, or -1. The same index addresses amountHand, so the
// two arrays must stay in step.
int amountDialOf (const juce::String& id)
{
    for (size_t i = 0; i < TandelAudioProcessor::kAmountHandDials.size(); ++i)
        if (id == TandelAudioProcessor::kAmountHandDials[i])
            return (int) i;
    return -1;
}
} // namespace

//==============================================================================
// Surfaces

TandelAudioProcessor::Surface TandelAudioProcessor::captureSurface() const
{
    Surface s;
    // copyState hands back a deep copy of its own (a second copy took as long again).
    s.tree = const_cast<juce::AudioProcessorValueTreeState&> (parameters).copyState();
    s.handEdits = handEdits;
    s.grabs = packGrabs();
    // The capture time stays out of surfaceSig, otherwise two captures of an unchanged surface
    // would never match.
    s.takenMs = juce::Time::currentTimeMillis();
    return s;
}

// Packs the held flags into one word, with bit n standing for held[n]. Holding only bits 0 and 3
// gives 1 + 8 = 9. The volume's real-hand flag and the output hold get bits of their own, which
// must lie outside the numGrabs range.
std::uint64_t TandelAudioProcessor::packGrabs() const
{
    std::uint64_t word = 0;
    for (int bit = 0; bit < numGrabs; ++bit)
        if (held[(size_t) bit].load())
            word |= std::uint64_t { 1 } << bit;
    if (realHand[grabVol].load())
        word |= std::uint64_t { 1 } << kVolRealHandBit;
    if (outputHold.load())
        word |= std::uint64_t { 1 } << kOutputHoldBit;
    return word;
}

void TandelAudioProcessor::unpackGrabs (std::uint64_t word)
{
    // The word carries no real-hand flags but the volume's; a dial the step does not hold
    // cannot stay shown as the hand's.
    for (int bit = 0; bit < numGrabs; ++bit)
    {
        const bool on = ((word >> bit) & 1u) != 0;
        held[(size_t) bit].store (on);
        if (! on)
            realHand[(size_t) bit].store (false);
    }
    // This has to follow the loop. Grabbing depth sets the volume's real-hand flag without holding
    // the volume, and in that state the loop has just cleared the flag that this line restores.
    realHand[grabVol].store (((word >> kVolRealHandBit) & 1u) != 0);
    outputHold.store (((word >> kOutputHoldBit) & 1u) != 0);
}

// Makes a stored surface the live one. An invalid tree is ignored, leaving parameters, edits and
// grabs untouched.
void TandelAudioProcessor::applySurface (const Surface& surface)
{
    if (! surface.tree.isValid())
        return;
    const TickGuard guard (inTick);
    applyingSurface.store (true);
    // A ValueTree is a shared handle, so the live parameters get a deep copy. Without it, later
    // knob moves would rewrite the stored surface, which stepAcross goes on to keep as
    // baseSurface.
    replaceParameterTree (surface.tree.createCopy());
    handEdits = surface.handEdits;
    unpackGrabs (surface.grabs);
    applyingSurface.store (false);
    ++handEditGeneration;
    touchUnlockMs.store (tickMillis());
    handTouchMs.store (juce::Time::currentTimeMillis());
    // Cleared last, so that change stamps raised by the restore itself don't make histTick treat
    // it as a new move by the user.
    surfaceChangedMs.store (0);
}

// Text fingerprint used to decide whether two surfaces are the same: parameter values to six
// decimals, hand edits and the grab word. Because grabs are included, taking over a dial without
// moving it still counts as a change.
juce::String TandelAudioProcessor::surfaceSig (const Surface& surface) const
{
    if (! surface.tree.isValid())
        return {};
    juce::String sig;
    for (const auto& child : surface.tree)
        sig << child.getProperty ("id").toString() << "="
            << juce::String ((double) child.getProperty ("value"), 6) << ";";
    sig << handXmlLine (surface.handEdits) << "|g=" << juce::String ((juce::int64) surface.grabs);
    return sig;
}

// Describes in words what differs between two surfaces. One changed parameter is named and several
// are counted, so three moved dials plus a changed grab give "3 controls and which controls are
// yours". With no difference found the result is empty, and the callers then use a plain sentence.
juce::String TandelAudioProcessor::surfaceDiff (const Surface& from, const Surface& to) const
{
    std::map<juce::String, double> before;
    for (const auto& child : from.tree)
        before[child.getProperty ("id").toString()] = (double) child.getProperty ("value");

    int changed = 0;
    juce::String firstName;
    for (const auto& child : to.tree)
    {
        const auto id = child.getProperty ("id").toString();
        const auto it = before.find (id);
        // Parameters missing from the earlier surface are skipped rather than counted as changed.
        if (it == before.end() || std::abs ((double) child.getProperty ("value") - it->second) <= 0.000001)
            continue;
        if (changed++ == 0)
        {
            auto* p = const_cast<juce::AudioProcessorValueTreeState&> (parameters).getParameter (id);
            firstName = p != nullptr ? p->getName (28) : id;
        }
    }

    juce::StringArray parts;
    if (changed == 1)
        parts.add (firstName);
    else if (changed > 1)
        parts.add (juce::String (changed) + " controls");
    if (handXmlLine (from.handEdits) != handXmlLine (to.handEdits))
        parts.add ("your hand on the engine windows");
    if (from.grabs != to.grabs)
        parts.add ("which controls are yours");
    return parts.joinIntoString (" and ");
}

//==============================================================================
// History

void TandelAudioProcessor::histTick()
{
    const auto pending = surfaceChangedMs.load();
    // Waits until the surface has been quiet for kCommitQuietMs. Each new stamp restarts the wait,
    // so a continuous drag becomes one step instead of many.
    if (pending == 0 || juce::Time::currentTimeMillis() - pending < kCommitQuietMs)
        return;
    // Cleared before the capture, so a change arriving while the surface is being copied leaves a
    // fresh stamp and is looked at on a later tick.
    surfaceChangedMs.store (0);
    if (! baseSurface.tree.isValid())
    {
        // The first settled surface only becomes the baseline; there is no earlier state to go
        // back to yet.
        baseSurface = captureSurface();
        return;
    }
    auto current = captureSurface();
    if (surfaceSig (current) == surfaceSig (baseSurface))
    {
        baseSurface = std::move (current);
        return;
    }
    lastCommitMs = juce::Time::currentTimeMillis();
    // The step stored is the surface before the change, since that is what undo must restore. The
    // current surface then becomes the baseline for the next comparison.
    undoSteps.push_back (std::move (baseSurface));
    if ((int) undoSteps.size() > kMaxUndoSteps)
        undoSteps.erase (undoSteps.begin());
    // A new move starts a new branch, so the steps that could have been redone no longer follow
    // from the present state.
    redoSteps.clear();
    baseSurface = std::move (current);
}

void TandelAudioProcessor::commitUndoStep()
{
    const auto pending = surfaceChangedMs.load();
    // Makes the pending change look one second older, so histTick need not wait out that part of
    // the quiet time. A stamp of zero means nothing is pending and is left alone.
    if (pending != 0)
        surfaceChangedMs.store (pending - 1000);
    histTick();
    // Ensures a baseline exists even when nothing was pending, so the next change has a state to
    // be compared with.
    if (! baseSurface.tree.isValid())
        baseSurface = captureSurface();
}

// Shared by undo and redo: takes the newest differing step off one stack, puts the current surface
// on the other and applies the step. Returns false, with both stacks unchanged, if no step
// differs.
bool TandelAudioProcessor::stepAcross (std::vector<Surface>& from, std::vector<Surface>& to, juce::String& diff)
{
    auto current = captureSurface();
    const auto currentSig = surfaceSig (current);
    auto at = from.size();
    // Steps equal to the present surface would appear to do nothing, so they are passed over. With
    // three steps and the top one matching, at goes from 3 to 2, from[1] is applied and the stack
    // shrinks to one entry.
    while (at > 0 && surfaceSig (from[at - 1]) == currentSig)
        --at;
    if (at == 0)
        return false;
    auto step = std::move (from[at - 1]);
    from.resize (at - 1);
    diff = surfaceDiff (current, step);
    to.push_back (std::move (current));
    applySurface (step);
    // The baseline must follow the restored surface, or the next commit would record the state
    // from before the undo or redo.
    baseSurface = std::move (step);
    return true;
}

bool TandelAudioProcessor::undoMove()
{
    // Files an unsettled change first, so that undo takes back this latest move rather than
    // jumping past it to an older step.
    commitUndoStep();
    if (undoSteps.empty())
    {
        undoNote = "There is nothing to take back on this track yet.";
        return false;
    }
    juce::String d;
    if (! stepAcross (undoSteps, redoSteps, d))
    {
        undoNote = "Nothing to take back - every step on record already matches the desk in front of you.";
        return false;
    }
    undoNote = d.isNotEmpty() ? "Back one step: " + d + " went back to where it was." : juce::String ("Back one step.");
    return true;
}

bool TandelAudioProcessor::redoMove()
{
    // No commit happens here, unlike in undoMove: filing a changed surface would clear redoSteps.
    // stepAcross still saves the current surface on the undo stack.
    if (redoSteps.empty())
    {
        undoNote = "There is nothing to bring back.";
        return false;
    }
    juce::String d;
    if (! stepAcross (redoSteps, undoSteps, d))
    {
        undoNote = "Nothing to bring back.";
        return false;
    }
    undoNote = d.isNotEmpty() ? "Forward one step: " + d + " came back." : juce::String ("Forward one step.");
    return true;
}

//==============================================================================
// Hand ownership

void TandelAudioProcessor::tweakTouch()
{
    touchUnlockMs.store (tickMillis());
    handTouchMs.store (juce::Time::currentTimeMillis());
    stampSurfaceChange();
    // A touch by hand releases the mix lock, and touchUnlocked records that the touch was the
    // cause.
    if (paramValue ("mixLock") > 0.5f)
    {
        setParam ("mixLock", 0.0f);
        touchUnlocked.store (true);
    }
}

namespace
{
void setHold (TandelAudioProcessor& p, int bit, bool on)
{
    p.held[(size_t) bit].store (on);
    p.realHand[(size_t) bit].store (on);
    // Only taking hold counts as a touch; letting go leaves the time stamps and the mix lock
    // alone.
    if (on)
        p.tweakTouch();
}
} // namespace

namespace
{
/** What grabbing a knob claims: its dial's hand-held flag, and the real-hand flag where the
    dial keeps one. */
struct KnobClaim
{
    const char* paramId;
    int bit;
    bool realHand;
};

constexpr KnobClaim kKnobClaims[] = {
    { "macWidth", TandelAudioProcessor::grabWidth, true },     { "macBright", TandelAudioProcessor::grabBright, true },
    { "macDepth", TandelAudioProcessor::grabDepth, true },     { "macPunch", TandelAudioProcessor::grabPunch, true },
    { "macWarmth", TandelAudioProcessor::grabWarmth, true },   { "macVocal", TandelAudioProcessor::grabVocal, true },
    { "trimPan", TandelAudioProcessor::grabPan, true },        { "trimVerb", TandelAudioProcessor::grabVerb, true },
    { "trimDelay", TandelAudioProcessor::grabDelay, true },    { "outTrim", TandelAudioProcessor::grabVol, true },
    { "deEssAmt", TandelAudioProcessor::grabDeEss, false },    { "doublerAmt", TandelAudioProcessor::grabDoubler, true },
    { "gateAmt", TandelAudioProcessor::grabGate, true },       { "transientAmt", TandelAudioProcessor::grabTransient, false },
    { "riderAmt", TandelAudioProcessor::grabRider, false },
};
} // namespace

// Claims the dial for the hand and returns true, or returns false without changing anything when
// the id is not in kKnobClaims.
bool TandelAudioProcessor::handGrab (const juce::String& paramId)
{
    for (const auto& claim : kKnobClaims)
    {
        if (paramId != claim.paramId)
            continue;
        held[(size_t) claim.bit].store (true);
        if (claim.realHand)
            realHand[(size_t) claim.bit].store (true);
        // Depth moves the track's level with its send: the volume is the hand's too.
        if (claim.bit == grabDepth)
            realHand[grabVol].store (true);
        tweakTouch();
        return true;
    }
    return false;
}

void TandelAudioProcessor::setBrightOverride (bool on) { setHold (*this, grabBright, on); }
void TandelAudioProcessor::setPunchOverride (bool on) { setHold (*this, grabPunch, on); }
void TandelAudioProcessor::setWarmthOverride (bool on) { setHold (*this, grabWarmth, on); }
void TandelAudioProcessor::setWidthOverride (bool on) { setHold (*this, grabWidth, on); }

void TandelAudioProcessor::setDepthOverride (bool on)
{
    held[grabDepth].store (on);
    realHand[grabDepth].store (on);
    if (on)
    {
        realHand[grabVol].store (true);
        tweakTouch();
    }
}

void TandelAudioProcessor::claimForSpokenMove (const juce::String& id)
{
    const int bit = grabBitOf (id);
    switch (bit)
    {
        case grabPan: case grabVerb: case grabDelay: case grabBright: case grabPunch:
        case grabWarmth: case grabVol: case grabWidth:
            held[(size_t) bit].store (true);
            realHand[(size_t) bit].store (true);
            break;
        case grabDepth: case grabVocal:
        case grabCompAttack: case grabCompRelease: case grabParallelSat: case grabPitch:
            // These are held without setting the real-hand flag. For depth and vocal, handOwnsDial
            // reads that flag, so this claim alone does not make it report them as the hand's.
            held[(size_t) bit].store (true);
            break;
        case grabGate: case grabDoubler:
            held[(size_t) bit].store (true);
            realHand[(size_t) bit].store (true);
            tweakTouch();
            break;
        case grabDeEss: case grabTransient: case grabRider:
            held[(size_t) bit].store (true);
            tweakTouch();
            break;
        default:
            if (const int a = amountDialOf (id); a >= 0)
                amountHand[(size_t) a].store (true);
            break;
    }
    // Must come after the switch, because tweakTouch may have just set this flag while releasing
    // the mix lock.
    touchUnlocked.store (false);
}

void TandelAudioProcessor::releaseDial (const juce::String& id)
{
    const int bit = grabBitOf (id);
    switch (bit)
    {
        case grabBright: case grabWarmth: case grabPunch: case grabWidth: case grabVol:
            held[(size_t) bit].store (false);
            realHand[(size_t) bit].store (false);
            reflectCount[(size_t) bit].store (0);
            break;
        case grabDepth: case grabVocal: case grabPan: case grabVerb: case grabDelay:
            held[(size_t) bit].store (false);
            realHand[(size_t) bit].store (false);
            break;
        case grabDeEss: case grabGate: case grabRider: case grabTransient:
            held[(size_t) bit].store (false);
            break;
        default:
            // Names listed here must also be in kAmountHandDials, because the index from
            // amountDialOf is used without checking for -1.
            for (const char* name : { "satAmt", "glueAmt", "duckAmt", "vocalDuckAmt", "breathAmt" })
                if (id == name)
                    amountHand[(size_t) amountDialOf (id)].store (false);
            break;
    }
}

// Which flag answers depends on the dial: the first group goes by realHand, the second by held,
// and the amount dials by amountHand. A dial in the first group can therefore be held and still
// not count as the hand's.
bool TandelAudioProcessor::handOwnsDial (const juce::String& id) const
{
    const int bit = grabBitOf (id);
    switch (bit)
    {
        case grabBright: case grabWarmth: case grabPunch: case grabWidth: case grabDepth:
        case grabVocal: case grabPan: case grabVerb: case grabDelay: case grabVol:
            return realHand[(size_t) bit].load();
        case grabDeEss: case grabGate: case grabRider: case grabTransient:
            return held[(size_t) bit].load();
        default:
            for (const char* name : { "satAmt", "glueAmt", "duckAmt", "vocalDuckAmt", "breathAmt" })
                if (id == name)
                    return amountHand[(size_t) amountDialOf (id)].load();
            return false;
    }
}
