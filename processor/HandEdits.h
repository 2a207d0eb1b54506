#pragma once

#include "rules/DecisionRecords.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace tandel
{

/** What the user did by hand over the persona's EQ and engines on one track.

    Band edits (grabbed bands moved or switched off), bands drawn from nothing and nineteen
    engine overrides. The processor owns one, copies it into every undo step and saves it as a
    child tree "hand" of its state. A plain value type; message thread only. */
class HandEdits
{
public:
    /** One grabbed band. Neither `held` nor `off`: an empty slot, neither applied nor saved. */
    struct BandEdit
    {
        bool held = false;      ///< the user holds this band at hz/db/q
        bool off = false;       ///< the user switched this band off
        std::string kind;       ///< band kind, as tandel::rules::EqBand::kind
        double anchor = 0.0;    ///< Hz: where the decided band was when grabbed
        double hz = 0.0;        ///< held frequency, Hz
        double db = 0.0;        ///< held gain, dB
        double q = 0.0;         ///< held Q; 0 or less keeps the decided Q
    };

    static constexpr int kNumOverrides = 19;

    /** Saved names of the overrides, in member order. */
    static const std::array<const char*, kNumOverrides> kOverrideNames;

    /** The range each override is kept in, in member order (units as the tick reads them:
        dB, ratio, ms, percent, Hz). Wide enough for any hand, narrow enough that a hand-edited
        or damaged state cannot hand the engines an absurd number. */
    static const std::array<std::pair<double, double>, kNumOverrides> kOverrideRanges;

    /** Most grabbed-band slots (edit indices 0..kMaxBandEdits-1) and drawn bands kept; an EQ
        decides a few dozen bands at most. */
    static constexpr int kMaxBandEdits = 256;
    static constexpr int kMaxDrawnBands = 64;

    /** Frequencies (Hz), gains (dB) and Qs a band edit or drawn band is kept in. */
    static constexpr double kMinBandHz = 10.0, kMaxBandHz = 24000.0;
    static constexpr double kMaxBandDb = 48.0;
    static constexpr double kMinBandQ = 0.05, kMaxBandQ = 40.0;

    std::vector<BandEdit> bands;               ///< index = edit index, stable while it exists
    std::vector<rules::EqBand> drawn;          ///< bands the user drew
    std::array<std::optional<double>, kNumOverrides> overrides {};
    /** The bleed gate's depth by hand, dB (0..kMaxBleedDownDb): copied and moved with the
        overrides, but neither saved under "hand" nor read back (a restore clears it). */
    std::optional<double> bleedDown;
    static constexpr double kMaxBleedDownDb = 24.0;

    /** The override saved under `name`, or null for an unknown name. */
    std::optional<double>* overrideNamed (const juce::String& name);

    /** Appends a child tree "hand" to `parent` (always, even when empty). */
    void writeTo (juce::ValueTree& parent) const;

    /** Clears, then reads `parent`'s child "hand" when there is one. What comes from outside
        is checked field by field: an override that is not a finite number is dropped, one out
        of range is clamped; a band whose frequency or anchor is there but not a finite number
        is dropped, its other numbers are clamped (a gain or Q that is not a number reads as
        none, a missing field as its default); slots beyond kMaxBandEdits and drawn bands beyond
        kMaxDrawnBands are ignored. */
    void readFrom (const juce::ValueTree& parent);

    /** Empties bands, drawn bands, every override and the bleed depth. */
    void releaseAll();

    /** True when nothing is held, switched off, drawn or overridden. */
    bool isEmpty() const;

    /** Lays the edits over a freshly decided band list (drawn bands go in front); `owner`, when
        given, gets per band the owning edit index, -1 none, -2 drawn. */
    void applyToEq (std::vector<rules::EqBand>& decided, std::vector<int>* owner) const;
};

} // namespace tandel
