// The track editor's own painting: the brushed-metal window, the title band with the wordmark,
// the knob panel and the Pro view's section cards (kept as one layer at the display's pixels,
// drawn again only when the size, the scale or the layout changes), then the outline, the
// version line, the level diagnostic and the notice for a track of unknown type; over the
// children, the rack rows' status dots and the master's lines over the spectrum. Reads the
// rectangles `resized` left, the readout the refresh took, and the processor's level-stage
// gain, seat, loudness and rack queries (atomics and message-thread state, no lock). Message
// thread only.

#include "editor/PluginEditor.h"

#include "look/Version.h"
#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "look/TandelLookAndFeel.h"

using Editor = TandelAudioProcessorEditor;

namespace
{
/** A Pro knob section: a brushed card with an accent bar and its title. */
void sectionCard (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour accent, const juce::String& title)
{
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    tandel::look::brushedMetal (g, area.toFloat(), 9.0f, tandel::look::panelMid.brighter (0.05f));
    g.setColour (accent.withAlpha (0.6f));
    g.fillRoundedRectangle ((float) area.getX() + 2.0f, (float) area.getY() + 9.0f, 2.2f, (float) area.getHeight() - 18.0f, 1.1f);
    if (title.isNotEmpty())
    {
        g.setFont (tandel::look::font (10.5f, true));
        tandel::look::drawText (g, title, juce::Rectangle<int> (area.getX() + 12, area.getY() + 4, 120, 13), juce::Justification::topLeft,
                                accent.withAlpha (0.9f), true);
    }
}

/** The colour and style of a rack row's status dot for guest state `s` (0..6). */
struct Dot
{
    juce::Colour colour;
    bool ring;
};

Dot dotFor (int s)
{
    switch (s)
    {
        case 1:  return { juce::Colour (0xff6e7681), true };
        case 2:  return { juce::Colour (0xffc4423f), false };
        case 3:  return { tandel::look::gold, true };
        case 4:
        case 5:  return { juce::Colour (0xffc9851f), false };
        case 6:  return { juce::Colour (0xff43c463), false };
        default: return { juce::Colour (0xff2a2e35), true };
    }
}
} // namespace

juce::String Editor::diagnosticText() const
{
    juce::String text = "gain " + juce::String (processor.preChainGainDb.load(), 1) + " dB";
    if (readout.isMaster)
    {
        const double seat = processor.seatTargetDb;
        text << "   seat " << (seat < -900.0 ? juce::String ("off") : juce::String (seat, 1)) << "   tgt "
             << juce::String (readout.targetDb, 1) << "   now " << juce::String (processor.matchReport().measuredLufs, 1);
    }
    return text;
}

int Editor::dotStateFor (int job) const
{
    const auto r = rackDots[(size_t) job];
    if (! rackOpen || ! proView || r.getWidth() <= 0 || r.getHeight() <= 0 || ! rackRowVisible (job))
        return -1;
    return processor.guestStateFor (job);
}

