/*
 * Builds the application's main component and moves it between its pages. The constructor adds the
 * panels and buttons, wires their clicks and ends by showing the first page. Page changes go
 * through showPage(), which refreshes visibility, headings, layout and painting in that order.
 * Those steps share the current page, the sub-view of the live page and the flag for an available
 * update. Positions worked out in resized(), such as the groove, the top of the content and the
 * first intro card, are kept in members and read again when painting.
 */
#include "app/TandelAppComponent.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "look/Version.h"
#include "rules/DataFiles.h"
#include "services/WebLink.h"
#include "app/TradePageStyle.h"

namespace tandel
{

namespace
{
    // The shell's colours (one home: app/TradePageStyle.h): page widgets, the intro steps and the guide text.
    const juce::Colour& kPanel = appshell::style::panel;
    // References, so the values are read from the style on use and are not copied at start-up.
    const juce::Colour& kText = appshell::style::text;
    const juce::Colour& kDim = appshell::style::dim;
    const juce::Colour& kGold = appshell::style::gold;

    // One row of the heading table that setHeadings() searches. A page without a row gets an empty
    // title and subtitle.
    struct PageTitle
    {
        // Compared with the current page as a plain number, so it has to match that page's value
        // in the Page enum; the compiler does not check this.
        int page;
        // Taken as UTF-8 by setHeadings(), so characters outside ASCII may be used here and in the
        // subtitle.
        const char* title;
        const char* subtitle;
    };

    // The headings of every page (premix, builder and studio show none).
    const PageTitle pageTitles[] = {
        { 1, "QUORVEN", "MIXING AND MASTERING" },
        { 2, "Choose a sound", "Tap a mixing style. You can change it anytime." },
        { 4, "My Rulebook", "Describe your sound and QUORVEN builds it. Or set the dials yourself, then Save." },
        { 6, "THE STORE", "every sound is a real engineer's hand - take one" },
        { 7, "Become an QUORVEN Engineer", "capture your sound, sell it - you own it, we license it, you get paid" },
        { 8, "Get your song mixed", "without an engineer. The whole thing in 3 steps:" },
        { 10, "How to use QUORVEN", "every knob, every feature - plus terms & privacy" },
        { 11, "QUORVEN LIVE", "PLAY IT. IT COMES OUT FINISHED." },
        { 12, "Software", "the screen-driving version" },
    };

    struct IntroStep
    {
        const char* title;
        const char* description;
    };

    // drawIntroSteps() counts to three by itself, so adding or removing a step means changing its
    // loop too.
    const IntroStep introStepTexts[] = {
        { "Pick a sound", "Choose a mixing style, or make your own just by talking." },
        { "Add QUORVEN to your tracks", "Drop it on each track in your DAW." },
        { "Press play", "QUORVEN listens and mixes it for you, automatically." },
    };

    // One string for one label in a single font, so the section headings stand out by capitals and
    // blank lines alone. Its height is measured in layoutGuide(), so the text can grow without any
    // size being changed by hand.
    const char* const guideText =
        "THE HOME PAGE\n"
        "MIX AND MASTER A SONG opens the studio. Load a folder of stems (one audio file per part, all the same "
        "length), press LISTEN and QUORVEN hears the song, balances it, shapes each part and masters the whole. "
        "BOUNCE writes the finished mix as a WAV file.\n\n"
        "THE STUDIO\n"
        "Every stem is a lane. Click a lane's name to pick it; M mutes it and S solos it. Drag across a lane to "
        "mark a span, then cut, fade or move it with the buttons under the span. The chips along the top open the "
        "engine panels (EQ, Comp, Space, Tools), the room with every track on one stage, and the song's sections. "
        "Anything you set by hand stays yours: the assistant works around it.\n\n"
        "PRE-MIX\n"
        "Before a mix, PRE-MIX reads every stem and tells you what it finds: levels, clipping, silence, takes "
        "that could make a comp. OPEN IN THE STUDIO carries the folder over.\n\n"
        "RULEBOOKS\n"
        "A rulebook is an engineer's way of mixing written down: how loud each part sits, how bright, how wide. "
        "Read the engineers' own books, change them, or build yours by typing or saying what you want.\n\n"
        "SAVING\n"
        "File > Save keeps the session beside the song; File > Save As... puts it where you choose. Opening the "
        "folder again offers the saved session.\n\n"
        "TERMS AND PRIVACY\n"
        "Your audio never leaves this computer unless you ask for a service that needs it. Settings live in the "
        ".tandel folder in your home folder; delete it to start afresh.";

