/*
 * Condenses the processor's decisions and the user's plugin shelf into one plain Inputs record,
 * from which the coaching sheet is built. gatherInputs first reads the compression, EQ bands,
 * sends and book, then looks for a compressor and an EQ on the shelf and takes a knob from each
 * one's stored map when that map is usable. buildSheet only chains this to buildSheetFromInputs.
 */
#include "editor/CoachInputs.h"

#include "processor/PluginProcessor.h"
#include "rack/GuestMap.h"
#include "rack/MeasurementKit.h"

#include <cmath>

namespace tandel::coach
{

namespace
{
const char* const kCompPatterns[] = { "compressor", "kompressor", "=comp", "1176", "fairchild", "la-2a", "la2a", "opto", "660", "pro-c" };
const char* const kEqPatterns[] = { "=eq", "equalizer", "equaliser", "pultec", "pro-q", "channel strip" };

// Shelf order decides, not pattern order: the first item that matches any pattern wins. The result
// points into `shelf`, so it is good only while that array is left unchanged.
template <size_t N>
const ShelfItem* firstMatching (const juce::Array<ShelfItem>& shelf, const char* const (&patterns)[N])
{
    for (const auto& item : shelf)
        for (const char* p : patterns)
            if (nameMatches (item.name, p))
                return &item;
    return nullptr;
}

/** The band of bandFreqs() nearest to 6 kHz on a log scale (the first of equally near). */
int topBand()
{
    const auto& f = tandel::cal::bandFreqs();
    int best = 0;
    double bestDistance = 1e300;
    for (size_t i = 0; i < f.size(); ++i)
    {
        // The distance is a log ratio, so 3 kHz and 12 kHz are equally far from 6 kHz (about 0.693
        // each). The strict comparison below keeps the earlier of two equal bands.
        const double d = std::abs (std::log (f[i] / 6000.0));
        if (d < bestDistance)
        {
            bestDistance = d;
            best = (int) i;
        }
    }
    return best;
}
} // namespace

Inputs gatherInputs (TandelAudioProcessor& processor, const juce::Array<ShelfItem>& shelf)
{
    Inputs in;
    in.isVocal = processor.currentIsVocal();
    in.engineerId = processor.styleId;
    in.engineerName = TandelAudioProcessor::engineerDisplayName (processor.styleId);

    const auto readout = processor.getReadout();   // the compression and the sends, read under the decision lock
    const auto bands = processor.decidedEqBands();

    in.compActive = readout.compOn;
    in.heard = ! bands.empty() || in.compActive;
    // Either sign of the target counts: a ratio of 2 with a target of -5 dB is big, a ratio of 2
    // with -3 dB is not.
    in.evenBig = in.compActive && (readout.compRatio >= 4.0f || std::abs (readout.compTargetDb) >= 4.0f);

    for (const auto& b : bands)
    {
        // A band skipped here has still made `heard` true, since that looks only at whether the
        // list is empty.
        if (! std::isfinite (b.freqHz) || ! std::isfinite (b.gainDb))
            continue;
        if (b.kind == "hpf")
        {
            in.lowCut = true;
            in.lowCutBig = in.lowCutBig || b.freqHz > 120.0;
        }
        else if (b.kind == "cut" && b.freqHz <= 350.0 && b.gainDb < -0.5)
        {
            // A cut of -5 dB at 200 Hz sets both flags, one of -2 dB only lowCut. The "low" branch
            // below never sets lowCutBig, however deep the band.
            in.lowCut = true;
            in.lowCutBig = in.lowCutBig || b.gainDb <= -4.0;
        }
        else if (b.kind == "low" && b.gainDb < -0.5)
        {
            in.lowCut = true;
        }
        else if (b.kind == "air" && b.gainDb > 0.25)
        {
            in.airLiftBig = in.airLiftBig || b.gainDb > 2.5;
            // airLift must be read before it is set: the first air band replaces the default and
            // later ones can only raise it. Lifts of 1 dB and then 3 dB give 3.
            in.airMaxDb = in.airLift ? std::max (in.airMaxDb, b.gainDb) : b.gainDb;
            in.airLift = true;
        }
    }

    if (readout.reverbOn && std::isfinite (readout.reverbLevelDb) && readout.reverbLevelDb > -60.0f)
    {
        in.roomWanted = true;
        in.roomType = readout.reverbType;
        in.roomSendDb = readout.reverbLevelDb;
    }
    in.thickWanted = in.compActive && in.isVocal && readout.compMixPct < 95.0f;

    if (juce::String (processor.currentInstrument()).containsIgnoreCase ("bass"))
    {
        const auto section = processor.bookSection ("sidechain");
        // An empty object or array counts as no sidechain section, just like null.
        in.duckWanted = ! section.is_null() && ! ((section.is_object() || section.is_array()) && section.empty());
    }

    if (const auto* comp = firstMatching (shelf, kCompPatterns))
    {
        in.compTool = comp->name;
        tandel::cal::GuestMap map;
        // The tool is named even when no usable map exists; only the knob fields then keep their
        // defaults. The range check guards the index into roles.
        if (tandel::cal::loadMap (comp->id, comp->name, map) && map.measured != 0
            && map.bestGr >= 0 && map.bestGr < (int) map.roles.size())
        {
            const auto& role = map.roles[(size_t) map.bestGr];
            in.compKnob = role.n;
            in.compKnobPos = role.rest;
            in.compKnobUp = role.hi.gr > role.lo.gr;
        }
    }
    if (const auto* eq = firstMatching (shelf, kEqPatterns))
    {
        in.eqTool = eq->name;
        tandel::cal::GuestMap map;
        if (tandel::cal::loadMap (eq->id, eq->name, map) && map.measured != 0
            && map.bestTone >= 0 && map.bestTone < (int) map.roles.size())
        {
            const auto& role = map.roles[(size_t) map.bestTone];
            // The knob is offered only when its peak lies at or above the band nearest 6 kHz,
            // since the advice concerns the top end. Otherwise the EQ is named without a knob.
            if (role.peak >= topBand())
            {
                // Limits the index into the bands arrays to 0..7; the test above used the peak as
                // stored.
                const int b = juce::jlimit (0, 7, role.peak);
                in.eqKnob = role.n;
                in.eqKnobPos = role.rest;
                in.eqKnobUp = role.hi.bands[b] > role.lo.bands[b];
            }
        }
    }

    in.evenTaste = tasteInfoFor ("even");
    in.boomTaste = tasteInfoFor ("boom");
    in.shineTaste = tasteInfoFor ("shine");
    return in;
}

Sheet buildSheet (TandelAudioProcessor& processor, const juce::Array<ShelfItem>& shelf)
{
    return buildSheetFromInputs (gatherInputs (processor, shelf));
}

} // namespace tandel::coach
