// The become-an-engineer page of TandelAppComponent: the application to sell rulebooks, then
// the questionnaire from which an own rulebook is built, tested and submitted to the store.
//
// Reads: "eng_draft.json" (capped, never blocking; once per run) and the user's e-mail address
// ("config.json", "user_email"). Writes: "eng_draft.json" (whole, through a sibling) and the
// e-mail address on Apply (through ServiceConfig, which keeps the other keys). The profile
// service through EngineerClient, the language model through the shell's client, the mic
// through the shell's capture; the reference analysis and the auto-test run on registered
// workers (InFlightWorkers, joined when the program ends) that touch no member. Every answer
// checks a SafePointer first and is dropped when the component has gone.
#include "app/TandelAppComponent.h"

#include "app/TradePageStyle.h"
#include "app/TradePagesLayout.h"
#include "look/Fonts.h"
#include "pages/EngineerClient.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"
#include "rules/MatchRules.h"
#include "rules/ReferenceRulebook.h"
#include "rules/RulebookScorer.h"
#include "services/InFlightWorkers.h"
#include "services/ServiceConfig.h"

namespace tandel
{

namespace style = appshell::style;

// The position in this table is a part's identity: the draft stores the answer of row k under "p"
// plus k, so Bass, at index 6, is kept as "p6". Reordering or inserting names would show saved
// answers under another part. The names also serve as row captions and, in upper case, as the
// headings in the text given to the language model.
const char* const TandelAppComponent::engPartNames[kEngParts] = {
    "Kick", "Snare", "Clap", "Hi-hat", "Toms", "Percussion", "Bass", "Sub bass", "Lead vocal", "Backing vocals",
    "Electric guitar", "Acoustic guitar", "Keys / piano", "Synth", "Pad", "Strings", "Brass", "Master / mix bus"
};

namespace
{
    const char* const kDraftFile = "eng_draft.json";
    const char* const kEmailKey = "user_email";
    const char* const kFillInFirst = "Fill in at least one part (type or speak your moves) before building.";

    juce::File draftFile() { return files::dataFile (kDraftFile); }

    /** Longest answer kept per questionnaire editor (and for the book's name and genre). The
        draft holds twenty of them, each character at most six bytes as JSON writes it, and is
        read back whole: twenty times this stays inside the document cap it is read with. */
    constexpr int kDraftFieldMaxChars = 100000;

    /** Longest e-mail address there is (a mail path carries at most 254 characters). The
        address is kept in "config.json" beside the services' addresses and tokens; a pasted
        megabyte made that file too large to read and every service lost its settings. */
    constexpr int kEmailMaxChars = 254;

