#include "views/EnginePanel.h"

#include "look/Fonts.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "processor/PluginProcessor.h"

#include <algorithm>

namespace tandel
{

namespace
{
/** Takes up to `amount` from the right of `r` (never more than it holds). */
juce::Rectangle<int> takeRight (juce::Rectangle<int>& r, int amount)
{
    return r.removeFromRight (std::clamp (amount, 0, r.getWidth()));
}

} // namespace

EnginePanel::EnginePanel (const juce::String& titleText)
{
    setLookAndFeel (&look::MetalLnF::instance());

    const int dash = titleText.indexOfChar ('-');
    if (dash >= 0)
    {
        title = titleText.substring (0, dash).trim().toUpperCase();
        subtitle = titleText.substring (dash + 1).trim();
    }
    if (title.isEmpty())
    {
        title = titleText.trim().toUpperCase();
        subtitle = {};
    }

    closeButton.onClick = [this]
    {
        // The opener may delete this panel inside its close action: call a copy and touch
        // nothing afterwards.
        if (auto close = onClose)
            close();
    };
    addAndMakeVisible (closeButton);
    addAndMakeVisible (giveBackButton);

    ownerChip.onClick = [this]
    {
        if (auto switchOwner = onOwnerSwitch)
            switchOwner (! ownerIsMaster);
    };
    addChildComponent (ownerChip);
}

EnginePanel::~EnginePanel()
{
    setLookAndFeel (nullptr);
}

void EnginePanel::setOwner (const juce::String& name, bool isMaster)
{
    owner = name.trim().toUpperCase();
    ownerIsMaster = isMaster;
    ownerChip.setButtonText (isMaster ? "TRACK" : "MASTER");
    repaint();
}

void EnginePanel::resized()
{
    const auto area = getLocalBounds().reduced (10);   // never below 0 wide or high
    auto bar = area.withHeight (std::min (26, area.getHeight()));

    closeButton.setBounds (takeRight (bar, 28));
    takeRight (bar, 6);
    giveBackButton.setBounds (takeRight (bar, 110).reduced (0, 2));
    takeRight (bar, 8);
    const bool chip = (bool) onOwnerSwitch;
    ownerChip.setVisible (chip);
    if (chip)
    {
        ownerChip.setBounds (takeRight (bar, 86).reduced (0, 2));
        takeRight (bar, 8);
    }
    titleArea = bar;

    body = { area.getX(), area.getY() + bar.getHeight() + 6, area.getWidth(),
             std::max (0, area.getHeight() - bar.getHeight() - 12) };
    layoutBody();
    frameLayer.invalidate();   // the subclass's still content may stand elsewhere now
}

void EnginePanel::stillChanged()
{
    frameLayer.invalidate();
    repaint();
}

void EnginePanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    if (bounds.isEmpty())
        return;
    // The plate, its shadow and outline depend only on the size and the display's scale, the
    // subclass's still content on its own state: kept as one layer (the plate's scaled image
    // fill was most of a paint).
    frameLayer.paint (g, bounds, [this, bounds] (juce::Graphics& layer)
    {
        StillLayer::paintPanelPlate (layer, bounds);
        paintStill (layer);
    });

    const auto groove = [&g, &bounds] (int y)
    {
        const float left = (float) bounds.getX() + 10.0f, right = (float) bounds.getRight() - 10.0f;
        if (right <= left)
            return;
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.drawHorizontalLine (y, left, right);
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        g.drawHorizontalLine (y + 1, left, right);
    };
    groove (39);
    if (dividerY >= 0)
        groove (dividerY + 1);

    // A repaint of part of the body (a meter, a row) leaves the title as it is, unlaid.
    if (titleArea.isEmpty() || ! g.clipRegionIntersects (titleArea))
        return;
    // The subtitle shows only where the whole line fits; what is left never runs under the
    // buttons beside it.
    const auto lineOf = [this] (bool withSubtitle)
    {
        juce::AttributedString line;
        line.setJustification (juce::Justification::centredLeft);
        line.setWordWrap (juce::AttributedString::none);
        line.append (title, look::font (15.0f, true), look::gold);
        if (owner.isNotEmpty())
            line.append (juce::String::fromUTF8 ("  \xc2\xb7  ") + owner, look::font (15.0f, true),
                         ownerIsMaster ? look::gold : look::mine);
        if (withSubtitle && subtitle.isNotEmpty())
            line.append ("   " + subtitle, look::font (11.5f), look::label);
        return line;
    };
    auto line = lineOf (true);
    if (subtitle.isNotEmpty())
    {
        juce::TextLayout layout;
        layout.createLayout (line, 1.0e6f);
        if (layout.getNumLines() > 0 && layout.getLine (0).getLineBoundsX().getEnd() > (float) titleArea.getWidth())
            line = lineOf (false);
    }
    const juce::Graphics::ScopedSaveState keep (g);
    g.reduceClipRegion (titleArea);
    line.draw (g, titleArea.toFloat());
}

void EnginePanel::watch (TandelAudioProcessor& processor)
{
    alive = processor.aliveFlag();
}

bool EnginePanel::processorGone()
{
    if (alive != nullptr && alive->load())
        return false;
    if (! closePosted)
    {
        closePosted = true;
        juce::Component::SafePointer<EnginePanel> self (this);
        juce::MessageManager::callAsync ([self]
        {
            if (self != nullptr)
                if (auto close = self->onClose)
                    close();
        });
    }
    return true;
}

void EnginePanel::showOwnerOf (TandelAudioProcessor& processor)
{
    if (processorGone())
        return;
    const auto* mode = processor.parameters.getRawParameterValue ("mode");
    setOwner (engineOwnerName (processor), mode != nullptr && mode->load() > 0.5f);
}

bool EnginePanel::keepTicking (juce::Timer& timer)
{
    if (! processorGone())
        return true;
    timer.stopTimer();
    return false;
}

juce::String engineOwnerName (TandelAudioProcessor& processor)
{
    const auto* mode = processor.parameters.getRawParameterValue ("mode");
    if (mode != nullptr && mode->load() > 0.5f)
        return "MASTER";
    const auto name = juce::String (processor.currentInstrument());
    if (name.isEmpty() || name == "unknown")
        return "THIS TRACK";
    return name.replaceCharacter ('_', ' ').toUpperCase();
}

} // namespace tandel
