#include "look/MetalLnF.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/KnobPainters.h"
#include "look/PaintHelpers.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"

#include <algorithm>
#include <limits>

namespace tandel::look
{

using paint::ink;

namespace
{

bool flag (const juce::Component& c, const char* name)
{
    return static_cast<bool> (c.getProperties()[name]);
}

} // namespace

MetalLnF::MetalLnF()
{
    const auto white = [] (float a) { return ink (juce::Colours::white, a); };
    const auto black = [] (float a) { return ink (juce::Colours::black, a); };

    setColour (juce::Label::textColourId, label);
    setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::textColourId, white (0.85f));
    setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::arrowColourId, label);
    setColour (juce::PopupMenu::backgroundColourId, panelDark);
    setColour (juce::PopupMenu::textColourId, white (0.85f));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, ink (gold, 0.18f));
    setColour (juce::PopupMenu::highlightedTextColourId, gold);
    setColour (juce::Slider::thumbColourId, gold);
    setColour (juce::Slider::trackColourId, ink (gold, 0.3f));
    setColour (juce::Slider::backgroundColourId, recessDark);
    setColour (juce::Slider::rotarySliderFillColourId, gold);
    setColour (juce::Slider::rotarySliderOutlineColourId, white (0.07f));
    setColour (juce::Slider::textBoxTextColourId, white (0.85f));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::backgroundColourId, recessDark);
    setColour (juce::TextEditor::textColourId, white (0.88f));
    setColour (juce::TextEditor::outlineColourId, black (0.35f));
    setColour (juce::TextEditor::focusedOutlineColourId, ink (gold, 0.55f));
    setColour (juce::TextEditor::highlightColourId, ink (gold, 0.25f));
    setColour (juce::ToggleButton::textColourId, label);
    setColour (juce::TextButton::buttonColourId, panelMid);
    setColour (juce::TextButton::textColourOffId, label);
    setColour (juce::TooltipWindow::backgroundColourId, panelDark);
    setColour (juce::TooltipWindow::textColourId, white (0.85f));
    setColour (juce::ScrollBar::thumbColourId, white (0.18f));
    setColour (juce::CaretComponent::caretColourId, gold);
}

MetalLnF::~MetalLnF() = default;

MetalLnF& MetalLnF::instance()
{
    static MetalLnF shared;
    return shared;
}

void MetalLnF::makeDefault()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&instance());
    juce::Typeface::clearTypefaceCache();
}

void MetalLnF::releaseDefault()
{
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &instance())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }
}

juce::Colour MetalLnF::tintFor (juce::Slider& slider, int colourId)
{
    return flag (slider, "mine") ? mine : slider.findColour (colourId);
}

//==============================================================================
void MetalLnF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    machinedButtonBody (g, button.getLocalBounds().toFloat(), {}, flag (button, "primary"), highlighted, down);
}

juce::Font MetalLnF::getTextButtonFont (juce::TextButton&, int)
{
    return font (11.5f, true);
}

