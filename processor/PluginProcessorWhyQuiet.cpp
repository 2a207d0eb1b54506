// Why a knob makes no audible difference on this track right now: one plain sentence in the
// persona's voice, or "" when the knob acts. The tick asks it for the listened knob the user
// touched last and keeps the answer while its cause lasts.
//
// Holds `whyQuiet`. Writes only its cache of the engineer's display name (message thread).
// Takes the readout lock briefly for the space readout and the decision lock for the shown
// compressor's active flag.

#include "processor/PluginProcessor.h"

// Runs down a chain of id checks in which every matched block returns, so one block alone answers
// for an id. Inside a block the first cause that holds is the only one told; reordering its tests
// changes which sentence the user reads when several causes hold at once.
juce::String TandelAudioProcessor::whyQuiet (const juce::String& id) const
{
    const auto on = [this] (const char* param) { return paramValue (param) > 0.5f; };

    // The flag covers the very first call, when styleId could already equal the untouched
    // quietEngineerFor and leave the name unfetched. After that the name is looked up again only
    // when styleId changes.
    if (! quietEngineerKnown || quietEngineerFor != styleId)
    {
        quietEngineerKnown = true;
        quietEngineerFor = styleId;
        quietEngineerName = engineerDisplayName (styleId);
    }
    const auto& E = quietEngineerName;
    const auto instrument = currentInstrument();
    // An empty or "unknown" instrument becomes "track", so the sentences below still read
    // naturally: "this is a track".
    const juce::String I = instrument.empty() || instrument == "unknown" ? juce::String ("track") : juce::String (instrument);
    const bool master = on ("mode");
    const bool vocal = currentIsVocal();
    const bool settled = mapSettled.load();
    const auto& book = currentBook();

    if (id == "trimVerb")
    {
        // One copy serves both reverb tests, so they describe the same moment. Either reverb, or a
        // hand on the knob, is enough for silence here.
        const auto space = copySpaceReadout();
        if (space.verbOn || space.verb2On || realHand[grabVerb].load())
            return {};
        return E + " keeps the " + I + " dry on purpose. Grab this knob with your mouse and your hand can still add space.";
    }
    if (id == "trimDelay")
    {
        if (copySpaceReadout().echoOn || realHand[grabDelay].load())
            return {};
        return E + " gives the " + I + " no echo on purpose. Grab this knob and your hand can still add some.";
    }
    if (id == "ixoEqFreq" || id == "ixoEqFreq2")
    {
        // A frequency knob is inaudible while its own gain sits near zero, so each id looks up its
        // matching gain. A gain of 0.1 gives the sentence, -0.5 gives "" because the size counts
        // and not the sign. A missing parameter is answered like a flat one.
        auto* gain = parameters.getRawParameterValue (id == "ixoEqFreq" ? "ixoEqGain" : "ixoEqGain2");
        if (gain == nullptr || std::abs (gain->load()) <= 0.15f)
            return "This knob picks WHERE on the sound to work. The EQ gain knob beside it sets HOW MUCH - raise or lower that "
                   "one and this knob wakes up.";
        return {};
    }
    const juce::String notAVoice = "This tool takes the sharp sss off a voice - this is a " + I + ".";
    if (id == "deEssHz")
        return deEssActive.load() ? juce::String()
                                  : "This moves WHERE the ess remover listens. The De-ess tool is not running on this track - see "
                                    "the De-ess box for why.";
    if (id == "gateHoldAmt")
        return on ("gentleGate") ? juce::String()
                                 : "This sets how long the gate stays open, but the gate is off on this track. Turn the Gate on first.";
    if (id == "deEss")
        return vocal ? juce::String() : notAVoice;
    if (id == "deEssAmt")
    {
        // The unticked box is named first, even on a track that is no voice. With the box on, a
        // voice whose de-esser is idle is put down to the book, and other instruments get the
        // not-a-voice sentence.
        if (! on ("deEss"))
            return "This knob sets HOW MUCH ess to take off - tick the De-ess box above to turn the tool on first.";
        if (vocal && ! deEssActive.load())
            return E + "'s book takes no ess off this voice, so this knob has nothing to scale.";
        return vocal ? juce::String() : notAVoice;
    }
    if (id == "breathAmt")
    {
        if (! vocal)
            return "Breath control eases a singer's inhales - this is a " + I + ".";
        // The object test comes before the read because the section may not be an object. A
        // missing "enabled" counts as off here, unlike the sidechain section further down, where
        // it counts as on.
        const auto& breath = book.sectionRef ("breath_control");
        const bool enabled = breath.is_object() && tandel::rb::boolean (breath, "enabled", false);
        // Either a settled map or 8 seconds of coverage ends the wait: 5 s unsettled gives this
        // sentence, 8 s gives "". Testing enabled as well keeps it from promising a start when the
        // book leaves breaths alone.
        if (enabled && ! settled && mapCovSec.load() < 8.0f)
            return "This starts once I have heard a little of the song first.";
        if (! enabled)
            return E + "'s book leaves the breaths alone on this song.";
        return {};
    }
    if (id == "whisper")
        return vocal ? juce::String() : "Vocal listen reads the words in a voice - this is a " + I + ".";
    if (id == "doubler" || id == "doublerAmt")
    {
        if (id == "doublerAmt" && ! on ("doubler"))
            return "This sets the doubler's thickness - tick Doubler first.";
        // Only a voice is told to wait; other instruments fall through to the line below, since
        // hearing more of the song would not help them.
        if (vocal && ! settled)
            return "The doubler starts after I have heard the whole song through once.";
        return vocal ? juce::String() : "The doubler thickens a voice - this is a " + I + ".";
    }
    if (id == "transient" || id == "transientAmt")
    {
        if (id == "transientAmt" && ! on ("transient"))
            return "This sets HOW MUCH attack to sharpen - tick the Transient box first.";
        // The book is blamed only when the box is ticked, the amount is at least 2 and the stage
        // still shows as off. At an amount of 1.5 the answer is "".
        if (on ("transient") && paramValue ("transientAmt") >= 2.0f && ! transientOnShown.load())
            return "This sharpens a drum's hit - " + E + "'s book does not shape a " + I + ".";
        return {};
    }
    if (id == "cleanVocal")
        return vocal ? juce::String() : "This cleaner is for voices - use the instrument Clean up on a " + I + ".";
    if (id == "duckAmt")
    {
        if (! instIsBassLike.load())
            return "Kick duck makes the BASS bow to the kick - this is a " + I + ".";
        // A sidechain section without an "enabled" key counts as a request for ducking; a book
        // without the section does not.
        const bool sidechain = book.hasSection ("sidechain") && tandel::rb::boolean (book.sectionRef ("sidechain"), "enabled", true);
        return sidechain ? juce::String() : E + "'s book asks for no kick duck on this song, so this knob has nothing to scale.";
    }
    if (id == "vocalDuckAmt")
    {
        if (! isHarmonicBed())
            return "Vocal duck makes guitars and keys bow to the voice - this is a " + I + ".";
        if (! settled)
            return "This starts after I have heard the whole song through once.";
        const auto& duck = book.sectionRef ("harmonic_duck");
        // An empty section counts as no request, the same as one that is not an object.
        return duck.is_object() && ! duck.empty() ? juce::String()
                                                  : E + "'s book asks for no vocal duck, so this knob has nothing to scale.";
    }
    if (id == "glueAmt")
        return master ? juce::String() : "Glue lives on the Master Bus - this strip is a track.";
    if (id == "advGlue")
    {
        // The null test must come first: without a hub record the strip is treated as a single
        // track, and isGroup is not read.
        if (master || (hubRecord != nullptr && hubRecord->isGroup.load()))
            return {};
        return "Group bus matters when QUORVEN sits on a group or the master - on a single track it changes nothing.";
    }
    if (id == "advSpatial")
        return master ? juce::String() : "Spatial depth works on the Master Bus strip - this strip is a track.";
    if (id == "rider")
    {
        if (riderStoodDown.load())
            return "Auto Level stood down - your hand owns the level.";
        if (! settled)
            return "I have not finished listening to this song yet. The level ride starts once I have heard the whole song through.";
        const auto& gain = book.sectionRef ("gain");
        // Only a book that names at least one ride limit can be said to refuse riding; one that
        // names neither is passed over.
        const bool hasKeys = gain.is_object() && (gain.contains ("rider_up_db") || gain.contains ("rider_down_db"));
        // Read once, so that the two tests below agree on whether the knob is held even if the
        // flag changes meanwhile.
        const bool riderHeld = held[grabRider].load();
        // Both directions must be practically zero. A missing key reads as its default, so a book
        // with only rider_up_db = 0 still has 3.0 dB downwards and gets no sentence. A held knob
        // overrides the book.
        if (hasKeys && tandel::rb::num (gain, "rider_up_db", 4.0) <= 0.001 && tandel::rb::num (gain, "rider_down_db", 3.0) <= 0.001
            && ! riderHeld)
            return E + " does not ride levels on this kind of track. Take hold of the Rider amount knob and your hand can still "
                       "even it out.";
        if (riderHeld && paramValue ("riderAmt") <= 0.025f)
            return "The Rider amount knob is all the way down, so there is no ride to hear. Bring it up and the loud and quiet "
                   "parts start evening out.";
        return {};
    }
    if (id == "satAmt")
        return sat.tape.load() || sat.tube.load() || sat.console.load()
                   ? juce::String()
                   : E + " adds no colour to the " + I + ", so this knob has nothing to scale.";
    if (id == "mbAmt")
        return multibandActive.load() ? juce::String()
                                      : E + "'s book asks for no multiband squeeze on this track, so this knob has nothing to scale.";
    if (id == "cleanAmt")
        return on ("cleanVocal") || on ("cleanTrack") ? juce::String() : "This sets how deep the cleaner works - tick Clean up first.";
    if (id == "deHumAmt")
        return on ("deHum") ? juce::String() : "This sets how hard the hum remover works - tick De-hum first.";
    if (id == "gateAmt")
        return on ("gentleGate") ? juce::String() : "The gate is off on this track - turn the Gate on first.";
    if (id == "riderAmt")
    {
        // Standing down is tested before the tick box, so the user hears that their own hand took
        // over even when the box is off as well.
        if (riderStoodDown.load())
            return "Auto Level stood down - your hand owns the level.";
        if (! on ("rider"))
            return "Auto Level is off on this track - tick it first.";
        if (! settled)
            return "The level ride starts after I have heard the whole song through once.";
        return {};
    }
    if (id == "compAttackAmt" || id == "compReleaseAmt")
    {
        bool active = false;
        {
            // The flag is copied out in this small scope so the spin lock is released before the
            // text is built; creating a string can allocate, which would keep other threads
            // spinning.
            const juce::SpinLock::ScopedLockType lock (decisionLock);
            active = shownComp.active;
        }
        return active ? juce::String()
                       : "The compressor is not squeezing this track, so its attack and release have nothing to shape - see the "
                         "Comp box.";
    }
    // Ids without a block above end here, so a newly added knob stays without an explanation until
    // it gets its own check.
    return {};
}
