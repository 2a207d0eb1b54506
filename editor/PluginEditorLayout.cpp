// The track editor's kinds, views and geometry: which controls the viewed track's kind and the
// view show (reading the viewed parameter tree and the own processor's kind and rack queries),
// the tool groups, and where every visible control sits. Message thread.

#include "editor/PluginEditor.h"

#include "editor/EditorGeometry.h"
#include "editor/EditorText.h"
#include "look/Fonts.h"

using Editor = TandelAudioProcessorEditor;

//==============================================================================
// Kinds

juce::AudioProcessorValueTreeState& Editor::viewedApvts() const
{
    return viewedTree != nullptr ? *viewedTree : processor.parameters;
}

bool Editor::viewedIsVocal() const
{
    if (viewedTree == nullptr)
        return processor.currentIsVocal();
    const juce::String name (viewedInstrument);
    return name == "vocals" || name.endsWith (" vocals");
}

bool Editor::viewedIsDrumLike() const
{
    if (viewedTree == nullptr)
        return processor.currentIsDrumLike();
    for (const char* n : { "kick", "snare", "drums", "toms", "hi-hat", "hihat", "overheads", "cymbals", "percussion", "congas" })
        if (viewedInstrument == n)
            return true;
    return false;
}

Editor::TrackKind Editor::viewedKind() const
{
    const std::string name = viewedTree == nullptr ? processor.currentInstrument() : viewedInstrument;
    if (name.empty() || name == "unknown")
        return kindUnknown;
    if (viewedIsVocal())
        return kindVocal;
    if (viewedIsDrumLike())
        return kindDrumLike;
    if (viewedTree == nullptr ? processor.isBassLike() : TandelAudioProcessor::instrumentIsBassLike (name))
        return kindBassLike;
    if (viewedTree == nullptr ? processor.isHarmonicBed() : TandelAudioProcessor::instrumentIsHarmonicBed (name))
        return kindHarmonicBed;
    return kindOther;
}

bool Editor::viewedOnMaster() const
{
    auto* raw = viewedApvts().getRawParameterValue ("mode");
    return raw != nullptr && raw->load() > 0.5f;
}

bool Editor::kindFits (TrackKind kind) const
{
    const auto k = viewedKind();
    return k == kindUnknown || k == kind;
}

bool Editor::handSwitchedOn (const char* id) const
{
    if (id == nullptr)
        return false;
    auto* param = viewedApvts().getParameter (id);
    if (param == nullptr)
        return false;
    return param->getValue() > param->getDefaultValue() + 0.0001f;
}

bool Editor::toolShows (TrackKind kind, const char* id) const
{
    return kindFits (kind) || handSwitchedOn (id);
}

int Editor::handMask() const
{
    static const char* const bits[9] = { "deEss", "doubler", "cleanVocal", "cleanTrack", "transient",
                                         "advParallel", "pitchAmount", "autoTune", "key" };
    int mask = 0;
    for (int b = 0; b < 9; ++b)
        if (handSwitchedOn (bits[b]))
            mask |= 1 << b;
    return mask;
}

bool Editor::rackRowVisible (int job) const
{
    if (job >= 7 && job <= 14)
        return job - 7 < shownExtraRows();
    if (job == 1 || job == 6)
    {
        const auto k = viewedKind();
        if (k == kindUnknown || k == kindVocal)
            return true;
        const auto& j = processor.jobs[(size_t) job];
        return j.mode == 2 && j.ownId.isNotEmpty();
    }
    return job >= 0 && job < TandelAudioProcessor::kNumJobs;
}

bool Editor::offerRowVisible (int job) const
{
    return processor.guestOfferPending (job) || processor.guestOfferAnswered (job);
}

int Editor::shownExtraRows() const
{
    int n = juce::jmax (extraRows, 2);
    for (int j = 7; j <= 14; ++j)
        if (processor.jobs[(size_t) j].mode != 0 || processor.hostedNameForJob (j).isNotEmpty())
            n = juce::jmax (n, j - 6);
    return juce::jmin (n, 8);
}

//==============================================================================
// Easy and Pro

