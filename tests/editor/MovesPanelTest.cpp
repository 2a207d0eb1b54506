// The moves panel and the named moves: the rows each kind of track is offered (listed by hand
// from the move table), drags that span a parameter's range in 140 px, switch clicks, double
// clicks that hand a dial back, the tool switched on only by a dial going up, the order of the
// gestures a host records, the sentences and their history, the layout of a 200-px body, the
// dial's colours read back as pixels, the 17 named moves against values worked out from each
// parameter's range, and a panel whose processor leaves while it is open.

#include "EditorFixture.h"

#include "editor/MovesPanel.h"
#include "look/Palette.h"
#include "support/OnScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using tandel::MoveCell;
using tandel::MoveRow;
using tandel::MovesPanel;

// The helpers call a cell's mouse handlers directly, so a press, drag or click takes effect before
// the helper returns and needs no window or message loop. Buttons pressed with triggerClick are
// different and need the message loop pumped afterwards. MoveRowsFor and NamedMove inherit these
// helpers.
class MovesPanelTest : public qvtest::EditorTest
{
protected:
    // The cell is both the event's component and its originator, so positions are in the cell's
    // own coordinates. `down` stays at the press point throughout a drag, and `dragged` sets the
    // flag that tells a release after a drag from a plain click.
    static juce::MouseEvent event (juce::Component& c, juce::Point<float> at, juce::Point<float> down, bool dragged, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &c, &c, now, down, now, clicks, dragged);
    }

    /** A press at (50, 60), a drag `dy` pixels down (negative: up) in `steps` moves and the release. */
    static void drag (MoveCell& cell, float dy, int steps = 2)
    {
        // dy is the total distance from the press, not a distance per move. With dy -140 and two
        // steps the moves land 70 and then 140 pixels above the press, and the release repeats the
        // last position.
        const juce::Point<float> from (50.0f, 60.0f);
        cell.mouseDown (event (cell, from, from, false));
        for (int i = 1; i <= steps; ++i)
            cell.mouseDrag (event (cell, from.translated (0.0f, dy * (float) i / (float) steps), from, true));
        cell.mouseUp (event (cell, from.translated (0.0f, dy), from, true));
    }

    static void click (MoveCell& cell)
    {
        // Press and release share one point and both carry dragged = false, which is what sets
        // this apart from a drag with a switch under it.
        const juce::Point<float> at (50.0f, 60.0f);
        cell.mouseDown (event (cell, at, at, false));
        cell.mouseUp (event (cell, at, at, false));
    }

    static MoveCell* cellFor (MovesPanel& panel, const juce::String& label)
    {
        for (auto* c : panel.cells)
            if (c->row.label == label)
                return c;
        return nullptr;
    }

    // The order of the rows is kept, so comparing the result checks their sequence as well as
    // which ones are present.
    static juce::StringArray labels (const juce::Array<MoveRow>& rows)
    {
        juce::StringArray out;
        for (const auto& r : rows)
            out.add (r.label);
        return out;
    }

    // This reads the normalised 0..1 value, while value (p, id) is compared with range.start and
    // range.end in the parameter's own units. The id must exist, because the pointer is used
    // unchecked.
    static float norm (TandelAudioProcessor& p, const char* id) { return p.parameters.getParameter (id)->getValue(); }
};

//==============================================================================
// The rows offered

struct RowsCase
{
    // The generator at the end of the table makes this the test's name suffix, so it must be
    // unique and hold letters and digits without spaces.
    const char* name;
    const char* instrument;   // the instrument box's label; null: a master
    std::vector<const char*> labels;
};

class MoveRowsFor : public MovesPanelTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P (MoveRowsFor, EachKindOfTrack)
{
    const auto& c = GetParam();
    TandelAudioProcessor p;
    // The kind of track is settled before the editor is built, so the rows are read from an editor
    // that started out on that track.
    if (c.instrument == nullptr)
        set (p, "mode", 1.0f);
    else
        setInstrument (p, c.instrument);
    auto editor = makeEditor (p);
    const auto rows = editor->buildMoveRows();
    juce::StringArray expected;
    for (const char* l : c.labels)
        expected.add (l);
    // StringArray equality goes element by element, so a right set of rows in the wrong order
    // fails too.
    EXPECT_EQ (labels (rows), expected);
    // Rows of one section are adjacent: a section once left never comes back.
    juce::StringArray seen;
    // A section is recorded where it differs from the row before, and i == 0 is tested first so
    // that rows[-1] is never read. Sections A, A, B, A would record A, then B, and fail at the
    // last row because A is already in the list.
    for (int i = 0; i < rows.size(); ++i)
        if (i == 0 || rows[i].section != rows[i - 1].section)
        {
            EXPECT_FALSE (seen.contains (rows[i].section)) << rows[i].section;
            seen.add (rows[i].section);
        }
}

