#pragma once

#include "BookForm.h"

#include "look/Button.h"
#include "services/AnthropicClient.h"
#include "services/VoiceCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

namespace tandel
{

/** The rulebook builder page: a user writes a rulebook ("book") of their own without touching
    JSON. The landing view offers the book's name, the user's own books, the genre page and two
    doors: TYPE IT opens the 35-field form (bookform::specs), SPEAK IT records takes about one
    instrument at a time (VoiceCapture) and turns the words into a draft book through the
    language model. SAVE MY BOOK writes "my_<slug>.json" into the data folder's "rulebooks",
    where every engineer list finds it.

    Reads: own books and the house book "blank" through rulebookfiles::read (regular files of at
    most 8 MiB; a FIFO or a huge file is refused at once). Writes: the book file, through a
    sibling renamed into place (files::replaceWithText). The constructor installs any missing
    house book, so the folder exists on a fresh machine.
    Threads: message thread only; the transcription and the model request run on workers inside
    VoiceCapture and AnthropicClient and answer through callbacks that check a SafePointer. No
    timer. */
class BookBuilderPanel : public juce::Component
{
public:
    BookBuilderPanel();
    ~BookBuilderPanel() override;

    //==============================================================================
    /** The "TYPE IT" door: a lit door tile, its text and subtitle. */
    class DoorButton : public juce::Button
    {
    public:
        DoorButton (const juce::String& text, const juce::String& subtitleText);
        ~DoorButton() override;
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
        juce::String subtitle;
    };

    /** The "SPEAK IT" backdrop: a door tile with a title and subtitle; takes no clicks (the talk
        controls are its siblings, placed over it). */
    class DoorFrame : public juce::Component
    {
    public:
        DoorFrame (const juce::String& titleText, const juce::String& subtitleText);
        ~DoorFrame() override;
        void paint (juce::Graphics& g) override;
        juce::String title, subtitle;
    };

    /** The round push-to-talk button, ringed in gold while it listens. */
    class TalkButton : public juce::Button
    {
    public:
        TalkButton();
        ~TalkButton() override;
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
        bool listening = false;
    };

    //==============================================================================
    /** The data folder's "rulebooks" (not created here). */
    static juce::File bookDir();
    /** Reads `name`.json in bookDir() into `book`; false (book untouched) when it cannot be read
        as a JSON object. */
    static bool loadBookJson (const juce::String& name, bookform::Json& book);
    /** A caption label: 10.5 px in the kit's label colour. */
    static void styleLabel (juce::Label& label);
    /** True for a house book's name (and "king"). */
    static bool protectedName (const std::string& text) { return bookform::protectedName (text); }

    /** Writes the book; the status line says how it went. */
    void save();
    /** Refills the own-books box from "my_*.json" in bookDir(). */
    void refreshMyBooks();
    /** Shows the form view, or the landing view. */
    void openQuestionnaire();
    void backToLanding();
    /** Starts or stops a take (the talk button). */
    void toggleSpeak();
    /** Rewrites the spoken-words box. */
    void refreshSpoken();
    /** Asks the language model for a book from every take so far. */
    void buildFromWords();
    /** Loads the own book chosen in EDIT A BOOK into the form. */
    void loadMyBook();
    /** Takes a transcript (or a failure) for the instrument chosen now. */
    void takeTranscript (bool ok, const juce::String& text);
    /** Takes the model's answer. */
    void takeDraft (bool ok, const juce::String& text);

    /** The form's entries as they stand. */
    std::vector<bookform::Entry> entries() const;
    /** True while the form view is shown. */
    bool isFormShown() const noexcept { return formShown; }
    bool isUsingWordsDraft() const noexcept { return useWordsDraft; }
    const std::string& genre() const noexcept { return genreKey; }
    const std::map<int, juce::String>& spokenWords() const noexcept { return spoken; }
    const bookform::Json& startingBook() const noexcept { return skeleton; }
    const std::vector<std::string>& myBooks() const noexcept { return myBookStems; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    //==============================================================================
    /** The page's widgets (message thread). */
    juce::Label titleLabel, subtitleLabel, nameCaption, talkCaption, editCaption, pageCaption, statusLabel, formTitle, pageNote;
    juce::ComboBox pageBox, myBooksBox, talkAboutBox;
    look::Button saveButton { "SAVE MY BOOK", true }, wordsButton { "TURN MY WORDS INTO THE BOOK" }, backButton { "BACK" };
    TalkButton talkButton;
    juce::TextEditor nameBox, spokenBox;
    juce::Viewport formView, landingView;
    juce::Component formContent, landingContent;
    DoorButton typeDoor { "TYPE IT", "Fill in the questions" };
    DoorFrame speakFrame { "SPEAK IT", "Tell Ixo how you mix" };
    std::vector<std::unique_ptr<juce::Label>> sectionLabels, fieldLabels;
    std::vector<std::unique_ptr<juce::TextEditor>> editors;
    std::vector<std::unique_ptr<juce::ComboBox>> choices;

    /** The model client (tests point it at a fixture through its own settings). */
    AnthropicClient client;

private:
    void buildForm();
    void loadSkeleton();
    void pageChanged();
    void showView (bool form);
    void layoutLanding (int width, int height);
    void layoutForm (int width);

    std::string genreKey;
    std::vector<std::string> myBookStems;
    VoiceCapture voice;
    bookform::Json skeleton, wordsDraft;
    std::map<int, juce::String> spoken;
    bool listening = false, useWordsDraft = false, formShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BookBuilderPanel)
};

} // namespace tandel
