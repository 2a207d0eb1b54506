/*
 * Draws the decided EQ as a summed curve with a draggable dot per main band, and writes drags into
 * the processor's `handEdits`. `refresh` copies the shown bands and their owners; `sections`,
 * `editMap` and `heldBands` run parallel to `bands` by index and must be rebuilt with it. A press
 * picks a band and notes the edit generation, each drag step writes the edit and moves the local
 * copy, and the release reads everything back from the processor. Timer refreshes pause during a
 * drag, so the indices it uses stay put. `paint` works from these copies and from cached grid and
 * column data.
 */
#include "views/EqPanel.h"

#include "dsp/EqEngine.h"
#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "processor/PluginProcessor.h"
#include "views/HandWrite.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

//==============================================================================
namespace eqplot
{

// The axis is logarithmic over three decades, 20 Hz to 20 kHz: 200 Hz stands a third of the way
// across and 2 kHz two thirds. A frequency that is not finite goes to the left edge.
float xOfHz (juce::Rectangle<float> p, double hz) noexcept
{
    const double f = std::clamp (std::isfinite (hz) ? hz : 20.0, 20.0, 20000.0);
    return (float) (p.getX() + p.getWidth() * (std::log10 (f) - log20) / 3.0);
}

// 0 dB is the middle and 18 dB either way spans 45 % of the height, which leaves a margin at top
// and bottom. In a plot 200 high, +6 dB lies 100 - 30 = 70 px below the top. Larger gains stop at
// the 18 dB mark.
float yOfDb (juce::Rectangle<float> p, double db) noexcept
{
    const double s = db < -18.0 ? -1.0 : std::min (db, 18.0) / 18.0;
    return (float) (p.getY() + 0.5 * p.getHeight() - 0.45 * p.getHeight() * s);
}

// The inverse of `xOfHz`. A pointer dragged past an edge gives the frequency of that edge, and the
// lower bound of 1 on the width keeps an empty plot from dividing by zero.
double hzOfX (juce::Rectangle<float> p, float x) noexcept
{
    const double t = std::clamp ((double) (x - p.getX()) / std::max ((double) p.getWidth(), 1.0), 0.0, 1.0);
    return std::clamp (std::pow (10.0, t * 3.0 + log20), 20.0, 20000.0);
}

// The inverse of `yOfDb`, limited to 18 dB either way, so a drag into the margin or beyond the
// plot holds the extreme gain.
double dbOfY (juce::Rectangle<float> p, float y) noexcept
{
    const double g = (0.5 * p.getHeight() + p.getY() - y) / std::max (0.45 * p.getHeight(), 1.0) * 18.0;
    return std::clamp (g, -18.0, 18.0);
}

namespace
{
/** 10^(dB/20), or the EQ engine's floor at or below -100 dB; NaN for a gain that is not finite. */
double gainFactor (double db) noexcept
{
    if (! std::isfinite (db))
        return std::numeric_limits<double>::quiet_NaN();
    return db > -100.0 ? std::pow (10.0, db / 20.0) : (double) EqEngine::floorGain;
}
} // namespace

// Filter designs need a frequency below half the sample rate, hence the cap at 0.45 of it. The
// readout uses the same limit, so its figure matches the curve.
double heardHz (double hz) noexcept
{
    return std::isfinite (hz) ? std::clamp (hz, 20.0, 0.45 * sampleRate) : hz;
}

// Works by early return: `flat` is cleared at the very end, once a known kind has given six finite
// coefficients. Anything else comes back as a default section, which adds nothing to the curve.
Section sectionOf (const rules::EqBand& band) noexcept
{
    using Maker = juce::dsp::IIR::ArrayCoefficients<double>;
    Section s;
    if (! std::isfinite (band.freqHz) || ! std::isfinite (band.gainDb) || ! std::isfinite (band.q))
        return s;
    // The band's own width matters to "cut" alone; the shelves use the fixed `shelfQ` and the
    // high-pass its default.
    const double q = band.q > 0.0 ? band.q : 1.5;
    const double fc = heardHz (band.freqHz);
    constexpr double shelfQ = 0.70710677;
    const auto& kind = band.kind;
    if (kind == "hpf")
        s.c = Maker::makeHighPass (sampleRate, fc);
    else if (kind == "cut" || kind == "air" || kind == "low" || kind == "pultec")
    {
        // A "pultec" band takes its curve from `boostDb`, as a low shelf, while its dot stands at
        // `gainDb` like the others.
        const double factor = gainFactor (kind == "pultec" ? band.boostDb : band.gainDb);
        if (! std::isfinite (factor) || factor <= 0.0)
            return s;
        if (kind == "cut")
            s.c = Maker::makePeakFilter (sampleRate, fc, q, factor);
        else if (kind == "air")
            s.c = Maker::makeHighShelf (sampleRate, fc, shelfQ, factor);
        else
            s.c = Maker::makeLowShelf (sampleRate, fc, shelfQ, factor);
    }
    else
        return s;
    // One bad coefficient would turn the whole sum into NaN, so the band is dropped from the curve
    // instead.
    for (double v : s.c)
        if (! std::isfinite (v))
            return Section {};
    s.flat = false;
    return s;
}

double sectionDb (const Section& s, std::complex<double> z1) noexcept
{
    if (s.flat)
        return 0.0;
    // The coefficients lie as b0, b1, b2, a0, a1, a2, and `z1` is the unit delay at the wanted
    // frequency. The response is the ratio of the two polynomials.
    const auto z2 = z1 * z1;
    const auto num = s.c[0] + s.c[1] * z1 + s.c[2] * z2;
    const auto den = s.c[3] + s.c[4] * z1 + s.c[5] * z2;
    const double mag = std::abs (num) / std::max (std::abs (den), 1.0e-300);
    // The floor of 1e-6 is -120 dB. It keeps a perfect null, or a ratio that is not finite, from
    // reaching the logarithm as zero or NaN.
    return 20.0 * std::log10 (std::max (std::isfinite (mag) ? mag : 1.0e-6, 1.0e-6));
}

double sectionDbAt (const Section& s, double hz) noexcept
{
    const double w = juce::MathConstants<double>::twoPi * hz / sampleRate;
    return sectionDb (s, std::polar (1.0, -w));
}

bool hasDot (const rules::EqBand& band) noexcept
{
    // A high-pass has no gain to drag, and a band without finite figures has no place in the plot.
    // `bandAt` and `paint` both ask here, so what has no dot cannot be grabbed.
    return band.kind != "hpf" && std::isfinite (band.freqHz) && std::isfinite (band.gainDb);
}
} // namespace eqplot

