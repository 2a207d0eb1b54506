// The track panel. Reads: the processor's parameters (attachments) and its decision summary
// (`decisionSummary`, each group under the processor's own lock) on its 4 Hz timer. Writes: the
// five macro knobs, five switches and the situation through attachments; a knob's hand
// override (`set...Override (true)`) when the user starts dragging it. Bus and chain rows act
// only through the window's callbacks. Message thread.
#include "studio/window/TrackPanel.h"

#include "look/Fonts.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "studio/window/DeskCard.h"
#include "studio/window/DeskText.h"

#include <algorithm>

namespace tandel
{

namespace
{

struct KnobRow
{
    const char* parameterId;
    const char* caption;
    void (TandelAudioProcessor::*takeByHand) (bool);
};

const KnobRow kKnobRows[TrackPanel::kKnobs] = {
    { "macBright", "BRIGHTNESS", &TandelAudioProcessor::setBrightOverride },
    { "macPunch", "PUNCH", &TandelAudioProcessor::setPunchOverride },
    { "macWarmth", "WARMTH", &TandelAudioProcessor::setWarmthOverride },
    { "macDepth", "DEPTH", &TandelAudioProcessor::setDepthOverride },
    { "macWidth", "WIDTH", &TandelAudioProcessor::setWidthOverride },
};

const std::pair<const char*, const char*> kSwitchRows[TrackPanel::kSwitches] = {
    { "EQ", "autoEq" }, { "COMP", "autoComp" }, { "SENDS", "autoSends" }, { "AUTO LEVEL", "rider" }, { "PITCH", "pitch" },
};

constexpr int kNewBusId = 9000;

/** `w` x `h` centred in `slot`. */
juce::Rectangle<int> centredIn (juce::Rectangle<int> slot, int w, int h)
{
    return juce::Rectangle<int> (std::min (w, slot.getWidth()), std::min (h, slot.getHeight())).withCentre (slot.getCentre());
}

/** Takes up to `h` rows off the bottom of `area`. */
juce::Rectangle<int> fromBottom (juce::Rectangle<int>& area, int h)
{
    return area.removeFromBottom (std::max (0, std::min (h, area.getHeight())));
}

juce::Rectangle<int> fromRight (juce::Rectangle<int>& area, int w)
{
    return area.removeFromRight (std::max (0, std::min (w, area.getWidth())));
}

} // namespace

TrackPanel::TrackPanel (TandelAudioProcessor& p, const juce::String& name)
    : processor (&p), trackName (name), alive (p.aliveFlag())
{
    setLookAndFeel (&look::MetalLnF::instance());

    // 1. Knobs.
    for (int i = 0; i < kKnobs; ++i)
    {
        auto& knob = knobs[(size_t) i];
        const auto& row = kKnobRows[i];
        knobCaptions[(size_t) i] = row.caption;
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        if (auto* param = p.parameters.getParameter (row.parameterId))
            knobLinks[(size_t) i] = std::make_unique<juce::SliderParameterAttachment> (*param, knob, nullptr);
        // The processor and the knob are held by the closure itself: a call through a member
        // function pointer on a member reached through the panel's `this` is misread by the
        // compiler's type checks as an access to the panel through the knob's address.
        knob.onDragStart = [proc = &p, flag = alive, take = row.takeByHand, &knob]
        {
            if (flag == nullptr || ! flag->load())
                return;
            (proc->*take) (true);
            knob.getProperties().set ("mine", true);
            knob.repaint();
        };
        addAndMakeVisible (knob);
    }

    // 2. Switches.
    for (int i = 0; i < kSwitches; ++i)
    {
        auto& s = switches[(size_t) i];
        s.setButtonText (kSwitchRows[i].first);
        if (auto* param = p.parameters.getParameter (kSwitchRows[i].second))
            switchLinks[(size_t) i] = std::make_unique<juce::ButtonParameterAttachment> (*param, s, nullptr);
        addAndMakeVisible (s);
    }

    // 3. The situation.
    if (auto* param = p.parameters.getParameter ("situation"))
    {
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        {
            situationBox.addItemList (choice->choices, 1);
            situationLink = std::make_unique<juce::ComboBoxParameterAttachment> (*param, situationBox, nullptr);
        }
        situationBox.setTooltip ("How was THIS track recorded? Auto lets Ixo judge it by ear. The whole song's answer is on "
                                 "the desk, above the lanes.");
        addAndMakeVisible (situationBox);
    }

    // 4. The bus row.
    busBox.setTooltip ("Which bus this track feeds. Tracks in one bus are squeezed together as a single signal, which is "
                       "what gives you real glue. Pick New bus to make one.");
    busBox.onChange = [this]
    {
        const int id = busBox.getSelectedId();
        if (id == kNewBusId)
        {
            if (busOfTrack)
                busBox.setSelectedId (busOfTrack() + 1, juce::dontSendNotification);
            if (onNewBus)
                onNewBus();
            return;
        }
        if (id >= 1)
        {
            if (onBusChosen)
                onBusChosen (id - 1);
            refreshBuses();
        }
    };
    addChildComponent (busBox);
    openBusButton = std::make_unique<look::Button> ("OPEN BUS");
    openBusButton->onClick = [this]
    {
        if (onOpenBus && busOfTrack)
            onOpenBus (busOfTrack());
    };
    addChildComponent (*openBusButton);

    // 5. The chain row.
    chainBox.setTooltip ("Your own plugins, for this track only. It fills the slots you have not set yourself and leaves "
                         "the ones you have alone. Ixo still decides what they do - the chain only decides which boxes he "
                         "does it in.");
    chainBox.onChange = [this]
    {
        if (chainBox.getSelectedId() > 1 && placeChain)
        {
            pickedChain = chainBox.getText();
            chainStatus = placeChain (pickedChain, false);
            chainBox.setSelectedId (1, juce::dontSendNotification);
            repaint();
        }
    };
    addChildComponent (chainBox);
    allLikeThisButton.setTooltip ("Put that same chain on every track Ixo hears as this kind of instrument, not just this one.");
    allLikeThisButton.onClick = [this]
    {
        if (! placeChain)
            return;
        chainStatus = pickedChain.isNotEmpty() ? placeChain (pickedChain, true) : juce::String ("Pick a chain first.");
        chainBox.setSelectedId (1, juce::dontSendNotification);
        repaint();
    };
    addChildComponent (allLikeThisButton);

    // 6.
    fullStripButton = std::make_unique<look::Button> ("FULL STRIP", true);
    fullStripButton->onClick = [this]
    {
        if (onFullStrip)
            onFullStrip();
    };
    closeButton = std::make_unique<look::Button> ("CLOSE");
    closeButton->onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (*fullStripButton);
    addAndMakeVisible (*closeButton);

    // The desk keeps the keyboard: no control here takes it on a click.
    for (auto* c : getChildren())
        c->setMouseClickGrabsKeyboardFocus (false);

    // 7.
    startTimerHz (4);
    timerCallback();
}

TrackPanel::~TrackPanel()
{
    stopTimer();
    situationLink.reset();
    for (auto& l : knobLinks)
        l.reset();
    for (auto& l : switchLinks)
        l.reset();
    setLookAndFeel (nullptr);
}

//==============================================================================
void TrackPanel::refreshBuses()
{
    if (! listBuses || ! busOfTrack)
    {
        busBox.setVisible (false);
        return;
    }
    busBox.clear (juce::dontSendNotification);
    busBox.addItem ("Straight to the master", 1);
    for (auto& [number, name] : listBuses())
        busBox.addItem (name, number + 1);
    busBox.addSeparator();
    busBox.addItem ("New bus...", kNewBusId);
    const int bus = busOfTrack();
    busBox.setSelectedId (bus + 1, juce::dontSendNotification);
    busBox.setVisible (true);
    openBusButton->setVisible (bus > 0);
    resized();
}

void TrackPanel::refreshChains()
{
    if (! listChains)
    {
        chainBox.setVisible (false);
        return;
    }
    const auto names = listChains();
    const bool any = ! names.isEmpty();
    chainBox.clear (juce::dontSendNotification);
    chainBox.addItem (any ? "your plugins for this track..." : "no saved chains yet", 1);
    for (int i = 0; i < names.size(); ++i)
        chainBox.addItem (names[i], i + 2);
    chainBox.setSelectedId (1, juce::dontSendNotification);
    chainBox.setEnabled (any);
    chainBox.setVisible (true);
    const auto instrument = trackInstrument ? trackInstrument() : juce::String();
    allLikeThisButton.setButtonText (desktext::allLikeThisCaption (instrument));
    allLikeThisButton.setEnabled (any && desktext::instrumentKnown (instrument));
    allLikeThisButton.setVisible (true);
    resized();
}

void TrackPanel::timerCallback()
{
    if (alive == nullptr || ! alive->load())
    {
        stopTimer();
        return;
    }
    const auto line = desktext::summaryLine (processor->decisionSummary());
    if (line != stripLine)
    {
        stripLine = line;
        repaint (summaryArea);
    }
}

//==============================================================================
void TrackPanel::resized()
{
    auto area = getLocalBounds().reduced (26);
    const int c = area.getWidth();

    // 1. The top row.
    auto top = area.removeFromTop (std::min (24, area.getHeight()));
    closeButton->setBounds (centredIn (fromRight (top, 66), 66, 22));
    fromRight (top, 6);
    fullStripButton->setBounds (centredIn (fromRight (top, 96), 96, 22));
    titleArea = top;
    area.removeFromTop (std::min (8, area.getHeight()));

    // 2.
    summaryArea = fromBottom (area, 32);
    fromBottom (area, 10);

    // 3, 4. The chain and bus rows, each with its button at the right when shown.
    auto boxRow = [&area] (juce::ComboBox& box, juce::Button* button, int buttonW, int slotW, float share)
    {
        auto row = fromBottom (area, 26);
        if (button != nullptr && button->isVisible())
        {
            button->setBounds (centredIn (fromRight (row, slotW), buttonW, 24));
            fromRight (row, 8);
        }
        const int boxW = std::max ((int) ((float) row.getWidth() * share), 150);
        box.setBounds (centredIn (fromRight (row, std::min (row.getWidth(), boxW)), boxW, 24));
        auto caption = row.withTrimmedRight (std::min (10, row.getWidth()));
        fromBottom (area, 10);
        return caption;
    };
    chainCaption = chainBox.isVisible() ? boxRow (chainBox, &allLikeThisButton, 128, 132, 0.44f) : juce::Rectangle<int>();
    busCaption = busBox.isVisible() ? boxRow (busBox, openBusButton.get(), 88, 92, 0.40f) : juce::Rectangle<int>();

    // 5. The situation row keeps its place with or without the box.
    {
        auto row = fromBottom (area, 26);
        const int boxW = std::max ((int) ((float) c * 0.46f), 150);
        situationBox.setBounds (fromRight (row, boxW).withHeight (std::min (24, row.getHeight())));
        situationCaption = row.withTrimmedRight (std::min (10, row.getWidth()));
        fromBottom (area, 10);
    }

    // 6. Switches at the bottom, knob captions and knobs above.
    const int D = std::max (c / 5, 1);
    auto switchRow = fromBottom (area, 24);
    fromBottom (area, 8);
    auto captions = area.removeFromTop (std::min (14, area.getHeight()));
    area.removeFromTop (std::min (3, area.getHeight()));
    for (int i = 0; i < kKnobs; ++i)
    {
        const int x = area.getX() + i * D;
        const juce::Rectangle<int> column (x, area.getY(), D, area.getHeight());
        const int side = std::min ({ D, area.getHeight(), 84 });
        knobs[(size_t) i].setBounds (juce::Rectangle<int> (side, side).withCentre (column.getCentre()));
        knobCaptionAreas[(size_t) i] = { x, captions.getY(), D, captions.getHeight() };
        switches[(size_t) i].setBounds (switchRow.getX() + i * D, switchRow.getY(), D < 5 ? 0 : D - 4, 24);
    }
}

void TrackPanel::paint (juce::Graphics& g)
{
    // 1.
    deskcard::paintPlate (g, getLocalBounds().reduced (12));

    // 2.
    g.setFont (look::font (15.0f, true));
    g.setColour (look::gold);
    g.drawText (trackName.toUpperCase(), titleArea, juce::Justification::centredLeft, true);

    // 3.
    g.setFont (look::font (10.5f));
    g.setColour (look::label);
    for (int i = 0; i < kKnobs; ++i)
        g.drawText (knobCaptions[(size_t) i], knobCaptionAreas[(size_t) i], juce::Justification::centred, true);

    // 4.
    auto kerned = look::font (10.5f);
    kerned.setExtraKerningFactor (0.06f);
    g.setFont (kerned);
    if (chainBox.isVisible())
        g.drawText (chainStatus.isNotEmpty() ? chainStatus : juce::String ("YOUR PLUGINS, THIS TRACK"), chainCaption,
                    juce::Justification::centredRight, true);
    if (situationBox.isVisible())
        g.drawText ("THIS TRACK ONLY", situationCaption, juce::Justification::centredRight, true);
    if (busBox.isVisible() && ! busCaption.isEmpty())
        g.drawText ("GOES TO", busCaption, juce::Justification::centredRight, true);

    // 5.
    look::recess (g, summaryArea.toFloat(), 4.0f);
    g.setFont (look::font (11.0f));
    g.setColour (look::gold.withAlpha (0.9f));
    g.drawText (stripLine, summaryArea.reduced (10, 0), juce::Justification::centredLeft, true);
}

} // namespace tandel
