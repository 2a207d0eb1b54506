// The persona overlay: its children, states, hooks, the room's tick and its painting. Reads
// the hub's roster copy and each instance's parameter tree through the instance's `params`
// pointer, loaded at each use; writes nothing of any processor. Its 12 Hz timer runs only
// while it is visible. Message thread only.

#include "editor/IxoOverlay.h"

#include "look/Fonts.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "views/StillLayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace tandel
{

namespace
{
/** A level that is no number counts as silence. */
float levelOf (float db)
{
    // -120 still lies above the -200 that focusOf starts from, so a track whose live level is no
    // number can be the focus when nothing louder is shown.
    return std::isfinite (db) ? db : -120.0f;
}

/** The normalised value of `id` in the instance's tree, or nothing without tree or parameter. */
std::optional<float> normalised (const TandelHub::Instance& instance, const char* id)
{
    // The pointer is loaded once and the local copy used, so the null test and the lookup see the
    // same value. An unknown id gives a null parameter and also ends in nullopt, which lets each
    // caller choose its own default.
    if (auto* tree = instance.params.load())
        if (auto* p = tree->getParameter (id))
            return p->getValue();
    return std::nullopt;
}

void styleLabel (juce::Label& label, float height, bool bold, juce::Colour colour, juce::Justification just)
{
    label.setFont (look::font (height, bold));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (just);
    // Clicks on the text pass through the label to the overlay behind it.
    label.setInterceptsMouseClicks (false, false);
}

void styleBox (juce::TextEditor& box, juce::Colour text)
{
    box.setMultiLine (true, true);
    box.setReadOnly (true);
    box.setScrollbarsShown (true);
    box.setCaretVisible (false);
    box.setFont (look::font (12.5f));
    box.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    box.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    box.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    box.setColour (juce::TextEditor::textColourId, text);
    // The colour id set above governs text inserted later; this call recolours what the box
    // already holds.
    box.applyColourToAllText (text);
}
} // namespace

//==============================================================================
IxoOverlay::MicButton::MicButton() : juce::Button ("speak")
{
    // A click does not flip a toggle state. The lit look comes from listeningLook, which setState
    // writes, so it cannot drift from the overlay's state.
    setClickingTogglesState (false);
}

void IxoOverlay::MicButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The margin of 10 leaves room for the shadow and the pressed offset. On the 84 px button the
    // face is 74 wide and ends at 79; 3 for the shadow and 1 for the press bring that to 83, still
    // inside.
    const float s = (float) juce::jmin (getWidth(), getHeight()) - 10.0f;
    if (! (s > 4.0f))
        return;
    auto face = juce::Rectangle<float> (s, s).withCentre (getLocalBounds().toFloat().getCentre());
    if (down)
        face.translate (1.0f, 1.0f);
    const float r = s / 2.0f;
    const auto c = face.getCentre();
    const bool enabled = isEnabled();

    // 1. Shadow, face and rim.
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillEllipse (face.translated (0.0f, 3.0f));
    g.setGradientFill (juce::ColourGradient (look::panelMid.brighter (0.28f), c.x, face.getY(), look::panelDark, c.x, face.getBottom(), false));
    g.fillEllipse (face);
    g.setColour (juce::Colours::white.withAlpha (0.14f));
    g.drawEllipse (face, 1.0f);

    // 2. 56 ticks around the rim.
    for (int i = 0; i < 56; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / 56.0f;
        const float sn = std::sin (a), cs = std::cos (a);
        g.setColour (juce::Colours::white.withAlpha (i % 2 == 0 ? 0.015f : 0.05f));
        g.drawLine (c.x + cs * r * 0.86f, c.y + sn * r * 0.86f, c.x + cs * r * 0.94f, c.y + sn * r * 0.94f, 1.0f);
    }

    // 3. The state ring.
    juce::Colour ring = juce::Colours::white.withAlpha (0.16f);
    // Disabled wins over listening, and listening over hover. The glyph below follows the same
    // order, so ring and microphone agree.
    if (! enabled)
        ring = look::labelDim.withAlpha (0.45f);
    else if (listeningLook)
        ring = look::mine;
    else if (highlighted)
        ring = juce::Colours::white.withAlpha (0.4f);
    g.setColour (ring);
    g.drawEllipse (face.reduced (2.5f), listeningLook ? 1.8f : 1.2f);

    // 4. The microphone glyph: capsule, cradle and stem.
    juce::Colour glyph = look::label;
    if (! enabled)
        glyph = look::labelDim;
    else if (listeningLook)
        glyph = look::mine;
    else if (highlighted)
        glyph = juce::Colours::white.withAlpha (0.92f);
    g.setColour (glyph);
    const float capW = 0.13f * s, capH = 0.2f * s;
    const float glyphTop = c.y - 0.26f * s;
    const juce::Rectangle<float> capsule (c.x - capW / 2.0f, glyphTop, capW, capH);
    g.fillRoundedRectangle (capsule, capW / 2.0f);
    const float cradleR = capW * 0.95f;
    const float cradleY = capsule.getBottom() - capW * 0.6f;
    juce::Path cradle;
    // JUCE measures arc angles clockwise from twelve o'clock, so a quarter turn to three quarters
    // runs from the right through the bottom to the left: a cup open at the top, around the lower
    // end of the capsule.
    cradle.addCentredArc (c.x, cradleY, cradleR, cradleR, 0.0f, juce::MathConstants<float>::halfPi,
                          juce::MathConstants<float>::halfPi * 3.0f, true);
    g.strokePath (cradle, juce::PathStrokeType (1.4f));
    g.drawLine (c.x, cradleY + cradleR, c.x, cradleY + cradleR + 0.05f * s, 1.4f);

    // 5. The caption, in the lower part of the face.
    g.setFont (look::font (10.5f, true));
    // The caption takes the band from 58% to 88% of the face height, below the glyph. On a 74 px
    // face that is about 22 px high and 56 wide, and longer text is squeezed to 80% of its width
    // at most before it is cut.
    const auto caption = face.withTrimmedTop (s * 0.58f).withTrimmedBottom (s * 0.12f).reduced (s * 0.12f, 0.0f);
    g.drawFittedText (getButtonText().toUpperCase(), caption.toNearestInt(), juce::Justification::centred, 1, 0.8f);
}