namespace
{
/** The sum of every section's `eqplot::sectionDb` at `z1`, with one logarithm per point instead
    of one per section and no square roots: each section's squared magnitude, floored as
    `sectionDb` floors it (-120 dB), multiplied into a running product. A section whose
    denominator nearly vanishes there is left to `sectionDb` itself. */
double curveDbAt (const std::vector<eqplot::Section>& sections, std::complex<double> z1) noexcept
{
    const double c1 = z1.real(), s1 = z1.imag();
    // The square of `z1` written out in real and imaginary parts. It is the same for all sections,
    // so it is worked out once per point.
    const double c2 = c1 * c1 - s1 * s1, s2 = 2.0 * c1 * s1;
    double db = 0.0, product = 1.0;
    for (const auto& s : sections)
    {
        if (s.flat)
            continue;
        const auto& k = s.c;
        const double nr = k[0] + k[1] * c1 + k[2] * c2, ni = k[1] * s1 + k[2] * s2;
        const double dr = k[3] + k[4] * c1 + k[5] * c2, di = k[4] * s1 + k[5] * s2;
        const double den = dr * dr + di * di;
        // Written as a negation so that a NaN denominator takes this branch too.
        if (! (den > 1.0e-200))
        {
            db += eqplot::sectionDb (s, z1);
            continue;
        }
        // This is a squared magnitude, so the sum needs 10 log10 and not 20. Two sections of +6 dB
        // give about 3.98 each, a product of 15.8 and so 12 dB.
        const double power = (nr * nr + ni * ni) / den;
        // -120 dB is a power of 1e-12; a power that is not a number counts as that floor too.
        product *= std::isfinite (power) ? std::max (power, 1.0e-12) : 1.0e-12;
        // Moves the product into the decibel sum before it leaves the range of a double. Seventeen
        // sections at the floor reach 1e-204 and trigger this; the product then starts again at 1,
        // which is 0 dB.
        if (product < 1.0e-200 || product > 1.0e200)
        {
            db += 10.0 * std::log10 (product);
            product = 1.0;
        }
    }
    return db + 10.0 * std::log10 (product);
}
} // namespace

