#pragma once

#include "app/CaretKeeper.h"
#include "app/Door.h"
#include "app/DoorPicker.h"
#include "app/IxoMineSwitch.h"
#include "app/LiveMetersPanel.h"
#include "app/RecipeDials.h"
#include "app/ShellLayout.h"
#include "app/SoundCard.h"
#include "app/StoreTile.h"
#include "analysis/ReferenceProfile.h"
#include "pages/BookBuilderPanel.h"
#include "pages/PremixPanel.h"
#include "pages/StreamPanel.h"
#include "rack/PluginScan.h"
#include "rules/SavedChains.h"
#include "services/AnthropicClient.h"
#include "services/StoreClient.h"
#include "services/UpdateChecker.h"
#include "services/VoiceCapture.h"
#include "studio/window/StudioWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace tandel
{

/** The one content component of the program's main window: it owns every page (the live desk,
    the pre-mix page, the studio, the rulebook builder and the shell's own pages) and shows one
    at a time. Pages live as long as the component; switching only changes which children are
    visible, sets the two headings and lays the component out again.

    Reads: "intro_seen" (existence only) and, through the update check, the update manifest.
    Writes: "intro_seen" (replaced through a sibling). The studio, pre-mix and builder pages are
    reached through hooks set in the constructor; every callback that can arrive after the
    component is gone (the update answer, boxes) holds a SafePointer. No timer.
    Message thread only. */
class TandelAppComponent : public juce::Component,
                           public juce::FileDragAndDropTarget,
                           public PluginScanPage
{
    // The pages, declared first and so destroyed last, in reverse: the builder first, then
    // the studio (and every processor it owns), the pre-mix page, the live desk.
    std::unique_ptr<StreamPanel> streamPanel;
    std::unique_ptr<PremixPanel> premixPanel;
    std::unique_ptr<StudioWindow> studioWindow;
    std::unique_ptr<BookBuilderPanel> builderPanel;

public:
    /** The pages; the values are fixed (no other value is ever asked for). */
    enum Page
    {
        home = 1,
        sounds = 2,
        myRulebook = 4,
        ownPlugins = 5,
        store = 6,
        becomeEngineer = 7,
        introSteps = 8,
        guide = 10,
        live = 11,
        liveDesk = 12,
        premix = 13,
        builder = 14,
        studio = 15
    };

    TandelAppComponent();
    ~TandelAppComponent() override;

    //==============================================================================
    // Navigation

    /** Shows `page` (ownPlugins shows home); forward controls pass true to remember the page
        left in the history (never for the same page, nor to or from introSteps). */
    void showPage (Page page, bool addToHistory);
    /** The back button: closes the studio's top panel or mixer room first, steps the live page
        back to its choice, else shows the newest history entry (home when empty). */
    void goBack();
    /** Shows the guide on a first start (no "intro_seen"), else home. */
    void goAfterLogin();
    /** Marks the first-run guide as seen and goes home. */
    void dismissIntro();

    Page currentPage() const noexcept { return (Page) page; }
    const juce::Array<int>& pageHistory() const noexcept { return history; }
    /** The sub-view of the live page: 0 the choice, 1 the desk, 2 the controls, 3 the venue
        panel, 4 the desk-coming-soon panel. */
    int liveView = 0;

    /** The pages; any may be empty (a step concerning a missing page is skipped). */
    StudioWindow* studioPage() const noexcept { return studioWindow.get(); }
    PremixPanel* premixPage() const noexcept { return premixPanel.get(); }
    BookBuilderPanel* builderPage() const noexcept { return builderPanel.get(); }
    StreamPanel* liveDeskPage() const noexcept { return streamPanel.get(); }

    //==============================================================================
    // Hooks' bodies (public for the tests that drive them as the pages do)

    /** The pre-mix page's comp approval: the sentence it shows, or "" (Part of the shell's
        contract with the studio: nothing is loaded while the studio holds unsaved work or knows
        a saved version of the song). */
    juce::String compApproved (const juce::File& songFolder, const juce::File& compFile);
    /** The update check's answer: a newer version shows the banner on every page. */
    void updateAnswered (const UpdateChecker::Info& info);
    /** The banner's click: opens the download address, or the default page when it is refused. */
    void openDownload();

    /** Where the banner leads when the manifest gives no usable address. */
    static constexpr const char* kDefaultDownloadPage = "https://quorven.org/download";
    /** The Support button's new message. */
    static constexpr const char* kSupportMail = "mailto:support@quorven.org?subject=QUORVEN%20support";
    /** The version the update check compares with (the one users see). */
    static constexpr const char* kShownVersion = "0.9.675";



    //==============================================================================
    // House settings, cards and the live page (bodies in TandelAppComponentHouse.cpp; the
    // cards in SoundCard, the meters in LiveMetersPanel, the names in HouseNames)

    /** The eleven house settings, one per key of "session.json" (the feedback killer lives in
        its toggle). Processors in this and other programs read the file and follow it. */
    juce::String engineer;
    juce::String mode { "mix" };
    bool liveLock = false;
    bool stageLive = false;
    bool soundcheck = false;
    float roomTrackAmt = 0.0f;
    juce::String liveSpace, livePerf;
    juce::String genre;
    juce::String recordedLive;
    /** The object this program last wrote to "session.json" (void before the first save). */
    juce::var lastSavedSession;

    /** Reads "session.json" into the settings, shows them in the boxes, then saves (the three
        live flags are never taken from the file). Called once by the constructor. */
    void loadSession();
    /** Writes "session.json" whole (the eleven keys in their order, through a sibling), then
        updateNudge. Under the file's lock, a setting another writer (a second copy of the
        program, the desk on its own) changed since this program last wrote it, and that this
        program has not changed since, is taken from the file first. A failed write is not
        reported; the next save tries again. */
    void save();
    /** The eleven settings as the file holds them, in their order. */
    juce::var sessionObject() const;
    /** Takes into the settings what `onDisk` holds changed since this program's last write and
        this program has not changed since (of the setting's type); refreshes the boxes. */
    bool adoptSessionChanges (const juce::var& onDisk);
    /** Shows the mode, the live lock and both live buttons as the settings hold them. */
    void showHouseToggles();
    void refreshLiveButton();
    void refreshSoundcheckButton();

    /** Rebuilds the rulebook cards from the "rulebooks" folder (own books first, marked by a
        copy in "created"), and the selected flags. */
    void buildCards();
    /** Marks the card of the selected engineer and repaints the cards. */
    void markSelectedCard();
    /** Opens own rulebook `id` on the my-rulebook page. */
    void editUserRecipe (const juce::String& id);
    /** Asks, then deletes own rulebook `id` (both files); the selected one falls back to "default". */
    void deleteUserRecipe (const juce::String& id);
    /** What the confirmed deletion does: both files of own rulebook `id` gone, "default" when it
        was the selected engineer (saved), the cards rebuilt, the sounds page shown. */
    void removeOwnRulebook (const juce::String& id);
    /** The status line of the sounds and my-rulebook pages from the selected engineer. */
    void updateNudge();
    /** Shows the selected engineer and genre in the home page's two pickers (no notification). */
    void refreshHousePickers();

    /** The cards in display order (own first), their ids and how many are own. */
    std::vector<std::unique_ptr<appshell::SoundCard>> cards;
    juce::StringArray cardIds;
    int ownCardCount = 0;
    std::vector<std::unique_ptr<juce::TextButton>> editButtons, deleteButtons;
    /** The ids of the home page's engineer picker (the installed engineers less "blank"). */
    juce::StringArray engineerIds;

    // The sounds page (the genre box and its caption show on the live page too).
    juce::TextButton mixButton { "Mix" }, masterButton { "Master" };
    juce::ToggleButton liveLockToggle;
    juce::Label genreCaption, nudgeLabel, ownHeading, engineersHeading;
    juce::ComboBox genreBox, recordingBox;
    juce::Viewport cardsView;
    juce::Component cardsContent;
    // The home page's house pickers.
    appshell::DoorPicker houseEngineerBox { "Engineer" }, houseGenreBox { "Genre" };
    // The live page.
    appshell::Door sessionDoor, deskDoor, venueDoor;
    juce::TextButton goLiveButton, soundcheckButton;
    juce::ComboBox spaceBox, performerBox, liveEngineerBox;
    juce::Label spaceCaption, performerCaption, liveEngineerCaption, roomCaption, liveIntroLabel;
    juce::Slider roomSlider;
    juce::ToggleButton fbKillToggle;
    std::unique_ptr<appshell::LiveMetersPanel> liveMeters;

    //==============================================================================
    void resized() override;
    void paint (juce::Graphics&) override;
    /** Sizes the guide text in its view: as tall as the view at least, taller to scroll. */
    void layoutGuide();
    bool isInterestedInFileDrag (const juce::StringArray&) override { return false; }
    /** Puts "Match a song" back on the match button and measures the first file the drag test
        accepts (which accepts none, so only the text is reset). */
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==============================================================================
    // Widgets (children; placed by resized, shown by showPage)
    juce::Label titleLabel, subtitleLabel;
    juce::TextButton backButton { juce::CharPointer_UTF8 ("\xe2\x80\xb9  back") };
    juce::TextButton updateBanner;
    bool updateAvailable = false;
    juce::String downloadAddress;

    appshell::Door ixoDoor;
    juce::TextButton storeButton { "Store" }, engineersButton { "Engineers" }, guideButton { "Guide" },
        rulebooksButton { "Rulebooks" }, supportButton { "Support" };
    appshell::Door liveDoor;
    juce::TextButton textless1, textless2, textless3;
    juce::TextButton premixButton, buildButton;
    juce::TextButton letsGoButton { "Let's go *" }, skipIntroButton { "Already know your way around?  Skip the intro" };
    juce::Viewport guideView;
    juce::Label guideLabel;
    juce::TextButton gotItButton { "Got it - let's go" };

    /** The layout values paint reads. */
    int contentTop = 0;
    juce::Rectangle<int> grooveArea, soonArea;
    float introTop = 0.0f;

private:
    void setVisibility();
    void setHeadings();
    bool introSeen() const;
    void markIntroSeen (bool createFolder);
    void layoutLivePage (juce::Rectangle<int> content);
    // House settings, cards and the live page: construction, visibility and layout.
    void buildHouseWidgets();
    void setHouseVisibility();
    void layoutSoundsPage (const appshell::PageFrame& frame);
    void layoutCards();
    void layoutLiveControls (juce::Rectangle<int> pageArea);
    void paintBackground (juce::Graphics&);
    void drawMetalCard (juce::Graphics&, juce::Rectangle<int> card);
    void drawSoonPanel (juce::Graphics&, const juce::String& title, const juce::String& body);
    void drawVenuePanel (juce::Graphics&);
    void drawDeskSoonPanel (juce::Graphics&);
    void drawIntroSteps (juce::Graphics&);

    int page = home;
    juce::Array<int> history;

    /** The metal, with or without the page card, kept at the display's pixels for one size,
        scale and card: home's plain one and the other pages' carded one are both kept, so a
        page switch makes neither again. */
    struct Layer
    {
        juce::Image image;
        juce::Rectangle<int> card;
        float scale = 0.0f;
    };
    Layer plainLayer, cardLayer;

    //==============================================================================
    //==============================================================================
    // Pages that make and trade rulebooks: my rulebook, the store, the reference match, become
    // an engineer and the own plug-ins. Bodies in TandelAppComponentMyRulebook.cpp, ...Store.cpp,
    // ...Match.cpp, ...Engineer.cpp and ...OwnPlugins.cpp. Declared last, so destroyed first:
    // the plug-in scan (which refers to the job boxes) before the boxes, the tiles before their
    // content component. Every answer that can arrive later (store, engineer service, language
    // model, capture, chooser, boxes, menus, reference analyses) holds a SafePointer.
public:
    //------------------------------------------------------------------------------
    // My rulebook
    /** Sets the dials from known words in the description. */
    void applyWords();
    /** Shows or hides the dial group by the page and `dialsShown`. */
    void updateCreateVisibility();
    /** "Build with QUORVEN": asks the language model; any failure falls back to the dials. */
    void buildWithAi();
    /** "Save my rulebook": a small rulebook from the five dials. */
    void saveRecipe();
    /** Stores `text` as an own rulebook under the first free id of `name`, selects it and shows
        the sounds page; false (nothing changed, the status says so) when it could not be written. */
    bool persistRecipe (const juce::String& name, const juce::String& text);
    void pushHistory (const juce::String& id, const juce::String& text);
    void applyHistory();
    void undoRecipe();
    void redoRecipe();
    /** "🎤 Speak": starts or stops the capture. */
    void toggleMic();
    /** "+  My Rulebook": a fresh page for a new rulebook. */
    void startOwnRulebook();

    juce::Label nameCaption, describeCaption, dialsCaption;
    juce::TextEditor recipeName, recipeWords;
    juce::Slider dials[5];
    juce::Label dialLabels[5];
    juce::TextButton buildAiButton, saveRecipeButton, dialsButton, speakButton, undoButton, redoButton, readWordsButton,
        myRulebookButton;
    juce::String editingId;          ///< the own rulebook being edited; empty for a new one
    bool dialsShown = false;
    juce::String sourceTag;          ///< "vesko-ai", "vesko-edit" or "dials"
    appshell::RecipeHistory recipeHistory;   ///< twelve steps of one rulebook id
    AnthropicClient languageModel;
    VoiceCapture capture;

    //------------------------------------------------------------------------------
    // The store
    /** Shows the catalog already fetched, or asks the store for it. */
    void fetchStore();
    /** The catalog's answer (message thread). */
    void storeAnswered (bool ok, const juce::Array<StoreClient::Product>& products);
    /** One tile per product, "OWNED" where its rulebook is in the data folder. */
    void buildStoreCards();
    /** Places the tiles in the viewport's content. */
    void layoutStoreTiles();
    /** Products whose tile says "OWNED". */
    int ownedCount() const;

    juce::Array<StoreClient::Product> catalog;
    bool catalogLoaded = false;
    int storeRequests = 0;           ///< catalog requests sent (a second visit sends none)
    juce::Viewport storeView;
    juce::Component storeContent;
    juce::OwnedArray<appshell::StoreTile> storeTiles;
    appshell::StoreTile engineerTile;
    juce::Label storeStatus;
    juce::Rectangle<int> countLine;

    //------------------------------------------------------------------------------
    // The reference match
    /** Measures `file` off the message thread and writes it as the match target. */
    void analyseRefFile (const juce::File& file);
    /** Writes "match_target.json" through the processors' own writer; false when it failed. */
    bool writeMatchTarget (bool enabled, const analysis::ReferenceProfile& profile, const juce::String& name);
    /** "Stop matching": writes a disabled target. */
    void stopMatching();

    juce::TextButton matchButton, keepMatchButton, stopMatchButton;
    juce::Label matchStatus;

    //------------------------------------------------------------------------------
    // Become an engineer
    void fetchEngineerStatus();
    void updateEngineerPage();
    void doEngineerApply();
    void engLoadDraft();
    void engSaveDraft();
    juce::String engCaptureText() const;
    void engSpeakRow (int k);
    void engDropReference();
    /** Measures a chosen reference mix on a worker into `engRefBook`. */
    void engMeasureReference (const juce::File& file);
    /** The measured reference's answer (message thread). */
    void engReferenceAnalysed (bool ok, const juce::String& text, const juce::File& file);
    void engReviewThenBuild();
    void engBuildRulebook();
    /** Scores `engBook` on a worker; the verdict comes back on the message thread. */
    void runAutoTest();
    void engAutoTested (const juce::String& book, int score, bool passed, const juce::String& detail);
    void engSubmit();
    /** The address the profile service knows the user by ("config.json", "user_email"). */
    juce::String engEmailAddress() const;

    static constexpr int kEngParts = 18;
    static const char* const engPartNames[kEngParts];
    juce::String engStatus { "none" }, engBook, engRefBook, engDetail;
    int engScore = -1, engSpeakingRow = -1;
    bool engDraftLoaded = false;
    juce::Label engStatusLine, engInstruction, engResult;
    juce::TextEditor engName, engBio, engLink, engEmail, engBookName, engGenre;
    juce::TextButton engApplyButton, engReferenceButton, engBuildButton, engSubmitButton;
    juce::Viewport engPartsView;
    juce::Component engPartsContent;
    juce::OwnedArray<juce::Label> engCaptions;
    juce::OwnedArray<juce::TextButton> engSpeakButtons;
    juce::OwnedArray<juce::TextEditor> engEditors;
    std::unique_ptr<juce::FileChooser> engChooser;

    //------------------------------------------------------------------------------
    // The own plug-ins (the scan's view of the page)
    juce::ComboBox& jobBox (int index) override;
    juce::Label& scanNote() override;
    juce::Button& scanButton() override;
    void fillAllBoxes (const juce::String& filter) override;
    bool selectById (juce::ComboBox& box, const juce::String& id) override;
    void syncJobRow (int row) override;

    void loadMyPlugins();
    void fillOneBox (juce::ComboBox& box, const juce::String& ownText, const juce::String& filter);
    void refreshExtraLabels();
    void persistExtraName (int slot);
    /** "Save": writes "my_plugins.json"; false (and the status says so) when it failed. */
    bool saveMyPlugins();
    void doSaveChain();
    void doLoadChain();
    chain::Chain chainFromPage (const juce::String& name) const;
    void putChainOnPage (const chain::Chain& chain);
    void flipJobSwitch (int row, bool mine);
    void searchPlugins();
    void toggleMyPlugins();
    void addExtraSlot();

    static constexpr int kJobBoxes = PluginScan::kJobBoxes, kMainJobs = PluginScan::kNamedJobs, kExtraSlots = 8;
    juce::Label pluginsNote;
    juce::ToggleButton useMyPlugins;
    juce::TextButton useEffectsButton, rescanButton, savePluginsButton, saveChainButton, loadChainButton, addSlotButton;
    juce::TextEditor pluginSearch;
    juce::Viewport jobView;
    juce::Component jobContent;
    juce::Label jobCaptions[kJobBoxes];
    juce::ComboBox jobBoxes[kJobBoxes];
    appshell::IxoMineSwitch jobSwitches[kMainJobs];
    juce::String rememberedIds[kMainJobs];
    juce::String extraNames[kExtraSlots];
    int extraShown = 2;
    std::unique_ptr<PluginScan> pluginScan;

    /** The pages' own text boxes keep a caret only while shown; declared after them. */
    appshell::CaretKeeper caretKeeper;

private:
    void buildTradePages();
    void setTradeVisibility();
    void layoutTradePage (juce::Rectangle<int> content);
    void paintTradePage (juce::Graphics&);
    /** Every widget of the become-an-engineer page (not the part rows inside its list). */
    std::vector<juce::Component*> engineerWidgets();
    void buildMyRulebookPage();
    void buildStorePage();
    void buildMatchControls();
    void buildEngineerPage();
    void buildOwnPluginsPage();
    void layoutMyRulebookPage (juce::Rectangle<int> content);
    void layoutStorePage (juce::Rectangle<int> content);
    void layoutEngineerPage (juce::Rectangle<int> content);
    void layoutOwnPluginsPage (juce::Rectangle<int> content);
    /** Makes `id` the selected engineer and brings the cards in line (the house settings). */
    void selectOwnRulebook (const juce::String& id);
};

} // namespace tandel
