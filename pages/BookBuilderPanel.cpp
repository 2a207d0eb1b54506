/*
 * Lets a user make a rulebook by typing or talking and writes it out as a JSON file. A save copies
 * a starting book, which is either the skeleton (the blank house book or a loaded own book) or the
 * draft made from spoken words, then sets its header, lays the form's entries over it and replaces
 * the file. Speech runs from a take into the words kept per instrument, then to the model, whose
 * answer becomes the draft. The form widgets live in parallel vectors where index i is row i of
 * bookform::specs(). The JSON work itself is left to bookform.
 */
#include "BookBuilderPanel.h"

#include "PagePainters.h"

#include "look/Fonts.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "look/SurfacePainters.h"
#include "rules/DataFiles.h"
#include "rules/HouseBooks.h"
#include "rules/RulebookFiles.h"

namespace tandel
{

namespace
{

// Entry n has combo box id n + 1, and that id is the key under which the spoken words are stored.
// bookform::wordsText turns the id back into a name with its own tables, so the order must stay
// the same in both places.
const char* const talkAbout[] = { "Lead vocal", "Backing vocals", "Drums", "Bass", "Keys and guitars", "The master" };

} // namespace

//==============================================================================
BookBuilderPanel::DoorButton::DoorButton (const juce::String& text, const juce::String& subtitleText)
    : juce::Button (text), subtitle (subtitleText)
{
    setButtonText (text);
}

BookBuilderPanel::DoorButton::~DoorButton() = default;

void BookBuilderPanel::DoorButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto b = getLocalBounds();
    // The pressed state is tested first, because a button under the mouse is usually highlighted
    // as well and would otherwise never reach 0.55.
    look::door (g, b.toFloat(), true, down ? 0.55f : highlighted ? 1.0f : 0.8f);
    g.setColour (look::gold.withAlpha (highlighted ? 1.0f : 0.9f));
    g.setFont (look::font (22.0f, true));
    // Both texts are centred in the full bounds and shifted 12 px up or down, so the pair stays
    // centred whatever size the door gets.
    g.drawText (getButtonText(), b.translated (0, -12), juce::Justification::centred, false);
    g.setColour (look::label);
    g.setFont (look::font (11.0f));
    g.drawText (subtitle, b.translated (0, 12), juce::Justification::centred, false);
}

BookBuilderPanel::DoorFrame::DoorFrame (const juce::String& titleText, const juce::String& subtitleText)
    : title (titleText), subtitle (subtitleText)
{
    setInterceptsMouseClicks (false, false);
}

BookBuilderPanel::DoorFrame::~DoorFrame() = default;

void BookBuilderPanel::DoorFrame::paint (juce::Graphics& g)
{
    look::door (g, getLocalBounds().toFloat(), true, 1.0f);
    auto band = getLocalBounds().reduced (30, 0).withTrimmedTop (30);
    // The title takes 24 px at most and less on a short tile: a height of 70 leaves it 70 - 60 =
    // 10 px.
    const auto titleBand = band.removeFromTop (std::min (24, getHeight() - 60));
    g.setColour (look::gold.withAlpha (0.92f));
    g.setFont (look::font (20.0f, true));
    g.drawText (title, titleBand, juce::Justification::centred, false);
    g.setColour (look::label);
    g.setFont (look::font (11.0f));
    // The subtitle sits in what removeFromTop left of the band. The outer max keeps its height
    // from going negative on a tile lower than 60 px.
    g.drawText (subtitle, band.withHeight (std::max (0, std::min (42, getHeight() - 60))), juce::Justification::centred, false);
}

BookBuilderPanel::TalkButton::TalkButton() : juce::Button ("talk")
{
    setButtonText ("TAP + TALK");
}

BookBuilderPanel::TalkButton::~TalkButton() = default;