//==============================================================================
const juce::String EqPanel::changedUnderHand = "That band just changed under the hand. Let go and grab it again.";
const juce::String EqPanel::noAnchor = "This band has no place to anchor to, so it cannot be held.";
const juce::String EqPanel::noMoreBands = "The hand holds as many bands as a track can keep. Give one back to Ixo first.";

EqPanel::EqPanel (TandelAudioProcessor& p)
    : EnginePanel ("EQ  -  what Ixo heard, and your hand on it"), processor (p)
{
    // Needed before `showOwnerOf` and `refresh`, which both give up when no processor is watched.
    watch (processor);
    readout.setFont (look::font (12.0f));
    readout.setColour (juce::Label::textColourId, look::label);
    readout.setJustificationType (juce::Justification::centredLeft);
    readout.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (readout);
    giveBackButton.onClick = [this] { giveBackAll(); };
    showOwnerOf (processor);
    refresh();
    startTimerHz (8);
}

EqPanel::~EqPanel()
{
    stopTimer();
}

//==============================================================================
namespace
{
/** True when `a` and `b` are the same number, or both not a number. */
bool sameValue (double a, double b) noexcept
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

/** True when the two band lists draw the same curve and dots (explanations aside). */
bool drawnAlike (const std::vector<rules::EqBand>& a, const std::vector<rules::EqBand>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || ! sameValue (a[i].freqHz, b[i].freqHz) || ! sameValue (a[i].gainDb, b[i].gainDb)
            || ! sameValue (a[i].q, b[i].q) || ! sameValue (a[i].slopeDbOct, b[i].slopeDbOct)
            || ! sameValue (a[i].boostDb, b[i].boostDb) || ! sameValue (a[i].attenDb, b[i].attenDb))
            return false;
    return true;
}
} // namespace

void EqPanel::refresh()
{
    if (processorGone())
        return;
    auto shown = processor.shownEqWithOwners();
    // One owner per band: -1 means no hand edit, -2 a band drawn by hand, and 0 or more an index
    // into `handEdits.bands`. Missing entries become -1 so that the lists have equal length.
    shown.owners.resize (shown.bands.size(), -1);
    // Bands from this count on still shape the curve but get no dot and cannot be grabbed. The
    // limit keeps the count within the list.
    const auto shownMain = std::min (shown.mainCount, shown.bands.size());
    // Paint only when what it draws changed: a panel left open repaints nothing while the
    // decision holds still.
    bool changed = shownMain != mainCount || shown.owners != editMap || ! drawnAlike (shown.bands, bands);
    // The comparison above has to come first, as these moves replace the old lists it reads.
    bands = std::move (shown.bands);
    editMap = std::move (shown.owners);
    mainCount = shownMain;
    if (changed)
        rebuildSections();
    // Whether a band is held is read from `handEdits`, so it can change while the bands themselves
    // stay alike. It is therefore compared separately.
    const auto heldBefore = heldBands;
    takeHeldBands();
    changed = changed || heldBands != heldBefore;
    const int hoverBefore = hoverBand;
    // The pointer rests where it was while the tick moved the bands: the band under it, and
    // so the readout's figures, are read again (a drag keeps its own band and messages).
    if (dragBand < 0 && hoverPoint.has_value())
    {
        const int band = bandAt (*hoverPoint);
        if (band >= 0 || hoverBand >= 0)
        {
            hoverBand = band;
            updateReadout();
        }
    }
    if (changed || hoverBand != hoverBefore)
        repaint();
}

void EqPanel::rebuildSections()
{
    sections.resize (bands.size());
    for (size_t i = 0; i < bands.size(); ++i)
        sections[i] = eqplot::sectionOf (bands[i]);
}

void EqPanel::timerCallback()
{
    // `keepTicking` is asked first, so the timer stops even in mid-drag once the processor has
    // left. Otherwise a drag holds refreshes off, because new lists could put another band at the
    // dragged index.
    if (keepTicking (*this) && dragBand < 0)
        refresh();
}

void EqPanel::layoutBody()
{
    auto area = body;
    readout.setBounds (area.removeFromBottom (std::min (16, area.getHeight())));
    plotArea = area;
}