void MetalLnF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool)
{
    const auto bounds = button.getLocalBounds().toFloat();
    const auto glyph = button.getProperties()["glyph"].toString();
    if (glyph.isNotEmpty())
    {
        const float cx = bounds.getCentreX(), cy = bounds.getCentreY();
        const float s = 0.19f * juce::jmin (bounds.getWidth(), bounds.getHeight());
        if (glyph == "play")
        {
            juce::Path triangle;
            triangle.addTriangle (cx - 0.7f * s, cy - s, cx - 0.7f * s, cy + s, cx + s, cy);
            g.setColour (gold);
            g.fillPath (triangle);
        }
        else if (glyph == "pause")
        {
            g.setColour (gold);
            paint::fillRounded (g, { cx - 0.9f * s, cy - s, 0.62f * s, 2.0f * s }, 1.0f);
            paint::fillRounded (g, { cx + 0.28f * s, cy - s, 0.62f * s, 2.0f * s }, 1.0f);
        }
        else
        {
            g.setColour (highlighted ? ink (juce::Colours::white, 0.92f) : label);
            paint::fillRounded (g, { cx - 0.9f * s, cy - 0.9f * s, 1.8f * s, 1.8f * s }, 1.5f);
        }
        return;
    }

    const auto captionFont = font (11.5f, true);
    g.setFont (captionFont);
    const auto caption = button.getButtonText().toUpperCase();
    const auto colour = flag (button, "primary") ? gold : (highlighted ? ink (juce::Colours::white, 0.92f) : juce::Colour (0xffb1b1b1));
    // A button whose "wrap" property is true takes a caption wider than itself on two lines
    // instead of cutting it; one that fits is drawn as without the flag.
    const auto area = button.getLocalBounds();
    if (! flag (button, "wrap") || captionFont.getStringWidthFloat (caption) <= (float) area.getWidth())
    {
        drawText (g, caption, area, juce::Justification::centred, colour);
        return;
    }
    // Too wide for one line: split at the space that leaves the wider half narrowest and draw
    // the halves above and below the middle; a half (or a single word) still too wide is
    // squeezed to three quarters of its width at most rather than cut.
    int split = -1;
    float widest = std::numeric_limits<float>::max();
    for (int i = caption.indexOfChar (' '); i > 0; i = caption.indexOfChar (i + 1, ' '))
    {
        const float w = std::max (captionFont.getStringWidthFloat (caption.substring (0, i).trimEnd()),
                                  captionFont.getStringWidthFloat (caption.substring (i + 1).trimStart()));
        if (w < widest)
        {
            widest = w;
            split = i;
        }
    }
    if (split < 0)
    {
        drawFittedText (g, caption, area, juce::Justification::centred, colour, 1, 0.75f);
        return;
    }
    const int lineHeight = juce::roundToInt (captionFont.getHeight());
    const int middle = area.getCentreY();
    drawFittedText (g, caption.substring (0, split).trimEnd(), area.withTop (middle - lineHeight).withBottom (middle),
                    juce::Justification::centred, colour, 1, 0.75f);
    drawFittedText (g, caption.substring (split + 1).trimStart(), area.withTop (middle).withHeight (lineHeight),
                    juce::Justification::centred, colour, 1, 0.75f);
}

void MetalLnF::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const int width = button.getWidth(), height = button.getHeight();
    const float s = (float) juce::jmin (width, 34);
    const juce::Rectangle<float> track ((s - 30.0f) / 2.0f, ((float) height - 15.0f) / 2.0f, 30.0f, 15.0f);
    const bool on = button.getToggleState();

    brushedMetal (g, track, 7.0f, on ? panelMid.brighter (0.05f) : panelDark);
    g.setColour (ink (juce::Colours::white, 0.1f));
    g.drawRoundedRectangle (track.reduced (0.5f), 7.0f, 1.0f);

    // Where the knob sits shows the state, but a knob on the right and a track 5 % lighter read
    // as "off" at a glance: an "on" toggle also lights a gold lamp (5 px, with a 9 px halo at
    // 0.35) in the free end of its track, the accent the kit gives everything that is active.
    const juce::Rectangle<float> knobArea (track.getX() + (on ? 18.0f : 3.0f), track.getY() + 2.0f, 11.0f, 11.0f);
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff3f3f46), track.getY(), juce::Colour (0xff1a1a1f), track.getY() + 15.0f));
    g.fillEllipse (knobArea);
    if (on)
    {
        const juce::Point<float> lamp (track.getX() + 8.5f, track.getCentreY());
        g.setColour (ink (gold, 0.35f));
        g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (lamp));
        g.setColour (gold);
        g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (lamp));
    }

    // The caption starts 6 px after the switch and may run up to the toggle's right edge: the
    // 6 px margin kept on the right is blank anyway, and without it a short caption in a snug
    // toggle lost its last letter ("MONO" in bold 10.5 needs 29.2 px; a 74 px toggle left 28).
    g.setFont (font (10.5f, true));
    drawText (g, button.getButtonText().toUpperCase(), juce::Rectangle<int> ((int) s + 6, 0, juce::jmax (0, width - (int) s - 6), height),
              juce::Justification::centredLeft, highlighted ? ink (juce::Colours::white, 0.9f) : label);
}

void MetalLnF::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    recess (g, { 0.0f, 0.0f, (float) width, (float) height }, 4.0f);
}