void BookBuilderPanel::TalkButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The circle is 16 px smaller than the shorter side, leaving 8 px around it. The widest
    // listening ring needs 6 px plus half its 1.6 px stroke, so it still fits; a 76 px button
    // gives a 60 px circle.
    const float d = (float) std::min (getWidth(), getHeight()) - 16.0f;
    // Before the first layout the button has no size, and there is nothing to draw.
    if (d <= 0.0f)
        return;
    const auto circle = juce::Rectangle<float> (d, d).withCentre (getLocalBounds().toFloat().getCentre());
    if (listening)
    {
        // The two arrays are read in step, from the outermost and faintest ring inwards, which
        // makes the glow fade with distance.
        const float out[] = { 6.0f, 4.0f, 2.0f }, alpha[] = { 0.09f, 0.18f, 0.27f };
        for (int i = 0; i < 3; ++i)
        {
            g.setColour (look::gold.withAlpha (alpha[i]));
            g.drawEllipse (circle.expanded (out[i]), 1.6f);
        }
    }
    // Pressed wins over listening, and listening over hover, so a tap still shows while a take is
    // running.
    g.setColour (look::gold.withAlpha (down ? 0.5f : listening ? 1.0f : highlighted ? 0.95f : 0.7f));
    g.drawEllipse (circle, listening ? 2.2f : 1.5f);
    const auto disc = circle.reduced (5.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff33333a), disc.getCentreX(), disc.getY(), juce::Colour (0xff15151a),
                                             disc.getCentreX(), disc.getBottom(), false));
    g.fillEllipse (disc);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawEllipse (disc.reduced (0.5f), 1.0f);
    g.setColour (listening ? look::gold : highlighted ? juce::Colours::white.withAlpha (0.9f) : look::label);
    g.setFont (look::font (9.5f, true));
    g.drawText (getButtonText(), circle, juce::Justification::centred, false);
}