const std::vector<const char*> kTone { "Mud dip (clear the boom)", "Presence lift (cut through)", "More colour (saturation)",
                                       "Parallel saturation (crushed colour under)" };

// The groups are appended in argument order, which is the order the panel must offer them in. Just
// the pointers are copied, and the string literals behind them live as long as the program.
std::vector<const char*> join (std::initializer_list<std::vector<const char*>> parts)
{
    std::vector<const char*> out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

const std::vector<const char*> kVocal { "De-harsh (tame the edge)", "Thicker vocal (parallel comp)", "Tame the breaths (vocal)", "Phone voice" };
const std::vector<const char*> kSpace { "Wider", "Throw (echo on it)" };
const std::vector<const char*> kDynamics { "Even it out (rider)", "Clean the gaps (gate)" };

// A track of unknown kind is offered the vocal rows and both ducking rows, 4 + 4 + 2 + 2 + 2 = 14,
// but not the New York compression row. A plain instrument such as the flute keeps the three
// shared groups, 4 + 2 + 2 = 8. The master's list is written out because it takes just part of the
// tone and space groups.
INSTANTIATE_TEST_SUITE_P (Table, MoveRowsFor, ::testing::Values (
    RowsCase { "Master", nullptr, { "Mud dip (clear the boom)", "Presence lift (cut through)", "More colour (saturation)", "Wider", "Glue it tighter (master)" } },
    RowsCase { "NoKindYet", "unknown", join ({ kVocal, kTone, kSpace, { "Duck harder (tighter low end)", "Duck under my vocal" }, kDynamics }) },
    RowsCase { "Vocal", "lead vocals", join ({ kVocal, kTone, kSpace, kDynamics }) },
    RowsCase { "DrumLike", "kick", join ({ { "Parallel comp (New York)" }, kTone, kSpace, kDynamics }) },
    RowsCase { "BassLike", "bass", join ({ kTone, kSpace, { "Duck harder (tighter low end)" }, kDynamics }) },
    RowsCase { "HarmonicBed", "pad", join ({ kTone, kSpace, { "Duck under my vocal" }, kDynamics }) },
    RowsCase { "Other", "flute", join ({ kTone, kSpace, kDynamics }) }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Cells

TEST_F (MovesPanelTest, A140PixelDragUpSpansTheRangeAndEveryStepIsOneGesture)
{
    TandelAudioProcessor p;
    // The fields run: section, label, parameter id, whether it is a switch, the words said after a
    // move, and the id of the tool a rising dial switches on. An empty last field means the row
    // has no such tool.
    MovesPanel panel (p, juce::Array<MoveRow> (MoveRow { "Tone", "Wider", "macWidth", false, "opens the stereo wider", "" }));
    panel.setSize (800, 560);
    auto& cell = *panel.cells[0];
    auto* param = p.parameters.getParameter ("macWidth");
    const auto range = param->getNormalisableRange();

    // Parameter listeners are called synchronously, so the list holds the calls in the order a
    // host would see them. Values and gestures go into one list because their interleaving is what
    // is being tested.
    struct Seen : juce::AudioProcessorParameter::Listener
    {
        std::vector<std::string> events;
        void parameterValueChanged (int, float) override { events.push_back ("value"); }
        void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
    } seen;
    // Starting at the bottom leaves the whole range for the drag. The write goes past the cell,
    // hence the refresh, and the listener is added after both so that this setup write is not
    // among the recorded events.
    set (p, "macWidth", range.start);
    cell.refresh();
    param->addListener (&seen);
    drag (cell, -140.0f);
    EXPECT_NEAR (value (p, "macWidth"), range.end, 1e-4);
    // Every write is a gesture of its own around one value: begin, value, end.
    ASSERT_EQ (seen.events.size() % 3, 0u);
    // The list is walked in threes, which is why the remainder is asserted first. One begin and
    // end around the whole drag, with two values between them, would give four events and fail
    // there.
    for (size_t i = 0; i + 2 < seen.events.size(); i += 3)
    {
        EXPECT_EQ (seen.events[i], "begin");
        EXPECT_EQ (seen.events[i + 1], "value");
        EXPECT_EQ (seen.events[i + 2], "end");
    }
    // Half way down from the top: half the range.
    drag (cell, 70.0f);
    // 70 of 140 pixels is half the range. The tolerance is a thousandth of the range's width, so
    // it does not depend on the parameter's units.
    EXPECT_NEAR (value (p, "macWidth"), range.start + 0.5f * (range.end - range.start), 1e-3 * (range.end - range.start));
    // Past the end is clamped.
    drag (cell, -1000.0f);
    // Each drag goes on from where the last one stopped: 1000 / 140 is about seven ranges up from
    // the middle, so the end of the range has to hold it.
    EXPECT_NEAR (value (p, "macWidth"), range.end, 1e-4);
    EXPECT_TRUE (p.handOwnsDial ("macWidth")) << "the press claimed the dial for the hand";
    EXPECT_TRUE (cell.lit);
    // `seen` is destroyed before the processor, because it was declared later, so it must be taken
    // off the parameter first or the parameter would keep a dangling pointer.
    param->removeListener (&seen);
    // The value is spoken as a whole number, and the full stop comes from the panel, since the
    // row's own text has none.
    EXPECT_EQ (panel.lastSaid, juce::String ("Wider to ") + juce::String (std::llround (range.end)) + " - opens the stereo wider.");
}

TEST_F (MovesPanelTest, ASwitchFlipsOnAClickAndNotAfterADrag)
{
    TandelAudioProcessor p;
    MovesPanel panel (p, juce::Array<MoveRow> (MoveRow { "Dynamics", "Clean the gaps (gate)", "gentleGate", true, "cleans the gaps between phrases", "" }));
    auto& cell = *panel.cells[0];
    set (p, "gentleGate", 0.0f);
    cell.refresh();
    click (cell);
    EXPECT_GT (value (p, "gentleGate"), 0.5f);
    EXPECT_EQ (panel.lastSaid, "Clean the gaps (gate) on - cleans the gaps between phrases.");
    // The switch is on at this point, so a drag wrongly taken for a click would turn it off and
    // show up in the next check.
    drag (cell, -60.0f);
    EXPECT_GT (value (p, "gentleGate"), 0.5f) << "a drag over a switch flips nothing";
    click (cell);
    EXPECT_LT (value (p, "gentleGate"), 0.5f);
    // Switching on is followed by what the move does, while switching off is said without it.
    EXPECT_EQ (panel.lastSaid, "Clean the gaps (gate) off.");
    // A double-click on a switch: the framework's two clicks flip it twice, the double-click itself nothing.
    const float before = value (p, "gentleGate");
    // Just the double-click handler is called, without the two clicks that come before it in real
    // use, so any change here would be its own doing.
    cell.mouseDoubleClick (event (cell, { 50.0f, 60.0f }, { 50.0f, 60.0f }, false, 2));
    EXPECT_EQ (value (p, "gentleGate"), before);
    EXPECT_EQ (panel.lastSaid, "Clean the gaps (gate) off.");
}

TEST_F (MovesPanelTest, ADoubleClickHandsTheDialBackAndSaysSo)
{
    TandelAudioProcessor p;
    MovesPanel panel (p, juce::Array<MoveRow> (MoveRow { "Tone", "Mud dip (clear the boom)", "macWarmth", false, "adds body; down clears the boom", "" }));
    auto& cell = *panel.cells[0];
    // The small drag is there to claim the dial. The assertion after it matters because handing
    // back a dial the hand never held would prove nothing.
    drag (cell, -10.0f);
    ASSERT_TRUE (p.handOwnsDial ("macWarmth"));
    cell.mouseDoubleClick (event (cell, { 50.0f, 60.0f }, { 50.0f, 60.0f }, false, 2));
    EXPECT_FALSE (p.handOwnsDial ("macWarmth"));
    EXPECT_FALSE (cell.lit);
    // The label falls in the middle of the sentence, so its capital is dropped: "Mud dip" becomes
    // "mud dip".
    EXPECT_EQ (panel.lastSaid, "Gave mud dip (clear the boom) back to Ixo.");
    // The quotation marks belong to the label on screen, and lastSaid is kept without them.
    EXPECT_EQ (panel.saidLabel.getText(), "\"Gave mud dip (clear the boom) back to Ixo.\"");
}

TEST_F (MovesPanelTest, OnlyADialGoingUpSwitchesItsToolOn)
{
    TandelAudioProcessor p;
    MovesPanel panel (p, juce::Array<MoveRow> (MoveRow { "Tone", "More colour (saturation)", "satAmt", false, "more saturation warmth; down is cleaner", "autoSat" }));
    auto& cell = *panel.cells[0];
    const auto range = p.parameters.getParameter ("satAmt")->getNormalisableRange();
    // The middle of the range leaves room to move both ways, so neither drag is swallowed by the
    // clamp at an end.
    set (p, "satAmt", range.start + 0.5f * (range.end - range.start));
    set (p, "autoSat", 0.0f);
    cell.refresh();

    // 20 / 140 is about 0.14 of the range, which takes the dial from 0.5 to about 0.36 with the
    // tool still off.
    drag (cell, 20.0f);   // down
    EXPECT_LT (value (p, "autoSat"), 0.5f);
    EXPECT_TRUE (cell.switchedOn.isEmpty());
    EXPECT_FALSE (panel.lastSaid.contains ("switched its tool on"));

    // 30 / 140 is about 0.21 of the range, from 0.36 to about 0.57. With a single move, the write
    // that switches the tool on is also the last one before the checks, so no later write can
    // replace the sentence or clear switchedOn.
    drag (cell, -30.0f, 1);  // up, in one move
    EXPECT_GT (value (p, "autoSat"), 0.5f);
    EXPECT_EQ (cell.switchedOn, "autoSat");
    EXPECT_TRUE (panel.lastSaid.endsWith (".  I switched its tool on for you.")) << panel.lastSaid;

    // Already on: a second lift does not claim to have switched it.
    drag (cell, -10.0f, 1);
    // switchedOn speaks for the latest lift alone, so it is empty again although autoSat is still
    // on.
    EXPECT_TRUE (cell.switchedOn.isEmpty());
    EXPECT_FALSE (panel.lastSaid.contains ("switched its tool on"));
}

TEST_F (MovesPanelTest, AQuietKnobsReasonFollowsTheSentence)
{
    TandelAudioProcessor p;
    // With the tool on beforehand and the dial going down, the sentence about switching the tool
    // on cannot appear, so the text has to end with the reason.
    set (p, "autoSat", 1.0f);
    // The reason is taken before the drag and looked for afterwards, so the drag must be one that
    // leaves it as it was. Here that is 14 pixels down, a tenth of the range.
    const auto reason = p.whyQuiet ("satAmt");
    ASSERT_TRUE (reason.isNotEmpty()) << "a fresh track adds no colour yet";
    MovesPanel panel (p, juce::Array<MoveRow> (MoveRow { "Tone", "More colour (saturation)", "satAmt", false, "more saturation warmth; down is cleaner", "autoSat" }));
    drag (*panel.cells[0], 14.0f, 1);
    EXPECT_TRUE (panel.lastSaid.endsWith (" - more saturation warmth; down is cleaner.  (" + reason + ")")) << panel.lastSaid;
    // No reason: nothing added.
    ASSERT_TRUE (p.whyQuiet ("macWidth").isEmpty());
    MovesPanel wide (p, juce::Array<MoveRow> (MoveRow { "Space and width", "Wider", "macWidth", false, "opens the stereo wider", "" }));
    drag (*wide.cells[0], -14.0f, 1);
    // The text has to end at the move's own full stop, so an empty pair of brackets for a missing
    // reason would fail.
    EXPECT_TRUE (wide.lastSaid.endsWith (" - opens the stereo wider.")) << wide.lastSaid;
}

TEST_F (MovesPanelTest, SentencesKeepTheTwoBeforeThemAndIgnoreARepeat)
{
    TandelAudioProcessor p;
    // A panel without rows is enough, because say() is called directly and no cell takes part.
    MovesPanel panel (p, {});
    EXPECT_EQ (panel.lastSaid, "Nothing moved yet. Turn one and I will tell you what it did.");
    EXPECT_EQ (panel.earlierLabel.getText(), "");
    panel.say ("A.");
    panel.say ("A.");
    // The opening sentence counts as one already said, so it moves into the history. The second
    // "A." adds nothing, otherwise "A." would stand in front of it here.
    EXPECT_EQ (panel.earlier, juce::StringArray ("Nothing moved yet. Turn one and I will tell you what it did."));
    panel.say ("B.");
    panel.say ("C.");
    // The newest comes first and two are kept: after "B." the history is "A." and the opening
    // sentence, and "C." pushes "B." in front and the opening sentence out.
    EXPECT_EQ (panel.earlier, juce::StringArray ("B.", "A."));
    // Each sentence keeps its own full stop, and the lone dot between them is the separator.
    EXPECT_EQ (panel.earlierLabel.getText(), "earlier: B.  .  A.");
    EXPECT_EQ (panel.saidLabel.getText(), "\"C.\"");
}

TEST_F (MovesPanelTest, AShortBodyGivesTheRowsTheirLeastHeightAndTheLastRowsWhatIsLeft)
{
    TandelAudioProcessor p;
    juce::Array<MoveRow> rows;
    // With four columns, five cells need two rows and the next section's two cells need a third.
    // That makes the 3 rows and 2 headings used in the height sum below.
    for (int i = 0; i < 5; ++i)
        rows.add (MoveRow { "First", "a" + juce::String (i), "noSuchParam", false, "", "" });
    for (int i = 0; i < 2; ++i)
        rows.add (MoveRow { "Second", "b" + juce::String (i), "noSuchParam", false, "", "" });
    MovesPanel panel (p, rows);
    panel.setSize (800, 400);
    // The space around the body is measured at one height and added to the wanted 200. This relies
    // on that space not changing with the panel's height, which the assertion on the body's height
    // confirms.
    const int frame = 400 - panel.body.getHeight();
    panel.setSize (800, 200 + frame);
    const auto b = panel.body;
    ASSERT_EQ (b.getHeight(), 200);
    // Three rows: (200 - 52 - 2 x 18) / 3 = 37, raised to 56. Columns 800-wide body / 4.
    EXPECT_EQ (MovesPanel::rowHeightFor (200, 2, 3), 56);
    // The column width is an integer division, so up to three pixels can be left over at the right
    // edge.
    const int t = b.getWidth() / 4;
    ASSERT_EQ (panel.headers.size(), 2);
    EXPECT_EQ (panel.headers[0].second, juce::Rectangle<int> (b.getX(), b.getY(), b.getWidth(), 18));
    EXPECT_EQ (panel.cells[0]->getBounds(), juce::Rectangle<int> (b.getX(), b.getY() + 18, t, 56));
    EXPECT_EQ (panel.cells[3]->getBounds(), juce::Rectangle<int> (b.getX() + 3 * t, b.getY() + 18, t, 56));
    // The fifth cell wraps to the first column, below the heading and one row: 18 + 56 = 74.
    EXPECT_EQ (panel.cells[4]->getBounds(), juce::Rectangle<int> (b.getX(), b.getY() + 74, t, 56));
    // 148 - 18 - 56 - 56 = 18 left: the second heading takes it, its row gets nothing.
    EXPECT_EQ (panel.headers[1].second, juce::Rectangle<int> (b.getX(), b.getY() + 130, b.getWidth(), 18));
    // The second heading ends at 130 + 18 = 148, exactly where the bottom 52 pixels begin, so the
    // row after it is squeezed to nothing and does not run into the sentences.
    EXPECT_EQ (panel.cells[5]->getHeight(), 0);
    EXPECT_EQ (panel.dividerY, b.getBottom() - 52 - 6);
    // The bottom 52 pixels are filled without a gap by the tag, the current sentence and the
    // earlier ones: 14 + 20 + 18.
    EXPECT_EQ (panel.tagArea, juce::Rectangle<int> (b.getX(), b.getBottom() - 52, b.getWidth(), 14));
    EXPECT_EQ (panel.saidLabel.getBounds(), juce::Rectangle<int> (b.getX(), b.getBottom() - 38, b.getWidth(), 20));
    EXPECT_EQ (panel.earlierLabel.getBounds(), juce::Rectangle<int> (b.getX(), b.getBottom() - 18, b.getWidth(), 18));
    // A cell without a parameter keeps the 0..200 range, writes nothing and says its move.
    auto& cell = *panel.cells[0];
    // On a 0..200 range, 70 pixels up would be a step of 100, so a value still at 0 shows that the
    // drag was not taken.
    drag (cell, -70.0f);
    EXPECT_FLOAT_EQ (cell.range.end, 200.0f);
    EXPECT_FLOAT_EQ (cell.value, 0.0f);
    EXPECT_FALSE (cell.lit);
}

TEST_F (MovesPanelTest, TheDialIsGoldOnlyWhileTheHandHoldsIt)
{
    TandelAudioProcessor p;
    MovesPanel panel (p, juce::Array<MoveRow> (MoveRow { "Tone", "Wider", "macWidth", false, "opens the stereo wider", "" }));
    panel.setSize (800, 560);
    auto& cell = *panel.cells[0];
    const auto range = p.parameters.getParameter ("macWidth")->getNormalisableRange();
    // Three quarters of the range gives the value arc enough length to yield a clear pixel count
    // in either colour.
    set (p, "macWidth", range.start + 0.75f * (range.end - range.start));
    auto goldAndLabel = [&]
    {
        // The hold changes in the processor, so the cell has to be refreshed before the snapshot
        // for its colour to follow.
        cell.refresh();
        const auto image = panel.createComponentSnapshot (cell.getBounds());
        // The snapshot covers just this cell, so its origin is the cell's corner. The lowest 28
        // pixels are left out to keep what is painted below the control out of both counts.
        const auto control = image.getBounds().withTrimmedBottom (28);
        return std::pair<int, int> { qvtest::pixelsNear (image, control, tandel::look::gold, 40),
                                     qvtest::pixelsNear (image, control, tandel::look::label, 40) };
    };
    // The dial is released explicitly so that the first count starts from a known state, whatever
    // a new processor holds.
    p.releaseDial ("macWidth");
    const auto [goldFree, labelFree] = goldAndLabel();
    p.claimForSpokenMove ("macWidth");
    const auto [goldHeld, labelHeld] = goldAndLabel();
    std::printf ("[ measured ] dial pixels: free gold %d label %d; held gold %d label %d\n", goldFree, labelFree, goldHeld, labelHeld);
    EXPECT_LT (goldFree, 5);
    EXPECT_GT (labelFree, 40) << "the value arc and pointer in the label colour";
    EXPECT_GT (goldHeld, 40) << "the value arc, pointer and number in gold";
    // The limit is relative to the free dial's count, so a few label-coloured pixels may remain
    // while the arc and pointer must have changed colour.
    EXPECT_LT (labelHeld, labelFree / 4);
}

//==============================================================================
// Named moves

struct Expect
{
    const char* id;
    bool set;      // true: `amount` in the parameter's units; false: a step of the normalised value
    // As a step, -0.10 takes a parameter from 0.5 to 0.4 of its travel. As a set value, 35 means
    // 35 in the parameter's own units.
    float amount;
};

struct NamedCase
{
    int which;
    // Null means that the case checks no claim, not that the move makes none.
    const char* claim;
    bool master;
    std::vector<Expect> changes;
    std::vector<const char*> untouched;
};

class NamedMove : public MovesPanelTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P (NamedMove, ChangesItsParametersFromTheirOwnRanges)
{
    const auto& c = GetParam();
    TandelAudioProcessor p;
    if (c.master)
        set (p, "mode", 1.0f);
    // Start every parameter the moves touch near the middle, switches off.
    for (const char* id : { "macBright", "deEssAmt", "macWarmth", "macWidth", "duckAmt", "satAmt", "glueAmt", "vocalDuckAmt", "breathAmt" })
        p.parameters.getParameter (id)->setValueNotifyingHost (0.5f);
    // Switches start off so that a move which turns one on makes a visible change.
    for (const char* id : { "deEss", "advParallel", "autoRideOn", "gentleGate", "autoSat", "fxFutzMega" })
        set (p, id, 0.0f);
    // Move 10 is expected to turn this switch off, which can be seen just if it starts on, so it
    // overrides the loop above.
    set (p, "fxFutzMega", 1.0f);
    auto editor = makeEditor (p);

    // The snapshot is taken after the editor is built, so anything its construction changes is not
    // blamed on the move. The cast skips parameters that have no id and range to record.
    std::map<std::string, float> before;
    for (const auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (param))
            before[ranged->paramID.toStdString()] = ranged->getValue();

    editor->applyNamedMove (c.which);
    for (const auto& e : c.changes)
    {
        auto* param = p.parameters.getParameter (e.id);
        const auto range = param->getNormalisableRange();
        // Both branches clamp first and then snap to a legal value, since a parameter with coarse
        // steps cannot hold the exact sum. A step of 0.12 from 0.5 gives 0.62, which is turned
        // into units, snapped and turned back before the comparison.
        const float expected = e.set ? range.convertTo0to1 (range.snapToLegalValue (juce::jlimit (range.start, range.end, e.amount)))
                                     : range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, before[e.id] + e.amount))));
        EXPECT_NEAR (param->getValue(), expected, 1e-5) << e.id;
    }
    // Untouched values are compared with the snapshot, not with the 0.5 written above, so a
    // parameter missing from the setup loops could be listed as well.
    for (const char* id : c.untouched)
        EXPECT_FLOAT_EQ (norm (p, id), before[id]) << id << " must not move";
    if (c.claim != nullptr)
    {
        EXPECT_TRUE (p.handOwnsDial (c.claim));
    }
}