//==============================================================================
int EqPanel::bandAt (juce::Point<float> point) const
{
    const auto p = plotArea.toFloat();
    int best = -1;
    // The reach of a dot in pixels, which then shrinks to the nearest distance found. With dots 9
    // and 5 px away the second wins; at equal distance the earlier band stays.
    float bestDistance = 14.0f;
    for (size_t i = 0; i < bands.size() && i < mainCount; ++i)
    {
        if (! eqplot::hasDot (bands[i]))
            continue;
        const juce::Point<float> dot (eqplot::xOfHz (p, bands[i].freqHz), eqplot::yOfDb (p, bands[i].gainDb));
        const float d = dot.getDistanceFrom (point);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = (int) i;
        }
    }
    return best;
}

double EqPanel::bandDbAt (const rules::EqBand& band, double hz) const
{
    return eqplot::sectionDbAt (eqplot::sectionOf (band), hz);
}

bool EqPanel::handHolds (int index) const
{
    return index >= 0 && (size_t) index < heldBands.size() && heldBands[(size_t) index] != 0;
}

void EqPanel::takeHeldBands()
{
    // Starts from not held, so a processor that has left, or an owner index past the edits, leaves
    // the band as Ixo's.
    heldBands.assign (bands.size(), 0);
    if (processorGone())
        return;
    const auto& edits = processor.handEdits.bands;
    for (size_t i = 0; i < bands.size() && i < editMap.size(); ++i)
    {
        const int m = editMap[i];
        heldBands[i] = m == -2 || (m >= 0 && (size_t) m < edits.size() && edits[(size_t) m].held) ? 1 : 0;
    }
}

void EqPanel::say (const juce::String& text, juce::Colour colour)
{
    readout.setColour (juce::Label::textColourId, colour);
    if (readout.getText() != text)
        readout.setText (text, juce::dontSendNotification);
}

void EqPanel::updateReadout()
{
    // The dragged band comes before the one under the pointer, because a fast drag can leave its
    // dot behind.
    const int index = dragBand >= 0 ? dragBand : hoverBand;
    if (index >= 0 && (size_t) index < bands.size())
    {
        const auto& b = bands[(size_t) index];
        const bool mine = handHolds (index);
        juce::String text;
        // A held "cut" at 1000.7 Hz with 3.5 dB reads "YOURS:  cut  1000 Hz   +3.5 dB": the
        // frequency is cut to whole hertz, and the minus of a negative gain comes from the number
        // itself.
        text << (mine ? "YOURS" : "Ixo") << ":  " << juce::String (b.kind) << "  "
             << juce::String ((juce::int64) eqplot::heardHz (b.freqHz)) << " Hz   " << (b.gainDb >= 0.0 ? "+" : "")
             << juce::String (b.gainDb, 1) << " dB";
        say (text, mine ? look::mine : look::gold);
        return;
    }
    say (juce::String ((int) bands.size()) + " bands. Drag one to make it yours. Alt-click a band to give it back to Ixo.",
         look::label);
}

//==============================================================================
void EqPanel::mouseMove (const juce::MouseEvent& e)
{
    hoverPoint = e.position;
    const int band = bandAt (e.position);
    // Moves within the reach of the same dot change nothing that is drawn, so they cause no
    // repaint.
    if (band != hoverBand)
    {
        hoverBand = band;
        updateReadout();
        repaint();
    }
}

void EqPanel::mouseExit (const juce::MouseEvent&)
{
    hoverPoint.reset();
    hoverBand = -1;
    updateReadout();
    repaint();
}

void EqPanel::mouseDown (const juce::MouseEvent& e)
{
    hoverPoint.reset();   // hovering starts again with the next move
    dragBand = bandAt (e.position);
    if (dragBand < 0 || processorGone())
    {
        dragBand = -1;
        return;
    }
    // Kind and frequency are noted now because `mouseDrag` overwrites the shown band. `dragAnchor`
    // thus stays where the band stood before the hand moved it.
    dragKind = bands[(size_t) dragBand].kind;
    dragAnchor = bands[(size_t) dragBand].freqHz;
    // `mouseDrag` compares this with the current generation, and a difference means the edits were
    // changed elsewhere and the indices may no longer fit.
    grabGeneration = processor.handEditGeneration.load();
    // Alt-click gives a held band back (a window manager that moves windows on Alt-drag never
    // passes it on: a double-click does the same).
    if (e.mods.isAltDown())
    {
        giveBackBand (dragBand);
        dragBand = -1;
        refresh();
    }
}