//==============================================================================
BookBuilderPanel::BookBuilderPanel()
{
    // A fresh machine has no rulebooks folder: the house books make it (and "blank" to start from).
    housebooks::installMissing (bookDir());

    // The look is one shared instance that the panel does not own, and the destructor detaches it
    // again.
    setLookAndFeel (&look::MetalLnF::instance());
    titleLabel.setText ("BUILD YOUR RULEBOOK", juce::dontSendNotification);
    titleLabel.setFont (look::font (18.0f, true));
    titleLabel.setColour (juce::Label::textColourId, look::gold);
    subtitleLabel.setText ("Your sound as a book. It stays on this computer, never uploaded.", juce::dontSendNotification);
    subtitleLabel.setFont (look::font (12.5f));
    subtitleLabel.setColour (juce::Label::textColourId, look::label);
    for (auto* l : { &titleLabel, &subtitleLabel })
        addAndMakeVisible (*l);

    addAndMakeVisible (landingView);
    // The false means the viewport does not own its content. Both content components are members
    // of the panel, so a viewport that deleted them would free them twice.
    landingView.setViewedComponent (&landingContent, false);
    // Only the vertical bar may appear; the layout methods set the content width from the view's
    // width.
    landingView.setScrollBarsShown (true, false);
    formView.setViewedComponent (&formContent, false);
    formView.setScrollBarsShown (true, false);

    const std::pair<juce::Label*, const char*> captions[] = { { &nameCaption, "BOOK NAME" }, { &talkCaption, "TALK ABOUT" },
                                                              { &editCaption, "EDIT A BOOK" }, { &pageCaption, "PAGE" } };
    for (const auto& [label, text] : captions)
    {
        label->setText (text, juce::dontSendNotification);
        styleLabel (*label);
    }
    nameBox.setTextToShowWhenEmpty ("e.g. Highlife Sound", look::labelDim);
    landingContent.addAndMakeVisible (typeDoor);
    // Added before the talk controls, because JUCE paints later siblings on top and the frame has
    // to stay behind them.
    landingContent.addAndMakeVisible (speakFrame);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &nameCaption, &nameBox, &editCaption, &myBooksBox, &pageCaption,
                                                                       &pageBox, &talkButton, &talkCaption, &talkAboutBox, &spokenBox,
                                                                       &wordsButton })
        landingContent.addAndMakeVisible (*c);
    myBooksBox.setTextWhenNothingSelected ("pick a book...");
    refreshMyBooks();
    for (const auto& page : bookform::genrePages())
        pageBox.addItem (page.text, page.id);
    // Id 1 is the base page, which agrees with genreKey starting out empty. No notification is
    // sent, as there is nothing to clear yet.
    pageBox.setSelectedId (1, juce::dontSendNotification);
    for (int id = 1; id <= 6; ++id)
        talkAboutBox.addItem (talkAbout[id - 1], id);
    talkAboutBox.setSelectedId (1, juce::dontSendNotification);

    spokenBox.setReadOnly (true);
    spokenBox.setMultiLine (true);
    spokenBox.setCaretVisible (false);
    spokenBox.setFont (look::font (12.0f));
    spokenBox.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    spokenBox.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    spokenBox.setColour (juce::TextEditor::textColourId, look::label);
    spokenBox.setJustification (juce::Justification::topLeft);
    spokenBox.setText ("Nothing spoken yet.", false);

    // Must run before entries(), pageChanged(), loadMyBook() or layoutForm(), since they index the
    // vectors it fills.
    buildForm();
    formTitle.setText ("TYPE IT", juce::dontSendNotification);
    formTitle.setFont (look::font (13.0f, true));
    formTitle.setColour (juce::Label::textColourId, look::gold);
    pageNote.setFont (look::font (11.5f));
    // The note is read, so it takes the readable caption colour.
    pageNote.setColour (juce::Label::textColourId, look::label);
    // addChildComponent leaves these hidden, so the page opens on the landing view and showView()
    // reveals them later.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &formView, &backButton, &formTitle, &pageNote })
        addChildComponent (*c);
    statusLabel.setText ("Typed values always win over the spoken draft.", juce::dontSendNotification);
    statusLabel.setFont (look::font (12.0f));
    statusLabel.setColour (juce::Label::textColourId, look::label);
    addAndMakeVisible (saveButton);
    addAndMakeVisible (statusLabel);
    // Relies on installMissing() at the top of the constructor, which puts the "blank" book in
    // place on a new machine.
    loadSkeleton();

    // The handlers are attached after the boxes have been filled and preselected, so the setup
    // cannot trigger them. They capture this, which works because the widgets are members and go
    // away with the panel.
    typeDoor.onClick = [this] { openQuestionnaire(); };
    myBooksBox.onChange = [this] { loadMyBook(); };
    pageBox.onChange = [this] { pageChanged(); };
    talkButton.onClick = [this] { toggleSpeak(); };
    wordsButton.onClick = [this] { buildFromWords(); };
    backButton.onClick = [this] { backToLanding(); };
    saveButton.onClick = [this] { save(); };
}

BookBuilderPanel::~BookBuilderPanel()
{
    // JUCE expects a component to let go of its look before it is destroyed.
    setLookAndFeel (nullptr);
}

//==============================================================================
juce::File BookBuilderPanel::bookDir()
{
    return files::dataFolder().getChildFile ("rulebooks");
}

bool BookBuilderPanel::loadBookJson (const juce::String& name, bookform::Json& book)
{
    const auto read = rulebookfiles::read (bookDir().getChildFile (name + ".json").getFullPathName().toStdString());
    if (read.book == nullptr)
        return false;
    book = read.book->doc;
    return true;
}

void BookBuilderPanel::styleLabel (juce::Label& label)
{
    label.setFont (look::font (10.5f));
    label.setColour (juce::Label::textColourId, look::label);
}

void BookBuilderPanel::loadSkeleton()
{
    // With no readable "blank" book the page still works from an empty object, because bookform
    // creates the sections it needs while writing entries.
    if (! loadBookJson ("blank", skeleton))
        skeleton = bookform::Json::object();
}

void BookBuilderPanel::refreshMyBooks()
{
    // Clearing also drops the selection. It is done silently, or onChange would call loadMyBook()
    // in the middle of the refill.
    myBooksBox.clear (juce::dontSendNotification);
    myBookStems.clear();
    // Ids count from 1 in step with myBookStems, so id n belongs to stem n - 1. An id is only a
    // position in this listing and may mean another book after the next refresh.
    int id = 1;
    for (const auto& entry : juce::RangedDirectoryIterator (bookDir(), false, "my_*.json", juce::File::findFiles))
    {
        const auto stem = entry.getFile().getFileNameWithoutExtension();
        myBookStems.push_back (stem.toStdString());
        // The stem "my_highlife_sound" is shown as "highlife sound", while the full stem is kept
        // for finding the file.
        myBooksBox.addItem (stem.substring (3).replaceCharacter ('_', ' '), id++);
    }
}