void Editor::applyLayout()
{
    const bool master = viewedOnMaster();
    const bool strip = ! master;

    // 1. Pro toggles, first cut; 2. the always hidden ones.
    for (Sw s : { swPitchCorrect, swCleanVocal, swCleanTrack, swDeEss, swDoubler, swDeHum, swEq, swComp, swSat, swPan,
                  swSends, swRider, swAutoFix, swGate, swVoxBody, swRide })
        switches[(size_t) s].setVisible (proView);
    for (Sw s : { swAutoTune, swVocalListen, swFollow, swAuto, swFxThrows, swPanSweep, swFades, swRooms, swSpace, swSpatial, swGroupBus })
        switches[(size_t) s].setVisible (false);
    fxButton.setVisible (false);

    // 3. Viewing and role.
    viewingCaption.setVisible (true);
    viewingBox.setVisible (true);
    roleCaption.setVisible (proView && strip);
    roleBox.setVisible (proView && strip);

    // 4. Master-only controls.
    switches[swGlue].setVisible (proView && master);
    switches[swRoom].setVisible (proView && master);
    multibandButton.setVisible (proView && master);
    switches[swProject].setVisible (master);
    sectionsButton.setVisible (master);
    switches[swKickTransient].setVisible (false);

    // 5. Pro-only chrome.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &moreLabel, &relistenButton, &applyToButton, &modeBox, &instrumentBox,
                                                                        &keyBox, &tempoSrcBox, &genreBox, &modeCaption, &trackCaption,
                                                                        &keyCaption, &tempoCaption, &genreCaption, &doesLabel, &vocalSectionLabel })
        c->setVisible (proView);

    // 6. Ixo's report button and the Easy headline.
    whatIxoDidButton.setVisible (true);
    headlineLabel.setVisible (! proView);

    // 7. Engines and the coach (their panels come with the layers).
    for (auto& b : engineButtons)
        b.setVisible (proView);
    coachButton.setVisible (proView);

    // 8. Reference match.
    matchButton.setVisible (proView && master);
    // A captured book waiting for Keep or Dismiss keeps its buttons and its status line.
    keepButton.setVisible (proView && master && pendingRefBook.isNotEmpty());
    dismissButton.setVisible (proView && master && pendingRefBook.isNotEmpty());
    matchHint.setVisible (proView && master && (pendingRefBook.isNotEmpty() || matchStatusShown));

    // 9. Plug-in rack.
    pluginsButton.setVisible (proView);
    const bool rack = proView && rackOpen;
    pluginSearch.setVisible (rack);
    rackHintEmpty.setVisible (rack && pluginCache.isEmpty());
    rackHintLegend.setVisible (rack);
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
    {
        const bool row = rack && rackRowVisible (j);
        rackCaptions[(size_t) j].setVisible (row);
        rackBoxes[(size_t) j].setVisible (row);
        rackOpenButtons[(size_t) j].setVisible (row);
        offerRowShown[(size_t) j] = row && offerRowVisible (j);
        offerLabels[(size_t) j].setVisible (offerRowShown[(size_t) j]);
        offerYesButtons[(size_t) j].setVisible (offerRowShown[(size_t) j]);
        offerNoButtons[(size_t) j].setVisible (offerRowShown[(size_t) j]);
    }
    addSlotButton.setVisible (rack && shownExtraRows() < 8);

    // 10. Knobs.
    const auto showKnob = [this] (int k, bool on)
    {
        knobs[(size_t) k].setVisible (on);
        knobLabels[(size_t) k].setVisible (on);
    };
    showKnob (knWidth, proView);
    showKnob (knBright, true);
    showKnob (knDepth, true);
    const int knobMask = proView ? 2008 : 1104;
    for (int k = knPunch; k <= knVolume; ++k)
        showKnob (k, (knobMask >> k) & 1);
    for (int k = knDeEss; k <= knTune; ++k)
        showKnob (k, false);

    if (proView && strip)
    {
        // 11. Pro on a strip.
        const bool vocal = viewedIsVocal();
        const bool drum = viewedIsDrumLike();
        const auto kind = viewedKind();
        const bool deEss = toolShows (kindVocal, "deEss"), doubler = toolShows (kindVocal, "doubler");
        const bool pitch = toolShows (kindVocal, "pitchAmount"), tune = toolShows (kindVocal, "autoTune");
        const bool key = toolShows (kindVocal, "key"), transient = toolShows (kindDrumLike, "transient");
        const bool parallel = processor.parallelCanAct() || handSwitchedOn ("advParallel");
        const bool cleanVocal = vocal || handSwitchedOn ("cleanVocal");
        const bool cleanTrack = ! vocal || handSwitchedOn ("cleanTrack");
        switches[swVoxBody].setButtonText (vocal ? "Vox body" : "Parallel comp");

        switches[swPitchCorrect].setVisible (false);
        switches[swAutoTune].setVisible (false);
        showKnob (knPitch, pitch);
        keyBox.setVisible (key);
        keyCaption.setVisible (key);
        showKnob (knDeEss, deEss);
        showKnob (knDoubler, doubler);
        showKnob (knTransient, transient);
        showKnob (knTune, tune);
        auto* bus = processor.parameters.getRawParameterValue ("busMode");
        showKnob (knPan, bus == nullptr || bus->load() <= 0.5f);
        showKnob (knGate, true);
        showKnob (knRider, true);
        showKnob (knClean, true);

        for (auto& g : toolGroups)
            g.clear();
        const auto add = [this] (int group, Sw s, bool when)
        {
            if (when)
                toolGroups[(size_t) group].add (&switches[(size_t) s]);
        };
        const auto fam = vocal ? kindVocal : (drum ? kindDrumLike : kind);
        if (fam == kindVocal)
        {
            add (0, swCleanVocal, cleanVocal); add (0, swDeEss, deEss); add (0, swDoubler, doubler);
            add (1, swVoxBody, parallel); add (1, swGate, true); add (1, swRide, true);
            add (2, swAutoFix, true); add (2, swFlip, true); add (2, swDeHum, true);
        }
        else if (fam == kindDrumLike)
        {
            add (0, swKickTransient, transient); add (0, swCleanTrack, cleanTrack); add (0, swGate, true); add (0, swFlip, true);
            add (1, swVoxBody, parallel); add (1, swRide, true);
            add (2, swAutoFix, true); add (2, swDeHum, true);
        }
        else if (fam == kindBassLike)
        {
            add (0, swCleanTrack, cleanTrack); add (0, swGate, true); add (0, swFlip, true); add (0, swDeHum, true);
            add (1, swVoxBody, parallel); add (1, swRide, true);
            add (2, swAutoFix, true);
        }
        else
        {
            add (0, swCleanTrack, cleanTrack); add (0, swDeHum, true); add (0, swFlip, true); add (0, swGate, true);
            add (1, swVoxBody, parallel); add (1, swRide, true);
            add (2, swAutoFix, true);
        }
        const std::pair<Sw, bool> completion[5] = { { swCleanVocal, cleanVocal }, { swDeEss, deEss }, { swDoubler, doubler },
                                                    { swKickTransient, transient }, { swCleanTrack, cleanTrack } };
        for (const auto& [s, flag] : completion)
        {
            auto* b = &switches[(size_t) s];
            if (flag && ! toolGroups[0].contains (b) && ! toolGroups[1].contains (b) && ! toolGroups[2].contains (b))
                toolGroups[0].add (b);
        }
        const char* word = fam == kindVocal ? "vocal" : fam == kindDrumLike ? "drum tools" : fam == kindBassLike ? "bass tools" : "track tools";
        groupButtons[0].setButtonText (juce::String (word) + juce::String (juce::CharPointer_UTF8 ("  \u25be")));
        groupButtons[1].setButtonText (juce::String ("dynamics") + juce::String (juce::CharPointer_UTF8 ("  \u25be")));
        groupButtons[2].setButtonText (juce::String ("space & tone") + juce::String (juce::CharPointer_UTF8 ("  \u25be")));
        groupButtons[0].setTooltip (fam == kindVocal
                                        ? "Vocal tools - clean-up, de-ess, doubler, gate and the other hands that only make sense on a voice."
                                        : "Track tools - clean-up, gate, de-hum and the other per-track helpers for this instrument.");
        groupButtons[1].setTooltip ("Dynamics tools - the hands that manage this track's loud and quiet: level ride and parallel weight.");
        groupButtons[2].setTooltip ("Space and tone tools - the hands that shape where the track sits and how it reads: auto-fix, de-hum and friends.");
        for (Sw s : { swCleanVocal, swCleanTrack, swDeEss, swDoubler, swVoxBody, swKickTransient, swGate, swRide, swAutoFix,
                      swFlip, swDeHum, swGroupBus })
            switches[(size_t) s].setVisible (false);
        for (int i = 0; i < 3; ++i)
            groupButtons[(size_t) i].setVisible (! toolGroups[(size_t) i].isEmpty());
    }
    else if (proView)
    {
        // 12. Pro on the master.
        for (int k : { knPan, knDepth, knVerb, knDelay, knPitch })
            showKnob (k, false);
        for (juce::Component* c : std::initializer_list<juce::Component*> { &instrumentBox, &keyBox, &tempoSrcBox, &trackCaption, &keyCaption, &tempoCaption })
            c->setVisible (false);
        for (Sw s : { swPan, swSends, swRider, swPitchCorrect, swAutoTune, swCleanVocal, swCleanTrack, swGate, swDeEss,
                      swDoubler, swDeHum, swVoxBody, swRide, swFlip })
            switches[(size_t) s].setVisible (false);
        switches[swAutoFix].setVisible (true);
        for (auto& b : groupButtons)
            b.setVisible (false);
    }
    else
    {
        // 13. Easy.
        for (auto& b : groupButtons)
            b.setVisible (false);
    }

    // 14. View buttons.
    easyButton.setToggleState (! proView, juce::dontSendNotification);
    proButton.setToggleState (proView, juce::dontSendNotification);
    easyButton.getProperties().set ("primary", ! proView);
    proButton.getProperties().set ("primary", proView);
    easyButton.repaint();
    proButton.repaint();

    // 15. Height; 16. size.
    int target = ! proView ? 560 : (rackOpen ? 922 : 738);
    targetHeight = juce::jmin (target, maxUsableHeight());
    const int w = getWidth() <= 0 ? 960 : juce::jmax (getWidth(), 860);
    setSize (w, (int) std::round (animHeight));
    resized();
    repaint();
}