    /** "Got it - let's go" and dismissIntro write the same marker. */
    const char* const introSeenFile = "intro_seen";
} // namespace

//==============================================================================
TandelAppComponent::TandelAppComponent()
{
    // 2. Headings.
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, kGold);
    subtitleLabel.setJustificationType (juce::Justification::centred);
    subtitleLabel.setColour (juce::Label::textColourId, kDim);
    // The two headings are added visible because they belong to every page; a page without
    // headings shows them with empty text.
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (subtitleLabel);

    // 3. The update banner, hidden until the check finds a newer version.
    updateBanner.setColour (juce::TextButton::buttonColourId, kGold);
    // The dark text is set for both the off and the on state, so the label stays readable on gold
    // in either.
    updateBanner.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff1a1205));
    updateBanner.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff1a1205));
    updateBanner.onClick = [this] { openDownload(); };
    addChildComponent (updateBanner);

    // 4. The update check; with no update address configured it answers at once, here.
    UpdateChecker::check (kShownVersion, [safe = juce::Component::SafePointer<TandelAppComponent> (this)] (UpdateChecker::Info info) {
        // The answer may arrive after this component is gone. The safe pointer is null by then and
        // the answer is dropped.
        if (auto* self = safe.getComponent())
            self->updateAnswered (info);
    });

    // 5. The home doors and the hidden entry buttons.
    ixoDoor.title = "IXO";
    ixoDoor.subtitle = "MIX AND MASTER A SONG";
    liveDoor.title = "LIVE";
    liveDoor.subtitle = "MIX A SHOW IN REAL TIME";
    // addChildComponent() adds without showing. Which of these appear is decided at each page
    // change, so nothing flashes up during construction.
    for (auto* c : std::initializer_list<juce::Component*> { &ixoDoor, &liveDoor, &textless1, &textless2, &textless3,
                                                              &premixButton, &buildButton })
        addChildComponent (c);

    // 6. Handlers of the hidden entries.
    textless1.onClick = [this] { showPage (sounds, true); };
    liveDoor.onClick = [this] { showPage (live, true); };
    premixButton.setButtonText ("Pre-Mix");
    premixButton.onClick = [this] { showPage (premix, true); };

    // 7. The pre-mix page.
    premixPanel = std::make_unique<PremixPanel>();
    addChildComponent (*premixPanel);
    // Carries a folder from the pre-mix page to the studio. The load is asked for before the page
    // changes, so the studio already has its folder when showPage() runs its steps.
    premixPanel->onOpenInStudio = [this] (juce::File folder) {
        if (studioWindow != nullptr)
            studioWindow->loadSongFolderVeiled (folder);
        showPage (studio, true);
    };
    // The returned text goes back to the panel as the answer to the approval; compApproved()
    // explains each outcome.
    premixPanel->onCompApproved = [this] (juce::File songFolder, juce::File compFile) { return compApproved (songFolder, compFile); };

    // 8. The Ixo door leads into the studio.
    ixoDoor.onClick = [this] { showPage (studio, true); };

    // 9. The studio page and its hooks (the plug-ins hook stays empty, which hides its chip).
    studioWindow = std::make_unique<StudioWindow>();
    studioWindow->onPremix = [this] { showPage (premix, true); };
    studioWindow->onPlugins = nullptr;
    studioWindow->onRulebook = [this] { showPage (builder, true); };
    // The house hooks' bodies are with the house settings (TandelAppComponentHouse.cpp).
    addChildComponent (*studioWindow);

    // 10. "Build your rulebook".
    buildButton.setButtonText ("Build your rulebook");
    buildButton.onClick = [this] { showPage (builder, true); };

    // 11. The rulebook builder.
    builderPanel = std::make_unique<BookBuilderPanel>();
    addChildComponent (*builderPanel);
    textless3.onClick = [] {};

    // 12. The live desk.
    streamPanel = std::make_unique<StreamPanel>();
    addChildComponent (*streamPanel);
    textless2.onClick = [] {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::InfoIcon)
                                          .withTitle ("Software Version")
                                          .withMessage ("The whole song Software Version is coming soon.")
                                          .withButton ("OK"),
                                      nullptr);
    };

    // 13. The intro-steps and back buttons.
    letsGoButton.setColour (juce::TextButton::buttonColourId, kPanel);
    letsGoButton.setColour (juce::TextButton::textColourOffId, kGold);
    letsGoButton.setColour (juce::TextButton::buttonColourId, kGold.withAlpha (0.22f));
    letsGoButton.onClick = [this] { dismissIntro(); };
    skipIntroButton.setColour (juce::TextButton::buttonColourId, kPanel);
    skipIntroButton.setColour (juce::TextButton::textColourOffId, kDim);
    skipIntroButton.onClick = [this] { dismissIntro(); };
    backButton.setColour (juce::TextButton::buttonColourId, kPanel);
    backButton.setColour (juce::TextButton::textColourOffId, kDim);
    backButton.onClick = [this] { goBack(); };
    addChildComponent (letsGoButton);
    addChildComponent (skipIntroButton);
    addChildComponent (backButton);

    // 14. The remaining widgets. The sounds page's mode buttons and live-lock toggle, the live
    // page's doors and controls with the live meters, the sounds page's genre box, the house
    // pickers, the recording box, the live introduction, the sounds headings and the reference
    // match come with their pages; here the home page's own buttons and the guide.
    buildHouseWidgets();
    // The page changes before the fetch starts, so fetchStore() runs with the store as the current
    // page. The engineers button below keeps the same order.
    storeButton.onClick = [this] {
        showPage (store, true);
        fetchStore();
    };
    engineersButton.onClick = [this] {
        showPage (becomeEngineer, true);
        fetchEngineerStatus();
    };
    guideButton.onClick = [this] { showPage (guide, true); };
    rulebooksButton.setTooltip ("The engineers' own books - read them, edit them, build your own.");
    rulebooksButton.onClick = [this] { showPage (builder, true); };
    supportButton.setTooltip ("Questions, problems, feature requests - email us and a human reads it.");
    supportButton.onClick = [] {
        std::string error;
        WebLink::openMail (kSupportMail, error);
    };
    for (auto* c : std::initializer_list<juce::Component*> { &storeButton, &engineersButton, &guideButton, &rulebooksButton,
                                                              &supportButton })
        addChildComponent (c);

    guideLabel.setText (guideText, juce::dontSendNotification);
    guideLabel.setFont (look::font (14.0f));
    guideLabel.setColour (juce::Label::textColourId, kText);
    guideLabel.setJustificationType (juce::Justification::topLeft);
    guideLabel.setBorderSize (juce::BorderSize<int> (12));
    // False means that the view does not own the label. The label is a member of this component,
    // and a view that owned it would delete it a second time.
    guideView.setViewedComponent (&guideLabel, false);
    guideView.setScrollBarsShown (true, false);
    addChildComponent (guideView);
    gotItButton.onClick = [this] {
        // Marked before leaving, so the next visit to the guide finds the marker and hides this
        // button. False asks for the data folder as it is, without the call that creates it.
        markIntroSeen (false);
        showPage (home, true);
    };
    addChildComponent (gotItButton);

    // The reference match, the store and its tiles, the become-an-engineer page, the own
    // plug-ins (which end by loading the user's choices) and the my-rulebook page.
    buildTradePages();

    // 15. The house settings and the cards, then the first page.
    loadSession();
    showHouseToggles();
    buildCards();
    // Shows the first page, which sets the visibility and bounds of the widgets from every step
    // above, so those steps have to come before it.
    goAfterLogin();
    // Last, when the children built by the constructor are in place.
    caretKeeper.watchEditorsOf (*this);
}