    // These three statuses hide the application form and show the "received" text. Approved is
    // handled apart from them; every other value, such as "none" or "rejected", leaves the form
    // open so that the user can apply. The comparison is exact, including letter case.
    bool isWaiting (const juce::String& status) { return status == "pending" || status == "sent" || status == "waitlist"; }

} // namespace

//==============================================================================
void TandelAppComponent::buildEngineerPage()
{
    style::line (engStatusLine, look::font (12.5f));
    style::line (engResult, look::font (12.5f));
    style::line (engInstruction, look::font (12.0f));
    engInstruction.setText ("Your usual moves, part by part. Use numbers where you have a fixed habit (e.g. \"HPF 40, +2 at 3k, "
                            "4:1, pan 20 left, plate -18\"). Type, or tap the mic to speak it. Leave blank anything you don't touch.",
                            juce::dontSendNotification);

    style::editor (engEmail, "your e-mail", 0.25f);
    // This limits what can be entered in the field; doEngineerApply checks the length again before
    // the address is stored.
    engEmail.setInputRestrictions (kEmailMaxChars);
    engEmail.setText (juce::String (ServiceConfig::read (kEmailKey)), juce::dontSendNotification);
    style::editor (engName, "your engineer / artist name", 0.25f);
    style::editor (engBio, "short bio - who you are, what you've mixed", 0.25f);
    engBio.setMultiLine (true, true);
    engBio.setReturnKeyStartsNewLine (true);
    style::editor (engLink, "link to a mix you did (SoundCloud/YouTube/etc.)", 0.25f);
    style::editor (engBookName, "rulebook name (e.g. \"Mix like me\")", 0.25f);
    style::editor (engGenre, "genre (Afrobeats, R&B, Drill...)", 0.25f);
    engBookName.setInputRestrictions (kDraftFieldMaxChars);
    engGenre.setInputRestrictions (kDraftFieldMaxChars);
    // Leaving a field saves the whole draft, not just that field. The book name, the genre and the
    // part editors do this; the applicant's name, bio and link are not part of the draft, and the
    // e-mail address is stored on Apply.
    engBookName.onFocusLost = [this] { engSaveDraft(); };
    engGenre.onFocusLost = [this] { engSaveDraft(); };

    style::button (engApplyButton, "Apply to sell");
    engApplyButton.onClick = [this] { doEngineerApply(); };
    style::button (engReferenceButton, "Add a reference mix");
    engReferenceButton.onClick = [this] { engDropReference(); };
    style::button (engBuildButton, "Build my rulebook", style::gold, style::gold.withAlpha (0.22f));
    engBuildButton.onClick = [this] { engReviewThenBuild(); };
    style::button (engSubmitButton, "Submit to store");
    engSubmitButton.onClick = [this] { engSubmit(); };

    // One row per part. The three arrays are filled in step, so index k finds the caption, the mic
    // button and the editor of the same part wherever rows are laid out, saved or spoken into.
    for (int k = 0; k < kEngParts; ++k)
    {
        auto* caption = engCaptions.add (new juce::Label ({}, engPartNames[k]));
        caption->setColour (juce::Label::textColourId, style::text);
        caption->setFont (look::font (12.5f));
        caption->setJustificationType (juce::Justification::centredLeft);
        auto* speak = engSpeakButtons.add (new juce::TextButton());
        style::button (*speak, juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xa4")));
        // The row number is captured by value, since the loop variable is gone by the time the
        // button is clicked.
        speak->onClick = [this, k] { engSpeakRow (k); };
        auto* editor = engEditors.add (new juce::TextEditor());
        style::editor (*editor, "level, EQ, comp, sat, space, width... numbers welcome", 0.2f);
        editor->setMultiLine (true, true);
        editor->setReturnKeyStartsNewLine (true);
        editor->setInputRestrictions (kDraftFieldMaxChars);
        editor->setFont (look::font (13.0f));
        editor->onFocusLost = [this] { engSaveDraft(); };
        // The row widgets are children of the scrolled content, so they move with it and appear or
        // vanish with engPartsView. That is why updateEngineerPage switches the view alone and
        // never touches the rows.
        for (juce::Component* c : std::initializer_list<juce::Component*> { caption, speak, editor })
            engPartsContent.addAndMakeVisible (c);
    }
    // Passing false keeps ownership with this component: the content is a member, and the viewport
    // must not delete it.
    engPartsView.setViewedComponent (&engPartsContent, false);
    engPartsView.setScrollBarsShown (true, false);

    // The widgets are added hidden. updateEngineerPage later decides from the status which of them
    // appear, so nothing flashes up on other pages.
    for (auto* c : engineerWidgets())
        addChildComponent (c);
}

// buildEngineerPage makes children of exactly the widgets in this list, so a new page-level widget
// that is not added here would never appear, even if it is given bounds and made visible.
std::vector<juce::Component*> TandelAppComponent::engineerWidgets()
{
    return { &engStatusLine, &engEmail, &engName, &engBio, &engLink, &engApplyButton, &engInstruction, &engPartsView,
             &engReferenceButton, &engBookName, &engGenre, &engBuildButton, &engResult, &engSubmitButton };
}

// Places all widgets, hidden ones included, for the current status. The geometry depends on
// engStatus, so a status change needs a new layout as well as new visibility; updateEngineerPage
// does both.
void TandelAppComponent::layoutEngineerPage (juce::Rectangle<int> content)
{
    const bool approved = engStatus == "approved";
    const auto l = appshell::engineerLayout (content, approved, isWaiting (engStatus));
    engStatusLine.setBounds (l.status);
    engEmail.setBounds (l.email);
    engName.setBounds (l.name);
    engBio.setBounds (l.bio);
    engLink.setBounds (l.link);
    engApplyButton.setBounds (l.apply);
    engInstruction.setBounds (l.instruction);
    engPartsView.setBounds (l.parts);
    engReferenceButton.setBounds (l.reference);
    engBookName.setBounds (l.bookName);
    engGenre.setBounds (l.genre);
    engBuildButton.setBounds (l.build);
    engResult.setBounds (l.result);
    engSubmitButton.setBounds (l.submit);

    // The list must have its bounds before this line, because the row width comes from its visible
    // area. The floor of 80 keeps the rows from getting a zero or negative width before the page
    // has a real size.
    const int width = juce::jmax (80, engPartsView.getMaximumVisibleWidth());
    for (int k = 0; k < kEngParts; ++k)
    {
        const auto r = appshell::partRow (k, width);
        engCaptions[k]->setBounds (r.caption);
        engSpeakButtons[k]->setBounds (r.speak);
        engEditors[k]->setBounds (r.editor);
    }
    // The content is 64 pixels per part, 64 * 18 = 1152 in all, and this height is what the list
    // scrolls over. It has to stay in step with the row spacing that partRow uses, or the last
    // rows would be cut off or followed by a gap.
    engPartsContent.setSize (width, 64 * kEngParts);
}

//==============================================================================
juce::String TandelAppComponent::engEmailAddress() const
{
    // A typed address wins over the stored one, even before it has been saved by Apply. With
    // neither, the result is empty, and callers have to allow for that.
    const auto typed = engEmail.getText().trim();
    return typed.isNotEmpty() ? typed : juce::String (ServiceConfig::read (kEmailKey));
}

// Draws the page from the last known status first, so it is usable while the request runs, then
// draws it again when the answer arrives. Without an address there is nobody to ask about, and the
// status stays as it was.
void TandelAppComponent::fetchEngineerStatus()
{
    updateEngineerPage();
    const auto email = engEmailAddress();
    if (email.isEmpty())
        return;
    EngineerClient::status (email, [safe = juce::Component::SafePointer<TandelAppComponent> (this)] (juce::String status, double) {
        if (auto* self = safe.getComponent())
        {
            // An empty answer counts as "none", which brings the application form back.
            self->engStatus = status.isNotEmpty() ? status : juce::String ("none");
            self->updateEngineerPage();
        }
    });
}

// Derives the page from engStatus: which widgets show, the status text, and the first loading of
// the draft. It can be called again at any time, and has to be called after each change of
// engStatus.
void TandelAppComponent::updateEngineerPage()
{
    const bool approved = engStatus == "approved";
    const bool waiting = isWaiting (engStatus);
    // The service may answer after the user has moved to another page. Without this test its
    // widgets would be shown on top of that page. The status text and the draft are still brought
    // up to date below.
    if (page == becomeEngineer)
    {
        engStatusLine.setVisible (true);
        for (auto* c : std::initializer_list<juce::Component*> { &engEmail, &engName, &engBio, &engLink, &engApplyButton })
            c->setVisible (! approved && ! waiting);
        engPartsView.setVisible (approved);
        engInstruction.setVisible (approved);
        for (auto* c : std::initializer_list<juce::Component*> { &engReferenceButton, &engBuildButton, &engBookName, &engGenre, &engResult })
            c->setVisible (approved);
        // There is something to submit only once a rulebook has been built in this run, since the
        // draft keeps the answers but not the finished book.
        engSubmitButton.setVisible (approved && engBook.isNotEmpty());
    }
    // The draft waits for approval because its editors are hidden until then. The flag is set
    // before loading, so a missing or unreadable file is not tried again on later status updates.
    if (approved && ! engDraftLoaded)
    {
        engDraftLoaded = true;
        engLoadDraft();
    }

    juce::String text;
    if (approved)
        text = "Approved! Capture your sound below, test it, then submit it to the store.";
    else if (waiting)
        text = "Application received. It is with QUORVEN now, and we will email you as soon as there is a decision. Once you are "
               "approved this page becomes your questionnaire, where you write your own sound down.";
    else if (engStatus == "rejected")
        text = "Your application wasn't approved this round. Refine and re-apply.";
    else
        text = "Apply to sell your rulebooks. QUORVEN HQ does a quick background check first.";
    engStatusLine.setText (text, juce::dontSendNotification);
    // Approval swaps the form for the questionnaire, and the two are laid out differently, so the
    // bounds are computed again along with the visibility.
    if (page == becomeEngineer)
        resized();
}

// Sends the application and, when it is accepted, moves the page to the status that the service
// returned. A failed attempt leaves engStatus and the filled-in fields alone, so the user can
// simply tap Apply again.
void TandelAppComponent::doEngineerApply()
{
    const auto email = engEmail.getText().trim();
    if (email.length() > kEmailMaxChars)
    {
        engStatusLine.setText ("That e-mail address is too long - check it, then tap Apply again.", juce::dontSendNotification);
        return;
    }
    // The button stays off until the answer comes, so a second tap cannot send the application
    // twice. The callback turns it on again before looking at the outcome, so a failure does not
    // leave it dead.
    engApplyButton.setEnabled (false);
    engStatusLine.setText ("sending your application...", juce::dontSendNotification);
    // The stored address is replaced only by a different, non-empty one: an empty field does not
    // erase it, and an unchanged one causes no write.
    if (email.isNotEmpty() && email != juce::String (ServiceConfig::read (kEmailKey)))
        ServiceConfig::write (kEmailKey, email.toStdString());
    EngineerClient::apply (email, engName.getText().trim(), engBio.getText().trim(), engLink.getText().trim(),
                           [safe = juce::Component::SafePointer<TandelAppComponent> (this)] (bool ok, juce::String status) {
                               auto* self = safe.getComponent();
                               if (self == nullptr)
                                   return;
                               self->engApplyButton.setEnabled (true);
                               if (! ok)
                               {
                                   self->engStatusLine.setText ("Couldn't send - check your internet, then tap Apply again.",
                                                                juce::dontSendNotification);
                                   return;
                               }
                               // An accepted application must end in a status this page knows.
                               // Anything besides these three becomes "pending": an answer of
                               // "waitlist" or an empty one, for example, still hides the form and
                               // shows the "received" text.
                               self->engStatus = status == "approved" || status == "rejected" || status == "pending" ? status
                                                                                                                     : juce::String ("pending");
                               self->updateEngineerPage();
                               juce::AlertWindow::showAsync (
                                   juce::MessageBoxOptions()
                                       .withIconType (juce::MessageBoxIconType::InfoIcon)
                                       .withTitle ("Application received")
                                       .withMessage ("Thanks - your application is in. QUORVEN will review it and get back to you by "
                                                     "email.\n\nOnce you're approved, this page turns into your questionnaire, where "
                                                     "you write down your own moves part by part and QUORVEN builds your rulebook "
                                                     "from them.")
                                       .withButton ("Got it")
                                       .withAssociatedComponent (self),
                                   nullptr);
                           });
}

//==============================================================================
void TandelAppComponent::engLoadDraft()
{
    // A file that is missing, too large, malformed or not a JSON object leaves the editors as they
    // are, without a message.
    juce::var draft;
    std::string error;
    if (! JsonReader::parseFile (draftFile(), draft, error, { JsonReader::kDocumentMaxBytes, JsonReader::kMaxDepth })
        || ! rules::isJsonObject (draft))
        return;
    const auto parts = draft.getProperty ("parts", juce::var());
    // A missing or wrongly typed "parts" skips just the answers; the name and genre below are
    // still read.
    if (rules::isJsonObject (parts))
        for (int k = 0; k < kEngParts; ++k)
        {
            const auto value = parts.getProperty ("p" + juce::String (k), juce::var());
            // Saved text goes only into an editor that is still empty, so loading never overwrites
            // words already there. A value that is not a string is ignored.
            if (value.isString() && engEditors[k]->isEmpty())
                engEditors[k]->setText (value.toString(), juce::dontSendNotification);
        }
    if (draft.hasProperty ("name") && engBookName.isEmpty())
        engBookName.setText (draft.getProperty ("name", {}).toString(), juce::dontSendNotification);
    if (draft.hasProperty ("genre") && engGenre.isEmpty())
        engGenre.setText (draft.getProperty ("genre", {}).toString(), juce::dontSendNotification);
}

// Writes a snapshot of all the editors. It runs when a field loses focus, after dictated words are
// added and before the review box. Blank answers are written as empty strings, so clearing an
// editor clears the saved answer too.
void TandelAppComponent::engSaveDraft()
{
    auto* parts = new juce::DynamicObject();
    for (int k = 0; k < kEngParts; ++k)
        parts->setProperty ("p" + juce::String (k), engEditors[k]->getText());
    auto* object = new juce::DynamicObject();
    // The var takes shared ownership of the new object at once, so it is freed on return whether
    // or not the file gets written. "parts" is handed over in the same way when it is set below.
    const juce::var whole (object);
    object->setProperty ("parts", juce::var (parts));
    object->setProperty ("name", engBookName.getText());
    object->setProperty ("genre", engGenre.getText());
    // A draft that cannot be written is not reported: the editors still hold the words.
    if (files::dataFolderCreated() != juce::File())
        files::replaceWithText (draftFile(), files::jsonObjectText (whole));
}

// Builds the text that the user reviews and the language model receives, in table order. With "HPF
// 40" under Kick and the other rows blank it gives the single line "KICK: HPF 40". Blank rows are
// left out, so an empty result means nothing was filled in, which is what the callers test for.
juce::String TandelAppComponent::engCaptureText() const
{
    juce::String words;
    for (int k = 0; k < kEngParts; ++k)
    {
        const auto t = engEditors[k]->getText().trim();
        if (t.isNotEmpty())
            words << juce::String (engPartNames[k]).toUpperCase() << ": " << t << "\n";
    }
    return words;
}

// Starts or stops dictation for one row. The capture object is shared, so the row is kept in
// engSpeakingRow rather than in the callback.
void TandelAppComponent::engSpeakRow (int k)
{
    if (! VoiceCapture::modelFile().existsAsFile())
    {
        engResult.setText ("Voice isn't available on this machine.", juce::dontSendNotification);
        return;
    }
    // The row has to be set before toggle, because the callback reads it from here. If listening
    // began on Kick and Snare's mic is tapped next, the row is now 1, and the words that arrive go
    // to Snare.
    engSpeakingRow = k;
    capture.toggle ([safe = juce::Component::SafePointer<TandelAppComponent> (this)] (bool ok, juce::String text) {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        const int r = self->engSpeakingRow;
        // The row is cleared before the outcome is looked at, so a failure leaves no stale row
        // behind. An answer that finds -1 here is dropped by the range check below.
        self->engSpeakingRow = -1;
        if (! ok)
        {
            // On failure the text argument carries the message for the user, not dictated words.
            self->engResult.setText (text, juce::dontSendNotification);
            return;
        }
        if (r < 0 || r >= kEngParts)
            return;
        auto* editor = self->engEditors[r];
        const auto t = editor->getText().trim();
        // Dictation adds to an answer instead of replacing it: "HPF 40" followed by the spoken
        // "pan left" becomes "HPF 40 pan left".
        editor->setText (t.isNotEmpty() ? t + " " + text : text, juce::dontSendNotification);
        // Setting the text from code does not move the focus, so the save on focus loss would not
        // run for these words; they are saved here.
        self->engSaveDraft();
        self->engResult.setText (juce::String (juce::CharPointer_UTF8 ("\xe2\x9c\x93 got it")), juce::dontSendNotification);
    });
    // After toggle, an active capture means this tap started listening. A tap that stopped it
    // skips the prompt.
    if (capture.isActive() && k >= 0 && k < kEngParts)
        engResult.setText ("Listening for " + juce::String (engPartNames[k]) + "... tap the mic again to stop", juce::dontSendNotification);
}

void TandelAppComponent::engDropReference()
{
    // Patterns are case-sensitive here: the upper-case twins find "MIX.WAV".
    engChooser = std::make_unique<juce::FileChooser> ("Pick one of your real mixes",
                                                      juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                      "*.wav;*.aiff;*.aif;*.mp3;*.flac;*.m4a;*.WAV;*.AIFF;*.AIF;*.MP3;*.FLAC;*.M4A",
                                                      false);
    // The dialog runs asynchronously and outlives this function, so the chooser is held in a
    // member; a local one would be destroyed while its dialog is still open.
    engChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [safe = juce::Component::SafePointer<TandelAppComponent> (this)] (const juce::FileChooser& chooser) {
                                 auto* self = safe.getComponent();
                                 const auto file = chooser.getResult();
                                 // A cancelled dialog returns an empty file, and the reference
                                 // chosen earlier is then kept.
                                 if (self == nullptr || file == juce::File())
                                     return;
                                 self->engMeasureReference (file);
                             });
}

void TandelAppComponent::engMeasureReference (const juce::File& file)
{
    engResult.setText ("analysing your reference...", juce::dontSendNotification);
    const juce::Component::SafePointer<TandelAppComponent> safe (this);
    // The worker gets copies of the file and the SafePointer and never looks inside the pointer.
    // That happens in the callAsync block, on the message thread, where the component cannot be
    // deleted halfway through the call.
    InFlightWorkers::start ([safe, file] {
        analysis::ReferenceProfile profile;
        juce::String text;
        const bool measured = analysis::analyseFile (file, profile);
        if (measured)
            text = rules::referenceProfileToRulebook (profile, "ref", false);
        // A file that can be measured but yields no rulebook text is reported as a failure, the
        // same as one that cannot be read.
        const bool ok = measured && text.isNotEmpty();
        juce::MessageManager::callAsync ([safe, ok, text, file] {
            if (auto* self = safe.getComponent())
                self->engReferenceAnalysed (ok, text, file);
        });
    });
}

void TandelAppComponent::engReferenceAnalysed (bool ok, const juce::String& text, const juce::File& file)
{
    if (! ok)
    {
        engResult.setText ("couldn't read that file", juce::dontSendNotification);
        return;
    }
    // Replaces any earlier reference; a failed analysis returns above and keeps it. The text goes
    // along with later builds in this run and is not saved in the draft.
    engRefBook = text;
    engResult.setText (juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x85 reference added: ")) + file.getFileName(),
                       juce::dontSendNotification);
}

// First step of a build: saves the draft, then shows the user the exact text the build will use.
// Nothing is sent to the language model until the box is confirmed.
void TandelAppComponent::engReviewThenBuild()
{
    engSaveDraft();
    const auto words = engCaptureText();
    if (words.trim().isEmpty())
    {
        engResult.setText (kFillInFirst, juce::dontSendNotification);
        return;
    }
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::NoIcon)
                                      .withTitle ("Read it back before you build")
                                      .withMessage ("This is exactly what QUORVEN will build your sound from:\n\n" + words
                                                    + "\nLooks right? Build it. Or go back and edit.")
                                      .withButton ("Build it")
                                      .withButton ("Go back")
                                      .withAssociatedComponent (this),
                                  [safe = juce::Component::SafePointer<TandelAppComponent> (this)] (int result) {
                                      // The first button, "Build it", gives 1; any other result
                                      // builds nothing.
                                      if (auto* self = safe.getComponent(); self != nullptr && result == 1)
                                          self->engBuildRulebook();
                                  });
}

