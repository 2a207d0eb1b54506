// The track editor's coaching panels: the named moves (the moves panel and the one-step named
// moves), the coach, the match panel and the keep flow of a captured sound. Reads the viewed
// tree's "mode" and the viewed kind; writes parameters through the panels and the named moves.
// Message thread only.

#include "editor/PluginEditor.h"

#include "rules/ReferenceRulebook.h"
#include "views/HandWrite.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

using Editor = TandelAudioProcessorEditor;

namespace
{
// Stores the highlight as a component property, not as toggle state, so marking a button neither
// flips it nor fires its onClick.
void markPrimaryButton (juce::Button& b, bool on)
{
    b.getProperties().set ("primary", on);
    // Changing a component's property does not redraw it, so the repaint has to be asked for here.
    b.repaint();
}

/** When a move is listed: on a strip or a master, and for which kinds (bit k for kind k). */
enum class Where { strip, master, always };

// One line of the moves panel's list: buildMoveRows filters these rows and copies the first six
// fields into a MoveRow; where and kinds serve the filter only.
struct MoveTableRow
{
    const char* section;
    const char* label;
    const char* paramId;
    bool isSwitch;
    const char* hint;
    // An empty string where the row names no second parameter; never null in the table.
    const char* switchId;
    Where where;
    std::uint8_t kinds;    ///< bit k set: listed for kind k (strips only)
};

// Bits 0 to 5. A strip of kind 6 or 7 passes the range check in buildMoveRows but finds its bit
// clear, so even these rows are not listed for it.
constexpr std::uint8_t kAnyKind = 0x3f;
// Builds a row's mask from kind numbers: kinds ({ 0, 3 }) gives 1 | 8 = 9. Numbers must lie in 0
// to 7, since the cast to eight bits drops any higher bit.
constexpr std::uint8_t kinds (std::initializer_list<int> list)
{
    std::uint8_t m = 0;
    for (int k : list)
        m = (std::uint8_t) (m | (1u << k));
    return m;
}

// Rows reach the panel in this order, so rows of one section stay next to each other.
// "advParallel" appears twice under different labels; the two masks, kinds 0 and 1 against kind 2,
// do not overlap, so a strip gets at most one of them. A master gets the four "always" rows and
// the glue row.
const MoveTableRow kMoveTable[] = {
    { "Vocal", "De-harsh (tame the edge)", "deEssAmt", false, "takes more edge off the esses", "deEss", Where::strip, kinds ({ 0, 1 }) },
    { "Vocal", "Thicker vocal (parallel comp)", "advParallel", true, "parallel compression under the voice", "", Where::strip, kinds ({ 0, 1 }) },
    { "Vocal", "Tame the breaths (vocal)", "breathAmt", false, "softens the breaths between lines", "", Where::strip, kinds ({ 0, 1 }) },
    { "Vocal", "Phone voice", "fxFutz", true, "the phone-speaker effect", "", Where::strip, kinds ({ 0, 1 }) },
    { "Drums", "Parallel comp (New York)", "advParallel", true, "New York compression under the kit", "", Where::strip, kinds ({ 2 }) },
    { "Tone", "Mud dip (clear the boom)", "macWarmth", false, "adds body; down clears the boom", "", Where::always, kAnyKind },
    { "Tone", "Presence lift (cut through)", "macBright", false, "cuts through more", "", Where::always, kAnyKind },
    { "Tone", "More colour (saturation)", "satAmt", false, "more saturation warmth; down is cleaner", "autoSat", Where::always, kAnyKind },
    { "Tone", "Parallel saturation (crushed colour under)", "parallelSat", false, "crushed colour underneath", "", Where::strip, kAnyKind },
    { "Space and width", "Wider", "macWidth", false, "opens the stereo wider", "", Where::always, kAnyKind },
    { "Space and width", "Throw (echo on it)", "trimDelay", false, "more echo thrown off it", "autoSends", Where::strip, kAnyKind },
    { "Low end", "Duck harder (tighter low end)", "duckAmt", false, "tightens the low end under the kick; down is a softer pump", "", Where::strip, kinds ({ 0, 3 }) },
    { "Low end", "Duck under my vocal", "vocalDuckAmt", false, "bows this instrument under the voice", "", Where::strip, kinds ({ 0, 4 }) },
    { "Master", "Glue it tighter (master)", "glueAmt", false, "grips the whole mix harder", "sessionGlue", Where::master, kAnyKind },
    { "Dynamics", "Even it out (rider)", "autoRideOn", true, "evens the level out line by line", "", Where::strip, kAnyKind },
    { "Dynamics", "Clean the gaps (gate)", "gentleGate", true, "cleans the gaps between phrases", "", Where::strip, kAnyKind },
};

/** One change of a named move: a step of the normalised value, or a value set in the
    parameter's own units. */
struct NamedChange
{
    const char* paramId;
    bool set;
    // With set, a value in the parameter's own units, such as 35 for "trimDelay"; otherwise a
    // signed step on the 0 to 1 scale, so -0.10 is a tenth of the travel downwards.
    float amount;
};

// A move asked for by number and applied in one go by applyNamedMove, without a panel.
struct NamedMove
{
    const char* claim;                 ///< the dial claimed first, or null
    // Concerns changes[0] alone; the later changes apply on strips and masters alike. A move that
    // sets this must therefore put its master-only change first.
    bool masterOnlyFirst;              ///< the first change applies on a master only
    std::vector<NamedChange> changes;
};

// The position in this list is the move's number, counted from 1. Inserting or reordering entries
// would make applyNamedMove run a different move for the same number, so new ones belong at the
// end.
const std::vector<NamedMove>& namedMoves()
{
    // Built once, on the first call; the returned reference stays valid for later calls.
    static const std::vector<NamedMove> moves {
        { "macBright", false, { { "macBright", false, -0.10f }, { "deEss", true, 1.0f }, { "deEssAmt", false, 0.08f } } },
        { "macWarmth", false, { { "macWarmth", false, -0.10f } } },
        { "macBright", false, { { "macBright", false, 0.10f } } },
        { nullptr, false, { { "advParallel", true, 1.0f } } },
        { "macWidth", false, { { "macWidth", false, 0.12f } } },
        { nullptr, false, { { "duckAmt", false, 0.15f } } },
        { nullptr, false, { { "duckAmt", false, -0.15f } } },
        { nullptr, false, { { "autoRideOn", true, 1.0f } } },
        { nullptr, false, { { "gentleGate", true, 1.0f } } },
        { nullptr, false, { { "fxFutz", true, 0.8f }, { "fxFutzMega", true, 0.0f } } },
        { nullptr, false, { { "trimDelay", true, 35.0f } } },
        { nullptr, true, { { "autoSat", true, 1.0f }, { "satAmt", false, 0.06f } } },
        { nullptr, false, { { "satAmt", false, -0.06f } } },
        { "glueAmt", false, { { "glueAmt", false, 0.06f } } },
        { nullptr, false, { { "parallelSat", true, 100.0f } } },
        { nullptr, false, { { "vocalDuckAmt", false, 0.12f } } },
        { nullptr, false, { { "breathAmt", false, 0.12f } } },
    };
    return moves;
}
} // namespace