// Move 12 appears twice because it switches autoSat on for a master alone, and on a track that
// switch must stay put. Moves 6 and 7 turn the same dial opposite ways. Numbers 0 and 18 lie just
// outside the valid 1 to 17 and must change nothing.
INSTANTIATE_TEST_SUITE_P (Table, NamedMove, ::testing::Values (
    NamedCase { 1, "macBright", false, { { "macBright", false, -0.10f }, { "deEss", true, 1.0f }, { "deEssAmt", false, 0.08f } }, {} },
    NamedCase { 2, "macWarmth", false, { { "macWarmth", false, -0.10f } }, {} },
    NamedCase { 3, "macBright", false, { { "macBright", false, 0.10f } }, {} },
    NamedCase { 4, nullptr, false, { { "advParallel", true, 1.0f } }, {} },
    NamedCase { 5, "macWidth", false, { { "macWidth", false, 0.12f } }, {} },
    NamedCase { 6, nullptr, false, { { "duckAmt", false, 0.15f } }, {} },
    NamedCase { 7, nullptr, false, { { "duckAmt", false, -0.15f } }, {} },
    NamedCase { 8, nullptr, false, { { "autoRideOn", true, 1.0f } }, {} },
    NamedCase { 9, nullptr, false, { { "gentleGate", true, 1.0f } }, {} },
    NamedCase { 10, nullptr, false, { { "fxFutz", true, 0.8f }, { "fxFutzMega", true, 0.0f } }, {} },
    NamedCase { 11, nullptr, false, { { "trimDelay", true, 35.0f } }, {} },
    NamedCase { 12, nullptr, false, { { "satAmt", false, 0.06f } }, { "autoSat" } },
    NamedCase { 12, nullptr, true, { { "autoSat", true, 1.0f }, { "satAmt", false, 0.06f } }, {} },
    NamedCase { 13, nullptr, false, { { "satAmt", false, -0.06f } }, { "autoSat" } },
    NamedCase { 14, "glueAmt", true, { { "glueAmt", false, 0.06f } }, {} },
    NamedCase { 15, nullptr, false, { { "parallelSat", true, 100.0f } }, {} },
    NamedCase { 16, nullptr, false, { { "vocalDuckAmt", false, 0.12f } }, {} },
    NamedCase { 17, nullptr, false, { { "breathAmt", false, 0.12f } }, {} },
    NamedCase { 0, nullptr, false, {}, { "macBright", "satAmt", "duckAmt", "macWidth" } },
    NamedCase { 18, nullptr, false, {}, { "macBright", "satAmt", "duckAmt", "macWidth" } }));