//==============================================================================
IxoOverlay::IxoOverlay()
{
    // The overlay takes clicks on its own area too, so they do not reach the components behind it.
    setInterceptsMouseClicks (true, true);
    titleLabel.setText ("SPEAK TO IXO", juce::dontSendNotification);
    styleLabel (titleLabel, 16.0f, true, look::gold, juce::Justification::centred);
    styleLabel (statusLabel, 11.5f, false, look::label, juce::Justification::centred);
    saidHeader.setText ("WHAT YOU SAID", juce::dontSendNotification);
    replyHeader.setText ("IXO SAYS", juce::dontSendNotification);
    for (auto* h : { &saidHeader, &replyHeader })
        styleLabel (*h, 10.5f, true, look::label, juce::Justification::centredLeft);
    styleBox (saidBox, look::mine);
    styleBox (replyBox, look::gold);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &titleLabel, &statusLabel, &saidHeader, &saidBox, &replyHeader,
                                                                        &replyBox, &micButton, &closeButton, &crossButton, &soundButton })
        addAndMakeVisible (c);

    micButton.onClick = [this] { onSpeakPressed(); };
    closeButton.onClick = [this] { closePressed(); };
    crossButton.onClick = [this] { closePressed(); };
    soundButton.onClick = [this] { soundPressed(); };
    setSoundFlag (true);
    // Sets the first caption and status. setState asks micUsable at the time of the call, so a
    // hook assigned afterwards does not show until setState runs again.
    setState (idle);
}

IxoOverlay::~IxoOverlay()
{
    stopTimer();
}

bool IxoOverlay::micUsable() const
{
    // An empty hook counts as no microphone.
    return micAvailable && micAvailable();
}