TandelAppComponent::~TandelAppComponent()
{
    // Lets go of any look and feel before the members are destroyed, because JUCE expects that no
    // component still uses one when it is deleted.
    setLookAndFeel (nullptr);
    // The views are emptied here, while their contents still exist, so the order in which the
    // members are destroyed does not matter.
    guideView.setViewedComponent (nullptr, false);
    cardsView.setViewedComponent (nullptr, false);
    storeView.setViewedComponent (nullptr, false);
    engPartsView.setViewedComponent (nullptr, false);
    jobView.setViewedComponent (nullptr, false);
}

//==============================================================================
void TandelAppComponent::showPage (Page requested, bool addToHistory)
{
    // The own plug-ins page is not shown as a page of its own: asking for it leads to the home
    // page.
    const int target = requested == ownPlugins ? (int) home : (int) requested;
    // Stores the page being left, not the one being opened. Going from home to the store and on to
    // the guide leaves home, store in the list, so Back gives the store and then home. Showing the
    // same page again adds nothing, and the intro steps are kept out in both directions, so Back
    // does not return to them.
    if (addToHistory && target != page && target != introSteps && page != introSteps)
        history.add (page);
    // Arriving from another page starts the live page at its first view. Showing it again while it
    // is open keeps liveView, so a caller who wants the first view then has to reset it.
    if (target == live && page != live)
        liveView = 0;
    page = target;

    // Visibility comes before resized(), because the guide's layout asks whether gotItButton is
    // visible and makes room accordingly.
    setVisibility();
    setHeadings();
    resized();
    repaint();
}