TEST_F (MovesPanelTest, ANamedStepStopsAtTheEndOfTheRange)
{
    TandelAudioProcessor p;
    auto editor = makeEditor (p);
    // 0.95 + 0.12 would be 1.07, so the step has to stop at 1.
    p.parameters.getParameter ("macWidth")->setValueNotifyingHost (0.95f);
    editor->applyNamedMove (5);
    EXPECT_FLOAT_EQ (norm (p, "macWidth"), 1.0f);
    // 0.05 - 0.15 would be -0.10, so the step has to stop at 0.
    p.parameters.getParameter ("duckAmt")->setValueNotifyingHost (0.05f);
    editor->applyNamedMove (7);
    EXPECT_FLOAT_EQ (norm (p, "duckAmt"), 0.0f);
}

//==============================================================================
// The editor's panel and a processor that leaves

TEST_F (MovesPanelTest, TheButtonOpensThePanelForTheViewedTrackAndAgainClosesIt)
{
    TandelAudioProcessor own, other;
    // The second track is a master and the editor's own is not, so the owner name and the row
    // count below show which of the two the panel was built from.
    set (other, "mode", 1.0f);
    auto editor = makeEditor (own);
    editor->setSize (960, 738);
    editor->openEngine (1);
    editor->switchTrack (other.hubRecord->id);
    editor->movesButton.triggerClick();
    // triggerClick posts the click, so nothing has happened until the message loop runs.
    qvtest::pumpFor (5);
    ASSERT_NE (editor->movesPanel, nullptr);
    EXPECT_EQ (editor->enginePanel, nullptr) << "an open engine panel closes first";
    EXPECT_EQ (&editor->movesPanel->processor, &other);
    EXPECT_EQ (editor->movesPanel->owner, "MASTER");
    // At 960 x 738 this gives 768 x 590, the fraction being cut off, placed at (96, 74).
    const int W = editor->getWidth(), H = editor->getHeight(), w = (int) (W * 0.8f), h = (int) (H * 0.8f);
    EXPECT_EQ (editor->movesPanel->getBounds(), juce::Rectangle<int> ((W - w) / 2, (H - h) / 2, w, h));
    EXPECT_TRUE ((bool) editor->movesButton.getProperties()["primary"]);
    EXPECT_EQ (editor->movesPanel->cells.size(), 5) << "the master's five moves";

    editor->movesPanel->closeButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_EQ (editor->movesPanel, nullptr);
    EXPECT_FALSE ((bool) editor->movesButton.getProperties()["primary"]);

    // Viewing another track closes a panel bound to the one before.
    editor->toggleMovesPanel();
    ASSERT_NE (editor->movesPanel, nullptr);
    editor->switchTrack (-1);
    EXPECT_EQ (editor->movesPanel, nullptr);
}