// The one place that sets status text, button caption, enabled flag and look together, so they
// stay in step. Call it for a change of state instead of writing the field.
void IxoOverlay::setState (State s)
{
    state = s;
    const bool mic = micUsable();
    switch (s)
    {
        case idle:
            statusLabel.setText (mic ? "Tap the button and tell Ixo what to change" : "Voice model not installed on this computer",
                                 juce::dontSendNotification);
            micButton.setButtonText ("Press to Speak");
            micButton.setEnabled (mic);
            break;
        case listening:
            statusLabel.setText ("Listening... tap Stop when done", juce::dontSendNotification);
            micButton.setButtonText ("Stop");
            // Enabled whatever micUsable says, so a take that has begun can still be stopped.
            micButton.setEnabled (true);
            break;
        case thinking:
            statusLabel.setText ("Ixo is thinking...", juce::dontSendNotification);
            micButton.setButtonText ("Press to Speak");
            // Disabled until the result arrives, so no second take can start while the first is
            // being worked on.
            micButton.setEnabled (false);
            break;
        case done:
            statusLabel.setText ("Done - speak again or close", juce::dontSendNotification);
            micButton.setButtonText ("Speak Again");
            micButton.setEnabled (mic);
            break;
    }
    micButton.listeningLook = s == listening;
    // listeningLook is a plain field, so writing it does not redraw the button by itself.
    micButton.repaint();
}

// One button serves both ends of a take. The first press clears the old texts and starts; the next
// one, in the listening state, stops and asks for the result, which reaches handleResult through
// the callback.
void IxoOverlay::onSpeakPressed()
{
    if (state == listening)
    {
        // The state moves before the hook is called, because the hook may answer at once. Set
        // afterwards, it would overwrite the done or idle that handleResult has just chosen.
        setState (thinking);
        if (onMic)
        {
            // The answer may come after the overlay has been deleted; the safe pointer is then
            // null and the result is dropped.
            juce::Component::SafePointer<IxoOverlay> safe (this);
            onMic (false, [safe] (bool ok, juce::String text)
            {
                if (safe != nullptr)
                    safe->handleResult (ok, text);
            });
        }
        return;
    }
    saidBox.clear();
    replyBox.clear();
    setState (listening);
    // Starting passes an empty callback, as the text is delivered through the one given at the
    // stop.
    if (onMic)
        onMic (true, {});
}

void IxoOverlay::handleResult (bool ok, const juce::String& text)
{
    // Only a success with text goes on to the text hook. A failure with text shows that text as
    // the message, while an empty result of either kind shows "Nothing caught - try again". Both
    // of those return to idle, so the user can try again.
    if (ok && text.isNotEmpty())
    {
        saidBox.setText (text, juce::dontSendNotification);
        replyBox.clear();
        // The state moves first: the text hook may answer at once (into the reply box).
        setState (done);
        if (onText)
            onText (text);
        return;
    }
    saidBox.setText (! ok && text.isNotEmpty() ? text : juce::String ("Nothing caught - try again"), juce::dontSendNotification);
    replyBox.clear();
    setState (idle);
}

void IxoOverlay::closePressed()
{
    // Closing in the middle of a take still stops the microphone, with a callback that throws the
    // result away.
    if (state == listening && onMic)
        onMic (false, [] (bool, juce::String) {});
    if (onClose)
        onClose();
}

void IxoOverlay::soundPressed()
{
    // The flag is flipped first, so the hook receives the new value.
    setSoundFlag (! soundOn);
    if (onSound)
        onSound (soundOn);
}

// Updates the flag and the button without calling onSound, so the owner can set the initial value
// without having it reported back.
void IxoOverlay::setSoundFlag (bool on)
{
    soundOn = on;
    soundButton.setButtonText (on ? "Sound On" : "Sound Off");
    soundButton.getProperties().set ("primary", on);
    soundButton.setColour (juce::TextButton::textColourOffId, on ? look::gold : look::label);
    soundButton.repaint();
}

void IxoOverlay::setReplyText (const juce::String& text)
{
    // The box is read-only for the user alone; code can still replace its text. An answer to
    // onText can be delivered this way, even from within that call.
    replyBox.setText (text, juce::dontSendNotification);
}

void IxoOverlay::clearTexts()
{
    saidBox.clear();
    replyBox.clear();
    // The focus trail goes with the texts, while the state and captions stay as they are.
    trail.clear();
}

//==============================================================================
bool IxoOverlay::shown (const TandelHub::Instance& instance)
{
    // Loaded once, so the finite test and the comparison see the same number. This is the `level`
    // field; the focus and the glow use liveLevelDb instead.
    const double level = instance.level.load();
    return ! instance.isMaster.load() && ! instance.isBus.load() && std::isfinite (level) && level > -119.0;
}