//==============================================================================
// The moves

juce::Array<tandel::MoveRow> Editor::buildMoveRows() const
{
    auto& tree = viewedApvts();
    const auto* mode = tree.getRawParameterValue ("mode");
    // The raw value is a float, so the choice is read against 0.5: 0 is a strip, 1 or more a
    // master. A tree without "mode" counts as a strip.
    const bool master = mode != nullptr && mode->load() > 0.5f;
    const int kind = (int) viewedKind();

    juce::Array<tandel::MoveRow> rows;
    for (const auto& r : kMoveTable)
    {
        // The range check comes before the shift, because shifting by a negative kind is
        // undefined. With mask 9, kind 3 gives 9 >> 3 = 1, whose low bit is set, so the row is
        // listed; kind 2 gives 9 >> 2 = 2, low bit clear, so it is not. The mask is not consulted
        // for master and "always" rows.
        const bool listed = r.where == Where::always
                            || (r.where == Where::master && master)
                            || (r.where == Where::strip && ! master && kind >= 0 && kind < 8 && (r.kinds >> kind) & 1u);
        if (listed)
            rows.add (tandel::MoveRow { r.section, r.label, r.paramId, r.isSwitch, r.hint, r.switchId });
    }
    return rows;
}

// Opens the panel or, when one is open, closes it. switchTrack relies on the closing half before
// it changes viewedId, so the rows and the target cannot go on belonging to the previous track.
void Editor::toggleMovesPanel()
{
    if (movesPanel != nullptr)
    {
        // Taken out first: the panel's own close button runs this inside its click.
        std::unique_ptr<tandel::MovesPanel> gone (std::move (movesPanel));
        gone.reset();
        movesPanelTrack = -1;
        markPrimaryButton (movesButton, false);
        return;
    }
    closeEngine();

    // Null when the editor shows its own track, or when the viewed tree belongs to another kind of
    // processor; the panel then drives the editor's own processor.
    auto* viewed = viewedTree != nullptr ? dynamic_cast<TandelAudioProcessor*> (&viewedTree->processor) : nullptr;
    auto& target = viewed != nullptr ? *viewed : processor;
    auto panel = std::make_unique<tandel::MovesPanel> (target, buildMoveRows());
    // The panel posts its close when its processor leaves; by then the editor, or this very
    // panel, may be gone: only the panel that asked is closed.
    juce::Component::SafePointer<Editor> safe (this);
    // Kept for comparison only: the callback never dereferences it, so it may outlive the panel.
    auto* raw = panel.get();
    panel->onClose = [safe, raw]
    {
        if (safe != nullptr && safe->movesPanel.get() == raw)
            safe->toggleMovesPanel();
    };
    movesPanel = std::move (panel);
    // -1 stands both for the own processor and for no open panel; movesPanel tells the two apart.
    movesPanelTrack = viewed != nullptr ? viewedId : -1;
    addAndMakeVisible (*movesPanel);
    movesPanel->setBounds (engineBounds());
    movesPanel->toFront (true);
    markPrimaryButton (movesButton, true);
}

