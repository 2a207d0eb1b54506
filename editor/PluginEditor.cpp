// The track editor's construction. Reads the own processor's parameter tree, choice texts, job
// labels and kept editor size; binds every control (attachAll), installs the knobs' grab hooks
// and the controls' handlers, and starts the 30 Hz refresh (PluginEditorRefresh.cpp).

#include "editor/PluginEditor.h"

#include "editor/EditorGeometry.h"
#include "look/Fonts.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "processor/ParameterLayout.h"
#include "rules/GenreProfile.h"

namespace
{
// Gives nullptr both for an unknown id and for a parameter that is not a choice, so each caller
// checks the result before using it.
juce::AudioParameterChoice* choiceParam (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    return dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (id));
}

// Ids start at 1 because a ComboBox keeps 0 for "nothing selected"; choice n therefore gets id n +
// 1. With an unknown id the box simply stays empty.
void fillFromChoices (juce::ComboBox& box, juce::AudioProcessorValueTreeState& tree, const char* id)
{
    if (auto* c = choiceParam (tree, id))
        box.addItemList (c->choices, 1);
}

void styleLabel (juce::Label& label, float height, juce::Colour colour, juce::Justification just, bool bold = false)
{
    label.setFont (tandel::look::font (height, bold));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (just);
}

// "primary" is only ever set here: a later call with false changes the colours but leaves an
// earlier flag in place. The text colour covers the untoggled state only, so buttons that toggle
// need textColourOnId as well.
void colourButton (juce::TextButton& b, juce::Colour fill, juce::Colour text, bool primary)
{
    b.setColour (juce::TextButton::buttonColourId, fill);
    b.setColour (juce::TextButton::textColourOffId, text);
    if (primary)
        b.getProperties().set ("primary", true);
}
} // namespace