// Maps a track into the unit square: x runs from left to right and y from the back (0) to the
// front (1). More of trimVerb moves the orb back, so a value of 0.25 puts it at y = 0.75. Without
// a parameter tree, the published pan gives x and the orb stays at the front.
juce::Point<float> IxoOverlay::orbPosition (const TandelHub::Instance& instance)
{
    float x = 0.5f, y = 1.0f;
    if (instance.params.load() != nullptr)
    {
        // Each lookup loads the pointer again, so a tree that has gone since the test above simply
        // yields the defaults, centre and front.
        x = normalised (instance, "trimPan").value_or (0.5f);
        y = 1.0f - normalised (instance, "trimVerb").value_or (0.0f);
    }
    else
    {
        const float pan = instance.pan.load();
        // Brings -1..1 to 0..1: a pan of -0.5 becomes 0.25, and one that is not finite becomes the
        // centre.
        x = (juce::jlimit (-1.0f, 1.0f, std::isfinite (pan) ? pan : 0.0f) + 1.0f) * 0.5f;
    }
    // jlimit would let NaN through and the orb would get no usable position, so such a value
    // becomes the middle.
    const auto unit = [] (float v) { return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.5f; };
    return { unit (x), unit (y) };
}

// Picks the track the trail follows: the loudest shown vocal if there is one, however quiet, else
// the loudest shown track. With drums at -6 and a vocal at -20 the vocal wins. The comparisons are
// strict, so a tie keeps the earlier entry, and -1 means nothing is shown.
int IxoOverlay::focusOf (const std::vector<std::shared_ptr<TandelHub::Instance>>& list)
{
    int best = -1, bestVocal = -1;
    float bestLevel = -200.0f, bestVocalLevel = -200.0f;
    for (const auto& i : list)
    {
        if (i == nullptr || ! shown (*i))
            continue;
        const float level = levelOf (i->liveLevelDb.load());
        if (level > bestLevel)
        {
            bestLevel = level;
            best = i->id;
        }
        if (level > bestVocalLevel && TandelHub::familyOf (i->instrument) == "vocals")
        {
            bestVocalLevel = level;
            bestVocal = i->id;
        }
    }
    return bestVocal >= 0 ? bestVocal : best;
}

juce::Point<float> IxoOverlay::orbCentre (juce::Rectangle<float> room, juce::Point<float> p)
{
    // The first inset matches the well, the second keeps orbs off its edge. The largest disc has a
    // radius of 6.5 + 2.5 = 9, which fits inside the 12 by 10 margin; its wider glow may be
    // clipped.
    const auto field = room.reduced (3.0f).reduced (12.0f, 10.0f);
    return { field.getX() + p.x * field.getWidth(), field.getY() + p.y * field.getHeight() };
}

IxoOverlay::Layout IxoOverlay::layoutFor (int W, int H)
{
    Layout l;
    // The plate follows the overlay between two fixed sizes without a jump: a width of 520 gives
    // 440 and 700 gives 620, and the height works alike with 540 and 720. An overlay narrower than
    // 440 gets a negative left edge, so the plate hangs over both sides evenly.
    const int pw = W < 520 ? 440 : W < 700 ? W - 80 : 620;
    const int ph = H < 596 ? 540 : H < 776 ? H - 56 : 720;
    l.plate = { (W - pw) / 2, (H - ph) / 2, pw, ph };
    const int T = l.plate.getY(), B = l.plate.getBottom();
    const int innerL = l.plate.getX() + 26, innerW = pw - 52;
    l.cross = { l.plate.getRight() - 36, T + 8, 26, 22 };
    l.title = { innerL, T + 32, innerW, 24 };
    // The room takes up the height that varies, from 100 to 280 px. What lies below is placed from
    // the plate's bottom edge: the room ends at B - 376, 8 px above the microphone. A change to
    // the 440 must keep that gap.
    l.room = { innerL, T + 64, innerW, ph - 440 };
    l.mic = { innerL + (innerW - 84) / 2, B - 368, 84, 84 };
    l.status = { innerL, B - 278, innerW, 16 };
    l.saidHeader = { innerL, B - 254, innerW, 15 };
    l.said = { innerL, B - 236, innerW, 66 };
    l.saidBox = { innerL + 6, B - 236 + 22, innerW - 12, 42 };
    l.replyHeader = { innerL, B - 162, innerW, 15 };
    l.reply = { innerL, B - 144, innerW, 84 };
    l.replyBox = { innerL + 6, B - 144 + 22, innerW - 12, 60 };
    l.close = { innerL + innerW - 96, B - 48, 96, 32 };
    // Ends 130 px from the plate's right edge, where the close button begins at 122, which leaves
    // 8 px between them.
    l.sound = { l.plate.getRight() - 240, B - 48, 110, 32 };
    return l;
}

