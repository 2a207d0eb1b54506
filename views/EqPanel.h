#pragma once

#include "rules/DecisionRecords.h"
#include "views/EnginePanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <complex>
#include <optional>
#include <string>
#include <vector>

class TandelAudioProcessor;

namespace tandel
{

/** The EQ plot's mapping and the response it draws: pure functions, any thread.

    The plot spans 20 Hz to 20 kHz over three decades, left to right, and -18 to +18 dB at 45 %
    of its height either side of the middle (0 dB). The response of a band is the one biquad
    the audio-EQ cookbook gives for it at 48 kHz, as the framework's coefficient makers build
    it: "hpf" a high-pass at the band's frequency, "cut" a peak (Q 1.5 when the band has none),
    "air" a high shelf and "low" and "pultec" low shelves (Q 0.7071; "pultec" only its boost
    shelf); any other kind is flat. A gain at or below -100 dB is built at the EQ engine's
    floor (-100 dB, as the engine builds it), so the curve is what is heard. A band whose
    frequency, gain or Q is not finite adds nothing. */
namespace eqplot
{
constexpr double sampleRate = 48000.0;
constexpr double log20 = 1.3010299956639813;

float xOfHz (juce::Rectangle<float> plot, double hz) noexcept;
float yOfDb (juce::Rectangle<float> plot, double db) noexcept;
double hzOfX (juce::Rectangle<float> plot, float x) noexcept;
double dbOfY (juce::Rectangle<float> plot, float y) noexcept;

/** One band's second-order section: b0 b1 b2 a0 a1 a2 (not normalised); flat adds 0 dB. */
struct Section
{
    std::array<double, 6> c { 1.0, 0.0, 0.0, 1.0, 0.0, 0.0 };
    bool flat = true;
};

/** The frequency a band is built at: 20 Hz to 0.45 of 48 kHz (21.6 kHz), as the EQ engine
    limits it; `hz` itself when it is not finite. */
double heardHz (double hz) noexcept;

Section sectionOf (const rules::EqBand& band) noexcept;

/** The section's response in dB at `z1` = e^(-j 2 pi f / 48000) (`z1` squared is z^-2),
    never below -120 dB. */
double sectionDb (const Section& s, std::complex<double> z1) noexcept;

/** The same at `hz`. */
double sectionDbAt (const Section& s, double hz) noexcept;

/** True when the band has a dot: not "hpf", finite frequency and gain. */
bool hasDot (const rules::EqBand& band) noexcept;
} // namespace eqplot

/** The EQ the persona decided for one processor, as a response curve with a dot per band, and
    the hand on it: dragging a dot holds that band (a band edit in the processor's hand edits;
    drawn bands move as they are), Alt-click or a double-click on a held dot gives it back, and
    "IXO'S VERSION" gives back every band edit and drawn band (the engine slots stay).

    Reads `TandelAudioProcessor::shownEqWithOwners` (the decided bands, their hand-edit owners
    and how many are main bands, in one hold of the decision lock) on its 8 Hz timer, never
    while a band is grabbed, and never inside `paint`. Writes `handEdits.bands` and
    `handEdits.drawn`, steps `handEditGeneration` on a give-back and marks the surface as
    changed (`stampSurfaceChange`). Only main bands can be held: the tick lays band edits over
    the main list alone, so corrective bands shape the curve without a dot, like "hpf". A grab
    remembers the hand edits' generation; when it has moved by a drag step (an undo, a state
    load, a give-back) the step writes nothing and says so. A grab of a band nobody holds takes
    the first empty edit slot nothing shown refers to; past `HandEdits::kMaxBandEdits` slots
    the readout says no more bands can be held. Stops reading and writing once the processor
    leaves. Message thread only. */
class EqPanel : public EnginePanel, public juce::Timer
{
public:
    explicit EqPanel (TandelAudioProcessor& processor);
    ~EqPanel() override;

    TandelAudioProcessor& processor;
    std::vector<rules::EqBand> bands;   ///< drawn bands, then the decided ones with the hand's laid over
    std::vector<int> editMap;           ///< per band: -2 drawn, its band edit's index, or -1
    juce::Rectangle<int> plotArea;
    juce::Label readout;
    int hoverBand = -1;
    std::optional<juce::Point<float>> hoverPoint;   ///< where the pointer last moved over the plot, until it leaves or presses
    int dragBand = -1;
    std::string dragKind;               ///< the grabbed band's kind when grabbed
    double dragAnchor = 0.0;            ///< the grabbed band's frequency when grabbed, Hz

    /** Copies the shown EQ and its owners; repaints only when what the panel draws changed. */
    void refresh();
    /** The grabbable band whose dot is nearest `point` and under 14 px away (ties keep the
        earlier); -1 none. */
    int bandAt (juce::Point<float> point) const;
    /** `band`'s response at `hz`, dB. */
    double bandDbAt (const rules::EqBand& band, double hz) const;
    void updateReadout();

    /** The main bands at the front of `bands` (the rest are corrective). */
    std::size_t mainBands() const noexcept { return mainCount; }
    /** True when the hand holds band `index` (drawn, or a held band edit). */
    bool handHolds (int index) const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    void layoutBody() override;
    void timerCallback() override;

    static const juce::String changedUnderHand, noAnchor, noMoreBands;

private:
    void say (const juce::String& text, juce::Colour colour);
    void giveBackBand (int index);
    void giveBackAll();
    void rebuildSections();
    /** The well, the frequency and gain grid and their labels over `plotArea`. */
    void paintGrid (juce::Graphics& g) const;
    /** Which bands the hand holds, from `editMap` and the hand edits (paint reads the copy). */
    void takeHeldBands();
    /** The edit slot a newly held band takes: the first empty one nothing shown refers to,
        else a new one at the end; -1 when the record is full. */
    int freeEditSlot() const;

    std::size_t mainCount = 0;
    int grabGeneration = 0;
    std::vector<eqplot::Section> sections;     ///< one per band, rebuilt when the bands change
    std::vector<char> heldBands;               ///< per band: the hand holds it
    std::vector<std::complex<double>> columnZ; ///< e^(-jw) per curve point, for `columnWidth`
    std::vector<float> columnDb;               ///< the curve's sum per point (paint's scratch)
    float columnWidth = -1.0f;
    juce::Path curve, fill;                    ///< paint's scratch, kept to reuse their storage
    juce::Image gridLayer;                     ///< `paintGrid` as last drawn, at physical pixels
    juce::Rectangle<int> gridLayerArea;
    float gridLayerScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqPanel)
};

} // namespace tandel