// Derives what is shown from the current page and sub-view, not from what was shown before, so it
// can be run again at any time with the same result. A new widget needs a line here or in one of
// the two helpers at the end, or it stays as it was on the previous page.
void TandelAppComponent::setVisibility()
{
    // Every page's widgets hidden but the current page's; the headings on every page.
    titleLabel.setVisible (true);
    subtitleLabel.setVisible (true);
    for (auto* c : std::initializer_list<juce::Component*> { &textless1, &textless2, &textless3, &liveDoor, &skipIntroButton })
        c->setVisible (false);

    const bool onHome = page == home;
    for (auto* c : std::initializer_list<juce::Component*> { &ixoDoor, &storeButton, &engineersButton, &guideButton,
                                                              &rulebooksButton, &supportButton })
        c->setVisible (onHome);
    premixButton.setVisible (page == sounds);
    buildButton.setVisible (page == sounds);
    letsGoButton.setVisible (page == introSteps);

    guideView.setVisible (page == guide);
    // The marker file is looked up at each page change, so the button stays away once the intro
    // has been marked as seen.
    gotItButton.setVisible (page == guide && ! introSeen());
    // Measures the text for the size the view has now. resized() repeats it once the view has its
    // new bounds.
    if (page == guide)
        layoutGuide();

    // One panel serves two places: the live desk page, and view 1 of the live page, where
    // layoutLivePage() gives it other bounds.
    if (streamPanel != nullptr)
        streamPanel->setVisible (page == liveDesk || (page == live && liveView == 1));
    if (premixPanel != nullptr)
        premixPanel->setVisible (page == premix);
    if (builderPanel != nullptr)
        builderPanel->setVisible (page == builder);
    if (studioWindow != nullptr)
    {
        studioWindow->setVisible (page == studio);
        // House settings are loaded on entry just while the desk has no lanes, so returning to an
        // open song does not load them again.
        if (page == studio && studioWindow->deskLanes.empty())
            studioWindow->loadHouseSettings();
    }

    // Home has nowhere to go back to, and the intro steps are left through their own button.
    backButton.setVisible (page != home && page != introSteps);
    setHouseVisibility();
    setTradeVisibility();
}

// Looks up the current page in the table and puts its texts and fonts into the labels. The texts
// start empty, so the headings of the previous page do not linger on a page without a row.
void TandelAppComponent::setHeadings()
{
    juce::String title, subtitle;
    for (const auto& t : pageTitles)
        if (t.page == page)
        {
            title = juce::CharPointer_UTF8 (t.title);
            subtitle = juce::CharPointer_UTF8 (t.subtitle);
        }
    if (page == home)
    {
        titleLabel.setFont (look::font (48.0f, true).withExtraKerningFactor (0.3f));
        subtitleLabel.setFont (look::font (12.0f).withExtraKerningFactor (0.28f));
    }
    else
    {
        titleLabel.setFont (look::font (26.0f, true).withExtraKerningFactor (0.06f));
        subtitleLabel.setFont (look::font (14.0f));
    }
    titleLabel.setText (title, juce::dontSendNotification);
    subtitleLabel.setText (subtitle, juce::dontSendNotification);
}

