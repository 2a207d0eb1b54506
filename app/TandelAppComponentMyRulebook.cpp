// The my-rulebook page of TandelAppComponent: a name and a few words turned into an own
// rulebook, by the language model or, offline, through five dials.
//
// Reads <id>.json of "rulebooks" when a build edits an own rulebook. Writes <id>.json in
// "rulebooks" and in "created" (each through a sibling renamed into place; the second only
// once the first is written), the collector's record, and the house settings through `save`.
// The language model and the capture answer on the message thread; each answer checks a
// SafePointer first. Message thread only.
#include "app/TandelAppComponent.h"

#include "app/HouseNames.h"
#include "app/RulebookCards.h"
#include "app/TradePageStyle.h"
#include "app/TradePagesLayout.h"
#include "look/Fonts.h"
#include "rules/DataFiles.h"
#include "rules/JsonReader.h"
#include "services/CollectorClient.h"

namespace tandel
{

namespace style = appshell::style;

namespace
{
    // These three tables share one index with dials, dialLabels and the values passed to
    // dialsFromWords' and recipeFromDials' callers here, so a reordering has to be made in all of
    // them. If kDials grew without new entries, the missing ones would be null pointers.
    const char* const kDialNames[appshell::kDials] = { "Tone", "Space", "Punch", "Width", "Loudness" };
    const char* const kDialLow[appshell::kDials] = { "warm", "dry", "gentle", "narrow", "soft" };
    const char* const kDialHigh[appshell::kDials] = { "bright", "roomy", "punchy", "wide", "loud" };

    const char* const kWordsPlaceholder = "warm vintage vocal, punchy drums, wide, a little room...";
    // Raw UTF-8 bytes, so each use goes through CharPointer_UTF8; juce::String's plain char
    // constructor expects ASCII.
    const char* const kSpeakText = "\xf0\x9f\x8e\xa4 Speak";

    juce::File rulebooksFolder() { return files::dataFolder().getChildFile ("rulebooks"); }
    // A file here marks the book of the same id in "rulebooks" as the user's own; persistRecipe
    // relies on that before it writes over an existing id.
    juce::File createdFolder() { return files::dataFolder().getChildFile ("created"); }