// Builds the editor in an order that matters. Boxes get their items and toggling buttons their
// click behaviour before attachAll binds them, tooltips are complete before quietTips copies some
// of them, and the layout runs before the starting size is worked out. The timer comes last.
// Controls added with addChildComponent stay hidden until something shows them; those added with
// addAndMakeVisible show at once.
TandelAudioProcessorEditor::TandelAudioProcessorEditor (TandelAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), spectrum (p), meterRail (p)
{
    auto& tree = processor.parameters;
    // The first editor of the process makes the metal look the framework's default.
    tandel::look::MetalLnF::makeDefault();
    // Set on the editor itself, so child components without a look of their own inherit it.
    setLookAndFeel (&tandel::look::MetalLnF::instance());
    // JUCE puts each new child in front of the earlier ones, so these two stay behind any control
    // that overlaps them.
    addAndMakeVisible (spectrum);
    addAndMakeVisible (meterRail);

    // Top row.
    for (auto* caption : { &modeCaption, &engineerCaption, &trackCaption })
    {
        styleLabel (*caption, 10.5f, kDim, juce::Justification::centredLeft);
        addAndMakeVisible (*caption);
    }
    modeBox.addItem ("Channel Strip", 1);
    modeBox.addItem ("Master Bus", 2);
    modeBox.setTooltip ("Channel Strip: mix this track / Master Bus: glue and master the stereo output.");
    addAndMakeVisible (modeBox);
    engineerBox.setTooltip ("Engineer: whose mixing style QUORVEN uses on this track.");
    addAndMakeVisible (engineerBox);
    rebuildEngineerPicker();
    colourButton (speakButton, juce::Colour (0xff2b2410), kGold, true);
    speakButton.setTooltip ("Speak your instructions to QUORVEN - describe what you want to hear and it adjusts.");
    addAndMakeVisible (speakButton);
    styleLabel (genreNowLabel, 12.0f, kGold.withAlpha (0.85f), juce::Justification::centredLeft);
    genreNowLabel.setTooltip ("The genre flavour running right now (picked in the QUORVEN app or the Genre dropdown).");
    addAndMakeVisible (genreNowLabel);

    // The persona overlay, hidden, with its hooks and the saved voice switch.
    installPersona();

    // Instrument box and the second row's captions.
    buildInstrumentBox();
    for (auto* caption : { &keyCaption, &tempoCaption, &genreCaption, &recordingCaption, &busCaption })
    {
        styleLabel (*caption, 10.5f, kDim, juce::Justification::centredLeft);
        addAndMakeVisible (*caption);
    }

    // The items go in before attachAll runs, because a JUCE box attachment selects by position in
    // the list and needs the list to be there when it applies the parameter's value.
    fillFromChoices (keyBox, tree, "key");
    keyBox.setTooltip ("Set the musical key for pitch correction. 'Auto' = QUORVEN detects it by ear.");
    fillFromChoices (tempoSrcBox, tree, "tempoSrc");
    tempoSrcBox.setTooltip ("Which tempo to use - your DAW's clock, QUORVEN's own detection, a tempo you set by hand, or let it decide. In the studio there is no DAW clock, so set it by hand or let QUORVEN detect it.");
    fillFromChoices (situationBox, tree, "situation");
    situationBox.setTooltip ("What condition this track's recording is in - nothing records here. Auto lets QUORVEN detect and repair a bad recording itself (clipping, over-squashed). Pick one to force a repair - Noisy, Rough home, Muddy room, Harsh, Live tracking (live-recorded tracks with bleed), Loops/stems.");
    // Copies the text as it is now, so this has to follow the box's own setTooltip.
    recordingCaption.setTooltip (situationBox.getTooltip());
    fillFromChoices (busBox, tree, "busMode");
    busBox.setTooltip ("Bus - tell QUORVEN this track is a summing folder (a bus) and what family lives in it. It then glues the SUM gently (low ratio, slow, a couple of dB) instead of treating it like one loud instrument, keeps the tone moves broad, and on a drum bus the parallel crush rides underneath. Off = a normal track.");
    for (auto* box : { &keyBox, &tempoSrcBox, &situationBox, &busBox })
        addAndMakeVisible (*box);
    // A single click does nothing, a double click opens the text editor, and the last false means
    // that clicking elsewhere keeps the typed text instead of discarding it.
    tempoLabel.setEditable (false, true, false);
    tempoLabel.setJustificationType (juce::Justification::centred);
    tempoLabel.setTooltip ("The tempo you set by hand. Double-click to type (40-300 BPM).");
    addChildComponent (tempoLabel);
    buildGenreBox();
    genreBox.setTooltip ("Genre shapes QUORVEN's decisions - brighter EQ for Highlife, heavier sub for Afrobeats, warmer low mids for Soul. Leave on Generic if unsure.");
    addAndMakeVisible (genreBox);

    // Engage, the view pair, the mixer and the lock.
    addAndMakeVisible (switches[swEngage]);
    relistenButton.setTooltip ("Wipe what QUORVEN heard and start listening again - useful when you change instruments or re-record a track.");
    addAndMakeVisible (relistenButton);
    bringBackButton.setTooltip ("QUORVEN has mixed this exact track before. Press this and your mix comes back as you left it, instead of waiting for it to listen again. Press nothing and it listens fresh, exactly as usual.");
    addChildComponent (bringBackButton);
    // A TextButton does not toggle by itself. A button attachment writes the toggle state to its
    // parameter, so without this line a click would leave "masterMulti" as it was.
    multibandButton.setClickingTogglesState (true);
    multibandButton.setTooltip ("Multiband on the master: three bands held steady instead of one. Off by default - turn it on and listen for yourself.");
    addChildComponent (multibandButton);
    // juce::String takes a plain char pointer as ASCII, so text with a symbol such as this
    // triangle has to be wrapped as UTF-8.
    applyToButton.setButtonText (juce::String (juce::CharPointer_UTF8 ("Apply to  \u25be")));
    applyToButton.setTooltip ("Copy THIS track's setup onto tracks YOU pick (or all): the tick-boxes plus the knob moves you made here. Pan and Volume are never copied - placement and level stay each track's own.");
    addAndMakeVisible (applyToButton);
    for (auto* b : { &easyButton, &proButton })
    {
        b->setClickingTogglesState (true);
        // Buttons with the same non-zero group id under one parent exclude each other: switching
        // one on switches the other off, and clicking the lit one leaves it lit.
        b->setRadioGroupId (7);
        b->setColour (juce::TextButton::buttonOnColourId, kGold);
        b->setColour (juce::TextButton::textColourOnId, juce::Colour (0xff1a1205));
        addAndMakeVisible (*b);
    }
    easyButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    proButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    easyButton.setTooltip ("Easy view: five essential knobs and Engage - the quick path.");
    proButton.setTooltip ("Pro view: all controls, the full DECIDED panel, every toggle.");
    easyButton.setToggleState (true, juce::dontSendNotification);
    // The lit button can be clicked again, so each handler checks proView first and lays the
    // editor out only on a real change of view.
    easyButton.onClick = [this] { if (proView) { proView = false; applyLayout(); } };
    proButton.onClick = [this] { if (! proView) { proView = true; applyLayout(); } };
    colourButton (mixerButton, juce::Colour (0xff20242b), kGold, true);
    mixerButton.setTooltip ("Open the session mixer - see all your QUORVEN tracks in one desk view.");
    mixerButton.onClick = [this] { setMixerMode (! mixerMode); };
    addAndMakeVisible (mixerButton);
    // The mixer room, hidden until "Mixer" asks for it.
    mixerView = std::make_unique<tandel::MixerView>();
    // Leaves the mixer from inside the mixer view by resetting the flag, the visibility and the
    // button colour itself, without going through setMixerMode. A change to what leaving the mixer
    // involves has to be checked in both places. Capturing this is sound because the editor owns
    // mixerView, so the callback goes when the editor does.
    mixerView->onBack = [this]
    {
        mixerMode = false;
        mixerView->setVisible (false);
        mixerButton.setColour (juce::TextButton::textColourOffId, kGold);
        // Called by hand because the window's size has not changed, and JUCE calls resized on its
        // own only when it does.
        resized();
    };
    addChildComponent (*mixerView);
    lockButton.setTooltip ("Mix padlock. Closes when QUORVEN has finished the whole mix. Tap to freeze or unfreeze - while locked, nothing re-decides. Touch any control and it opens.");
    addAndMakeVisible (lockButton);

    // The mic orb, the move line, the rack's header controls and the tool groups.
    addChildComponent (micOrb);
    styleLabel (moveStatus, 12.5f, kGold, juce::Justification::centredLeft);
    // Long text is squeezed to no less than 85 % of its normal width; beyond that it is cut short.
    moveStatus.setMinimumHorizontalScale (0.85f);
    addAndMakeVisible (moveStatus);
    addAndMakeVisible (replyLabel);
    colourButton (pluginsButton, kPanel.withAlpha (0.0f), kGold, false);
    pluginsButton.setTooltip ("Use your own plugins on specific jobs - override QUORVEN's built-in processing with your own tools.");
    addChildComponent (pluginsButton);
    rackHintEmpty.setText ("no plugins scanned yet - open the QUORVEN app, go to Use my effects, press Scan", juce::dontSendNotification);
    styleLabel (rackHintEmpty, 11.5f, kDim, juce::Justification::centredLeft);
    rackHintLegend.setText (juce::String (juce::CharPointer_UTF8 ("white = your pick  \u00b7  gold = rulebook's pick  \u00b7  dull bronze = failed to load")), juce::dontSendNotification);
    styleLabel (rackHintLegend, 11.0f, kDim, juce::Justification::centredLeft);
    addChildComponent (rackHintEmpty);
    addChildComponent (rackHintLegend);
    const char* groupWords[3] = { "vocal", "dynamics", "space & tone" };
    for (int i = 0; i < 3; ++i)
    {
        groupLabels[(size_t) i].setText (groupWords[i], juce::dontSendNotification);
        styleLabel (groupLabels[(size_t) i], 11.0f, kDim.withAlpha (0.8f), juce::Justification::centredLeft);
        addChildComponent (groupLabels[(size_t) i]);
        colourButton (groupButtons[(size_t) i], juce::Colour (0xff23262b), kGold, false);
        addChildComponent (groupButtons[(size_t) i]);
    }

    // Rack rows (the rows' contents and handlers come with the rack).
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
    {
        rackCaptions[(size_t) j].setText (TandelAudioProcessor::jobLabel (j), juce::dontSendNotification);
        styleLabel (rackCaptions[(size_t) j], 12.0f, kText, juce::Justification::centredLeft);
        rackOpenButtons[(size_t) j].setButtonText ("Open");
        styleLabel (offerLabels[(size_t) j], 11.5f, tandel::look::gold, juce::Justification::centredLeft);
        offerYesButtons[(size_t) j].setButtonText ("YES, QUORVEN DOES IT");
        offerNoButtons[(size_t) j].setButtonText ("NO, LEAVE IT TO THE PLUGIN");
        // The element type is spelled out because the pointers are to labels, a box and buttons,
        // from which no common list type could be deduced. All six controls of a row start hidden.
        for (juce::Component* c : std::initializer_list<juce::Component*> { &rackCaptions[(size_t) j], &rackBoxes[(size_t) j],
                                                                            &rackOpenButtons[(size_t) j], &offerLabels[(size_t) j],
                                                                            &offerYesButtons[(size_t) j], &offerNoButtons[(size_t) j] })
            addChildComponent (c);
    }

    // Moves, engines, coach, extra slot, plug-in search.
    addChildComponent (movesButton);
    const char* engineNames[4] = { "EQ", "Comp", "Space", "Tools" };
    const char* engineTips[4] = {
        "EQ - the real curve Ixo decided. Gold handles are his; drag one and it turns white and stays yours.",
        "Comp - what Ixo set and what it is squeezing right now. Grab a row to take it.",
        "Space - which room Ixo put this track in and how far back. Grab a send to take it.",
        "Tools - warmth, ess, gate and the level ride, all in one place."
    };
    // Names, tips and buttons share the index k, so a new or moved engine has to change at the
    // same place in all three.
    for (int k = 0; k < 4; ++k)
    {
        engineButtons[(size_t) k].setButtonText (engineNames[k]);
        engineButtons[(size_t) k].setTooltip (engineTips[k]);
        addChildComponent (engineButtons[(size_t) k]);
    }
    coachButton.setTooltip ("Coach - Ixo shows you how to get this track's sound with YOUR plugins, one small move at a time.");
    addChildComponent (coachButton);
    addChildComponent (addSlotButton);
    pluginSearch.setColour (juce::TextEditor::backgroundColourId, kPanel);
    pluginSearch.setColour (juce::TextEditor::textColourId, kText);
    pluginSearch.setColour (juce::TextEditor::outlineColourId, kGold.withAlpha (0.25f));
    pluginSearch.setTextToShowWhenEmpty ("type to find a plugin...", kDim);
    addChildComponent (pluginSearch);

    // The switches other than Engage, Room and Gate; then "More" and the status line.
    for (int s = swKickTransient; s < numSwitches; ++s)
        if (s != swRoom && s != swGate)
            addChildComponent (switches[(size_t) s]);
    addChildComponent (moreLabel);
    styleLabel (statusLabel, 12.5f, juce::Colour (0xff9aa0a6), juce::Justification::topLeft);
    addAndMakeVisible (statusLabel);
    // The loop above skips these two so that they can be added after moreLabel and statusLabel,
    // which puts them in front of both in the child order.
    addChildComponent (switches[swRoom]);
    addChildComponent (switches[swGate]);

    // Captions and tooltips of the switches.
    for (int s = 0; s < numSwitches; ++s)
    {
        // Covers the whole table, including Engage, Room and Gate, which were added separately.
        // Captions or tips set on a switch before this loop would be overwritten.
        switches[(size_t) s].setButtonText (switchTable[(size_t) s].caption);
        switches[(size_t) s].setTooltip (switchTable[(size_t) s].tooltip);
    }
    fxButton.setTooltip ("Pick which creative effects the FX box runs on this track.");
    addAndMakeVisible (fxButton);
    // Both were added hidden with the other switches, so they have to be shown explicitly.
    switches[swPitchCorrect].setVisible (true);
    switches[swAutoTune].setVisible (true);
    sectionsButton.setButtonText ("Sections");
    sectionsButton.setClickingTogglesState (true);
    sectionsButton.setTooltip ("Follow the song's sections - lets QUORVEN treat a chorus differently from a verse (more space, a small lift). Switch it OFF for one even mix from start to finish, letting the song's own dynamics carry it.");
    addChildComponent (sectionsButton);
    // Replaces the caption from switchTable, so it has to stay after the loop that applies the
    // table.
    switches[swProject].setButtonText ("Project");
    instrumentBox.setTooltip ("Tell QUORVEN what instrument is on this track - it changes every decision it makes.");

    // Knobs.
    for (int i = 0; i < numKnobs; ++i)
    {
        auto& k = knobs[(size_t) i];
        // The knob follows horizontal and vertical drags alike. In the next call, false leaves the
        // text box editable, so a value can also be typed.
        k.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        k.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 52, 14);
        k.setTooltip (knobTips[(size_t) i]);
        addChildComponent (k);
        auto& l = knobLabels[(size_t) i];
        l.setText (knobNames[(size_t) i], juce::dontSendNotification);
        l.setTooltip (knobTips[(size_t) i]);
        styleLabel (l, 11.0f, kDim, juce::Justification::centred);
        addChildComponent (l);
    }

    // Every binding at once: the knobs, the 34 re-bindable buttons ("Multiband" to
    // "masterMulti" and "Sections" to "followSections" from the start) and the five boxes.
    attachAll (tree);
    // Room is not among the buttons that boundButton returns (swRooms there is another switch), so
    // it gets its own attachment, made on the own processor's tree.
    roomAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, "glueRoom", switches[swRoom]);
    // buildGenreBox has already made this call once. Repeating it reads the parameter again, so
    // the box shows the genre as it stands after the bindings.
    selectGenreAtStart();

    // One int names either a knob or a switch: knobs keep their index, and switch s is stored as
    // -1 - s, so switch 0 becomes -1 and cannot be confused with knob 0. The same formula decodes
    // it: switch 4 is stored as -5, and -1 - (-5) is 4 again.
    const std::pair<int, const char*> quiet[16] = {
        { knVerb, "trimVerb" }, { knDelay, "trimDelay" }, { knDeEss, "deEssAmt" }, { knDoubler, "doublerAmt" },
        { knGate, "gateAmt" }, { knTransient, "transientAmt" }, { knRider, "riderAmt" }, { knClean, "cleanAmt" },
        { -1 - swDeEss, "deEss" }, { -1 - swDoubler, "doubler" }, { -1 - swKickTransient, "transient" },
        { -1 - swVocalListen, "whisper" }, { -1 - swCleanVocal, "cleanVocal" }, { -1 - swDeHum, "deHum" },
        { -1 - swGroupBus, "advGlue" }, { -1 - swSpatial, "advSpatial" }
    };
    for (const auto& [index, id] : quiet)
    {
        // Both branches are cast to the shared base because a conditional expression needs one
        // type, and a knob and a switch are different classes.
        juce::SettableTooltipClient* client = index >= 0 ? static_cast<juce::SettableTooltipClient*> (&knobs[(size_t) index])
                                                         : static_cast<juce::SettableTooltipClient*> (&switches[(size_t) (-1 - index)]);
        // Keeps a copy of the tooltip as set above, so a tip changed after this point is not in
        // the list. The client pointers refer to members of this editor and are valid only as long
        // as it is.
        quietTips.push_back ({ client, id, client->getTooltip() });
    }

    installDragHooks (-1);

    // Section captions, title, headline, heard line, viewing and role, the persona buttons.
    for (auto* l : { &doesLabel, &vocalSectionLabel })
    {
        l->setColour (juce::Label::textColourId, kDim);
        addChildComponent (*l);
    }
    styleLabel (titleLabel, 22.0f, kGold, juce::Justification::centredLeft, true);
    addChildComponent (titleLabel);
    styleLabel (headlineLabel, 12.5f, kGold.withAlpha (0.9f), juce::Justification::centred);
    headlineLabel.setTooltip ("What QUORVEN heard and did on this track.");
    addChildComponent (headlineLabel);
    styleLabel (heardLabel, 11.0f, kDim, juce::Justification::centred, true);
    heardLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    heardLabel.setTooltip ("How much of the song QUORVEN has heard. 'Heard the whole song' = the mix is locked in.");
    addAndMakeVisible (heardLabel);
    viewingBox.addItem ("This track", 1);
    // Selected before onChange is installed and without notification, so building the box never
    // calls switchTrack.
    viewingBox.setSelectedId (1, juce::dontSendNotification);
    viewingBox.setTooltip ("Switch to see another track's decisions. Pick 'This track' to return.");
    // Id 1 is "This track" and becomes -1, as does 0 when nothing is selected. Ids from 2 up stand
    // for track index id - 2, so id 5 switches to track 3. Code that fills this box has to keep
    // that offset.
    viewingBox.onChange = [this] { const int id = viewingBox.getSelectedId(); switchTrack (id < 2 ? -1 : id - 2); };
    addChildComponent (viewingBox);
    for (auto* caption : { &viewingCaption, &roleCaption })
    {
        // Reads the caption's existing text and writes it back in capitals, so the wording itself
        // is set where the label is declared or built.
        caption->setText (caption->getText().toUpperCase(), juce::dontSendNotification);
        styleLabel (*caption, 10.5f, kDim, juce::Justification::centredLeft);
        addChildComponent (*caption);
    }
    viewingCaption.setTooltip ("Which track's decisions you're looking at. 'This track' = the one QUORVEN is on.");
    roleCaption.setTooltip ("The job this instrument does in the song. QUORVEN picks it; change it if it got it wrong.");
    // Ids follow the list order from 1, so "Auto" is 1 and "Accent" is 8. Inserting a role in the
    // middle would shift the id of each one after it.
    int roleId = 1;
    for (const char* role : { "Auto (QUORVEN decides)", "Lead", "Harmony (BVs)", "Harmonic support", "Foundation", "Rhythmic", "Textural", "Accent" })
        roleBox.addItem (role, roleId++);
    roleBox.setSelectedId (1, juce::dontSendNotification);
    roleBox.setTooltip ("What role does this instrument play in the song? QUORVEN infers it from the map - change it here if it got it wrong.");
    addChildComponent (roleBox);
    colourButton (whatIxoDidButton, juce::Colour (0xff2b2410), kGold, true);
    whatIxoDidButton.setTooltip ("See exactly what Quorven did to this track: the mix plan and every value.");
    addAndMakeVisible (whatIxoDidButton);
    colourButton (balanceButton, juce::Colour (0xff2b2410), kGold, true);
    balanceButton.setTooltip ("Balance session: sets a smart starting level on every track (vocal forward, the rhythm section behind it). You still own every fader after.");
    addChildComponent (balanceButton);
    colourButton (undoButton, kPanel, kGold, false);
    undoButton.setTooltip ("Undo the last move on this track - yours or Ixo's. You can also just tell Ixo: undo.");
    addAndMakeVisible (undoButton);
    colourButton (redoButton, kPanel, kDim, false);
    redoButton.setTooltip ("Redo - bring back the move you just undid.");
    addAndMakeVisible (redoButton);
    colourButton (matchButton, kPanel, kGold, true);
    matchButton.setTooltip ("Capture a reference song - QUORVEN analyses its sound and shapes its decisions to match.");
    addChildComponent (matchButton);
    matchHint.setText ("drop QUORVEN on your master bus, play a song, press Match", juce::dontSendNotification);
    styleLabel (matchHint, 11.5f, kDim, juce::Justification::centredLeft);
    addChildComponent (matchHint);
    colourButton (keepButton, kGold.withAlpha (0.25f), kGold, false);
    keepButton.setTooltip ("Save this captured sound as your engineer style for this track.");
    colourButton (dismissButton, kPanel, kDim, false);
    dismissButton.setTooltip ("Dismiss this capture and keep your current rulebook.");
    keepButton.setVisible (false);
    dismissButton.setVisible (false);
    addChildComponent (keepButton);
    addChildComponent (dismissButton);

    installActions();
    // From here on the hub can reach this editor, so the registration has to end before the editor
    // is gone.
    tandel::TandelHub::get().addLeaveListener (this);
    countEditor (true);

    // Starting view and size.
    proView = true;
    // Replaces the Easy state set with the buttons above: the editor opens in the Pro view. No
    // notification is sent, so the onClick handlers stay quiet and applyLayout is called directly
    // instead.
    proButton.setToggleState (true, juce::dontSendNotification);
    easyButton.setToggleState (false, juce::dontSendNotification);
    applyLayout();

    // targetHeight and getWidth() are passed as they stand after applyLayout, so the two calls
    // must not change places. The kept size is read from the processor, which outlives a closed
    // editor window.
    const auto start = tandel::editorgeo::startSize (processor.editorW.load(), processor.editorH.load(), maxUsableHeight(),
                                                     targetHeight, getWidth());
    targetHeight = start.y;
    // The animated height starts equal to the target, so there is no difference between them when
    // the timer starts.
    animHeight = (float) start.y;
    setSize (start.x, targetHeight);
    setResizable (true, true);
    // The jmax keeps the largest height above the smallest even on a low screen: with 420 usable,
    // the limits are 460 and 560 rather than 460 and 420.
    setResizeLimits (860, 460, 1600, juce::jmax (560, maxUsableHeight()));
    // Started last, about one tick every 33 ms. JUCE delivers ticks through the message loop, so
    // the first one finds the controls, bindings and size in place.
    startTimerHz (30);
}

