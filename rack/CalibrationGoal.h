#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** What a guest in one of the processor's jobs should do, in the measurement kit's units, and
    how close the dialled guest came. Plain value records; they own their strings and lists.
    Any thread (the rack slot uses them on the message thread under its lock). */
namespace tandel::cal
{

/** One wished EQ band. */
struct BandWish
{
    double hz = 0.0;   ///< centre frequency, Hz
    double db = 0.0;   ///< wished gain, dB (negative = cut)
};

/** Every aspect is an on-switch followed by its values; an aspect whose switch is off is
    neither dialled nor judged. */
struct Goal
{
    juce::String key;                  ///< identifies the goal's content; equal keys ask the same
    bool grOn = false;
    double grDb = 0.0;                 ///< wanted gain reduction, dB (the kit's `gr`)
    double grRatio = 0.0;              ///< the decided ratio; carried in the key, not dialled
    bool toneOn = false;
    double toneHz = 0.0;               ///< single tone move: frequency, Hz
    double toneDb = 0.0;               ///< single tone move: gain re the guest at rest, dB
    std::vector<BandWish> bandWishes;  ///< the wished EQ curve; may be empty
    bool gainOn = false;
    double gainDb = 0.0;               ///< wanted broadband gain change, dB (the kit's `bb`)
    bool deessOn = false;
    double deessDb = 0.0;              ///< wanted band reduction, dB (the kit's `bgr`)
    double deessHz = 0.0;              ///< the band's frequency, Hz
    bool harmOn = false;
    double harmDb = -120.0;            ///< wanted harmonic distortion, dB (the kit's `thd`)
    bool tailOn = false;
    double tailSec = 0.0;              ///< wanted decay time, s (the kit's `tsec`)
    bool wetOn = false;
    double wetDb = -120.0;             ///< wanted tail level re the dry burst, dB (the kit's `tdb`)
    bool echoOn = false;
    double echoMs = 0.0;               ///< wanted echo time, ms (the kit's `echo`)
    bool pitchOn = false;
    double pitchPct = 0.0;             ///< wanted pull, % of a detune removed (the kit's `pp`)
    bool hpfOn = false;
    double hpfHz = 0.0;                ///< low-cut frequency, Hz; under 20 counts as none
    juce::String label { "this move" };  ///< our own name for the job, used in sentences
};

/** One guest parameter moved by a dial. */
struct KnobMove
{
    juce::String param;    ///< the parameter's name as the guest reports it
    juce::String before;   ///< its value text when dialling began
    juce::String after;    ///< its value text when dialling ended
};

/** The outcome of one band of a dialled curve. */
struct BandResult
{
    double hz = 0.0;          ///< the wish's frequency, Hz
    double wantDb = 0.0;      ///< the wish's gain, dB
    double gotDb = 0.0;       ///< measured gain of the band re rest, dB
    bool met = false;         ///< within 1 dB of the wish
    bool controlled = false;  ///< a guest parameter was found for the band
};

/** How close the dialled guest came. Per judged aspect: asked (copied from the goal's
    switch), met, target (copied from the goal's value) and got (measured at the end, or the
    nearest the guest reaches). */
struct DialResult
{
    bool dialled = false;      ///< the dial ran with a valid map, a render callback and accessors

    bool grAsked = false, grMet = false;
    double grTarget = 0.0, grGot = 0.0;

    bool toneAsked = false, toneMet = false;
    double toneTarget = 0.0, toneGot = 0.0, toneHz = 0.0;

    bool gainAsked = false, gainMet = false;
    double gainTarget = 0.0, gainGot = 0.0;

    bool deessAsked = false, deessMet = false;
    double deessTarget = 0.0, deessGot = 0.0, deessHz = 0.0;

    bool harmAsked = false, harmMet = false;
    double harmTarget = 0.0, harmGot = -120.0;

    bool tailAsked = false, tailMet = false;
    double tailTarget = 0.0, tailGot = 0.0;

    bool wetAsked = false, wetMet = false;
    double wetTarget = 0.0, wetGot = -120.0;

    bool echoAsked = false, echoMet = false;
    double echoTarget = 0.0, echoGot = 0.0;

    bool pitchAsked = false, pitchMet = false;
    double pitchTarget = 0.0, pitchGot = 0.0;

    std::vector<KnobMove> moves;           ///< at most 12, in parameter index order
    std::vector<BandResult> bandResults;   ///< one per curve band, in dialling order
    double worstBandDb = 0.0;              ///< largest wish-vs-measured distance over the curve, dB
    juce::StringArray achieved;            ///< phrases that follow "It did manage "
    juce::StringArray shortfalls;          ///< phrases that follow the guest's name and " cannot "

    /** True when the dial ran and every asked aspect was met; a goal that asks nothing is
        everything-ok as soon as it was dialled. */
    bool everythingOk() const;
};

} // namespace tandel::cal