void BookBuilderPanel::buildForm()
{
    // Each row adds one element to all four vectors, with a null pointer in either editors or
    // choices. That keeps every index equal to the row number, and it is why users of the two
    // vectors test for null.
    for (const auto& spec : bookform::specs())
    {
        // A heading is made for each row, not for each section; layoutForm() shows just the one on
        // a section's first row.
        auto heading = std::make_unique<juce::Label> (juce::String(), spec.section);
        heading->setFont (look::font (12.0f, true));
        heading->setColour (juce::Label::textColourId, look::gold);
        // The unit is added in brackets when there is one, as in "Compressor attack  (ms)".
        auto field = std::make_unique<juce::Label> (juce::String(), spec.caption + (spec.unit.empty() ? "" : "  (" + spec.unit + ")"));
        field->setFont (look::font (11.5f));
        field->setColour (juce::Label::textColourId, look::label);
        formContent.addAndMakeVisible (*heading);
        formContent.addAndMakeVisible (*field);
        std::unique_ptr<juce::TextEditor> editor;
        std::unique_ptr<juce::ComboBox> choice;
        if (spec.kind == bookform::Kind::Number || spec.kind == bookform::Kind::Ratio)
        {
            editor = std::make_unique<juce::TextEditor>();
            editor->setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain));
            editor->setTextToShowWhenEmpty (spec.hint, look::labelDim);
            formContent.addAndMakeVisible (*editor);
        }
        else
        {
            choice = std::make_unique<juce::ComboBox>();
            // Id 1 means "do not touch this value". The lists start at 2, giving On 2 and Off 3,
            // or Light 2, Normal 3 and Deep 4. applyEntries() and entriesFromBook() depend on
            // these numbers, so the order of the items must not change.
            choice->addItem ("(leave)", 1);
            if (spec.kind == bookform::Kind::OnOff)
                choice->addItemList ({ "On", "Off" }, 2);
            else
                choice->addItemList ({ "Light", "Normal", "Deep" }, 2);
            choice->setSelectedId (1, juce::dontSendNotification);
            formContent.addAndMakeVisible (*choice);
        }
        sectionLabels.push_back (std::move (heading));
        fieldLabels.push_back (std::move (field));
        editors.push_back (std::move (editor));
        choices.push_back (std::move (choice));
    }
}

std::vector<bookform::Entry> BookBuilderPanel::entries() const
{
    // One entry per row, in the order of specs(). A text row fills only the text and a choice row
    // only the id; the other member keeps its default.
    std::vector<bookform::Entry> out (bookform::specs().size());
    for (size_t i = 0; i < out.size(); ++i)
    {
        if (editors[i] != nullptr)
            out[i].text = editors[i]->getText().trim();
        if (choices[i] != nullptr)
            out[i].choiceId = choices[i]->getSelectedId();
    }
    return out;
}

void BookBuilderPanel::pageChanged()
{
    // An empty key stands for the base page. The key is used at the next save to decide where the
    // entries go.
    genreKey = bookform::genreKeyOf (pageBox.getSelectedId());
    // The fields are emptied so that a number typed for one genre is not written into another by
    // the next save.
    for (auto& e : editors)
        if (e != nullptr)
            e->clear();
    // Done without notification, as with the other programmatic changes; id 1 is "(leave)".
    for (auto& c : choices)
        if (c != nullptr)
            c->setSelectedId (1, juce::dontSendNotification);
    statusLabel.setText (genreKey.empty() ? juce::String ("Editing the BASE - every genre starts from these values.")
                                          : "Editing the " + pageBox.getText() + " page - only fields you fill here differ from your base.",
                         juce::dontSendNotification);
}