// Closes one layer with each press. In the studio that is the top panel first, then the mixer
// room, and after those the page itself; on the live page an open sub-view closes before the page
// does.
void TandelAppComponent::goBack()
{
    if (page == studio && studioWindow != nullptr)
    {
        // True means that a panel was closed, and that uses up this press.
        if (studioWindow->closeTopPanel())
            return;
        if (studioWindow->mixerRoom != nullptr && studioWindow->mixerRoom->isVisible())
        {
            studioWindow->mixerRoom->setVisible (false);
            // A hidden component cannot hold the keyboard focus in JUCE, so it is handed back to
            // the studio and its desk; otherwise shortcuts would have no receiver there.
            studioWindow->grabKeyboardFocus();
            studioWindow->focusDesk();
            return;
        }
    }
    if (page == live && liveView != 0)
    {
        // Reset by hand, because showPage() leaves liveView alone while the live page is already
        // open.
        liveView = 0;
        showPage (live, false);
        return;
    }
    if (history.isEmpty())
    {
        // With no earlier page left, Back ends at home.
        showPage (home, false);
        return;
    }
    const int previous = history.getLast();
    // Taken off the list before the page is shown, and the page is shown without being recorded.
    // Otherwise two presses of Back would swing between the same two pages.
    history.removeLast();
    showPage ((Page) previous, false);
}

// The marker's existence is what counts; its content is not read.
bool TandelAppComponent::introSeen() const { return files::dataFolder().getChildFile (introSeenFile).exists(); }

void TandelAppComponent::markIntroSeen (bool createFolder)
{
    // Nothing is reported when it cannot be written: the next start shows the guide again.
    const auto folder = createFolder ? files::dataFolderCreated() : files::dataFolder();
    // A default File stands for a folder that could not be had, and then nothing is written.
    if (folder != juce::File())
        files::replaceWithText (folder.getChildFile (introSeenFile), "1");
}

// Until the marker exists each start opens on the guide, where setVisibility() also offers the
// button that writes it.
void TandelAppComponent::goAfterLogin() { showPage (introSeen() ? home : guide, true); }

// Unlike the guide's button, this asks for the data folder to be created, so the marker can be
// written on a computer that has none yet.
void TandelAppComponent::dismissIntro()
{
    markIntroSeen (true);
    showPage (home, true);
}

//==============================================================================
juce::String TandelAppComponent::compApproved (const juce::File& songFolder, const juce::File& compFile)
{
    // An empty answer means that the studio did not confirm the comp: there is no studio, the
    // folder did not load, or the loaded song has no lane for the file.
    if (studioWindow == nullptr)
        return {};
    // Asked before anything is loaded, so a mix with unsaved changes stays as it is and the user
    // decides when to switch.
    if (studioWindow->hasUnsavedWork())
        return "The studio has a mix open with changes you have not saved, so I left it alone. Press OPEN IN THE STUDIO "
               "when you are ready and the comp comes in with the rest.";
    // A default File means that no saved version was found. If there is one, nothing is loaded
    // here, because the choice between it and a fresh start belongs to the user.
    if (studioWindow->savedVersionFor (songFolder) != juce::File())
        return "Press OPEN IN THE STUDIO below to bring it in - the studio will ask whether you want your saved version of "
               "this song or a fresh start from the files.";
    // The order matters: the lanes are searched after the folder has loaded, and a failed load
    // skips the search. Success is reported just when the comp's own lane is there.
    if (studioWindow->loadSongFolder (songFolder) && studioWindow->hasLaneForFile (compFile))
        return "The studio has it now, on its own track called " + compFile.getFileNameWithoutExtension()
               + ". Your takes are in there on their own tracks too, so mute those and use the comped one.";
    return {};
}

// Receives the update check's result. Without a newer version nothing changes and the banner stays
// hidden.
void TandelAppComponent::updateAnswered (const UpdateChecker::Info& info)
{
    if (! info.newer)
        return;
    updateAvailable = true;
    // An answer without a link falls back to the default page, so the banner has an address to
    // open from the moment it shows.
    downloadAddress = info.download.isNotEmpty() ? info.download : juce::String (kDefaultDownloadPage);
    // The escapes are UTF-8 bytes for the arrows and the dash. They need CharPointer_UTF8, because
    // a juce::String made from a plain char pointer expects ASCII.
    updateBanner.setButtonText (juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x91  Update available \xe2\x80\x94 QUORVEN ")) + info.version
                                + juce::String (juce::CharPointer_UTF8 ("   Download \xe2\x86\x92")));
    updateBanner.setVisible (true);
    // pageFrame() takes the flag set above, so the layout has to run again to make room for the
    // banner.
    resized();
}

void TandelAppComponent::openDownload()
{
    // The address is empty until an update has been found.
    if (downloadAddress.isEmpty())
        return;
    // The address came from the network: only a safe https link is opened, never through a
    // shell; a refused one opens the default page instead.
    std::string error;
    if (! WebLink::open (downloadAddress.toStdString(), error))
        WebLink::open (kDefaultDownloadPage, error);
}