void EqPanel::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int band = bandAt (e.position);
    if (band < 0 || processorGone())
        return;
    giveBackBand (band);
    dragBand = -1;
    refresh();
}

void EqPanel::giveBackBand (int index)
{
    if (index < 0 || (size_t) index >= editMap.size())
        return;
    const int m = editMap[(size_t) index];
    auto& edits = processor.handEdits.bands;
    // A band without an edit (-1) or drawn by hand (-2) ends here, so it is not given back one by
    // one; `giveBackAll` clears the drawn ones.
    if (m < 0 || (size_t) m >= edits.size())
        return;
    // Emptied in place: the other edits keep their indices.
    edits[(size_t) m] = HandEdits::BandEdit {};
    // Makes any drag that began earlier stop writing, since its noted generation no longer
    // matches.
    ++processor.handEditGeneration;
    processor.stampSurfaceChange();
    handwrite::stampTouch (processor);
}

void EqPanel::giveBackAll()
{
    if (processorGone())
        return;
    // Clearing the list is possible here because no edit remains whose index must hold. The
    // refresh below then takes up the new owners.
    processor.handEdits.bands.clear();
    processor.handEdits.drawn.clear();
    ++processor.handEditGeneration;
    processor.stampSurfaceChange();
    handwrite::stampTouch (processor);
    refresh();
}

int EqPanel::freeEditSlot() const
{
    const auto& edits = processor.handEdits.bands;
    // Reuses an emptied edit before the list grows, but not one that a shown band still points to.
    // With three edits and the second emptied, the result is 1.
    for (size_t i = 0; i < edits.size() && i < (size_t) HandEdits::kMaxBandEdits; ++i)
        if (! edits[i].held && ! edits[i].off && std::find (editMap.begin(), editMap.end(), (int) i) == editMap.end())
            return (int) i;
    // With no gap the result is the size, one past the end, and the caller must append before
    // using it. -1 means the list is full.
    return edits.size() < (size_t) HandEdits::kMaxBandEdits ? (int) edits.size() : -1;
}

void EqPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (processorGone() || dragBand < 0 || (size_t) dragBand >= bands.size())
        return;
    if (processor.handEditGeneration.load() != grabGeneration)
    {
        say (changedUnderHand, look::mine);
        return;
    }
    const auto p = plotArea.toFloat();
    const double f = eqplot::hzOfX (p, e.position.x);
    const double g = eqplot::dbOfY (p, e.position.y);
    auto& hand = processor.handEdits;
    int m = (size_t) dragBand < editMap.size() ? editMap[(size_t) dragBand] : -1;

    if (m == -2)
    {
        // Drawn bands are matched by order: the count of -2 owners before this band is its index
        // in `drawn`. With owners -1, -2, 0, -2 and the last one dragged, k is 1.
        const auto k = (size_t) std::count (editMap.begin(), editMap.begin() + dragBand, -2);
        if (k >= hand.drawn.size())
        {
            say (changedUnderHand, look::mine);
            return;
        }
        hand.drawn[k].freqHz = f;
        hand.drawn[k].gainDb = g;
    }
    else
    {
        if (m == -1)
        {
            // The edit is tied to the frequency the band had when grabbed, so one that is zero,
            // negative or not finite cannot serve. The test on `> 0.0` also turns NaN away.
            if (! (dragAnchor > 0.0) || ! std::isfinite (dragAnchor))
            {
                say (noAnchor, look::mine);
                return;
            }
            const int slot = freeEditSlot();
            if (slot < 0)
            {
                say (noMoreBands, look::mine);
                return;
            }
            if ((size_t) slot == hand.bands.size())
                hand.bands.emplace_back();
            // Carries just kind and anchor for now; the common part below marks it held and fills
            // in frequency, gain and width.
            hand.bands[(size_t) slot] = HandEdits::BandEdit { false, false, dragKind, dragAnchor, 0.0, 0.0, 0.0 };
            editMap.resize (bands.size(), -1);
            // Recorded at once, so the next drag step finds this edit and does not take another
            // slot.
            editMap[(size_t) dragBand] = slot;
            m = slot;
        }
        if (m < 0 || (size_t) m >= hand.bands.size())
        {
            say (changedUnderHand, look::mine);
            return;
        }
        auto& edit = hand.bands[(size_t) m];
        if (edit.kind.empty())
            edit.kind = dragKind;
        // An anchor already present is kept while `hz` follows the pointer: a band grabbed at 1000
        // Hz and moved to 1500 keeps 1000 as its anchor.
        if (edit.anchor <= 0.0)
            edit.anchor = dragAnchor;
        edit.held = true;
        edit.off = false;
        edit.hz = f;
        edit.db = g;
        const double shownQ = bands[(size_t) dragBand].q;
        edit.q = shownQ > 0.0 && std::isfinite (shownQ) ? shownQ : 1.0;
    }

    // No refresh runs during a drag, so the shown copy is moved here, and its section alone is
    // worked out again.
    auto& shown = bands[(size_t) dragBand];
    shown.freqHz = f;
    shown.gainDb = g;
    if ((size_t) dragBand < sections.size())
        sections[(size_t) dragBand] = eqplot::sectionOf (shown);
    takeHeldBands();
    // The generation is not raised here, unlike when giving back: the next step of this same drag
    // would then find a mismatch and refuse to write.
    processor.stampSurfaceChange();
    handwrite::stampTouch (processor);
    updateReadout();
    repaint();
}