void BookBuilderPanel::save()
{
    // The checks run from cheap to specific and each one returns with its own status text, so
    // nothing is written until the name has passed them all.
    const auto name = nameBox.getText().trim();
    if (name.isEmpty())
    {
        statusLabel.setText ("Give your book a name first.", juce::dontSendNotification);
        return;
    }
    const auto slug = bookform::slugOf (name);
    // A name made up only of characters that slugOf() drops, such as "!!!", ends up here.
    if (slug.empty())
    {
        statusLabel.setText ("That name has no letters I can use - try another.", juce::dontSendNotification);
        return;
    }
    // The limit applies to the slug and not to the typed name. A slug holds only ASCII characters,
    // so its size in bytes is also its length in letters.
    if (slug.size() > bookform::longestSlug)
    {
        statusLabel.setText ("That name is too long to be a file name - keep it under " + juce::String ((int) bookform::longestSlug)
                                 + " letters.",
                             juce::dontSendNotification);
        return;
    }
    // The prefix is what refreshMyBooks() searches for: "Highlife Sound" becomes
    // "my_highlife_sound" and is listed from then on.
    const auto stem = "my_" + slug;
    // Both forms are tested. "King" gives the slug "king" and is refused, although its file would
    // have been called "my_king".
    if (protectedName (slug) || protectedName (stem))
    {
        statusLabel.setText ("That name is taken by a house book - pick your own name.", juce::dontSendNotification);
        return;
    }
    // A copy is taken, so a failed write leaves the skeleton and the draft as they were.
    auto book = useWordsDraft ? wordsDraft : skeleton;
    bookform::setHeader (book, name, stem);
    // The entries are laid over the starting book last, which is what makes typed values win over
    // the spoken draft. The result counts the numbers that had to be pulled into range.
    const int tamed = bookform::applyEntries (book, entries(), genreKey);
    const auto file = bookDir().getChildFile (juce::String (stem) + ".json");
    // Asked before the write; afterwards the file would exist in either case and the message could
    // not tell "Updated" from "Saved".
    const bool existed = file.existsAsFile();
    const auto text = bookform::bookText (book);
    // bookText() returns UTF-8 bytes, so they are decoded as such with their explicit length.
    if (! files::replaceWithText (file, juce::String::fromUTF8 (text.data(), (int) text.size())))
    {
        statusLabel.setText ("Could not write the book file (disk or permissions).", juce::dontSendNotification);
        return;
    }
    juce::String message = juce::String (existed ? "Updated " : "Saved ") + "\"My " + name
                           + "\" - it is now in every engineer list, private to this computer.";
    if (tamed > 0)
        message << " (" << tamed << " wild value" << (tamed == 1 ? "" : "s") << " tamed into honest range.)";
    statusLabel.setText (message, juce::dontSendNotification);
    // Makes a new book show up in the box at once. The refill also leaves the box with no book
    // selected.
    refreshMyBooks();
}

//==============================================================================
void BookBuilderPanel::openQuestionnaire()
{
    // The page name can be fixed here, because the page box sits on the landing view and is out of
    // the user's reach while the form is open.
    pageNote.setText ("Page: " + pageBox.getText() + ".  Fields start empty, the grey text is only an example. An empty field changes nothing.",
                      juce::dontSendNotification);
    showView (true);
}

void BookBuilderPanel::backToLanding()
{
    // Only the visibility changes. The fields keep what was typed, and the save button belongs to
    // both views, so a save from the landing view still includes them.
    showView (false);
}

void BookBuilderPanel::showView (bool form)
{
    // Set before resized(), which reads this flag to decide which view to lay out.
    formShown = form;
    landingView.setVisible (! form);
    subtitleLabel.setVisible (! form);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &formView, &backButton, &formTitle, &pageNote })
        c->setVisible (form);
    // Called by hand because the panel's size has not changed, so JUCE would not call it. The view
    // being shown may never have been laid out, as resized() skips the hidden one.
    resized();
    repaint();
}