TEST_F (MovesPanelTest, AViewedTrackThatLeavesTakesItsPanelWithIt)
{
    TandelAudioProcessor own;
    // The viewed track is held by pointer so that it can be destroyed in the middle of the test
    // while the editor lives on.
    auto other = std::make_unique<TandelAudioProcessor>();
    auto editor = makeEditor (own);
    editor->switchTrack (other->hubRecord->id);
    editor->toggleMovesPanel();
    ASSERT_NE (editor->movesPanel, nullptr);
    other.reset();
    // This is checked before any pumping: the panel has to be gone by the time the destructor
    // returns, because a later message would leave it bound to a freed processor for a while.
    EXPECT_EQ (editor->movesPanel, nullptr);
    qvtest::pumpFor (200);   // the panel's posted close, if any, finds nothing to close
    EXPECT_EQ (editor->movesPanel, nullptr);
}

TEST_F (MovesPanelTest, APanelOutlivingItsProcessorTouchesNothingAndClosesOnce)
{
    auto p = std::make_unique<TandelAudioProcessor>();
    juce::Array<MoveRow> rows;
    rows.add (MoveRow { "Tone", "Wider", "macWidth", false, "opens the stereo wider", "" });
    rows.add (MoveRow { "Dynamics", "Clean the gaps (gate)", "gentleGate", true, "cleans", "" });
    MovesPanel panel (*p, rows);
    panel.setSize (800, 560);
    int closes = 0;
    // The callback counts and does not delete, so the panel stays alive after asking to close and
    // the remaining inputs still have something to act on.
    panel.onClose = [&closes] { ++closes; };
    p.reset();
    // A click, a drag, a double-click, the timer and the give-back: nothing reaches the freed
    // processor (the address sanitizer pass runs this).
    click (*panel.cells[1]);
    drag (*panel.cells[0], -40.0f);
    panel.cells[0]->mouseDoubleClick (event (*panel.cells[0], { 5.0f, 5.0f }, { 5.0f, 5.0f }, false, 2));
    panel.timerCallback();
    panel.giveBackButton.triggerClick();
    qvtest::pumpFor (50);
    // Five separate inputs meet the missing processor, yet the owner is told to close once. The
    // pumping above delivers the button's click and anything else that was posted.
    EXPECT_EQ (closes, 1);
    EXPECT_FALSE (panel.isTimerRunning());
}