void Editor::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // What changes only with the layout, drawn once per size, scale and layout.
    juce::String key;
    key << W << "x" << H << "@" << scale << (proView ? "p" : "e") << headerBand.toString() << knobPanel.toString() << toolsPanel.toString()
        << titleLabel.getBounds().toString();
    for (size_t i = 0; i < sectionFrames.size(); ++i)
        key << sectionFrames[i].toString() << sectionTitles[i];
    if (stillLayer.isNull() || key != stillKey)
    {
        stillKey = key;
        stillLayer = juce::Image (juce::Image::RGB, juce::jmax (1, juce::roundToInt ((float) W * scale)),
                                  juce::jmax (1, juce::roundToInt ((float) H * scale)), false, juce::SoftwareImageType());
        juce::Graphics layer (stillLayer);
        layer.addTransform (juce::AffineTransform::scale ((float) stillLayer.getWidth() / (float) juce::jmax (1, W),
                                                          (float) stillLayer.getHeight() / (float) juce::jmax (1, H)));
        layer.fillAll (juce::Colour (0xff0a0c0f));
        tandel::look::brushedMetal (layer, getLocalBounds().toFloat(), 0.0f, tandel::look::panelDark);
        if (headerBand.getWidth() > 0 && headerBand.getHeight() > 0)
        {
            const auto b = headerBand.toFloat();
            layer.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff0b0d10), b.getY(), juce::Colour (0xff070809), b.getBottom()));
            layer.fillRect (b);
            layer.setColour (kGold.withAlpha (0.55f));
            layer.fillRect (b.getX() + 16.0f, b.getBottom() - 1.2f, b.getWidth() - 32.0f, 1.4f);
            layer.setColour (kGold.withAlpha (0.14f));
            layer.fillRect (b.getX() + 16.0f, b.getBottom() - 3.2f, b.getWidth() - 32.0f, 4.0f);
            tandel::TandelLookAndFeel::glowWordmarkUncached (layer, titleLabel.getBounds(), "QUORVEN");
        }
        if (! knobPanel.isEmpty())
            tandel::look::brushedMetal (layer, knobPanel.toFloat(), 12.0f, tandel::look::panelMid);
        if (proView)
        {
            for (size_t i = 0; i < sectionFrames.size(); ++i)
                sectionCard (layer, sectionFrames[i], kGold, sectionTitles[i]);
            sectionCard (layer, toolsPanel, kGold, {});
        }
        layer.setColour (juce::Colours::white.withAlpha (0.05f));
        layer.drawRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (W - 2, 0), (float) juce::jmax (H - 2, 0), 7.0f, 1.0f);
    }
    g.drawImage (stillLayer, getLocalBounds().toFloat());

    // The version line and the level diagnostic.
    g.setFont (tandel::look::font (10.0f));
    tandel::look::drawText (g, tandel::ixomarVersion(), juce::Rectangle<int> (W - 210, H - 15, 198, 12), juce::Justification::centredRight,
                            kDim.withAlpha (0.65f), true);
    diagArea = { 8, H - 16, 430, 13 };
    g.setFont (tandel::look::font (11.0f));
    tandel::look::drawText (g, diagText.isNotEmpty() ? diagText : diagnosticText(), diagArea, juce::Justification::centredLeft,
                            kGold.withAlpha (0.85f), true);

    // The notice where the spectrum was, while the track's type is not known.
    if (processor.needsTrackType() && ! spectrum.isVisible())
    {
        const auto s = spectrum.getBounds().toFloat();
        g.setColour (juce::Colour (0xff2a2410));
        g.fillRoundedRectangle (s, 8.0f);
        g.setColour (juce::Colour (0xffe8a33d));
        g.drawRoundedRectangle (s.getX() + 0.6f, s.getY() + 0.6f, juce::jmax (s.getWidth() - 1.2f, 0.0f), juce::jmax (s.getHeight() - 1.2f, 0.0f), 8.0f, 1.4f);
        const auto si = spectrum.getBounds();
        g.setFont (tandel::look::font (13.5f, true));
        tandel::look::drawText (g, juce::String (juce::CharPointer_UTF8 ("I didn't catch this track. Pick what it is below \u2014 it stays untouched until you do.")),
                                juce::Rectangle<int> (si.getX() + 18, si.getY() + 18, juce::jmax (si.getWidth() - 36, 0), si.getHeight() >= 74 ? si.getHeight() - 74 : 0),
                                juce::Justification::centred, juce::Colour (0xffe8a33d), true);
    }
}

void Editor::paintOverChildren (juce::Graphics& g)
{
    if (rackOpen && proView)
        for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
        {
            const int s = dotStateFor (j);
            if (s < 0)
                continue;
            const auto r = rackDots[(size_t) j].toFloat();
            const auto dot = dotFor (s);
            if (dot.ring)
            {
                g.setColour (dot.colour);
                g.drawEllipse (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (r.getWidth() - 1.0f, 0.0f), juce::jmax (r.getHeight() - 1.0f, 0.0f), 1.2f);
            }
            else
            {
                g.setColour (dot.colour.withAlpha (0.28f));
                g.fillEllipse (r.expanded (2.0f));
                g.setColour (dot.colour);
                g.fillEllipse (r);
            }
        }

    const auto s = spectrum.getBounds();
    if (! readout.isMaster || s.isEmpty() || ! spectrum.isVisible())
        return;
    g.setFont (tandel::look::font (11.5f, true));
    if (readout.matchText.isNotEmpty())
        tandel::look::drawText (g, readout.matchText, juce::Rectangle<int> (s.getX() + 8, s.getBottom() - 49, s.getWidth() - 16, 14),
                                juce::Justification::centredLeft, kGold, true);
    if (! proView)
        return;
    int y2 = s.getBottom() - 34;
    if (readout.tonalText.isNotEmpty())
    {
        tandel::look::drawText (g, "Tonal balance:  " + readout.tonalText, juce::Rectangle<int> (s.getX() + 8, y2, s.getWidth() - 16, 14),
                                juce::Justification::centredLeft, kGold.withAlpha (0.9f), true);
        y2 = s.getBottom() - 19;
    }
    if (readout.clashCount > 0)
    {
        g.setFont (tandel::look::font (10.5f));
        tandel::look::drawText (g, juce::String (readout.clashCount) + " making room:  " + readout.clashText,
                                juce::Rectangle<int> (s.getX() + 8, y2, s.getWidth() - 16, 13), juce::Justification::centredLeft, kDim, true);
    }
}