void BookBuilderPanel::toggleSpeak()
{
    if (! VoiceCapture::modelFile().existsAsFile())
    {
        statusLabel.setText ("The voice model is not installed on this computer - type the fields instead.", juce::dontSendNotification);
        return;
    }
    if (! listening)
    {
        // The tap that starts a take has no result to wait for, so it passes an empty callback.
        // The transcript arrives through the callback given by the second tap.
        voice.toggle ({});
        // The panel's flag decides what the next tap does and the button's flag decides how it is
        // painted, so the two are always set together.
        listening = talkButton.listening = true;
        talkButton.setButtonText ("LISTENING");
        talkButton.repaint();
        statusLabel.setText ("Talking about: " + talkAboutBox.getText() + ". Say how you mix it, then tap again.", juce::dontSendNotification);
        return;
    }
    listening = talkButton.listening = false;
    talkButton.setButtonText ("TAP + TALK");
    talkButton.repaint();
    statusLabel.setText ("Writing your words down...", juce::dontSendNotification);
    // The transcript arrives later, when the page may already be closed. The SafePointer turns
    // null in that case, where a captured this would dangle.
    const juce::Component::SafePointer<BookBuilderPanel> page (this);
    voice.toggle ([page] (bool ok, juce::String text)
                  {
                      if (page != nullptr)
                          page->takeTranscript (ok, text);
                  });
}

void BookBuilderPanel::takeTranscript (bool ok, const juce::String& text)
{
    // On failure the text holds the reason and not a transcript, so it is shown and kept out of
    // the spoken words.
    if (! ok)
    {
        statusLabel.setText (text, juce::dontSendNotification);
        return;
    }
    // A first take creates the entry, and later takes for the same instrument are joined with a
    // space: "tight kick" and then "dry snare" give "tight kick dry snare".
    auto& entry = spoken[talkAboutBox.getSelectedId()];
    entry = entry.isEmpty() ? text : entry + " " + text;
    refreshSpoken();
    statusLabel.setText ("Got it. Speak another instrument, or turn the words into the book.", juce::dontSendNotification);
}

void BookBuilderPanel::refreshSpoken()
{
    // The box gets the capitalised names, while the model is sent the mixed-case ones.
    const auto text = bookform::wordsText (spoken, true);
    spokenBox.setText (text.isEmpty() ? juce::String ("Nothing spoken yet.") : text, false);
}

void BookBuilderPanel::buildFromWords()
{
    const auto words = bookform::wordsText (spoken, false);
    // wordsText() leaves out instruments without words, so an empty result means that no take has
    // succeeded yet.
    if (words.trim().isEmpty())
    {
        statusLabel.setText ("Speak at least one instrument first.", juce::dontSendNotification);
        return;
    }
    const auto typed = nameBox.getText().trim();
    statusLabel.setText ("Turning your words into a book draft...", juce::dontSendNotification);
    // Stays disabled until takeDraft() answers, so a second click cannot start another request
    // alongside this one.
    wordsButton.setEnabled (false);
    const juce::Component::SafePointer<BookBuilderPanel> page (this);
    client.interpretEngineer (typed.isEmpty() ? juce::String ("My Rulebook") : typed, words, {},
                              [page] (bool ok, juce::String text)
                              {
                                  if (page != nullptr)
                                      page->takeDraft (ok, text);
                              });
}

void BookBuilderPanel::takeDraft (bool ok, const juce::String& text)
{
    // Comes before the checks, so the button works again after a failed or unreadable answer too.
    wordsButton.setEnabled (true);
    if (! ok)
    {
        statusLabel.setText (text, juce::dontSendNotification);
        return;
    }
    // With exceptions turned off, the parser reports bad JSON as a discarded value instead of
    // throwing.
    const auto parsed = bookform::Json::parse (text.toStdString(), nullptr, false);
    if (parsed.is_discarded())
    {
        statusLabel.setText ("The draft came back unreadable - try once more.", juce::dontSendNotification);
        return;
    }
    // The draft is kept beside the skeleton instead of replacing it. The flag makes save() start
    // from the draft until an own book is loaded.
    wordsDraft = parsed;
    useWordsDraft = true;
    statusLabel.setText ("Draft ready from your words. Any typed fields still win. Press SAVE MY BOOK.", juce::dontSendNotification);
}