//==============================================================================
void TandelAppComponent::resized()
{
    // The shared frame depends on the banner and on whether this is the home page. The banner, the
    // back button and the headings are placed from it first; a page may then move them.
    const auto frame = appshell::pageFrame (getLocalBounds(), updateAvailable, page == home);
    if (updateAvailable)
        updateBanner.setBounds (frame.banner);
    backButton.setBounds (frame.back);
    titleLabel.setBounds (frame.title);
    subtitleLabel.setBounds (frame.subtitle);
    // Kept for painting: the page card is placed from it, and so is the first intro card.
    contentTop = frame.contentTop;
    const auto content = frame.content;

    switch (page)
    {
        case home:
        {
            // Filled again from the layout below. paint() draws no groove while it is empty.
            grooveArea = {};
            const auto l = appshell::homeLayout (content);
            // The house engineer and genre pickers take the first two places of the bottom row.
            houseEngineerBox.setBounds (l.enginePicker);
            houseGenreBox.setBounds (l.genrePicker);
            storeButton.setBounds (l.store);
            guideButton.setBounds (l.guide);
            grooveArea = l.groove;
            rulebooksButton.setBounds (l.rulebooks);
            engineersButton.setBounds (l.engineers);
            supportButton.setBounds (l.support);
            ixoDoor.setBounds (l.ixoDoor);
            liveDoor.setBounds (l.liveDoor);
            break;
        }
        case guide:
        {
            // Reads the visibility that setVisibility() has just set, so the view is laid out with
            // or without the button.
            const auto l = appshell::guideLayout (content, gotItButton.isVisible());
            gotItButton.setBounds (l.gotIt);
            guideView.setBounds (l.view);
            // Has to follow setBounds(), because the text is wrapped to the view's visible width.
            layoutGuide();
            break;
        }
        case introSteps:
            introTop = (float) contentTop + 8.0f;
            // The button takes the bottom 50 px of the inner area, or the whole of it when it is
            // lower than that.
            letsGoButton.setBounds (frame.inner.withTop (juce::jmax (frame.inner.getY(), frame.inner.getBottom() - 50)));
            break;
        case premix:
            // Leaves the top 64 px free. The jmin keeps the panel's top edge inside a window lower
            // than that.
            if (premixPanel != nullptr)
                premixPanel->setBounds (getLocalBounds().withTrimmedTop (juce::jmin (64, getHeight())));
            break;
        case builder:
            if (builderPanel != nullptr)
                builderPanel->setBounds (getLocalBounds().withTrimmedTop (juce::jmin (64, getHeight())));
            break;
        case studio:
            // Replaces the place given by the frame with a smaller button. It ends at offset 28
            // and the studio starts at offset 34, which leaves a 6 px gap; both move down together
            // with the banner.
            backButton.setBounds (10, frame.bannerOffset + 6, 84, 22);
            if (studioWindow != nullptr)
                studioWindow->setBounds (getLocalBounds().withTrimmedTop (juce::jmin (frame.bannerOffset + 34, getHeight())));
            break;
        case liveDesk:
            if (streamPanel != nullptr)
                streamPanel->setBounds (getLocalBounds().withTrimmedTop (juce::jmin (56, getHeight())));
            break;
        case live:
            layoutLivePage (content);
            break;
        case sounds:
            layoutSoundsPage (frame);
            break;
        default:
            break;
    }
    // The my-rulebook, store and become-an-engineer pages, and the own plug-ins' hidden page.
    layoutTradePage (content);
}

void TandelAppComponent::layoutLivePage (juce::Rectangle<int> content)
{
    // The sums come to 8 px in at the sides and 6 px at the top and bottom. Content at x 20 and
    // 600 wide gives x 28 and 584 wide, ending at 612 where the content ends at 620. The jmax
    // keeps a tiny window from giving a negative size.
    const auto pageArea = juce::Rectangle<int> (content.getX() - 20 + 28, content.getY() + 6,
                                                juce::jmax (0, content.getWidth() + 40 - 56), juce::jmax (0, content.getHeight() - 12));
    // Cleared first, so just views 3 and 4 have a panel area, and drawSoonPanel() draws nothing
    // while it is empty.
    soonArea = {};
    if (liveView == 3 || liveView == 4)
        soonArea = appshell::soonPanel (pageArea);
    if (liveView == 1 && streamPanel != nullptr)
        streamPanel->setBounds (pageArea);
    layoutLiveControls (pageArea);
}