// Second step: sends the answers, and the reference if there is one, to the language model. A good
// answer becomes engBook and goes straight into the test.
void TandelAppComponent::engBuildRulebook()
{
    // The answers are collected again because the review box is asynchronous and the editors may
    // have changed since it opened. The check for empty text is repeated for the same reason.
    const auto words = engCaptureText();
    if (words.trim().isEmpty())
    {
        engResult.setText (kFillInFirst, juce::dontSendNotification);
        return;
    }
    engResult.setText ("building your rulebook with QUORVEN... (a few seconds)", juce::dontSendNotification);
    // One build at a time: the button comes back when the answer arrives, whether it succeeded or
    // failed.
    engBuildButton.setEnabled (false);
    const auto typed = engName.getText().trim();
    languageModel.interpretEngineer (typed.isNotEmpty() ? typed : juce::String ("Engineer"), words, engRefBook,
                                     [safe = juce::Component::SafePointer<TandelAppComponent> (this)] (bool ok, juce::String text) {
                                         auto* self = safe.getComponent();
                                         if (self == nullptr)
                                             return;
                                         self->engBuildButton.setEnabled (true);
                                         if (! ok)
                                         {
                                             // A failed build shows the message in text and keeps
                                             // the previous engBook, which can still be submitted.
                                             self->engResult.setText (text, juce::dontSendNotification);
                                             return;
                                         }
                                         // The book has to be stored before the test starts, since
                                         // runAutoTest takes its copy from this member.
                                         self->engBook = text;
                                         self->runAutoTest();
                                     });
}