void BookBuilderPanel::loadMyBook()
{
    const int id = myBooksBox.getSelectedId();
    // The id is 0 when nothing is selected, and the upper bound protects the lookup in
    // myBookStems.
    if (id < 1 || id > (int) myBookStems.size())
        return;
    // Read into a local first, so a file that cannot be read leaves the current starting book
    // alone.
    auto book = bookform::Json();
    if (! loadBookJson (myBookStems[(size_t) id - 1], book))
    {
        statusLabel.setText ("Could not read that book.", juce::dontSendNotification);
        return;
    }
    // The loaded book becomes the starting point, so the parts that the form does not show are
    // carried over by the next save. An earlier spoken draft is set aside, or it would be saved in
    // place of this book.
    skeleton = book;
    useWordsDraft = false;
    // For a book saved by this page the name leads back to the same slug, so saving again without
    // renaming updates the same file.
    const auto name = bookform::nameOf (book);
    nameBox.setText (name, false);
    const auto filled = bookform::entriesFromBook (book);
    // entriesFromBook() returns one entry per row of specs(), so i also fits editors and choices.
    for (size_t i = 0; i < filled.size(); ++i)
    {
        if (editors[i] != nullptr)
            editors[i]->setText (filled[i].text, false);
        if (choices[i] != nullptr)
            choices[i]->setSelectedId (filled[i].choiceId, juce::dontSendNotification);
    }
    statusLabel.setText ("Loaded \"My " + name + "\" for editing. Change anything, then SAVE MY BOOK.", juce::dontSendNotification);
}

//==============================================================================
void BookBuilderPanel::layoutForm (int width)
{
    const auto& rows = bookform::specs();
    const int contentWidth = std::max (200, width);
    const bool twoColumns = contentWidth >= 640;
    // Two columns share the width with a 24 px gap: 700 px gives (700 - 24) / 2 = 338 px each.
    // Below 640 px there is a single column.
    const int column = twoColumns ? (contentWidth - 24) / 2 : contentWidth;
    // A section begins wherever the name differs from the row above, so the rows of one section
    // must stay next to each other in specs().
    const auto opens = [&rows] (size_t i) { return i == 0 || rows[i].section != rows[i - 1].section; };
    const auto sectionHeight = [&rows, &opens] (size_t first)
    {
        // The heading takes 30 px and the first row 26, hence 56; each further row adds 26. The 14
        // lead vocal rows come to 56 + 13 * 26 = 394. The placing loop below steps by the same 30
        // and 26.
        int h = 56;
        for (size_t j = first + 1; j < rows.size() && ! opens (j); ++j)
            h += 26;
        return h;
    };
    int total = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (opens (i))
            total += sectionHeight (i);

    int x = 0, y = 4, firstColumnEnd = 4;
    bool moved = false;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (opens (i))
        {
            // Moves to the right column once, at the first section whose middle lies beyond half
            // the total height. The rows add up to 1120 px, so half is 560: the backing vocals at
            // y 398 have their middle at 478 and stay, the drums at 558 have theirs at 638 and
            // move. Testing only where a section opens keeps sections whole.
            if (twoColumns && ! moved && y > 4 && total / 2.0 < y + sectionHeight (i) / 2.0)
            {
                firstColumnEnd = y;
                x = column + 24;
                y = 4;
                moved = true;
            }
            sectionLabels[i]->setBounds (x + 4, y + 8, column - 8, 18);
            sectionLabels[i]->setVisible (true);
            y += 30;
        }
        else
            sectionLabels[i]->setVisible (false);
        fieldLabels[i]->setBounds (x + 12, y + 1, column - 128, 20);
        // The box ends 4 px before the column's right edge and starts 8 px after the caption ends,
        // so captions and boxes cannot overlap.
        const juce::Rectangle<int> box (x + column - 108, y, 104, 22);
        if (editors[i] != nullptr)
            editors[i]->setBounds (box);
        if (choices[i] != nullptr)
            choices[i]->setBounds (box);
        y += 26;
    }
    // With two columns the taller one sets the height, with one column it is simply y. The extra
    // 12 px are a margin at the bottom.
    formContent.setSize (contentWidth, std::max (moved ? firstColumnEnd : y, y) + 12);
}