// Sizes the guide label to its text so that the view can scroll it. It measures with the label's
// own text and font, so a change of either needs this to run again.
void TandelAppComponent::layoutGuide()
{
    // Zero until the view has been given bounds; there is nothing to wrap to yet.
    const int w = guideView.getMaximumVisibleWidth();
    if (w <= 0)
        return;
    juce::AttributedString text;
    text.append (guideLabel.getText(), guideLabel.getFont(), kText);
    text.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    // The 24 px are the label's 12 px border on both sides. Below a width of 35 a fixed 10 is
    // used, so the wrap width stays positive: 34 gives 10, and 35 gives 11.
    layout.createLayout (text, (float) (w < 35 ? 10 : w - 24));
    const int textHeight = (int) std::ceil (layout.getHeight());
    // The 28 px cover the border above and below plus 4 to spare. Text 900 high makes a label of
    // 928; a short text still fills the visible height.
    guideLabel.setBounds (0, 0, w, juce::jmax (guideView.getMaximumVisibleHeight(), textHeight + 28));
}

//==============================================================================
void TandelAppComponent::paint (juce::Graphics& g)
{
    // First, because it covers the whole component. What follows is drawn over it, and the child
    // components are painted by JUCE after this method.
    paintBackground (g);

    if (page == home && ! grooveArea.isEmpty())
    {
        // A dark line with a faint white one directly below it reads as a groove cut into the
        // metal.
        const float y = (float) grooveArea.getCentreY();
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.drawHorizontalLine ((int) y, (float) grooveArea.getX(), (float) grooveArea.getRight());
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        g.drawHorizontalLine ((int) y + 1, (float) grooveArea.getX(), (float) grooveArea.getRight());
    }
    if (page == live && liveView == 3)
        drawVenuePanel (g);
    if (page == live && liveView == 4)
        drawDeskSoonPanel (g);
    if (page == introSteps)
        drawIntroSteps (g);
    paintTradePage (g);

    // The version line in the readable label colour (the dim one reads 2.7:1 on this metal).
    g.setFont (look::font (10.0f));
    look::drawText (g, ixomarVersion(), appshell::versionLine (getLocalBounds()), juce::Justification::centredRight, look::label, true);
}