    /** The text as the rulebook files hold it: "\r\n" line ends. */
    juce::String withCrLf (const juce::String& text) { return text.replace ("\r\n", "\n").replace ("\n", "\r\n"); }

} // namespace

//==============================================================================
void TandelAppComponent::buildMyRulebookPage()
{
    for (auto* l : { &nameCaption, &describeCaption, &dialsCaption })
        style::line (*l, look::font (14.0f), juce::Justification::centredLeft);
    nameCaption.setText ("Name your rulebook (your name)", juce::dontSendNotification);
    describeCaption.setText ("Describe your sound", juce::dontSendNotification);
    dialsCaption.setText (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94  or move the dials yourself  \xe2\x80\x94")), juce::dontSendNotification);
    dialsCaption.setJustificationType (juce::Justification::centred);

    style::editor (recipeName, "your name", 0.0f);
    style::editor (recipeWords, kWordsPlaceholder, 0.0f);
    recipeWords.setMultiLine (true, true);
    recipeWords.setReturnKeyStartsNewLine (true);
    recipeWords.setFont (look::font (16.0f));

    // Each dial runs from 0 to 100 in whole steps and starts in the middle at 50. The whole steps
    // are why saveRecipe can cast the values to int without losing anything.
    for (int d = 0; d < appshell::kDials; ++d)
    {
        dials[d].setSliderStyle (juce::Slider::LinearHorizontal);
        dials[d].setRange (0.0, 100.0, 1.0);
        dials[d].setValue (50.0, juce::dontSendNotification);
        dials[d].setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        dialLabels[d].setColour (juce::Label::textColourId, style::text);
        dialLabels[d].setText (juce::String (kDialNames[d]) + ":    " + kDialLow[d] + juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\xb9\xe2\x80\x94\xe2\x80\xba  "))
                                   + kDialHigh[d],
                               juce::dontSendNotification);
        addChildComponent (dials[d]);
        addChildComponent (dialLabels[d]);
    }

    style::button (buildAiButton, "Build with QUORVEN", style::gold);
    buildAiButton.onClick = [this] { buildWithAi(); };
    style::button (saveRecipeButton, "Save my rulebook", style::gold);
    saveRecipeButton.onClick = [this] { saveRecipe(); };
    style::button (dialsButton, juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6 or set the dials by hand")), style::text);
    dialsButton.onClick = [this] {
        // The flag is flipped first because both calls below depend on it: updateCreateVisibility
        // picks what shows, and layoutMyRulebookPage reserves room for the dials only while it is
        // set.
        dialsShown = ! dialsShown;
        updateCreateVisibility();
        resized();
    };
    style::button (speakButton, juce::String (juce::CharPointer_UTF8 (kSpeakText)), style::gold);
    speakButton.onClick = [this] { toggleMic(); };
    style::button (undoButton, juce::String (juce::CharPointer_UTF8 ("\xe2\x86\xb6  Undo")), style::text);
    undoButton.onClick = [this] { undoRecipe(); };
    style::button (redoButton, juce::String (juce::CharPointer_UTF8 ("\xe2\x86\xb7  Redo")), style::text);
    redoButton.onClick = [this] { redoRecipe(); };
    // There is no history yet; pushHistory and applyHistory set both buttons from what the history
    // allows.
    undoButton.setEnabled (false);
    redoButton.setEnabled (false);
    style::button (readWordsButton, "Read my words (offline)", style::text);
    readWordsButton.onClick = [this] { applyWords(); };
    style::button (myRulebookButton, "+  My Rulebook", style::gold);
    myRulebookButton.onClick = [this] { startOwnRulebook(); };

    for (auto* c : std::initializer_list<juce::Component*> { &nameCaption, &describeCaption, &dialsCaption, &recipeName, &recipeWords,
                                                              &buildAiButton, &saveRecipeButton, &dialsButton, &speakButton, &undoButton,
                                                              &redoButton, &readWordsButton, &myRulebookButton })
        addChildComponent (c);
}

// Cuts fixed strips from the bottom and the top of one shrinking rectangle and gives the words
// editor what is left. The order of the calls is therefore the layout, and also the priority when
// height runs short: strips taken later shrink to nothing first.
void TandelAppComponent::layoutMyRulebookPage (juce::Rectangle<int> content)
{
    auto area = content;
    // Clamped to the height left, so a strip can never be negative or overrun: with 10 pixels
    // left, top (24) returns 10 and the next call returns 0.
    const auto top = [&area] (int h) { return area.removeFromTop (juce::jlimit (0, area.getHeight(), h)); };
    const auto bottom = [&area] (int h) { return area.removeFromBottom (juce::jlimit (0, area.getHeight(), h)); };

    // From the bottom: the nudge line (the house settings' label, placed by its page), then the dials.
    bottom (24);
    bottom (6);
    if (dialsShown)
    {
        saveRecipeButton.setBounds (bottom (40));
        bottom (10);
        // 135 is five dials of 13 for the label, 13 for the slider and 1 for the gap. Another
        // number of dials needs another height here, or the last rows collapse to zero.
        auto block = bottom (135);
        for (int d = 0; d < appshell::kDials; ++d)
        {
            dialLabels[d].setBounds (block.removeFromTop (juce::jmin (13, block.getHeight())));
            dials[d].setBounds (block.removeFromTop (juce::jmin (13, block.getHeight())));
            block.removeFromTop (juce::jmin (1, block.getHeight()));
        }
        dialsCaption.setBounds (bottom (16));
        bottom (8);
    }
    dialsButton.setBounds (bottom (26));
    bottom (10);

    nameCaption.setBounds (top (15));
    recipeName.setBounds (top (24));
    top (10);
    // Cut from the right: the speak button takes up to 104, then a gap of 8, and the caption gets
    // the remainder, so a narrow window squeezes the caption first.
    auto row = top (22);
    speakButton.setBounds (row.removeFromRight (juce::jmin (104, row.getWidth())));
    row.removeFromRight (juce::jmin (8, row.getWidth()));
    describeCaption.setBounds (row);
    top (6);

    const auto pair = bottom (22);
    juce::Rectangle<int> undoArea, redoArea;
    // The left width is half the row less half the gap, which keeps the pair equal: a row of 400
    // gives 194, the gap of 12, and 194.
    appshell::splitRow (pair, pair.getWidth() / 2 - 6, 12, undoArea, redoArea);
    undoButton.setBounds (undoArea);
    redoButton.setBounds (redoArea);
    bottom (8);
    buildAiButton.setBounds (bottom (40));
    // The editor keeps 8 pixels free below it and stops growing at 220. For a content height of
    // 600 the strips use 213 with the dials hidden, so 379 is cut to 220; with the dials shown
    // they use 422, and the editor gets 170. With no height left, the -8 becomes 0.
    recipeWords.setBounds (area.withHeight (juce::jlimit (0, 220, area.getHeight() - 8)));
}

//==============================================================================
void TandelAppComponent::applyWords()
{
    // One optional value per dial: a dial the words say nothing about keeps its position. Runs
    // from the offline button and as buildWithAi's fallback when the language model fails.
    const auto values = appshell::dialsFromWords (recipeWords.getText());
    for (int d = 0; d < appshell::kDials; ++d)
        if (values[(size_t) d])
            dials[d].setValue (*values[(size_t) d], juce::sendNotificationSync);
    // The model's answer can arrive after the user has left this page, so the dials are unfolded
    // only while it is showing; the values are set either way.
    if (page == myRulebook)
    {
        dialsShown = true;
        updateCreateVisibility();
        resized();
    }
}

void TandelAppComponent::updateCreateVisibility()
{
    // The fold button depends on the page alone, while the dials, their caption and the save
    // button need the page and dialsShown together. Call this after changing either.
    const bool onPage = page == myRulebook;
    dialsButton.setVisible (onPage);
    dialsButton.setButtonText (dialsShown ? juce::String ("Hide the dials")
                                          : juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6 or set the dials by hand")));
    const bool shown = onPage && dialsShown;
    dialsCaption.setVisible (shown);
    saveRecipeButton.setVisible (shown);
    for (int d = 0; d < appshell::kDials; ++d)
    {
        dials[d].setVisible (shown);
        dialLabels[d].setVisible (shown);
    }
}

// Sends the name, the words and, for an edit, the book's current text to the language model, then
// returns at once. The answer either goes to persistRecipe or falls back to applyWords, which sets
// the dials and saves nothing.
void TandelAppComponent::buildWithAi()
{
    auto name = recipeName.getText().trim();
    if (name.isEmpty())
        name = "My Mix";
    const bool editing = editingId.isNotEmpty();
    // persistRecipe passes this tag on to the collector, so it has to be set before the book is
    // saved; saveRecipe sets its own.
    sourceTag = editing ? "vesko-edit" : "vesko-ai";
    // Both ways of saving are blocked while a request is pending, so no second build or dial save
    // can start from these buttons. The callback enables them again whether or not the model
    // succeeded.
    buildAiButton.setEnabled (false);
    saveRecipeButton.setEnabled (false);
    nudgeLabel.setText (juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x85  QUORVEN is ")) + (editing ? "updating " : "building ") + "\""
                            + name + "\"...",
                        juce::dontSendNotification);

    juce::String current;
    if (editing)
    {
        std::string text, error;
        // When the file can't be read or is larger than the limit, current stays empty and the
        // request still goes out, without the old text.
        if (files::readRegularFile (rulebooksFolder().getChildFile (editingId + ".json"), text, error, JsonReader::kDocumentMaxBytes))
            current = juce::String::fromUTF8 (text.data(), (int) text.size());
    }
    // The name is captured by value, so the book is saved under the name that was asked for even
    // if the field is edited while waiting.
    languageModel.interpret (name, recipeWords.getText(), current,
                             [safe = juce::Component::SafePointer<TandelAppComponent> (this), name] (bool ok, juce::String text) {
                                 auto* self = safe.getComponent();
                                 if (self == nullptr)
                                     return;
                                 self->buildAiButton.setEnabled (true);
                                 self->saveRecipeButton.setEnabled (true);
                                 if (ok)
                                 {
                                     // A successful save ends the edit, so editingId stays empty.
                                     // On failure it is put back, and the next build is still an
                                     // update of the same book.
                                     const auto wasEditing = self->editingId;
                                     self->editingId = {};
                                     // "Done!" replaces the message persistRecipe has just set;
                                     // when that returns false, its own failure text stays on the
                                     // label.
                                     if (self->persistRecipe (name, text))
                                         self->nudgeLabel.setText ("Done!", juce::dontSendNotification);
                                     else
                                         self->editingId = wasEditing;
                                     return;
                                 }
                                 // editingId is left alone here, so a later build after an offline
                                 // answer still counts as an edit.
                                 self->applyWords();
                                 self->nudgeLabel.setText ("QUORVEN is offline, so I set the dials from your words. Tweak them, then Save.",
                                                           juce::dontSendNotification);
                             });
}

void TandelAppComponent::saveRecipe()
{
    auto name = recipeName.getText().trim();
    if (name.isEmpty())
        name = "My Mix";
    sourceTag = "dials";
    std::array<int, appshell::kDials> values {};
    for (int d = 0; d < appshell::kDials; ++d)
        values[(size_t) d] = (int) dials[d].getValue();
    // The same path as a model-built book from here on: only the text's origin and the source tag
    // differ.
    persistRecipe (name, appshell::recipeFromDials (name, recipeWords.getText(), values));
}

bool TandelAppComponent::persistRecipe (const juce::String& name, const juce::String& text)
{
    // The first id that is no house book, no id the cards leave out, no other engineer's book
    // and no own book of another name; an own book of this name is updated in place. The id
    // keeps only a to z, digits and spaces, so every name in another script (and "My Mix" and
    // "my mix!") comes to the same id: without the name's check each such book replaced the last.
    const auto books = rulebooksFolder(), created = createdFolder();
    // The lambda answers "is this id taken?". Saving "My Mix" again finds its own book with an
    // equal name and reuses the id; "my mix!" reaches the same id, but the names differ, as the
    // comparison minds case and punctuation, so the search moves on.
    const auto id = appshell::firstFreeId (appshell::recipeStem (name), [&books, &created, &name] (const juce::String& candidate) {
        if (appshell::isReservedRecipeId (candidate))
            return true;
        const auto file = candidate + ".json";
        // exists() is also true for a folder of that name, so such an id is not mistaken for a
        // free one.
        if (! books.getChildFile (file).exists())
            return false;
        if (! created.getChildFile (file).existsAsFile())
            return true;
        const auto other = appshell::ownBookName (appshell::loadRulebook (books.getChildFile (file)));
        // A book that yields no own name does not block the id.
        return other.isNotEmpty() && other != name.trim();
    });

    const auto fileText = withCrLf (text);
    // The && chain stops at the first failure, so nothing is written unless the data folder is
    // there. A failed save returns before the collector, the history or the selection is touched.
    const bool written = files::dataFolderCreated() != juce::File() && files::replaceWithText (books.getChildFile (id + ".json"), fileText)
                         && files::replaceWithText (created.getChildFile (id + ".json"), fileText);
    if (! written)
    {
        nudgeLabel.setText ("Could not save that rulebook.", juce::dontSendNotification);
        return false;
    }

    CollectorClient::send ({ name, sourceTag, recipeWords.getText(), text });
    // The history keeps the text as it was passed in, not the converted fileText; applyHistory
    // converts the line ends again when it writes a step back.
    pushHistory (id, text);
    selectOwnRulebook (id);
    showPage (sounds, true);
    nudgeLabel.setText ("created \"" + name + "\" - it's selected; now drop the plugin on your tracks", juce::dontSendNotification);
    return true;
}

void TandelAppComponent::pushHistory (const juce::String& id, const juce::String& text)
{
    // Id and text are stored together, so a later undo knows which book's files to write.
    recipeHistory.push (id, text);
    undoButton.setEnabled (recipeHistory.canUndo());
    redoButton.setEnabled (recipeHistory.canRedo());
}

// Puts the history's current step back on disk and selects its book. undoRecipe and redoRecipe
// move the position first; this only reads where it now stands.
void TandelAppComponent::applyHistory()
{
    const auto id = recipeHistory.id();
    // withCrLf turns "\r\n" into "\n" before expanding, so text that already has such line ends
    // does not come out as "\r\r\n".
    const auto text = withCrLf (recipeHistory.current());
    // An empty id would make the file name just ".json" in both folders.
    if (id.isEmpty())
        return;
    files::replaceWithText (rulebooksFolder().getChildFile (id + ".json"), text);
    files::replaceWithText (createdFolder().getChildFile (id + ".json"), text);
    selectOwnRulebook (id);
    undoButton.setEnabled (recipeHistory.canUndo());
    redoButton.setEnabled (recipeHistory.canRedo());
}

void TandelAppComponent::undoRecipe()
{
    // With no earlier step the files, the selection and the label are left as they are.
    if (! recipeHistory.undo())
        return;
    applyHistory();
    nudgeLabel.setText ("undone - back a step", juce::dontSendNotification);
}

void TandelAppComponent::redoRecipe()
{
    if (! recipeHistory.redo())
        return;
    applyHistory();
    nudgeLabel.setText ("redone", juce::dontSendNotification);
}

void TandelAppComponent::toggleMic()
{
    // One button both starts and stops the capture. toggle flips the state, isActive below tells
    // which way it went, and the text arrives later through this callback, which restores the
    // caption.
    capture.toggle ([safe = juce::Component::SafePointer<TandelAppComponent> (this)] (bool ok, juce::String text) {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        self->speakButton.setButtonText (juce::String (juce::CharPointer_UTF8 (kSpeakText)));
        if (! ok)
        {
            // On failure text holds the message to show, not speech, so it goes to the label and
            // the words stay unchanged.
            self->nudgeLabel.setText (text, juce::dontSendNotification);
            return;
        }
        const auto words = self->recipeWords.getText().trim();
        // Speech is added to what is already typed, with one space between: "warm vocal" and "wide
        // drums" become "warm vocal wide drums". An empty field takes the new text alone.
        self->recipeWords.setText (words.isEmpty() ? text : words + " " + text, juce::dontSendNotification);
        self->nudgeLabel.setText ("got it - tweak the words if needed, then Build with QUORVEN", juce::dontSendNotification);
    });
    if (capture.isActive())
    {
        speakButton.setButtonText ("Stop");
        nudgeLabel.setText ("listening... tap Stop when you're done", juce::dontSendNotification);
    }
    else
    {
        speakButton.setButtonText (juce::String (juce::CharPointer_UTF8 (kSpeakText)));
        nudgeLabel.setText ("transcribing what you said...", juce::dontSendNotification);
    }
}

void TandelAppComponent::startOwnRulebook()
{
    // Emptied so the next build creates a book and does not send the text of one edited earlier.
    editingId = {};
    recipeName.clear();
    recipeWords.clear();
    recipeWords.setTextToShowWhenEmpty (kWordsPlaceholder, style::dim);
    nudgeLabel.setText ("Name it, describe your sound, Build with QUORVEN, then Save.", juce::dontSendNotification);
    // Folded before showPage, so the page does not open with the flag left from the last visit.
    dialsShown = false;
    showPage (myRulebook, true);
}

// Shared by persistRecipe and applyHistory, after the book's files are written. engineer is set
// before save() so the settings hold the new choice, and the cards are rebuilt before marking
// because a new book may not have a card yet.
void TandelAppComponent::selectOwnRulebook (const juce::String& id)
{
    engineer = id;
    save();
    buildCards();
    markSelectedCard();
}

} // namespace tandel