void BookBuilderPanel::layoutLanding (int width, int height)
{
    // Below these minimums the content stops shrinking and the viewport scrolls vertically
    // instead.
    const int w = std::max (400, width), h = std::max (399, height);
    // Three boxes with two gaps of 18 px: a width of 736 gives (736 - 36) / 3 = 233 px each.
    const int c = std::max (150, (w - 36) / 3);
    const int third = std::min (c, std::max (150, w - (2 * c + 36)));
    nameCaption.setBounds (0, 2, c, 14);
    nameBox.setBounds (0, 19, c, 26);
    editCaption.setBounds (c + 18, 2, c, 14);
    myBooksBox.setBounds (c + 18, 19, c, 26);
    pageCaption.setBounds (2 * c + 36, 2, third, 14);
    pageBox.setBounds (2 * c + 36, 19, third, 26);

    const int doorWidth = (w - 18) / 2;
    typeDoor.setBounds (0, 61, doorWidth, h - 69);
    speakFrame.setBounds (doorWidth + 18, 61, doorWidth, h - 69);

    // The talk controls are siblings of the frame, so its bounds are already in their coordinates.
    // The strips are cut from the top and the bottom, and the spoken box gets what remains, 47 px
    // at the minimum height of 399.
    auto inner = speakFrame.getBounds().reduced (30);
    inner.removeFromTop (44);
    talkButton.setBounds (inner.removeFromTop (78).withSizeKeepingCentre (76, 76));
    inner.removeFromTop (8);
    talkCaption.setBounds (inner.removeFromTop (14));
    inner.removeFromTop (3);
    talkAboutBox.setBounds (inner.removeFromTop (26).withWidth (std::min (220, inner.getWidth())));
    inner.removeFromTop (8);
    wordsButton.setBounds (inner.removeFromBottom (30));
    inner.removeFromBottom (10);
    spokenBox.setBounds (inner.reduced (8, 0).withTrimmedTop (2));
    // Being 4 px lower than the view, the content needs no scroll bar whenever the view reaches
    // the minimum height.
    landingContent.setSize (w, h - 4);
}

void BookBuilderPanel::resized()
{
    // Strips are cut off the remaining area in turn, so the order of these calls is the layout.
    // The title and the bottom row come first because both views share them.
    auto r = getLocalBounds().reduced (18);
    titleLabel.setBounds (r.removeFromTop (24));
    r.removeFromTop (10);
    auto bottom = r.removeFromBottom (40);
    bottom.removeFromTop (10);
    saveButton.setBounds (bottom.removeFromRight (std::min (180, bottom.getWidth())).withHeight (28));
    bottom.removeFromRight (14);
    statusLabel.setBounds (bottom.withHeight (30));
    if (formShown)
    {
        auto row = r.removeFromTop (24);
        backButton.setBounds (row.removeFromLeft (72));
        row.removeFromLeft (14);
        formTitle.setBounds (row.removeFromLeft (64));
        pageNote.setBounds (row);
        r.removeFromTop (8);
        formView.setBounds (r);
        // The 14 px taken off the width leave room for the vertical scroll bar, here and on the
        // landing view.
        layoutForm (r.getWidth() - 14);
    }
    else
    {
        subtitleLabel.setBounds (r.removeFromTop (18));
        r.removeFromTop (8);
        landingView.setBounds (r);
        layoutLanding (r.getWidth() - 14, r.getHeight());
    }
}

void BookBuilderPanel::paint (juce::Graphics& g)
{
    look::brushedMetal (g, getLocalBounds().toFloat(), 0.0f, look::panelDark);
    // These positions follow resized(): 47 is the middle of the 10 px gap below the title (42 to
    // 52), and height - 58 is the top of the bottom row (18 margin + 40). Change them together.
    pages::divider (g, 18, getWidth() - 18, 47);
    pages::divider (g, 18, getWidth() - 18, getHeight() - 58);
}

} // namespace tandel