void TandelAppComponent::runAutoTest()
{
    // The scorer may mix the test stems: a worker does it, never the message thread.
    const auto book = engBook;
    engResult.setText ("testing your rulebook...", juce::dontSendNotification);
    const juce::Component::SafePointer<TandelAppComponent> safe (this);
    InFlightWorkers::start ([safe, book] {
        const auto result = RulebookScorer::score (book);
        // The tested book travels back with its result, so that engAutoTested can tell whether it
        // is still the current one. If book B replaces A while A is being scored, A's verdict no
        // longer matches and B's is the one shown.
        juce::MessageManager::callAsync ([safe, book, result] {
            if (auto* self = safe.getComponent())
                self->engAutoTested (book, result.score, result.passes, result.text);
        });
    });
}

void TandelAppComponent::engAutoTested (const juce::String& book, int score, bool passed, const juce::String& detail)
{
    // A verdict on a book that a later build has replaced is dropped.
    if (book != engBook)
        return;
    // The score and detail are kept because engSubmit sends them along with the book.
    engScore = score;
    engDetail = detail;
    engResult.setText (passed ? juce::String (juce::CharPointer_UTF8 ("\xe2\x9c\x85 Rulebook built. Structure looks complete. (This "
                                                                      "checks it's well formed, not how it sounds yet.)"))
                              : juce::String (juce::CharPointer_UTF8 ("\xe2\x9a\xa0 ")) + detail,
                       juce::dontSendNotification);
    // Submit appears whether the test passed or not; a failed one shows its detail in the result
    // line. If the user is on another page, nothing is shown now, and updateEngineerPage reveals
    // the button later because engBook is no longer empty.
    if (page == becomeEngineer)
    {
        engSubmitButton.setVisible (true);
        resized();
    }
}

// Last step: sends the current book with its name, genre and latest test result. Either way the
// service's message ends up in the result line, with a "* " in front when the submission was
// accepted.
void TandelAppComponent::engSubmit()
{
    if (engBook.isEmpty())
    {
        engResult.setText ("Build your rulebook first.", juce::dontSendNotification);
        return;
    }
    engResult.setText ("submitting...", juce::dontSendNotification);
    EngineerClient::submit (engEmailAddress(), engBookName.getText().trim(), engGenre.getText().trim(), {}, engBook, engScore, engDetail,
                            [safe = juce::Component::SafePointer<TandelAppComponent> (this)] (bool ok, juce::String message) {
                                if (auto* self = safe.getComponent())
                                    self->engResult.setText (ok ? "* " + message : message, juce::dontSendNotification);
                            });
}

} // namespace tandel