void MetalLnF::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! editor.hasKeyboardFocus (true))
        return;
    g.setColour (ink (gold, 0.55f));
    paint::outlineRounded (g, { 0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f }, 4.0f, 1.2f);
}

void MetalLnF::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (panelDark);
    g.setColour (seam);
    g.drawRect (0, 0, width, height, 1);
}

void MetalLnF::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                  bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                  const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour)
{
    // The framework's item as it draws it, with the text through the kit's route.
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        r.removeFromTop (juce::roundToInt (((float) r.getHeight() * 0.5f) - 0.5f));
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (0.3f));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    auto colour = (textColour == nullptr ? findColour (juce::PopupMenu::textColourId) : *textColour)
                      .withMultipliedAlpha (isActive ? 1.0f : 0.5f);
    auto r = area.reduced (1);
    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (r);
        colour = findColour (juce::PopupMenu::highlightedTextColourId);
    }
    g.setColour (colour);
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto itemFont = getPopupMenuFont();
    const auto maxFontHeight = (float) r.getHeight() / 1.3f;
    if (itemFont.getHeight() > maxFontHeight)
        itemFont.setHeight (maxFontHeight);
    g.setFont (itemFont);

    const auto iconArea = r.removeFromLeft (juce::roundToInt (maxFontHeight)).toFloat();
    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0).toFloat(), true));
    }

    if (hasSubMenu)
    {
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto x = static_cast<float> (r.removeFromRight ((int) arrowH).getX());
        const auto halfH = static_cast<float> (r.getCentreY());
        juce::Path path;
        path.startNewSubPath (x, halfH - arrowH * 0.5f);
        path.lineTo (x + arrowH * 0.6f, halfH);
        path.lineTo (x, halfH + arrowH * 0.5f);
        g.strokePath (path, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    drawFittedText (g, text, r, juce::Justification::centredLeft, colour, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto small = itemFont;
        small.setHeight (small.getHeight() * 0.75f);
        small.setHorizontalScale (0.95f);
        g.setFont (small);
        drawText (g, shortcutKeyText, r, juce::Justification::centredRight, colour, true);
    }
}

void MetalLnF::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The framework's label as it draws it, with the text through the kit's route.
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto labelFont = getLabelFont (label);
        g.setFont (labelFont);
        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        drawFittedText (g, label.getText(), textArea, label.getJustificationType(),
                        label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha),
                        juce::jmax (1, (int) ((float) textArea.getHeight() / labelFont.getHeight())),
                        label.getMinimumHorizontalScale());
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }
    g.drawRect (label.getLocalBounds());
}

void MetalLnF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);
    if (flag (box, "door"))
    {
        brushedMetal (g, bounds, 6.0f, panelMid);
        g.setColour (ink (juce::Colours::white, 0.1f));
        paint::hLine (g, 6.0f, (float) width - 6.0f, 1.0f, 1.2f);
        g.setColour (ink (juce::Colours::black, 0.55f));
        paint::outlineRounded (g, bounds.reduced (0.5f), 6.0f, 1.0f);

        // A page may mark the box a door after it was laid out: its own label must still
        // show nothing under the caption drawn here (it paints after this).
        for (auto* child : box.getChildren())
            if (auto* text = dynamic_cast<juce::Label*> (child))
                if (text->findColour (juce::Label::textColourId) != juce::Colours::transparentBlack)
                    positionComboBoxText (box, *text);

        const auto name = box.getProperties()["doorName"].toString();
        const auto text = box.getText();
        const bool chosen = text.isNotEmpty() && text != name;
        g.setFont (font (13.0f, true));
        drawText (g, chosen ? name + " : " + text : name, juce::Rectangle<int> (10, 0, juce::jmax (0, width - 20), height),
                  juce::Justification::centred, chosen ? gold : label);
    }
    else
    {
        recess (g, bounds, 4.0f);
    }

    const float ax = (float) width - 14.0f, cy = (float) height / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (ax - 4.0f, cy - 2.0f);
    chevron.lineTo (ax, cy + 2.5f);
    chevron.lineTo (ax + 4.0f, cy - 2.0f);
    g.setColour (box.isEnabled() ? label : labelDim);
    g.strokePath (chevron, juce::PathStrokeType (1.4f));
}