void IxoOverlay::resized()
{
    layout = layoutFor (getWidth(), getHeight());
    // The kept layer was drawn for the old layout and must be painted again.
    still.invalidate();
    crossButton.setBounds (layout.cross);
    titleLabel.setBounds (layout.title);
    micButton.setBounds (layout.mic);
    statusLabel.setBounds (layout.status);
    saidHeader.setBounds (layout.saidHeader);
    saidBox.setBounds (layout.saidBox);
    replyHeader.setBounds (layout.replyHeader);
    replyBox.setBounds (layout.replyBox);
    closeButton.setBounds (layout.close);
    soundButton.setBounds (layout.sound);
}

void IxoOverlay::visibilityChanged()
{
    if (! isVisible())
    {
        stopTimer();
        trail.clear();
        // Drops the shared pointers, so a hidden overlay does not keep instances alive.
        roster.clear();
        return;
    }
    // Taken at once, so the first paint has its orbs and need not wait for the first tick.
    roster = TandelHub::get().snapshot();
    startTimerHz (12);
}

void IxoOverlay::timerCallback()
{
    roster = TandelHub::get().snapshot();
    focusId = focusOf (roster);
    for (const auto& i : roster)
        if (i != nullptr && i->id == focusId)
        {
            // One point is added per tick, so removing one from the front is enough to hold the
            // limit. When the focus moves to another track, the trail runs on to it in a straight
            // segment.
            trail.push_back (orbPosition (*i));
            if ((int) trail.size() > kTrailPoints)
                trail.erase (trail.begin());
            break;
        }
    // The backdrop outside the plate does not change between ticks, so just the plate is redrawn.
    repaint (layout.plate);
}

//==============================================================================
void IxoOverlay::paint (juce::Graphics& g)
{
    // The backdrop, plate, wells and the room's floor stay as they are between ticks: kept in
    // a layer; the trail and the orbs are drawn over it.
    still.paint (g, getLocalBounds(), [this] (juce::Graphics& layer) { paintStill (layer); });
    // layoutFor gives a room of at least 100 px, so this catches a layout that has not been worked
    // out yet. paintStill uses the same bound for the well.
    if (layout.plate.isEmpty() || layout.room.getHeight() < 40)
        return;
    paintRoom (g, layout.room.toFloat());
}

void IxoOverlay::paintStill (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.8f));
    const auto plate = layout.plate.toFloat();
    if (plate.isEmpty())
        return;

    // 1. Shadow, metal plate and its gold outline.
    StillLayer::paintPanelPlate (g, layout.plate);

    // 2. The product name.
    g.setColour (look::gold.withAlpha (0.9f));
    g.setFont (look::font (10.0f, true));
    g.drawText ("QUORVEN", juce::Rectangle<float> (plate.getX(), plate.getY() + 7.0f, plate.getWidth(), 12.0f), juce::Justification::centred, false);

    // 3. The room's well and floor grid.
    if (layout.room.getHeight() >= 40)
    {
        const auto area = layout.room.toFloat();
        look::recess (g, area, 6.0f);
        const auto inner = area.reduced (3.0f);
        const auto well = roomWell (area);
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillPath (well);

        juce::Graphics::ScopedSaveState keep (g);
        // The saved state is restored at the end of this block, so the clip does not cut off the
        // wells and the groove drawn later.
        g.reduceClipRegion (well);
        g.setColour (juce::Colours::white.withAlpha (0.035f));
        const float horizon = inner.getY() + 0.22f * inner.getHeight();
        const float floorH = inner.getBottom() - horizon;
        for (int k = 0; k <= 5; ++k)
        {
            // Squaring t bunches the lines near the horizon and spreads them towards the front:
            // they lie at 0, 4, 16, 36, 64 and 100% of the floor's height.
            const float t = 0.2f * (float) k;
            const float y = horizon + floorH * t * t;
            g.drawHorizontalLine ((int) y, inner.getX(), inner.getRight());
        }
        const float cx = inner.getCentreX();
        for (int k = 0; k <= 8; ++k)
        {
            const float x = inner.getX() + (float) k * inner.getWidth() / 8.0f;
            g.drawLine (x, inner.getBottom(), cx + (x - cx) * 0.25f, inner.getBottom() - 0.9f * inner.getHeight(), 1.0f);
        }
    }

    // 4. The wells under the two text areas, each with its baseline.
    const std::pair<juce::Rectangle<int>, juce::Colour> areas[] = { { layout.said, look::mine }, { layout.reply, look::gold } };
    for (const auto& [area, ink] : areas)
    {
        look::recess (g, area.toFloat(), 4.0f);
        g.setColour (ink.withAlpha (0.15f));
        // The line lies 10 px down in the well, above the text box, which layoutFor starts at 22.
        const float y = (float) area.getY() + 10.0f;
        g.drawLine ((float) area.getX() + 8.0f, y, (float) area.getRight() - 8.0f, y, 1.0f);
    }

    // 5. The groove above the buttons.
    const float grooveY = (float) layout.close.getY() - 8.0f;
    // A dark line with a pale one just below it reads as a cut in the metal.
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawLine (plate.getX() + 20.0f, grooveY, plate.getRight() - 20.0f, grooveY, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.drawLine (plate.getX() + 20.0f, grooveY + 1.0f, plate.getRight() - 20.0f, grooveY + 1.0f, 1.0f);
}