// The body runs before the members are destroyed, so tearDown still finds the controls and
// attachments alive.
TandelAudioProcessorEditor::~TandelAudioProcessorEditor()
{
    tearDown();
}

// Maps a binding position, 0 to 33, to its button. The position decides which button is returned,
// so an entry moved or inserted in the table shifts the binding of those after it. The index is
// not checked; callers must stay in range.
juce::Button& TandelAudioProcessorEditor::boundButton (int i)
{
    static const Sw order[34] = {
        swEngage, swKickTransient, swPitchCorrect, swAutoTune, swVocalListen, swCleanVocal, swCleanTrack, swDeEss,
        swDoubler, swDeHum, swEq, swComp, swSat, swPan, swSends, swRider, swProject, swFollow, numSwitches,
        swAutoFix, swGate, swFades, swPanSweep, swSpatial, swRooms, swVoxBody, swSpace, swGroupBus, numSwitches,
        swGlue, swAuto, swFxThrows, swRide, swFlip
    };
    // Positions 18 and 28 hold numSwitches in the table only to keep the count right. They are
    // answered before the lookup, because numSwitches is not the index of a switch.
    if (i == 18)
        return sectionsButton;
    if (i == 28)
        return multibandButton;
    return switches[(size_t) order[i]];
}

// Lists choice 0 at the top level and the others in one submenu per family. Every entry has its
// choice index plus 1 as id, so the grouping can change without affecting the stored value. A
// choice that is in no family could not be picked from the menu.
void TandelAudioProcessorEditor::buildInstrumentBox()
{
    const auto& texts = tandel::params::kInstrumentChoiceTexts;
    instrumentBox.addItem (texts[0], 1);
    for (const auto& fam : families())
    {
        juce::PopupMenu menu;
        for (int c : fam.choices)
            menu.addItem (c + 1, texts[(size_t) c], true, false);
        // ComboBox::addItem only makes a flat list, so submenus go straight into the root menu.
        // The box searches submenus too when it looks up an id, so setSelectedId below works for
        // these entries.
        instrumentBox.getRootMenu()->addSubMenu (fam.name, menu, true);
    }
    instrumentBox.onChange = [this]
    {
        const int id = instrumentBox.getSelectedId();
        // Id 0 means nothing is selected; without this check it would be written as choice -1.
        if (id <= 0)
            return;
        if (auto* c = choiceParam (processor.parameters, "instrument"))
            *c = id - 1;
    };
    // The raw value of a choice parameter is its plain index, not a 0 to 1 value, so adding 1
    // gives the item id. No notification is sent, so showing the value does not write it back.
    if (auto* raw = processor.parameters.getRawParameterValue ("instrument"))
        instrumentBox.setSelectedId ((int) raw->load() + 1, juce::dontSendNotification);
    addAndMakeVisible (instrumentBox);
}