// Applies move number `which` to the viewed track; a number outside the list does nothing. Changes
// run in list order, and each is written as a hand change through handwrite.
void Editor::applyNamedMove (int which)
{
    if (which < 1 || which > (int) namedMoves().size())
        return;
    const auto& move = namedMoves()[(size_t) which - 1];
    auto& tree = viewedApvts();
    // The claim goes to the processor that owns the viewed tree, before any value moves. If that
    // owner is not a TandelAudioProcessor the claim is skipped, but the changes below still apply.
    if (move.claim != nullptr)
        if (auto* owner = dynamic_cast<TandelAudioProcessor*> (&tree.processor))
            owner->claimForSpokenMove (move.claim);

    const auto* mode = tree.getRawParameterValue ("mode");
    const bool master = mode != nullptr && mode->load() > 0.5f;
    for (size_t i = 0; i < move.changes.size(); ++i)
    {
        // Move 12 on a strip skips "autoSat" and only raises "satAmt" by 0.06; on a master it does
        // both.
        if (move.masterOnlyFirst && i == 0 && ! master)
            continue;
        const auto& c = move.changes[i];
        auto* param = tree.getParameter (c.paramId);
        // A parameter the tree lacks drops this one change; the rest of the move goes on.
        if (param == nullptr)
            continue;
        // Both branches end on the normalised scale that setParameter is given. A step is clamped
        // at the ends: 0.95 + 0.10 becomes 1.0, and 0.04 - 0.10 becomes 0.
        const float v = c.set ? param->convertTo0to1 (c.amount) : juce::jlimit (0.0f, 1.0f, param->getValue() + c.amount);
        tandel::handwrite::setParameter (*param, v);
    }
}

//==============================================================================
// The coach

void Editor::toggleCoachPanel()
{
    if (coachPanel != nullptr)
    {
        // Deleting is not hiding: a stand-down the last tool step left stays (the card told the
        // user the job is theirs, and the processor's state saves it).
        std::unique_ptr<tandel::CoachPanel> gone (std::move (coachPanel));
        gone.reset();
        markPrimaryButton (coachButton, false);
        return;
    }
    // A snapshot of the cached plug-ins taken at opening; reloading the cache later does not
    // change this list.
    juce::Array<tandel::coach::ShelfItem> shelf;
    for (const auto& plugin : pluginCache)
        shelf.add ({ plugin.name, plugin.id });
    // Works on the editor's own processor, whichever track is being viewed, unlike the moves
    // panel.
    auto panel = std::make_unique<tandel::CoachPanel> (processor, shelf);
    juce::Component::SafePointer<Editor> safe (this);
    auto* raw = panel.get();
    panel->onClose = [safe, raw]
    {
        // A close request acts only while the asking panel is still the open one; otherwise the
        // toggle would close a newer panel, or open one where none was.
        if (safe != nullptr && safe->coachPanel.get() == raw)
            safe->toggleCoachPanel();
    };
    coachPanel = std::move (panel);
    addAndMakeVisible (*coachPanel);
    coachPanel->setBounds (engineBounds());
    coachPanel->toFront (true);
    markPrimaryButton (coachButton, true);
}

//==============================================================================
// The match panel