void TandelAppComponent::paintBackground (juce::Graphics& g)
{
    // The metal and the page card are the costly part of a frame: kept as an image at the
    // display's pixels, made again for a new size, scale or card.
    const auto card = page == home ? juce::Rectangle<int>() : appshell::metalCard (getLocalBounds(), contentTop);
    // The scale is held between 1 and 4, which also limits the size of the cached image. A
    // component of 1000 by 700 at scale 2 gives an image of 2000 by 1400.
    const float scale = juce::jlimit (1.0f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int pw = juce::roundToInt ((float) getWidth() * scale), ph = juce::roundToInt ((float) getHeight() * scale);
    if (pw <= 0 || ph <= 0)
        return;
    // Two layers are kept, one without a card and one with, so moving between home and a page with
    // a card does not rebuild the metal each time.
    auto& layer = card.isEmpty() ? plainLayer : cardLayer;
    // The pixel size alone is not enough: 500 wide at scale 2 and 1000 wide at scale 1 both give
    // 1000 pixels, but the grain and the card are drawn differently.
    if (layer.image.isNull() || layer.image.getWidth() != pw || layer.image.getHeight() != ph || layer.scale != scale
        || layer.card != card)
    {
        layer.image = juce::Image (juce::Image::RGB, pw, ph, false);
        juce::Graphics lg (layer.image);
        // With this transform the drawing below uses component coordinates while filling the
        // image's full pixel size.
        lg.addTransform (juce::AffineTransform::scale (scale));
        look::brushedMetal (lg, getLocalBounds().toFloat(), 0.0f, look::panelDark);
        if (! card.isEmpty())
            drawMetalCard (lg, card);
        // Stored with the image, since the test above compares against them on the next paint.
        layer.scale = scale;
        layer.card = card;
    }
    // Scaled back to the component's bounds, so each image pixel falls on about one display pixel.
    g.drawImage (layer.image, getLocalBounds().toFloat());
}

void TandelAppComponent::drawMetalCard (juce::Graphics& g, juce::Rectangle<int> card)
{
    if (card.isEmpty())
        return;
    // The shadow goes first, so the card covers the part beneath it and just the rim outside
    // remains visible.
    juce::DropShadow (juce::Colours::black.withAlpha (0.75f), 34, { 0, 12 }).drawForRectangle (g, card);
    look::brushedMetal (g, card.toFloat(), 10.0f, look::panelDark);
    g.setColour (look::gold.withAlpha (0.22f));
    g.drawRoundedRectangle (card.toFloat().reduced (1.0f), 9.0f, 1.0f);
}

void TandelAppComponent::drawSoonPanel (juce::Graphics& g, const juce::String& title, const juce::String& body)
{
    if (soonArea.isEmpty())
        return;
    drawMetalCard (g, soonArea);
    g.setFont (look::font (10.0f, true));
    look::drawText (g, "SOON", soonArea.reduced (18, 14), juce::Justification::topRight, look::label);
    // The margins are 28 and 24 but at most half the panel. One 40 wide is reduced by 20 on each
    // side to a width of 0 and not below.
    auto inner = soonArea.reduced (juce::jmin (28, soonArea.getWidth() / 2), juce::jmin (24, soonArea.getHeight() / 2));
    g.setFont (look::font (20.0f, true));
    // Each removeFromTop() shortens the area: 28 for the title, 6 as a gap, and the rest for the
    // body in at most four lines.
    look::drawText (g, title, inner.removeFromTop (28), juce::Justification::centredLeft, look::gold);
    inner.removeFromTop (6);
    g.setFont (look::font (12.5f));
    look::drawFittedText (g, body, inner, juce::Justification::topLeft, look::label, 4);
}

void TandelAppComponent::drawVenuePanel (juce::Graphics& g)
{
    drawSoonPanel (g, "THE VENUE", "Put on a show. Doors, tickets, an audience.\nThis room is being built - it is not open yet.");
}

void TandelAppComponent::drawDeskSoonPanel (juce::Graphics& g)
{
    drawSoonPanel (g, "THE DESK",
                   "QUORVEN as the whole mixer for your show. No music software at all.\nThis room is being built - it is not open "
                   "yet.\nToday, use YOUR SESSION: QUORVEN rides the DAW you already have.");
}

// Draws the three step cards straight onto the component. They start at introTop, which resized()
// sets on this page, so a layout has to come before the first paint.
void TandelAppComponent::drawIntroSteps (juce::Graphics& g)
{
    const float w = (float) getWidth();
    for (int i = 0; i < 3; ++i)
    {
        // Cards are 82 high and 96 apart, which leaves 14 between them. With introTop at 100 they
        // start at 100, 196 and 292.
        const float y = introTop + 96.0f * (float) i;
        const juce::Rectangle<float> card (34.0f, y, w - 68.0f, 82.0f);
        g.setColour (juce::Colour (0xff1b2027));
        g.fillRoundedRectangle (card, 14.0f);
        g.setColour (juce::Colours::white.withAlpha (0.07f));
        g.drawRoundedRectangle (card, 14.0f, 1.0f);

        const juce::Rectangle<float> badge (52.0f, y + 18.0f, 46.0f, 46.0f);
        // A radial gradient with its bright centre 34% across and 28% down the badge, fading
        // towards its bottom right corner, so the disc looks lit from the upper left.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffd27a), 67.64f, y + 30.88f, juce::Colour (0xff9c6518), 98.0f,
                                                 y + 64.0f, true));
        g.fillEllipse (badge);

        g.setFont (look::font (24.0f, true));
        look::drawText (g, juce::String (i + 1), badge, juce::Justification::centred, juce::Colour (0xff241704));
        g.setFont (look::font (16.5f, true));
        // The text runs from x 116 to 48 short of the right edge, which is 14 inside the card.
        look::drawText (g, introStepTexts[i].title, juce::Rectangle<float> (116.0f, y + 18.0f, w - 164.0f, 24.0f),
                        juce::Justification::centredLeft, kText, true);
        g.setFont (look::font (13.0f));
        look::drawText (g, introStepTexts[i].description, juce::Rectangle<float> (116.0f, y + 44.0f, w - 164.0f, 20.0f),
                        juce::Justification::centredLeft, kDim, true);
    }
}

} // namespace tandel