void MetalLnF::positionComboBoxText (juce::ComboBox& box, juce::Label& text)
{
    text.setBounds (8, 1, juce::jmax (0, box.getWidth() - 26), juce::jmax (0, box.getHeight() - 2));
    if (flag (box, "door"))
    {
        text.setColour (juce::Label::textColourId, juce::Colours::transparentBlack);
    }
    else
    {
        text.setFont (font (12.0f));
        text.setColour (juce::Label::textColourId, ink (juce::Colours::white, 0.85f));
    }
}

void MetalLnF::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float position, float, float,
                                 juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto tint = tintFor (slider, juce::Slider::thumbColourId);
    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    if (style == juce::Slider::LinearVertical)
    {
        // An empty range hands a NaN position: drawn at the bottom, the minimum.
        const float pos = std::isfinite (position) ? position : fy + fh;
        const float cx = fx + fw / 2.0f;
        recess (g, { cx - 3.0f, fy, 6.0f, fh }, 3.0f);
        g.setColour (ink (tint, 0.3f));
        paint::fillRounded (g, { cx - 2.0f, pos + 1.0f, 4.0f, juce::jmax (0.0f, fy + fh - pos - 2.0f) }, 2.0f);
        g.setColour (tint);
        g.fillEllipse (cx - 8.0f, pos - 8.0f, 16.0f, 16.0f);
    }
    else
    {
        const float pos = std::isfinite (position) ? position : fx;
        const float cy = fy + fh / 2.0f;
        recess (g, { fx, cy - 3.0f, fw, 6.0f }, 3.0f);
        g.setColour (ink (tint, 0.3f));
        paint::fillRounded (g, { juce::jmin (pos, fx) + 1.0f, cy - 2.0f, juce::jmax (0.0f, pos - fx - 2.0f), 4.0f }, 2.0f);
        g.setColour (tint);
        g.fillEllipse (pos - 8.0f, cy - 8.0f, 16.0f, 16.0f);
    }
}

void MetalLnF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion, float, float,
                                 juce::Slider& slider)
{
    const float side = (float) juce::jmax (0, juce::jmin (width, height) - 4);
    const auto bounds = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height);
    const auto area = juce::Rectangle<float> (side, side).withCentre (bounds.getCentre());
    const auto tint = tintFor (slider, juce::Slider::rotarySliderFillColourId);
    if (flag (slider, "bare"))
        knobBare (g, area, proportion, tint);
    else
        knob (g, area, proportion, tint);
}

void MetalLnF::drawCornerResizer (juce::Graphics& g, int width, int height, bool mouseOver, bool dragging)
{
    g.setColour (mouseOver || dragging ? ink (gold, 0.65f) : ink (juce::Colours::white, 0.16f));
    for (const float k : { 4.0f, 8.0f, 12.0f })
        g.drawLine ((float) width - k, (float) height - 2.0f, (float) width - 2.0f, (float) height - k, 1.2f);
}

juce::Typeface::Ptr MetalLnF::getTypefaceForFont (const juce::Font& f)
{
    const auto name = f.getTypefaceName();
    if (name == juce::Font::getDefaultSansSerifFontName() || name == kitTypeface (false)->getName())
        return kitTypeface (f.isBold());
    return LookAndFeel_V4::getTypefaceForFont (f);
}

void MetalLnF::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.fillAll (panelDark);
    g.setColour (seam);
    g.fillRect (0, height - 1, width, 1);
}

void MetalLnF::drawMenuBarItem (juce::Graphics& g, int width, int height, int itemIndex, const juce::String& itemText,
                                bool mouseOverItem, bool menuOpen, bool, juce::MenuBarComponent& bar)
{
    auto colour = label;
    if (! bar.isEnabled())
    {
        colour = labelDim;
    }
    else if (menuOpen || mouseOverItem)
    {
        g.fillAll (ink (gold, 0.18f));
        colour = gold;
    }
    g.setFont (getMenuBarFont (bar, itemIndex, itemText));
    drawFittedText (g, itemText, { 0, 0, width, height }, juce::Justification::centred, colour, 1);
}

juce::Font MetalLnF::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&)
{
    return font (13.0f);
}

} // namespace tandel::look