// Shared by the still layer and the moving part, so orbs are clipped to the same shape that was
// painted as the well.
juce::Path IxoOverlay::roomWell (juce::Rectangle<float> area)
{
    juce::Path well;
    well.addRoundedRectangle (area.reduced (3.0f), 5.0f);
    return well;
}

void IxoOverlay::paintRoom (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto inner = area.reduced (3.0f);
    juce::Graphics::ScopedSaveState keep (g);
    g.reduceClipRegion (roomWell (area));

    // The focus trail, newer segments brighter.
    const auto n = trail.size();
    // Starts at 1 because a segment joins two points; an empty trail or a single point draws
    // nothing. With 10 points the alpha climbs from 0.086 to 0.294.
    for (size_t i = 1; i < n; ++i)
    {
        g.setColour (look::gold.withAlpha (0.06f + 0.26f * (float) i / (float) n));
        g.drawLine (juce::Line<float> (orbCentre (area, trail[i - 1]), orbCentre (area, trail[i])), 1.5f);
    }

    // The orbs. Each instance's tree is looked up now: a processor gone since the tick left
    // its pointer null.
    for (const auto& i : roster)
    {
        if (i == nullptr || ! shown (*i))
            continue;
        const auto centre = orbCentre (area, orbPosition (*i));
        const auto trim = normalised (*i, "outTrim");
        // A mid setting of 0.5 gives 3.25, the same size as an orb without the parameter. The
        // lower limit of 1.5 keeps a track trimmed to nothing visible.
        float radius = trim.has_value() ? juce::jmax (1.5f, 6.5f * *trim) : 3.25f;
        if (i->id == focusId)
            radius += 2.5f;
        const auto disc = [&centre] (float r) { return juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre); };
        // The value is normalised, so above 0.5 means muted. Such an orb is a dark disc without a
        // glow, but it keeps its size and place.
        if (normalised (*i, "mute").value_or (0.0f) > 0.5f)
        {
            g.setColour (look::gold.darker (0.75f).withAlpha (0.8f));
            g.fillEllipse (disc (radius));
            continue;
        }
        const float level = levelOf (i->liveLevelDb.load());
        const auto colour = level > -2.0f ? look::gold.brighter (0.65f) : look::gold;
        // The glow follows the live level over 60 dB: -60 and below give 0.1, -30 gives 0.2, and 0
        // and above give 0.3.
        g.setColour (colour.withAlpha (0.1f + 0.2f * juce::jlimit (0.0f, 1.0f, (level + 60.0f) / 60.0f)));
        g.fillEllipse (disc (2.1f * radius));
        g.setColour (colour);
        g.fillEllipse (disc (radius));
    }

    // Drawn last, so an orb passing through that corner does not cover the caption.
    g.setColour (look::labelDim);
    g.setFont (look::font (9.5f, true));
    g.drawText ("THE ROOM", juce::Rectangle<float> (inner.getX() + 8.0f, inner.getY() + 4.0f, 120.0f, 12.0f),
                juce::Justification::centredLeft, false);
}

} // namespace tandel