TEST_F (MovesPanelTest, TheGiveBackHandsEveryDialBack)
{
    TandelAudioProcessor p;
    juce::Array<MoveRow> rows;
    rows.add (MoveRow { "Tone", "Wider", "macWidth", false, "w", "" });
    rows.add (MoveRow { "Tone", "Mud dip (clear the boom)", "macWarmth", false, "m", "" });
    MovesPanel panel (p, rows);
    p.claimForSpokenMove ("macWidth");
    p.claimForSpokenMove ("macWarmth");
    // The claims were made on the processor without the panel, so one timer tick is needed for the
    // cells to notice and light up.
    panel.timerCallback();
    ASSERT_TRUE (panel.cells[0]->lit && panel.cells[1]->lit);
    panel.giveBackButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_FALSE (p.handOwnsDial ("macWidth"));
    EXPECT_FALSE (p.handOwnsDial ("macWarmth"));
    EXPECT_FALSE (panel.cells[0]->lit || panel.cells[1]->lit);
    // One sentence covers the whole give-back, where a double-click names its single dial.
    EXPECT_EQ (panel.lastSaid, "Every move handed back to Ixo.");
}

TEST_F (MovesPanelTest, AnEditorClosedWithThePanelOpenLeavesNothingBehind)
{
    TandelAudioProcessor own, other;
    {
        // The first block closes an editor whose panel shows its own track, the second one whose
        // panel is bound to another processor that outlives it.
        auto editor = makeEditor (own);
        editor->toggleMovesPanel();
        ASSERT_NE (editor->movesPanel, nullptr);
    }
    {
        auto editor = makeEditor (own);
        editor->switchTrack (other.hubRecord->id);
        editor->toggleMovesPanel();
        ASSERT_NE (editor->movesPanel, nullptr);
    }
    // Messages posted by the closed editors or their panels are delivered here, while both
    // processors still exist, so one that reaches a deleted object would fail inside this test and
    // not in a later one.
    qvtest::pumpFor (50);
}

} // namespace