void EqPanel::mouseUp (const juce::MouseEvent&)
{
    // Cleared before the refresh, which from then on may replace the lists freely.
    dragBand = -1;
    refresh();
}

//==============================================================================
void EqPanel::paintGrid (juce::Graphics& g) const
{
    // Draws in the panel's own coordinates; `paint` sets the transform that maps them onto the
    // layer.
    const auto p = plotArea.toFloat();
    look::recess (g, p, 6.0f);
    g.setFont (look::font (10.0f));

    for (const double hz : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0 })
    {
        const int x = (int) eqplot::xOfHz (p, hz);
        g.setColour (juce::Colours::white.withAlpha (0.07f));
        g.drawVerticalLine (x, p.getY(), p.getBottom());
        const auto text = hz < 1000.0 ? juce::String ((int) hz) : juce::String ((int) (hz / 1000.0)) + "k";
        look::drawText (g, text, juce::Rectangle<int> (x - 16, plotArea.getBottom() - 13, 32, 12), juce::Justification::centred,
                        juce::Colours::white.withAlpha (0.3f));
    }
    for (const double db : { -12.0, -6.0, 0.0, 6.0, 12.0 })
    {
        const float y = eqplot::yOfDb (p, db);
        g.setColour (juce::Colours::white.withAlpha (db == 0.0 ? 0.22f : 0.07f));
        g.drawHorizontalLine ((int) y, p.getX(), p.getRight());
        // The 0 dB line is brighter and carries no label.
        if (db != 0.0)
            look::drawText (g, (db > 0.0 ? "+" : "") + juce::String ((int) db),
                            juce::Rectangle<float> (p.getX() + 3.0f, y - 7.0f, 26.0f, 12.0f), juce::Justification::centredLeft,
                            juce::Colours::white.withAlpha (0.28f));
    }
}