void Editor::toggleMatchPanel()
{
    if (matchPanel != nullptr)
    {
        // The member is emptied before the panel is destroyed, so anything that looks at
        // matchPanel during the destruction finds none.
        std::unique_ptr<tandel::MatchPanel> gone (std::move (matchPanel));
        gone.reset();
        return;
    }
    auto panel = std::make_unique<tandel::MatchPanel> (processor);
    juce::Component::SafePointer<Editor> safe (this);
    auto* raw = panel.get();
    panel->onClose = [safe, raw]
    {
        if (safe != nullptr && safe->matchPanel.get() == raw)
            safe->toggleMatchPanel();
    };
    matchPanel = std::move (panel);
    addAndMakeVisible (*matchPanel);
    matchPanel->setBounds (engineBounds());
    matchPanel->toFront (true);
}

//==============================================================================
// The keep flow

void Editor::sayMatchStatus (const juce::String& text)
{
    matchStatusShown = true;
    matchHint.setText (text, juce::dontSendNotification);
    // The hint follows the Match button: while that is hidden the text is stored but stays out of
    // sight.
    matchHint.setVisible (matchButton.isVisible());
}

// Turns a finished capture into a sound in use: saves its rulebook under a session name, applies
// it as the style and offers Keep and Dismiss.
void Editor::handleRefCaptureDone()
{
    // The capture is idle again at once (the recording itself is emptied by the next start).
    processor.refCaptureState.store (tandel::capture::idle);
    matchButton.setButtonText ("Match a song");
    const auto book = processor.referenceText;
    if (book.isEmpty())
    {
        sayMatchStatus ("analysis failed - try again with a longer clip");
        return;
    }
    // The session name only gives setStyle a file to load; the user's own name comes later, in
    // answerKeep.
    const auto file = tandel::rules::saveReferenceRulebook (book, "__session_ref__");
    // setStyle is tried only when the file really exists, and takes the file name without its
    // extension as the style's id.
    const bool applied = file.existsAsFile() && processor.setStyle (file.getFileNameWithoutExtension(), true);
    // The text itself is held, so Keep can save it again under another name without reading the
    // session file.
    pendingRefBook = book;
    sayMatchStatus (applied ? "* applied - mix with it. Like it? Hit Keep."
                            : "could not apply the captured sound - check the data folder");
    keepButton.setVisible (matchButton.isVisible());
    dismissButton.setVisible (matchButton.isVisible());
    resized();
}

void Editor::showRefSaveDialog (const juce::String& bookText)
{
    // One dialog at a time: a second press brings the open one forward, and that one still saves
    // the text it was opened with.
    if (keepDialog != nullptr)
    {
        keepDialog->toFront (true);
        return;
    }
    auto* dialog = new juce::AlertWindow ("Keep this sound *", "Give it a name and it goes into your rulebooks.",
                                          juce::MessageBoxIconType::NoIcon, this);
    dialog->addTextEditor ("name", "My Reference", "Name:");
    // The button's number is the result handed to answerKeep: 1 saves, any other does not.
    dialog->addButton ("Save", 1, juce::KeyPress(), juce::KeyPress());
    dialog->addButton ("Cancel", 0, juce::KeyPress(), juce::KeyPress());
    keepDialog = dialog;
    juce::Component::SafePointer<Editor> safe (this);
    juce::Component::SafePointer<juce::AlertWindow> window (dialog);
    // The last argument makes JUCE delete the window once it is dismissed, so nothing here frees
    // it. The text is captured as a copy: clearing pendingRefBook in answerKeep cannot empty the
    // string being saved.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window, bookText] (int result)
    {
        // Runs before the dialog is deleted; acts only while the editor is there.
        if (safe == nullptr || window == nullptr)
            return;
        safe->answerKeep (result, window->getTextEditorContents ("name"), bookText);
    }), true);
}

void Editor::answerKeep (int result, const juce::String& typed, const juce::String& bookText)
{
    // Trimmed first, so a name made only of spaces counts as empty and nothing is saved.
    const auto name = typed.trim();
    if (result == 1 && name.isNotEmpty())
    {
        const auto file = tandel::rules::saveReferenceRulebook (bookText, name);
        if (! file.existsAsFile())
        {
            sayMatchStatus ("could not save \"" + name + "\" - check the data folder");
        }
        else
        {
            const auto id = file.getFileNameWithoutExtension();
            // The sound in use moves from the session file to the named one, so the style id now
            // refers to the kept rulebook.
            const bool applied = processor.setStyle (id, true);
            // The name as typed; the file's own where saving had to give it another one.
            const bool renamed = file.getFileName() != tandel::rules::referenceRulebookFileName (name);
            if (applied)
                sayMatchStatus ("saved as \"" + (renamed ? id : name) + "\" *");
            else
                sayMatchStatus ("could not apply the captured sound - check the data folder");
        }
    }
    pendingRefBook.clear();
    keepButton.setVisible (false);
    dismissButton.setVisible (false);
}