//==============================================================================
// Geometry

int Editor::maxUsableHeight() const
{
    const juce::Displays::Display* display = nullptr;
    auto& displays = juce::Desktop::getInstance().getDisplays();
    if (getPeer() != nullptr)
    {
        const auto screen = getScreenBounds();
        if (screen.getWidth() > 0 && screen.getHeight() > 0)
            display = displays.getDisplayForRect (screen);
    }
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    return tandel::editorgeo::usableHeight (display != nullptr ? display->userArea.getHeight() : 0);
}

juce::Rectangle<int> Editor::engineBounds() const
{
    return tandel::editorgeo::engineBounds (getWidth(), getHeight());
}

void Editor::setMixerMode (bool on)
{
    mixerMode = on;
    if (mixerView != nullptr)
    {
        mixerView->setVisible (on);
        if (on)
        {
            mixerView->setBounds (getLocalBounds());
            mixerView->toFront (false);
        }
    }
    mixerButton.setColour (juce::TextButton::textColourOffId, on ? juce::Colour (0xffffd27a) : kGold);
    resized();
}

namespace
{
/** A band cut from the top of what is left: min (h, left) high. */
struct Column
{
    int y, bottom;
    int left() const noexcept { return juce::jmax (0, bottom - y); }
    int take (int h) noexcept { const int t = juce::jmin (h, left()); const int top = y; y += t; return top; }
    void gap (int g) noexcept { y += juce::jmin (g, left()); }
};

/** One entry of a packed Pro row: its caption and control and what the packer is told. */
struct ProEntry
{
    juce::Component* caption;
    juce::Component* control;
    tandel::editorgeo::PkSize size;
};

/** What the Pro pass shows or hides before it packs its rows: the master's and the strip's own
    controls, "Bring my mix back" while the track's remembered mix can come back, the hand tempo
    while the tempo is set by hand (its text the viewed tempo unless being edited), "Moves". */
void showProControls (Editor& e)
{
    const bool master = e.viewedOnMaster(), strip = ! master;
    e.balanceButton.setVisible (master);
    e.busCaption.setVisible (strip);
    e.busBox.setVisible (strip);
    e.recordingCaption.setVisible (strip);
    e.situationBox.setVisible (strip);
    e.bringBackButton.setVisible (e.processor.memoryAvailable.load());
    auto* tempoSrc = e.viewedApvts().getRawParameterValue ("tempoSrc");
    const bool handTempo = tempoSrc != nullptr && juce::roundToInt (tempoSrc->load()) == 3;
    e.tempoLabel.setVisible (handTempo);
    if (handTempo && ! e.tempoLabel.isBeingEdited())
        if (auto* manual = e.viewedApvts().getRawParameterValue ("tempoManual"))
            e.tempoLabel.setText (juce::String (manual->load(), 1), juce::dontSendNotification);
    e.vocalSectionLabel.setVisible (false);
    e.movesButton.setVisible (e.doesLabel.isVisible());
}

/** The least width at which `box` shows each of its items and `more` whole in its own look: its
    label squeezes a text that does not fit down to its smallest horizontal scale, and past that
    cuts it with an ellipsis. What the look keeps round the label's text is read off a box of
    the same look laid out at a known width. */
int wholeTextWidth (juce::ComboBox& box, const juce::StringArray& more = {})
{
    constexpr int probeWidth = 400;
    juce::ComboBox probe;
    probe.setLookAndFeel (&box.getLookAndFeel());
    probe.setSize (probeWidth, juce::jmax (20, box.getHeight()));
    juce::Label* text = nullptr;
    for (auto* child : probe.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            text = l;
    int least = 0;
    if (text != nullptr)
    {
        auto& look = probe.getLookAndFeel();
        const int inset = probeWidth - look.getLabelBorderSize (*text).subtractedFrom (text->getBounds()).getWidth();
        const auto font = look.getLabelFont (*text);
        const float squeeze = text->getMinimumHorizontalScale() > 0.0f ? text->getMinimumHorizontalScale()
                                                                         : juce::Font::getDefaultMinimumHorizontalScaleFactor();
        float widest = 0.0f;
        for (int i = 0; i < box.getNumItems(); ++i)
            widest = juce::jmax (widest, font.getStringWidthFloat (box.getItemText (i)));
        for (const auto& s : more)
            widest = juce::jmax (widest, font.getStringWidthFloat (s));
        least = (int) std::ceil (widest * squeeze) + inset + 1;
    }
    probe.setLookAndFeel (nullptr);
    return least;
}

/** Every text the key box's first item can take: plain "Auto" and each key the room may tell. */
const juce::StringArray& keyAutoTexts()
{
    static const juce::StringArray texts = []
    {
        juce::StringArray all;
        for (int k = 0; k <= 24; ++k)
            all.add (tandel::editortext::keyAutoText (k));
        return all;
    }();
    return texts;
}

/** Row A of the Pro view: mode, track, Engage, the master's two, viewing, role, "What Ixo did". */
std::vector<ProEntry> proRowA (Editor& e)
{
    const bool master = e.viewedOnMaster(), strip = ! master;
    const bool picking = e.processor.needsTrackType();
    std::vector<ProEntry> row { { &e.modeCaption, &e.modeBox, { 46, 150, false } } };
    if (strip)
        row.push_back ({ &e.trackCaption, picking ? nullptr : &e.instrumentBox, { 40, 150, false } });
    row.push_back ({ nullptr, &e.switches[Editor::swEngage], { 0, 96, true } });
    if (master)
    {
        row.push_back ({ nullptr, &e.switches[Editor::swProject], { 0, 104, true } });
        row.push_back ({ nullptr, &e.sectionsButton, { 0, 96, true } });
    }
    if (e.viewingBox.isVisible())
        row.push_back ({ &e.viewingCaption, &e.viewingBox, { 52, 170, false } });
    if (strip && e.roleBox.isVisible())
        row.push_back ({ &e.roleCaption, &e.roleBox, { 36, 170, false, wholeTextWidth (e.roleBox) } });
    if (e.whatIxoDidButton.isVisible())
        row.push_back ({ nullptr, &e.whatIxoDidButton, { 0, 130, true } });
    return row;
}

/** Row B of the Pro view: key, tempo, genre, recording and bus boxes, then the buttons. */
std::vector<ProEntry> proRowB (Editor& e)
{
    const bool master = e.viewedOnMaster(), strip = ! master;
    std::vector<ProEntry> row;
    if (strip && e.keyBox.isVisible())
        row.push_back ({ &e.keyCaption, &e.keyBox, { 34, 116, false, wholeTextWidth (e.keyBox, keyAutoTexts()) } });
    if (strip)
        row.push_back ({ &e.tempoCaption, &e.tempoSrcBox, { 52, 88, false } });
    if (strip && e.tempoLabel.isVisible())
        row.push_back ({ nullptr, &e.tempoLabel, { 0, 52, false } });
    row.push_back ({ &e.genreCaption, &e.genreBox, { 46, 116, false } });
    if (strip)
        row.push_back ({ &e.recordingCaption, &e.situationBox, { 72, 116, false } });
    if (e.busBox.isVisible())
        row.push_back ({ &e.busCaption, &e.busBox, { 34, 88, false } });
    row.push_back ({ nullptr, &e.applyToButton, { 0, 96, true } });
    row.push_back ({ nullptr, &e.relistenButton, { 0, 84, true } });
    if (e.bringBackButton.isVisible())
        row.push_back ({ nullptr, &e.bringBackButton, { 0, 152, true } });
    row.push_back ({ nullptr, &e.undoButton, { 0, 74, true } });
    row.push_back ({ nullptr, &e.redoButton, { 0, 72, true } });
    if (master)
    {
        row.push_back ({ nullptr, &e.multibandButton, { 0, 104, true } });
        row.push_back ({ nullptr, &e.pluginsButton, { 0, 150, true } });
        if (e.balanceButton.isVisible())
            row.push_back ({ nullptr, &e.balanceButton, { 0, 140, true } });
    }
    return row;
}

std::vector<tandel::editorgeo::PkSize> sizesOf (const std::vector<ProEntry>& row)
{
    std::vector<tandel::editorgeo::PkSize> sizes;
    for (const auto& e : row)
        sizes.push_back (e.size);
    return sizes;
}

/** A Pro row's line and the gap under it: what each line past a row's first adds. */
constexpr int kProLineStep = 26 + 8;
/** What the Easy view stacks under the meter band, down to the level diagnostic line painted
    16 px above the window's foot: the gaps after the band (14 + 2), the knobs (140), Engage
    (12 + 42), the headline (10 + 20), the own row (4 + 26), and a pixel clear of the line (17). */
constexpr int kEasyBelowBand = 14 + 2 + 140 + 12 + 42 + 10 + 20 + 4 + 26 + 17;

/** The status line's height with `left` px left in the column: up to 34, and only where a line
    of it (14 px) fits above the level diagnostic line (the column ends 4 px above the window's
    foot, the diagnostic line 16 px above it), else nothing. */
int statusLineHeight (int left) noexcept
{
    const int room = left - 13;
    return room >= 14 ? juce::jmin (room, 34) : 0;
}

/** How many lines rows A and B take past one each at knob width `knobWidth`. */
int extraProLines (Editor& e, int knobWidth)
{
    namespace geo = tandel::editorgeo;
    return (int) geo::rowLines (knobWidth, sizesOf (proRowA (e))).size() - 1
         + (int) geo::rowLines (knobWidth, sizesOf (proRowB (e))).size() - 1;
}
} // namespace

void Editor::resized()
{
    namespace geo = tandel::editorgeo;
    const int W = getWidth(), H = getHeight();
    const int I = juce::jmax (0, W - 32);
    const bool wide = I >= 1050;
    const int B = juce::jmin (34, juce::jmax (0, H - 32));
    const int KW = juce::jmax (12, I) - 12;

    // Top bar.
    titleLabel.setBounds (16, 16, juce::jmin (I, wide ? 120 : 92), B);
    {
        int right = 16 + I;
        int left = right - titleLabel.getRight();
        const int P = juce::jmin (juce::jmax (0, left), wide ? 148 : 122);
        const int easyW = juce::jmin (P, wide ? 74 : 61);
        easyButton.setBounds (right - P, 16, easyW, B);
        proButton.setBounds (right - P + easyW, 16, P - easyW, B);
        right -= P;
        left -= P;
        const auto fromRight = [&] (juce::Component& c, int width, int y, int h, int gapAfter)
        {
            const int w = juce::jmin (juce::jmax (0, left), width);
            c.setBounds (right - w, y, w, h);
            right -= w;
            left -= w;
            const int g = juce::jmin (gapAfter, juce::jmax (0, left));
            right -= g;
            left -= g;
        };
        const int g8 = juce::jmin (8, juce::jmax (0, left));
        right -= g8;
        left -= g8;
        fromRight (heardLabel, wide ? 124 : 100, 21, juce::jmax (B, 10) - 10, 6);
        fromRight (lockButton, wide ? 66 : 56, 22, juce::jmax (B, 12) - 12, 8);
        fromRight (mixerButton, wide ? 76 : 64, 20, juce::jmax (B, 8) - 8, 10);

        int cursor = titleLabel.getRight();
        int room = right - cursor;
        const auto advance = [&] (int w) { w = juce::jmin (w, juce::jmax (0, room)); cursor += w; room -= w; return w; };
        advance (8);
        engineerCaption.setVisible (wide);
        const int capW = wide ? juce::jmin (juce::jmax (0, room), 64) : 0;
        engineerCaption.setBounds (cursor, 16, capW, B);
        advance (capW);
        const int R = wide ? 170 : 146, M = wide ? 240 : 190;
        int boxW = room - R <= 121 ? 104 : juce::jmin (M, room - R - 18);
        boxW = juce::jmin (boxW, juce::jmax (0, room));
        engineerBox.setBounds (cursor, 16, boxW, B);
        advance (boxW);
        advance (wide ? 10 : 6);
        speakButton.setBounds (cursor, 17, juce::jmin (juce::jmax (0, room), R), juce::jmax (B, 2) - 2);
    }

    Column col { 16 + B, H };
    col.gap (6);
    {
        const int H2 = juce::jmin (col.left(), 24);
        const int y2 = col.take (H2);
        int c = 16, w = I;
        if (genreNowLabel.getText().isEmpty())
            genreNowLabel.setBounds (0, 0, 0, 0);
        else
        {
            const int gw = juce::jmin (I, 110);
            genreNowLabel.setBounds (16, y2, gw, H2);
            c += gw;
            w -= gw;
            const int g = juce::jmin (8, juce::jmax (0, w));
            c += g;
            w -= g;
        }
        replyLabel.setBounds (c + 2, y2, juce::jmax (0, w - 4), H2);
    }

    // Layers over the whole editor.
    if (mixerMode && mixerView != nullptr)
    {
        mixerView->setBounds (getLocalBounds());
        mixerView->toFront (false);
    }
    if (enginePanel != nullptr)
        enginePanel->setBounds (engineBounds());
    if (movesPanel != nullptr)
        movesPanel->setBounds (engineBounds());
    if (coachPanel != nullptr)
        coachPanel->setBounds (engineBounds());
    if (matchPanel != nullptr)
        matchPanel->setBounds (engineBounds());
    // The persona overlay and the decisions report cover the whole editor while shown, so they
    // follow a new size as the mixer room does.
    if (ixoOverlay != nullptr)
        ixoOverlay->setBounds (getLocalBounds());
    if (decidedOverlay != nullptr)
        decidedOverlay->setBounds (getLocalBounds());

    // Meter band.
    col.gap (10);
    // A Pro row too long for the width takes a second line; the meter band gives up the room
    // (down to its 90 px floor), so what lies below keeps its place.
    int bandWanted = geo::meterBandHeight (proView, rackOpen, H);
    if (proView)
    {
        showProControls (*this);
        if (const int extra = extraProLines (*this, KW); extra > 0)
            bandWanted = juce::jmax (juce::jmin (bandWanted, 90), bandWanted - extra * kProLineStep);
    }
    else
    {
        // Easy: the knobs, Engage, the headline and the row under it (the viewing box, "What
        // Ixo did", Undo, Redo) stay clear of the level diagnostic line at the window's foot;
        // the meter band gives up what they need, down to 60 px, so they fit at the smallest
        // window too.
        bandWanted = juce::jmax (juce::jmin (bandWanted, 60), juce::jmin (bandWanted, H - col.y - kEasyBelowBand));
    }
    const int band = juce::jmin (bandWanted, col.left());
    const int y3 = col.take (band);
    const int Rw = juce::jmin (I, 212);
    meterRail.setBounds (16 + I - Rw, y3, Rw, band);
    spectrum.setBounds (16, y3, I - Rw - juce::jmin (12, I - Rw), band);
    if (processor.needsTrackType())
    {
        spectrum.setVisible (false);
        const auto s = spectrum.getBounds();
        const int inner = juce::jmax (0, s.getWidth() - 48);
        const int w = juce::jmin (230, inner);
        const int hh = juce::jmax (0, s.getHeight() - 48), t = juce::jmin (hh, 30);
        instrumentBox.setBounds (s.getX() + 24 + (inner - w) / 2, s.getY() + 24 + (hh - t) + (t - 28) / 2, w, 28);
        instrumentBox.setVisible (true);
        instrumentBox.toFront (false);
    }
    else
    {
        spectrum.setVisible (true);
        // Pro on a strip only: on the master the box would stand at its last strip place, over
        // Engage.
        instrumentBox.setVisible (proView && ! viewedOnMaster());
    }
    col.gap (14);
    knobPanel = { 10, y3 + band + 14 - 2, juce::jmax (0, I + 12), juce::jmax (0, col.left() + 4) };
    col.gap (2);
    const int T = col.y;
    const int KH = juce::jmax (4, col.left()) - 4;
    headerBand = { 0, 0, W, 84 };

    if (! proView)
    {
        layoutEasy (T, KH, KW, I);
        return;
    }
    layoutPro (T, KH, KW, I);
    rememberUserSize();
}

void Editor::layoutEasy (int T, int KH, int KW, int I)
{
    for (auto& f : sectionFrames)
        f = {};
    toolsPanel = {};
    const int RH = juce::jmin (KH, 140);
    const int C = KW / 5;
    const int CH = juce::jmin (KH, 18);
    const int Z = RH - CH;
    int x = 22, left = KW;
    for (int k : { knVolume, knPan, knBright, knWarmth, knDepth })
    {
        const int cw = juce::jmin (left, C);
        knobLabels[(size_t) k].setBounds (x, T + Z, cw, CH);
        const int s = juce::jmax (0, juce::jmin (86, juce::jmin (cw - 30, Z - 6)));
        knobs[(size_t) k].setBounds (x + (cw - s) / 2, T + (Z - s) / 2, s, s);
        x += cw;
        left -= cw;
    }
    Column col { T + RH, T + KH };
    col.gap (12);
    const int h = juce::jmin (42, col.left());
    const int top = col.y;
    switches[swEngage].setBounds (22 + (juce::jmax (12, I) - 192) / 2, top - (42 - h) / 2, 180, 42);
    col.take (h);
    for (auto& l : groupLabels)
        l.setVisible (false);
    col.gap (10);
    headlineLabel.setBounds (22, col.y, KW, juce::jmin (col.left(), 20));
    juce::String text = readout.summary;
    if (text.isEmpty())
        text = readout.mapSettled ? "Balanced and clean." : "Listening to your song...";
    auto* genre = viewedApvts().getRawParameterValue ("genre");
    if (genre != nullptr && juce::roundToInt (genre->load()) > 0 && genreBox.getText().isNotEmpty())
        text = genreBox.getText() + juce::String (juce::CharPointer_UTF8 ("  \u00b7  ")) + text;
    headlineLabel.setText (text, juce::dontSendNotification);
    col.take (20);

    // What only the Pro pass places is put away here, so nothing keeps a Pro place over the
    // Easy knobs; the master's "Project" and "Sections" sit beside Engage; the status line
    // goes under the headline.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &busCaption, &busBox, &recordingCaption, &situationBox,
                                                                        &tempoLabel, &balanceButton, &bringBackButton, &movesButton })
        c->setVisible (false);
    const auto engage = switches[swEngage].getBounds();
    x = engage.getRight() + 10;
    for (auto* b : { static_cast<juce::Component*> (&switches[swProject]), static_cast<juce::Component*> (&sectionsButton) })
    {
        const int w = b == &sectionsButton ? 96 : 104;
        b->setBounds (x, engage.getY() + (engage.getHeight() - 26) / 2, juce::jmax (0, juce::jmin (w, 22 + KW - x)), 26);
        x += w + 10;
    }
    // The viewing box, "What Ixo did", Undo and Redo get a row of their own under the
    // headline instead of their Pro places over the knobs.
    col.gap (4);
    {
        const int h = juce::jmin (col.left(), 26);
        std::vector<tandel::editorgeo::PkSize> sizes { { 52, 170, false }, { 0, 130, true }, { 0, 74, true }, { 0, 72, true } };
        const auto places = tandel::editorgeo::packRow ({ 22, col.take (h), KW, h }, sizes);
        viewingCaption.setBounds (places[0].caption);
        viewingBox.setBounds (places[0].control);
        whatIxoDidButton.setBounds (places[1].control);
        undoButton.setBounds (places[2].control);
        redoButton.setBounds (places[3].control);
    }
    col.gap (4);
    statusLabel.setBounds (24, col.y, juce::jmax (0, I - 16), statusLineHeight (col.left()));
}