void EqPanel::paint (juce::Graphics& g)
{
    EnginePanel::paint (g);
    if (plotArea.getWidth() < 1 || plotArea.getHeight() < 1)
        return;
    const auto p = plotArea.toFloat();
    // The well and its grid depend only on the plot's size and the display's scale: drawn once
    // into a layer at the physical resolution and copied pixel for pixel afterwards.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (gridLayer.isNull() || gridLayerArea != plotArea || gridLayerScale != scale)
    {
        // At least one pixel each way, since a very small plot could otherwise round to an empty
        // image.
        gridLayer = juce::Image (juce::Image::ARGB, std::max (1, juce::roundToInt (p.getWidth() * scale)),
                                 std::max (1, juce::roundToInt (p.getHeight() * scale)), true, juce::SoftwareImageType());
        juce::Graphics layer (gridLayer);
        // Scales by the rounded size over the real one, so the grid fills the image exactly. A
        // width of 301 at scale 1.25 gives 376 pixels and a factor of 376 / 301, slightly under
        // 1.25.
        layer.addTransform (juce::AffineTransform::translation (-p.getX(), -p.getY())
                                .scaled ((float) gridLayer.getWidth() / p.getWidth(), (float) gridLayer.getHeight() / p.getHeight()));
        paintGrid (layer);
        gridLayerArea = plotArea;
        gridLayerScale = scale;
    }
    // Whole: the colour left by the groove painted before (white at 0.05) must not fade it.
    g.setOpacity (1.0f);
    g.drawImage (gridLayer, p);

    if (bands.empty())
    {
        g.setFont (look::font (10.0f));
        look::drawText (g, "Ixo has not decided this track's EQ yet. Play the song through once.", plotArea,
                        juce::Justification::centred, juce::Colours::white.withAlpha (0.45f));
        return;
    }

    // The curve: one point per pixel column, every band's section evaluated there.
    const int n = plotArea.getWidth() < 3 ? 2 : plotArea.getWidth();
    // The frequency of a column depends on its distance from the left edge, so the width is the
    // key and a moved plot can keep its values. There are n + 1 points for n steps, which puts one
    // on each edge.
    if (columnWidth != p.getWidth() || columnZ.size() != (size_t) n + 1)
    {
        columnZ.resize ((size_t) n + 1);
        for (int j = 0; j <= n; ++j)
        {
            const double hz = eqplot::hzOfX (p, p.getX() + (float) j * p.getWidth() / (float) n);
            columnZ[(size_t) j] = std::polar (1.0, -juce::MathConstants<double>::twoPi * hz / eqplot::sampleRate);
        }
        columnWidth = p.getWidth();
    }
    columnDb.assign ((size_t) n + 1, 0.0f);
    for (int j = 0; j <= n; ++j)
        columnDb[(size_t) j] = (float) curveDbAt (sections, columnZ[(size_t) j]);

    curve.clear();
    curve.preallocateSpace (3 * (n + 1) + 8);
    for (int j = 0; j <= n; ++j)
    {
        const float x = p.getX() + (float) j * p.getWidth() / (float) n;
        const float y = eqplot::yOfDb (p, (double) columnDb[(size_t) j]);
        if (j == 0)
            curve.startNewSubPath (x, y);
        else
            curve.lineTo (x, y);
    }
    // The copy is closed along the 0 dB line, so boosts are filled down to it and cuts up to it.
    fill = curve;
    const float zeroY = eqplot::yOfDb (p, 0.0);
    fill.lineTo (p.getRight(), zeroY);
    fill.lineTo (p.getX(), zeroY);
    fill.closeSubPath();
    g.setColour (look::gold.withAlpha (0.1f));
    g.fillPath (fill);
    g.setColour (look::gold);
    g.strokePath (curve, juce::PathStrokeType (1.8f));

    for (size_t i = 0; i < bands.size() && i < mainCount; ++i)
    {
        if (! eqplot::hasDot (bands[i]))
            continue;
        // The dot stands at the band's own gain, not on the curve: where bands overlap, the curve
        // shows their sum and may pass well away from it.
        const juce::Point<float> dot (eqplot::xOfHz (p, bands[i].freqHz), eqplot::yOfDb (p, bands[i].gainDb));
        const bool mine = handHolds ((int) i);
        g.setColour (mine ? look::mine : look::gold.withAlpha (0.85f));
        g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (dot));
        if (mine)
        {
            g.setColour (juce::Colours::black.withAlpha (0.6f));
            g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (dot));
        }
        if ((int) i == hoverBand)
        {
            g.setColour (juce::Colours::white.withAlpha (0.9f));
            g.drawEllipse (juce::Rectangle<float> (16.0f, 16.0f).withCentre (dot), 1.0f);
        }
    }

    // A faint sheen over the top 30 % of the plot, painted last so that it lies over curve and
    // dots as well. A plot 200 high gets 60 px of it.
    g.setColour (juce::Colours::white.withAlpha (0.04f));
    g.fillRoundedRectangle (p.getX() + 1.0f, p.getY() + 1.0f, std::max (0.0f, p.getWidth() - 2.0f),
                            std::max (0.0f, std::min (p.getHeight() - 2.0f, 0.3f * p.getHeight())), 6.0f);
}

} // namespace tandel