// Fills the box with the genres that may be picked, selects the current one and only then installs
// the handler. Without a "genre" choice parameter the box stays empty and has no handler.
void TandelAudioProcessorEditor::buildGenreBox()
{
    auto* genre = choiceParam (processor.parameters, "genre");
    if (genre == nullptr)
        return;
    namespace gp = tandel::rules::genreProfile;
    for (int i = 0; i < genre->choices.size(); ++i)
    {
        if (genre->choices[i] == "Live / Room")
            continue;
        const char* label = gp::row (i).label;
        if (label == nullptr || *label == 0)
            continue;
        // The id comes from the choice index, not from the position in the box, because skipped
        // genres leave gaps. If choice 3 is skipped, choice 4 still has id 5, and id - 1 in the
        // handler still finds it.
        genreBox.addItem (genre->choices[i], i + 1);
    }
    selectGenreAtStart();
    genreBox.onChange = [this]
    {
        // Looked up at each change rather than captured, so the pick goes to the track being
        // viewed at that moment, which need not be the editor's own.
        auto& t = viewedApvts();
        auto* c = choiceParam (t, "genre");
        const int id = genreBox.getSelectedId();
        // Selecting the genre already set ends here, so it neither counts as the user's pick nor
        // opens a gesture.
        if (c == nullptr || id <= 0 || id == c->getIndex() + 1)
            return;
        // Stored before the parameter changes, so a listener called during the write already sees
        // that the user chose this genre.
        if (auto* owner = dynamic_cast<TandelAudioProcessor*> (&t.processor))
            owner->userPickedGenre.store (true);
        // Begin and end must stay paired around the write: they tell the host that the change is
        // one user action, which it can record as automation.
        c->beginChangeGesture();
        *c = id - 1;
        c->endChangeGesture();
    };
}

void TandelAudioProcessorEditor::selectGenreAtStart()
{
    // A genre whose profile has no display name ("Not used") opens on Generic; "Live / Room"
    // has one, so its id is selected though not listed, and the box shows no text.
    auto* raw = processor.parameters.getRawParameterValue ("genre");
    if (raw == nullptr || choiceParam (processor.parameters, "genre") == nullptr)
        return;
    // The raw value is a float, so it is rounded to the index rather than cut.
    const int g = juce::roundToInt (raw->load());
    const char* label = tandel::rules::genreProfile::row (g).label;
    // Genre 4 with a label selects id 5; without one, id 1, the first choice, is shown. Only the
    // box changes: the parameter keeps its value, since no notification is sent.
    genreBox.setSelectedId (label != nullptr && *label != 0 ? g + 1 : 1, juce::dontSendNotification);
}