int Editor::layoutPro (int T, int KH, int KW, int I)
{
    namespace geo = tandel::editorgeo;
    const bool master = viewedOnMaster(), strip = ! master;
    showProControls (*this);

    Column col { T, T + KH };
    // Each row on as many lines as it needs (one unless it would lose controls), 8 px apart.
    const auto packLines = [&col, KW] (const std::vector<ProEntry>& row)
    {
        const auto sizes = sizesOf (row);
        const auto starts = geo::rowLines (KW, sizes);
        for (size_t line = 0; line < starts.size(); ++line)
        {
            if (line > 0)
                col.gap (8);
            const size_t from = starts[line], to = line + 1 < starts.size() ? starts[line + 1] : row.size();
            const int h = juce::jmin (col.left(), 26);
            const std::vector<geo::PkSize> lineSizes (sizes.begin() + (long) from, sizes.begin() + (long) to);
            const auto places = geo::packRow ({ 22, col.take (h), KW, h }, lineSizes);
            for (size_t i = from; i < to; ++i)
            {
                if (row[i].caption != nullptr)
                    row[i].caption->setBounds (places[i - from].caption);
                if (row[i].control != nullptr)
                    row[i].control->setBounds (places[i - from].control);
            }
        }
    };
    packLines (proRowA (*this));
    col.gap (8);
    packLines (proRowB (*this));
    col.gap (10);

    // Knob sections.
    const int S = juce::jmin (col.left(), 94);
    const int sy = col.take (S);
    for (auto& f : sectionFrames)
        f = {};
    for (auto& t : sectionTitles)
        t = {};
    const auto placeSection = [&] (int index, const juce::String& title, int sx, int sw, const std::vector<int>& cells)
    {
        sectionFrames[(size_t) index] = { sx + 4, sy, juce::jmax (0, sw - 8), S };
        sectionTitles[(size_t) index] = title;
        const int ts = juce::jmin (S, 20);
        const int CH = juce::jmin (13, S - ts);
        const int n = (int) cells.size();
        const int slot = juce::jmax (0, sw - 20) / juce::jmax (1, n);
        int x = sx + 10, left = juce::jmax (0, sw - 10);
        for (int k : cells)
        {
            const int cw = juce::jmin (slot, left);
            knobLabels[(size_t) k].setBounds (x, sy + S - CH, cw, CH);
            knobs[(size_t) k].setBounds (x + 4, sy + ts + 1, juce::jmax (0, cw - 8), juce::jmax (0, S - ts - CH - 2));
            x += cw;
            left -= cw;
        }
    };
    if (strip)
    {
        std::vector<int> kindKnobs;
        juce::String kindTitle;
        for (int k : { knPitch, knTune, knDeEss, knDoubler })
            if (knobs[(size_t) k].isVisible())
                kindKnobs.push_back (k);
        if (! kindKnobs.empty())
            kindTitle = "VOICE";
        else if (knobs[knTransient].isVisible())
        {
            kindKnobs.push_back (knTransient);
            kindTitle = "DRUM";
        }
        const int k = (int) kindKnobs.size();
        const int U = KW / (k + 12);
        const std::vector<int> fixedSections[4] = { { knVolume, knPan, knWidth }, { knBright, knWarmth, knClean },
                                                    { knPunch, knGate, knRider }, { knDepth, knVerb, knDelay } };
        const char* titles[4] = { "LEVEL", "TONE", "DYNAMICS", "SPACE" };
        int sx = 22, left = KW;
        const int count = k > 0 ? 5 : 4;
        for (int i = 0; i < count; ++i)
        {
            const bool last = i == count - 1;
            const int n = i < 4 ? 3 : k;
            const int sw = last ? left : juce::jmin (left, n * U);
            placeSection (i, i < 4 ? titles[i] : kindTitle, sx, sw, i < 4 ? fixedSections[i] : kindKnobs);
            sx += sw;
            left -= sw;
        }
    }
    else
    {
        const int half = KW / 2;
        placeSection (0, "LEVEL", 22, half, { knVolume, knWidth });
        placeSection (1, "TONE", 22 + half, juce::jmin (half, KW - half), { knBright, knWarmth, knPunch });
    }

    // Tools header.
    col.gap (14);
    const int TH = juce::jmin (col.left(), 20);
    const int headerTop = col.take (TH);
    {
        const int mw = juce::jmin (KW, 96);
        movesButton.setBounds (22 + KW - mw, headerTop + 1, mw, juce::jmax (TH, 2) - 2);
        int right = 22 + KW - mw, left = KW - mw;
        std::vector<juce::Component*> order { &engineButtons[3], &engineButtons[2], &engineButtons[1], &engineButtons[0] };
        if (coachButton.isVisible())
            order.push_back (&coachButton);
        for (auto* b : order)
        {
            const int g = juce::jmin (6, juce::jmax (0, left));
            right -= g;
            left -= g;
            const int w = juce::jmin (juce::jmax (0, left), 58);
            b->setBounds (right - w, headerTop + 1, w, juce::jmax (TH, 2) - 2);
            right -= w;
            left -= w;
        }
        doesLabel.setBounds (22, headerTop, juce::jmax (0, right - 22), TH);
    }
    col.gap (3);

    // Toggle row and tool groups.
    const int rowH = juce::jmin (col.left(), 24);
    const int rowY = col.take (rowH);
    int lastBottom = rowY + rowH;
    if (master)
    {
        const int cw = juce::jmin (KW / 6, 200);
        int x = 22;
        for (Sw s : { swEq, swComp, swSat, swGlue, swRoom, swAutoFix })
        {
            switches[(size_t) s].setVisible (true);
            switches[(size_t) s].setBounds (x + 2, rowY, juce::jmax (0, cw - 4), rowH);
            x += cw;
        }
        moreLabel.setBounds (0, 0, 0, 0);
        for (auto& l : groupLabels)
            l.setVisible (false);
    }
    else
    {
        std::vector<juce::ToggleButton*> shown;
        for (Sw s : { swEq, swComp, swSat, swPan, swSends, swRider })
            if (switches[(size_t) s].isVisible())
                shown.push_back (&switches[(size_t) s]);
        int x = 22, left = KW;
        for (auto* b : shown)
        {
            const int cell = juce::jmin (juce::jmin (KW / juce::jmax ((int) shown.size(), 1), left), 200);
            b->setBounds (x + 2, rowY, juce::jmax (0, cell - 4), rowH);
            x += cell;
            left -= cell;
        }
        col.gap (9);
        moreLabel.setBounds (22, col.y, KW, juce::jmin (col.left(), 16));
        col.take (16);
        col.gap (3);
        const int GH = juce::jmin (col.left(), 26);
        const int gy = col.take (GH);
        std::vector<juce::Component*> buttons;
        for (int i = 0; i < 3; ++i)
            if (! toolGroups[(size_t) i].isEmpty() && groupButtons[(size_t) i].isVisible())
                buttons.push_back (&groupButtons[(size_t) i]);
        if (pluginsButton.isVisible())
            buttons.push_back (&pluginsButton);
        const int m = (int) buttons.size();
        int gx = 22, gleft = KW;
        for (auto* b : buttons)
        {
            const int w = juce::jmin (juce::jmax (0, gleft), (juce::jmax (12, I) - 8 * m - 4) / juce::jmax (1, m));
            b->setBounds (gx, gy, w, GH);
            gx += w + 8;
            gleft -= w + 8;
        }
        for (auto& l : groupLabels)
            l.setVisible (false);
        lastBottom = gy + GH;
    }
    toolsPanel = { 14, headerTop - 4, juce::jmax (12, I) + 4, lastBottom - headerTop + 6 };

    // Status line; the rack rows and the match row follow with the rack.
    col.gap (12);
    statusLabel.setBounds (24, col.y, juce::jmax (0, I - 16), statusLineHeight (col.left()));
    col.take (34);
    col.gap (4);
    for (auto& dot : rackDots)
        dot = {};
    if (proView && rackOpen)
        col.y = layoutRack (col.y, col.bottom, KW);
    if (matchButton.isVisible())
    {
        col.gap (8);
        const int MH = juce::jmin (col.left(), 28);
        const int y = col.y;
        const int m = juce::jmin (KW, 130);
        matchButton.setBounds (22, y + 1, m, juce::jmax (0, MH - 2));
        const int c = 22 + m + 8;
        int left = KW - m - 8;
        const int d = juce::jmin (juce::jmax (0, left), 66);
        dismissButton.setBounds (22 + KW - d + 1, y + 1, juce::jmax (0, d - 2), juce::jmax (0, MH - 2));
        left -= d;
        const int k = juce::jmin (juce::jmax (0, left), 74);
        keepButton.setBounds (c + left - k + 1, y + 1, juce::jmax (0, k - 2), juce::jmax (0, MH - 2));
        left -= k;
        matchHint.setBounds (c, y, left - juce::jmin (6, juce::jmax (0, left)), MH);
    }
    return col.y;
}

void Editor::rememberUserSize()
{
    // Only once the opening height animation has run.
    if (tickCount <= 15)
        return;
    if (std::abs (getHeight() - (int) animHeight) >= 9)
    {
        targetHeight = getHeight();
        animHeight = (float) getHeight();
        processor.editorH.store (juce::jmin (getHeight(), TandelAudioProcessor::kMaxEditorSize));
    }
    if (processor.editorW.load() != getWidth() && getWidth() >= 860)
        processor.editorW.store (juce::jmin (getWidth(), TandelAudioProcessor::kMaxEditorSize));
}
