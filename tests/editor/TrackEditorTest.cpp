// The track editor on real processors registered in the process's hub: what each kind of track
// shows in Easy and Pro, every binding written by its own control, track switching and a
// viewed processor leaving, the engineer picker, the genre box and the opening size.

#include "EditorFixture.h"

#include "editor/EditorText.h"
#include "look/Fonts.h"
#include "processor/ParameterLayout.h"
#include "support/CaseNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

namespace
{
using Editor = TandelAudioProcessorEditor;
using EditorKinds = qvtest::EditorTest;

/** The switches of a group as caption:parameter, in order. */
std::vector<std::string> groupIds (Editor& e, int group)
{
    std::vector<std::string> out;
    for (auto* b : e.toolGroups[(size_t) group])
        for (int s = 0; s < Editor::numSwitches; ++s)
            if (&e.switches[(size_t) s] == b)
                out.push_back (Editor::switchTable[(size_t) s].paramId);
    return out;
}

std::set<std::string> visibleKnobs (Editor& e)
{
    std::set<std::string> out;
    for (int k = 0; k < Editor::numKnobs; ++k)
    {
        if (e.knobs[(size_t) k].isVisible())
            out.insert (Editor::knobNames[(size_t) k]);
        EXPECT_EQ (e.knobs[(size_t) k].isVisible(), e.knobLabels[(size_t) k].isVisible()) << Editor::knobNames[(size_t) k];
    }
    return out;
}

std::vector<std::string> titles (Editor& e)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < e.sectionFrames.size(); ++i)
        if (! e.sectionFrames[i].isEmpty())
            out.push_back (e.sectionTitles[i].toStdString());
    return out;
}

struct KindCase
{
    const char* name;
    const char* ownInstrument;       ///< label on the own processor ("" = unknown)
    const char* viewedInstrument;    ///< another track viewed with this hub instrument (null = own)
    bool master;
    bool pro;
    bool bus;
    int kind;
    std::set<std::string> knobs;
    std::vector<std::string> group1, group2, group3;
    const char* group1Caption;
    std::vector<std::string> sections;
    bool keyBox;
    int targetHeight;
};

class KindViews : public qvtest::EditorTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P (KindViews, ShowsWhatTheKindAndViewCallFor)
{
    const auto& c = GetParam();
    TandelAudioProcessor own;
    if (*c.ownInstrument != 0)
        setInstrument (own, c.ownInstrument);
    if (c.bus)
        set (own, "busMode", 1.0f);
    std::unique_ptr<TandelAudioProcessor> other;
    if (c.master && c.viewedInstrument == nullptr)
        set (own, "mode", 1.0f);
    auto editor = makeEditor (own);
    if (c.viewedInstrument != nullptr)
    {
        other = std::make_unique<TandelAudioProcessor>();
        other->hubRecord->instrument = c.viewedInstrument;
        if (c.master)
            set (*other, "mode", 1.0f);
        editor->switchTrack (other->hubRecord->id);
        ASSERT_EQ (editor->viewedTree, &other->parameters);
    }
    editor->proView = c.pro;
    editor->applyLayout();

    EXPECT_EQ ((int) editor->viewedKind(), c.kind) << c.name;
    EXPECT_EQ (visibleKnobs (*editor), c.knobs) << c.name;
    if (c.pro && ! c.master)
    {
        const bool parallel = own.parallelCanAct();
        auto g2 = c.group2;
        if (parallel)
            g2.insert (g2.begin(), "advParallel");
        EXPECT_EQ (groupIds (*editor, 0), c.group1) << c.name;
        EXPECT_EQ (groupIds (*editor, 1), g2) << c.name;
        EXPECT_EQ (groupIds (*editor, 2), c.group3) << c.name;
        EXPECT_EQ (editor->groupButtons[0].getButtonText(), juce::String (c.group1Caption) + juce::String (juce::CharPointer_UTF8 ("  \u25be"))) << c.name;
        EXPECT_EQ (editor->groupButtons[1].getButtonText(), juce::String (juce::String (juce::CharPointer_UTF8 ("dynamics  \u25be"))));
        EXPECT_EQ (editor->groupButtons[2].getButtonText(), juce::String (juce::String (juce::CharPointer_UTF8 ("space & tone  \u25be"))));
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_TRUE (editor->groupButtons[(size_t) i].isVisible()) << c.name;
        }
        // A toggle that sits in a group is itself hidden.
        for (int g = 0; g < 3; ++g)
            for (auto* b : editor->toolGroups[(size_t) g])
            {
                EXPECT_FALSE (b->isVisible()) << c.name << " " << b->getButtonText();
            }
    }
    else
    {
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_FALSE (editor->groupButtons[(size_t) i].isVisible()) << c.name;
        }
    }
    if (c.pro)
    {
        EXPECT_EQ (titles (*editor), c.sections) << c.name;
    }
    EXPECT_EQ (editor->keyBox.isVisible(), c.keyBox) << c.name;
    EXPECT_EQ (editor->targetHeight, c.targetHeight) << c.name;
    // Engine buttons and the tool toggles only in Pro.
    EXPECT_EQ (editor->engineButtons[0].isVisible(), c.pro);
    EXPECT_TRUE (editor->switches[Editor::swEngage].isVisible());
    EXPECT_FALSE (editor->switches[Editor::swAutoTune].isVisible() && c.pro);
    EXPECT_EQ (editor->switches[Editor::swProject].isVisible(), c.master);
    EXPECT_EQ (editor->sectionsButton.isVisible(), c.master);
    if (c.pro && c.master)
        for (auto s : { Editor::swEq, Editor::swComp, Editor::swSat, Editor::swAutoFix, Editor::swGlue, Editor::swRoom })
        {
            EXPECT_TRUE (editor->switches[(size_t) s].isVisible()) << c.name << " " << Editor::switchTable[(size_t) s].caption;
        }
    editor.reset();
}

// Knob sets from the layout's rules: Easy shows Bright, Depth, Warmth, Pan, Volume; Pro adds
// Width, Punch, Verb, Delay, Pitch-by-kind and Gate, Rider, Clean on a strip; a bus hides Pan;
// the master shows Width, Bright, Punch, Warmth, Volume. Heights: Easy 560, Pro 738, each
// capped at the usable height (770 with no display).
const std::vector<std::string> kVocalG1 { "cleanVocal", "deEss", "doubler" };
const std::vector<std::string> kVocalG2 { "gentleGate", "autoRideOn" };
const std::vector<std::string> kVocalG3 { "autoCorrect", "polarityFlip", "deHum" };
const std::set<std::string> kProStrip { "Width", "Bright", "Depth", "Punch", "Warmth", "Pan", "Verb", "Delay", "Volume", "Gate", "Rider", "Clean" };
std::set<std::string> plus (std::set<std::string> s, std::initializer_list<const char*> more)
{
    for (auto* m : more)
        s.insert (m);
    return s;
}
std::set<std::string> minus (std::set<std::string> s, std::initializer_list<const char*> less)
{
    for (auto* m : less)
        s.erase (m);
    return s;
}
const std::set<std::string> kEasy { "Bright", "Depth", "Warmth", "Pan", "Volume" };
const std::vector<std::string> kFour { "LEVEL", "TONE", "DYNAMICS", "SPACE" };

INSTANTIATE_TEST_SUITE_P (Table, KindViews, ::testing::Values (
    KindCase { "proVocal", "lead vocals", nullptr, false, true, false, 1, plus (kProStrip, { "Pitch", "Tune", "De-ess", "Doubler" }),
               kVocalG1, kVocalG2, kVocalG3, "vocal", { "LEVEL", "TONE", "DYNAMICS", "SPACE", "VOICE" }, true, 738 },
    KindCase { "proKick", "kick", nullptr, false, true, false, 2, plus (kProStrip, { "Transient" }),
               { "transient", "cleanTrack", "gentleGate", "polarityFlip" }, { "autoRideOn" }, { "autoCorrect", "deHum" },
               "drum tools", { "LEVEL", "TONE", "DYNAMICS", "SPACE", "DRUM" }, false, 738 },
    KindCase { "proBass", "bass", nullptr, false, true, false, 3, kProStrip,
               { "cleanTrack", "gentleGate", "polarityFlip", "deHum" }, { "autoRideOn" }, { "autoCorrect" }, "bass tools", kFour, false, 738 },
    KindCase { "proPad", "pad", nullptr, false, true, false, 4, kProStrip,
               { "cleanTrack", "deHum", "polarityFlip", "gentleGate" }, { "autoRideOn" }, { "autoCorrect" }, "track tools", kFour, false, 738 },
    KindCase { "proUnknown", "", nullptr, false, true, false, 0, plus (kProStrip, { "Pitch", "Tune", "De-ess", "Doubler", "Transient" }),
               { "cleanTrack", "deHum", "polarityFlip", "gentleGate", "deEss", "doubler", "transient" }, { "autoRideOn" }, { "autoCorrect" },
               "track tools", { "LEVEL", "TONE", "DYNAMICS", "SPACE", "VOICE" }, true, 738 },
    KindCase { "viewedLeadVocals", "kick", "lead vocals", false, true, false, 1, plus (kProStrip, { "Pitch", "Tune", "De-ess", "Doubler" }),
               kVocalG1, kVocalG2, kVocalG3, "vocal", { "LEVEL", "TONE", "DYNAMICS", "SPACE", "VOICE" }, true, 738 },
    KindCase { "viewedVocalSingular", "lead vocals", "vocal", false, true, false, 5, kProStrip,
               { "cleanTrack", "deHum", "polarityFlip", "gentleGate" }, { "autoRideOn" }, { "autoCorrect" }, "track tools", kFour, false, 738 },
    KindCase { "proBusStrip", "bass", nullptr, false, true, true, 3, minus (kProStrip, { "Pan" }),
               { "cleanTrack", "gentleGate", "polarityFlip", "deHum" }, { "autoRideOn" }, { "autoCorrect" }, "bass tools", kFour, false, 738 },
    KindCase { "proMaster", "", nullptr, true, true, false, 0, { "Width", "Bright", "Punch", "Warmth", "Volume" },
               {}, {}, {}, "", { "LEVEL", "TONE" }, false, 738 },
    KindCase { "easyVocal", "lead vocals", nullptr, false, false, false, 1, kEasy, {}, {}, {}, "", {}, false, 560 },
    KindCase { "easyMaster", "", nullptr, true, false, false, 0, kEasy, {}, {}, {}, "", {}, false, 560 }));

TEST_F (EditorKinds, HandMaskAndTheSwitchedOnThreshold)
{
    TandelAudioProcessor own;
    setInstrument (own, "bass");
    auto editor = makeEditor (own);
    EXPECT_EQ (editor->handMask(), 0);
    // Any key after the default one sets bit 8, whatever the kind, and shows the Key box.
    set (own, "key", 3.0f);
    EXPECT_EQ (editor->handMask(), 1 << 8);
    editor->applyLayout();
    EXPECT_TRUE (editor->keyBox.isVisible());
    set (own, "key", 0.0f);
    // Just 0.0001 above the default (normalised) does not count.
    for (const char* id : { "doubler", "pitchAmount", "autoTune" })
    {
        auto* p = own.parameters.getParameter (id);
        p->setValueNotifyingHost (p->getDefaultValue() + 0.00009f);
        EXPECT_FALSE (editor->handSwitchedOn (id)) << id;
        p->setValueNotifyingHost (juce::jmin (1.0f, p->getDefaultValue() + 0.01f));
        EXPECT_TRUE (editor->handSwitchedOn (id)) << id;
    }
    EXPECT_EQ (editor->handMask(), (1 << 1) | (1 << 6) | (1 << 7));
    // On a bass track a switched-on doubler joins group 1 after the kind's own tools.
    editor->proView = true;
    editor->applyLayout();
    EXPECT_EQ (groupIds (*editor, 0), (std::vector<std::string> { "cleanTrack", "gentleGate", "polarityFlip", "deHum", "doubler" }));
    EXPECT_TRUE (editor->knobs[Editor::knDoubler].isVisible());
    EXPECT_FALSE (editor->handSwitchedOn (nullptr));
    EXPECT_FALSE (editor->handSwitchedOn ("noSuchParameter"));
}

TEST_F (EditorKinds, ExtraRackRowsAndTheVoiceJobsOnABass)
{
    TandelAudioProcessor own;
    setInstrument (own, "bass");
    auto editor = makeEditor (own);
    editor->extraRows = 0;
    EXPECT_EQ (editor->shownExtraRows(), 2);
    own.jobs[14].mode = 2;
    EXPECT_EQ (editor->shownExtraRows(), 8);
    own.jobs[14].mode = 0;
    own.jobs[9].mode = 1;
    EXPECT_EQ (editor->shownExtraRows(), 3);
    EXPECT_TRUE (editor->rackRowVisible (9));
    EXPECT_FALSE (editor->rackRowVisible (10));
    EXPECT_FALSE (editor->rackRowVisible (1));
    EXPECT_FALSE (editor->rackRowVisible (6));
    own.jobs[1].mode = 2;
    own.jobs[1].ownId = "some.plugin";
    EXPECT_TRUE (editor->rackRowVisible (1));
    EXPECT_TRUE (editor->rackRowVisible (0));
}

//==============================================================================
// Bindings

using Bindings = qvtest::EditorTest;

/** Every bound control, moved as its own kind of control moves, and the id it must write. */
struct Bound
{
    juce::String id;
    std::function<void()> move;
};

std::vector<Bound> everyBinding (Editor& e, TandelAudioProcessor& p)
{
    std::vector<Bound> out;
    for (int k = 0; k < Editor::numKnobs; ++k)
    {
        auto* param = p.parameters.getParameter (Editor::knobIds[(size_t) k]);
        out.push_back ({ Editor::knobIds[(size_t) k], [&e, k, param]
        {
            auto& knob = e.knobs[(size_t) k];
            const double target = param->getValue() < 0.5f ? knob.getMaximum() : knob.getMinimum();
            knob.setValue (target, juce::sendNotificationSync);
        } });
    }
    for (int i = 0; i < 34; ++i)
        out.push_back ({ Editor::kButtonIds[(size_t) i], [&e, i]
        {
            auto& b = e.boundButton (i);
            b.setToggleState (! b.getToggleState(), juce::sendNotificationSync);
        } });
    const std::pair<const char*, juce::ComboBox*> boxes[5] = { { "mode", &e.modeBox }, { "key", &e.keyBox },
                                                               { "tempoSrc", &e.tempoSrcBox }, { "situation", &e.situationBox },
                                                               { "busMode", &e.busBox } };
    for (const auto& [id, box] : boxes)
        out.push_back ({ id, [box]
        {
            box->setSelectedItemIndex (box->getSelectedItemIndex() == 1 ? 2 : 1, juce::sendNotificationSync);
        } });
    return out;
}

std::map<juce::String, float> values (TandelAudioProcessor& p)
{
    std::map<juce::String, float> out;
    for (auto* param : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            out[withId->paramID] = param->getValue();
    return out;
}

/** Moves each control and checks that exactly its own parameter of `target` changed and
    nothing of `untouched`; returns how many bindings were checked. */
int checkEveryBinding (Editor& e, TandelAudioProcessor& target, TandelAudioProcessor* untouched)
{
    int checked = 0;
    for (const auto& b : everyBinding (e, target))
    {
        const auto before = values (target);
        const auto otherBefore = untouched != nullptr ? values (*untouched) : std::map<juce::String, float> {};
        b.move();
        const auto after = values (target);
        std::vector<juce::String> changed;
        for (const auto& [id, v] : after)
            if (before.at (id) != v)
                changed.push_back (id);
        EXPECT_EQ (changed, std::vector<juce::String> { b.id }) << "moving the control bound to " << b.id;
        if (untouched != nullptr)
        {
            EXPECT_EQ (values (*untouched), otherBefore) << b.id << " reached the other track";
        }
        ++checked;
    }
    return checked;
}

TEST_F (Bindings, EachOfTheFiftySevenWritesItsOwnId)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    EXPECT_EQ (checkEveryBinding (*editor, own, nullptr), 57);
}

TEST_F (Bindings, AfterViewingAnotherTrackAndBackEachWritesTheOwnTreeAgain)
{
    TandelAudioProcessor own, other;
    auto editor = makeEditor (own);
    editor->switchTrack (other.hubRecord->id);
    ASSERT_EQ (editor->viewedTree, &other.parameters);
    EXPECT_EQ (checkEveryBinding (*editor, other, &own), 57);

    // "Room" stays the own track's while another is viewed.
    const float ownRoom = value (own, "glueRoom"), otherRoom = value (other, "glueRoom");
    editor->switches[Editor::swRoom].setToggleState (! editor->switches[Editor::swRoom].getToggleState(), juce::sendNotificationSync);
    EXPECT_NE (value (own, "glueRoom"), ownRoom);
    EXPECT_EQ (value (other, "glueRoom"), otherRoom);

    editor->switchTrack (-1);
    EXPECT_EQ (editor->viewedTree, nullptr);
    EXPECT_EQ (checkEveryBinding (*editor, own, &other), 57);
}

TEST_F (Bindings, GrabsClaimTheViewedTracksDialsOnly)
{
    TandelAudioProcessor own, other;
    auto editor = makeEditor (own);
    editor->switchTrack (other.hubRecord->id);
    editor->knobs[Editor::knPan].onDragStart();
    EXPECT_TRUE (other.held[TandelAudioProcessor::grabPan].load());
    EXPECT_TRUE (other.realHand[TandelAudioProcessor::grabPan].load());
    EXPECT_GT (other.handTouchMs.load(), 0);
    EXPECT_FALSE (own.held[TandelAudioProcessor::grabPan].load());
    EXPECT_EQ (own.handTouchMs.load(), 0);
    // Pitch, Clean and Tune claim nothing.
    for (auto k : { Editor::knPitch, Editor::knClean, Editor::knTune })
    {
        EXPECT_FALSE ((bool) editor->knobs[(size_t) k].onDragStart);
    }
    editor->switchTrack (-1);
    editor->knobs[Editor::knDepth].onDragStart();
    EXPECT_TRUE (own.held[TandelAudioProcessor::grabDepth].load());
    EXPECT_TRUE (own.realHand[TandelAudioProcessor::grabVol].load()) << "Depth takes the volume too";
}

TEST_F (Bindings, TheViewedGenreShowsWithoutItsHandler)
{
    TandelAudioProcessor own, other;
    set (other, "genre", 3.0f);
    auto editor = makeEditor (own);
    bool fired = false;
    auto handler = editor->genreBox.onChange;
    editor->genreBox.onChange = [&] { fired = true; };
    editor->switchTrack (other.hubRecord->id);
    EXPECT_EQ (editor->genreBox.getSelectedId(), 4);
    EXPECT_FALSE (fired);
    // The genre box writes the viewed track and marks its genre as chosen there.
    editor->genreBox.onChange = handler;
    editor->genreBox.setSelectedId (7, juce::sendNotificationSync);
    EXPECT_EQ (juce::roundToInt (value (other, "genre")), 6);
    EXPECT_TRUE (other.userPickedGenre.load());
    EXPECT_FALSE (own.userPickedGenre.load());
}

TEST_F (Bindings, ChoosingTheViewedTrackAgainChangesNothingAndAGoneIdFallsBack)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    auto* attachment = editor->knobAttachments[0].get();
    editor->switchTrack (-1);
    EXPECT_EQ (editor->knobAttachments[0].get(), attachment) << "no re-binding for the track already shown";
    editor->switchTrack (987654);
    EXPECT_EQ (editor->viewedId, -1);
    EXPECT_EQ (editor->viewedTree, nullptr);
}

//==============================================================================
// A viewed processor leaving

TEST_F (Bindings, AViewedProcessorDeletedThenAKnobDraggedAndTheOwnTrackBack)
{
    TandelAudioProcessor own;
    auto other = std::make_unique<TandelAudioProcessor>();
    auto editor = makeEditor (own);
    editor->switchTrack (other->hubRecord->id);
    ASSERT_EQ (editor->viewedTree, &other->parameters);
    other.reset();   // a host removes the plug-in
    EXPECT_EQ (editor->viewedId, -1);
    EXPECT_EQ (editor->viewedTree, nullptr);
    editor->knobs[Editor::knPan].onDragStart();
    editor->knobs[Editor::knPan].setValue (editor->knobs[Editor::knPan].getMaximum(), juce::sendNotificationSync);
    EXPECT_TRUE (own.held[TandelAudioProcessor::grabPan].load());
    editor->switchTrack (-1);
    EXPECT_EQ (checkEveryBinding (*editor, own, nullptr), 57);
}

TEST_F (Bindings, AViewedProcessorDeletedOnAnotherThreadHoldingTheMessageLock)
{
    TandelAudioProcessor own;
    auto other = std::make_unique<TandelAudioProcessor>();
    auto editor = makeEditor (own);
    editor->switchTrack (other->hubRecord->id);
    // An old grab hook kept across the leave must find nothing to claim.
    auto staleHook = editor->knobs[Editor::knVerb].onDragStart;
    std::thread host ([&other]
    {
        const juce::MessageManagerLock lock;
        other.reset();
    });
    while (other != nullptr)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    host.join();
    EXPECT_EQ (editor->viewedTree, nullptr);
    staleHook();
    editor->knobs[Editor::knVerb].setValue (editor->knobs[Editor::knVerb].getMinimum(), juce::sendNotificationSync);
    EXPECT_EQ (checkEveryBinding (*editor, own, nullptr), 57);
}

//==============================================================================
// Engineer picker, genre box, opening size

using Picker = qvtest::EditorTest;

TEST_F (Picker, BlankNeverListedAndTheProjectMarkOnlyOnAFollowingStrip)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    const auto styles = TandelAudioProcessor::availableStyles();
    for (int i = 0; i < editor->engineerBox.getNumItems(); ++i)
    {
        EXPECT_NE (editor->engineerIds[i], "blank");
    }
    EXPECT_EQ (editor->engineerBox.getNumItems(), styles.size() - (styles.contains ("blank") ? 1 : 0));
    for (int i = 0; i < editor->engineerBox.getNumItems(); ++i)
    {
        EXPECT_FALSE (editor->engineerBox.getItemText (i).endsWith ("  (project)"));
    }

    ASSERT_GT (editor->engineerIds.size(), 1);
    own.applyEngineerKeepSong (editor->engineerIds[1]);
    tandel::TandelHub::get().broadcastOn.store (true);
    set (own, "followGlobal", 1.0f);
    set (own, "broadcast", 0.0f);
    ASSERT_TRUE (own.followingProject());
    editor->rebuildEngineerPicker();
    EXPECT_EQ (editor->engineerBox.getItemText (1), TandelAudioProcessor::engineerDisplayName (editor->engineerIds[1]) + "  (project)");
    EXPECT_EQ (editor->engineerBox.getSelectedId(), 2);

    // Picking on a following strip lets go of the project before the style changes.
    juce::String styleWhenFollowLet;
    struct Probe : juce::AudioProcessorValueTreeState::Listener
    {
        TandelAudioProcessor& p;
        juce::String& seen;
        Probe (TandelAudioProcessor& proc, juce::String& s) : p (proc), seen (s) {}
        void parameterChanged (const juce::String&, float v) override { if (v < 0.5f) seen = p.styleId; }
    } probe (own, styleWhenFollowLet);
    own.parameters.addParameterListener ("followGlobal", &probe);
    const auto before = own.styleId;
    editor->engineerBox.setSelectedId (1, juce::sendNotificationSync);
    own.parameters.removeParameterListener ("followGlobal", &probe);
    EXPECT_LT (value (own, "followGlobal"), 0.5f);
    EXPECT_EQ (styleWhenFollowLet, before) << "followGlobal went to 0 before the engineer changed";
    EXPECT_EQ (own.styleId, editor->engineerIds[0]);
    EXPECT_TRUE (own.engineerChosenHere);

    // On the master nothing is marked and "followGlobal" is left alone.
    set (own, "mode", 1.0f);
    set (own, "followGlobal", 1.0f);
    editor->rebuildEngineerPicker();
    for (int i = 0; i < editor->engineerBox.getNumItems(); ++i)
    {
        EXPECT_FALSE (editor->engineerBox.getItemText (i).endsWith ("  (project)"));
    }
    editor->engineerBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_GT (value (own, "followGlobal"), 0.5f);
    tandel::TandelHub::get().broadcastOn.store (false);
}

struct GenreCase
{
    const char* choice;
    int selectedId;
    bool listed;
};

class GenreBox : public qvtest::EditorTest, public ::testing::WithParamInterface<GenreCase> {};

TEST_P (GenreBox, SelectionAndListing)
{
    const auto& c = GetParam();
    TandelAudioProcessor own;
    auto* genre = dynamic_cast<juce::AudioParameterChoice*> (own.parameters.getParameter ("genre"));
    ASSERT_NE (genre, nullptr);
    const int index = genre->choices.indexOf (c.choice);
    ASSERT_GE (index, 0) << c.choice;
    set (own, "genre", (float) index);
    auto editor = makeEditor (own);
    // The framework reports an id that is not listed as no selection (0), and shows no text.
    EXPECT_EQ (editor->genreBox.getSelectedId(), c.listed || c.selectedId == 1 ? c.selectedId : 0) << c.choice;
    if (! c.listed && c.selectedId != 1)
    {
        EXPECT_TRUE (editor->genreBox.getText().isEmpty()) << c.choice;
    }
    bool listed = false;
    for (int i = 0; i < editor->genreBox.getNumItems(); ++i)
        listed = listed || editor->genreBox.getItemId (i) == index + 1;
    EXPECT_EQ (listed, c.listed) << c.choice;
    EXPECT_EQ (editor->genreBox.getNumItems(), 12);
}

INSTANTIATE_TEST_SUITE_P (Table, GenreBox, ::testing::Values (
    GenreCase { "Live / Room", 11, false },
    GenreCase { "Not used", 1, false },
    GenreCase { "Generic", 1, true },
    GenreCase { "Afro Soul", 14, true }));

struct SizeCase
{
    int keptW, keptH;
    int w, h;
};

class OpeningSize : public qvtest::EditorTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P (OpeningSize, FromTheKeptSize)
{
    const auto& c = GetParam();
    TandelAudioProcessor own;
    own.editorW.store (c.keptW);
    own.editorH.store (c.keptH);
    auto editor = makeEditor (own);
    EXPECT_EQ (editor->getWidth(), c.w);
    EXPECT_EQ (editor->getHeight(), c.h);
    EXPECT_EQ (editor->maxUsableHeight(), 770) << "no display in this process";
}

// Without a display the usable height is 770; the Pro view asks for 738.
INSTANTIATE_TEST_SUITE_P (Table, OpeningSize, ::testing::Values (
    SizeCase { 0, 0, 960, 738 }, SizeCase { 500, 0, 860, 738 }, SizeCase { 2000, 0, 1600, 738 },
    SizeCase { 0, 5000, 960, 770 }, SizeCase { 1200, 600, 1200, 600 }));

//==============================================================================
// Geometry on the whole editor

struct GeoCase
{
    int w, h;
    bool pro;
    const char* viewed;   ///< own instrument label
    bool master;
};

/** What a child is, for a failure message: its text or its kind. */
std::string describe (Editor& e, juce::Component* c)
{
    if (auto* b = dynamic_cast<juce::Button*> (c))
        return "button \"" + b->getButtonText().toStdString() + "\"";
    if (auto* l = dynamic_cast<juce::Label*> (c))
        return "label \"" + l->getText().toStdString() + "\"";
    for (int k = 0; k < Editor::numKnobs; ++k)
        if (c == &e.knobs[(size_t) k])
            return std::string ("knob ") + Editor::knobNames[(size_t) k];
    if (auto* box = dynamic_cast<juce::ComboBox*> (c))
        return "box \"" + box->getText().toStdString() + "\"";
    return "component";
}

class EditorGeometry : public qvtest::EditorTest, public ::testing::WithParamInterface<GeoCase>
{
protected:
    /** An editor on `own` (the case's instrument, on the master when asked) in the case's view
        and size. */
    static std::unique_ptr<Editor> laidOut (TandelAudioProcessor& own, const GeoCase& c)
    {
        setInstrument (own, c.viewed);
        if (c.master)
            set (own, "mode", 1.0f);
        auto editor = makeEditor (own);
        editor->proView = c.pro;
        editor->applyLayout();
        editor->setSize (c.w, c.h);
        return editor;
    }
};

TEST_P (EditorGeometry, VisibleChildrenInsideAndApart)
{
    const auto& c = GetParam();
    TandelAudioProcessor own;
    auto editor = laidOut (own, c);
    const bool wide = c.w - 32 >= 1050;
    EXPECT_EQ (editor->titleLabel.getWidth(), wide ? 120 : 92);
    EXPECT_EQ (editor->easyButton.getWidth() + editor->proButton.getWidth(), wide ? 148 : 122);
    EXPECT_EQ (editor->engineerCaption.isVisible(), wide);
    const int I = c.w - 32, Rw = std::min (I, 212);
    EXPECT_EQ (editor->meterRail.getBounds(), juce::Rectangle<int> (16 + I - Rw, editor->meterRail.getY(), Rw, editor->meterRail.getHeight()));
    if (c.pro)
    {
        const int base = 660;
        EXPECT_EQ (editor->meterRail.getHeight(), std::max (90, 200 - std::max (0, base - c.h)));
    }

    std::vector<juce::Component*> shown;
    for (auto* child : editor->getChildren())
        if (child->isVisible() && ! child->getBounds().isEmpty())
            shown.push_back (child);
    // The level diagnostic line the editor paints at its foot, where no control may stand (the
    // status line included, whose text the refresh timer sets later).
    const juce::Rectangle<int> diagnostic { 8, c.h - 16, 430, 13 };
    editor->statusLabel.setText ("Listening...", juce::dontSendNotification);
    for (auto* a : shown)
    {
        EXPECT_TRUE (editor->getLocalBounds().contains (a->getBounds()))
            << a->getName() << " " << a->getBounds().toString() << " in " << c.w << "x" << c.h;
        EXPECT_FALSE (a->getBounds().intersects (diagnostic))
                << describe (*editor, a) << " " << a->getBounds().toString() << " over the level diagnostic line in " << c.w << "x" << c.h;
        for (auto* b : shown)
            if (a < b)
            {
                EXPECT_FALSE (a->getBounds().intersects (b->getBounds()))
                    << describe (*editor, a) << " " << a->getBounds().toString() << " overlaps "
                    << describe (*editor, b) << " " << b->getBounds().toString();
            }
    }
}

TEST_P (EditorGeometry, NoCaptionIsCut)
{
    const auto& c = GetParam();
    TandelAudioProcessor own;
    auto editor = laidOut (own, c);
    // A label draws its text squeezed down to its minimum horizontal scale, then cut with an
    // ellipsis: every caption shown must fit inside its borders at that scale.
    for (auto* child : editor->getChildren())
    {
        auto* label = dynamic_cast<juce::Label*> (child);
        if (label == nullptr || ! label->isVisible() || label->getBounds().isEmpty() || label->getText().isEmpty() || label == &editor->statusLabel
            || label == &editor->headlineLabel || label == &editor->replyLabel || label == &editor->moveStatus)
            continue;
        const auto area = label->getBorderSize().subtractedFrom (label->getLocalBounds());
        const float needed = label->getFont().getStringWidthFloat (label->getText()) * label->getMinimumHorizontalScale();
        EXPECT_LE (needed, (float) area.getWidth() + 0.5f) << "\"" << label->getText() << "\" in " << area.getWidth() << " px";
    }
}

TEST_P (EditorGeometry, NoButtonCaptionIsCut)
{
    const auto& c = GetParam();
    TandelAudioProcessor own;
    auto editor = laidOut (own, c);
    // Buttons and toggles draw their caption in capitals on one line, cut where it runs out of
    // room: a push button across its whole width in its look's button font, a toggle in bold
    // 10.5 from 6 px after its switch (34 px wide at most) to its right edge.
    int checked = 0;
    for (auto* child : editor->getChildren())
    {
        auto* button = dynamic_cast<juce::Button*> (child);
        if (button == nullptr || ! button->isVisible() || button->getBounds().isEmpty() || button->getButtonText().isEmpty()
            || button->getProperties()["glyph"].toString().isNotEmpty())
            continue;
        const auto text = button->getButtonText().toUpperCase();
        float room = 0.0f, needed = 0.0f;
        if (auto* toggle = dynamic_cast<juce::ToggleButton*> (button))
        {
            room = (float) (toggle->getWidth() - std::min (toggle->getWidth(), 34) - 6);
            needed = tandel::look::font (10.5f, true).getStringWidthFloat (text);
        }
        else if (auto* push = dynamic_cast<juce::TextButton*> (button))
        {
            room = (float) push->getWidth();
            needed = push->getLookAndFeel().getTextButtonFont (*push, push->getHeight()).getStringWidthFloat (text);
        }
        else
            continue;
        ++checked;
        EXPECT_LE (needed, room + 0.5f) << "\"" << text << "\" needs " << needed << " px, has " << room << " in " << c.w << "x" << c.h;
    }
    EXPECT_GT (checked, 0);
}

INSTANTIATE_TEST_SUITE_P (Table, EditorGeometry, ::testing::Values (
    GeoCase { 1081, 800, true, "lead vocals", false }, GeoCase { 1082, 800, true, "lead vocals", false },
    GeoCase { 1081, 600, true, "kick", false }, GeoCase { 1082, 500, true, "bass", false },
    GeoCase { 1082, 800, true, "unknown", true }, GeoCase { 960, 560, false, "lead vocals", false },
    GeoCase { 860, 460, false, "kick", false }, GeoCase { 1600, 560, false, "unknown", true }));

//==============================================================================
// The two rows of Pro controls keep every control whole inside the row

struct RowCase
{
    int w;
    const char* viewed;   ///< own instrument label
    bool master;
    bool memory;          ///< "Bring back" shown
    bool handTempo = false;   ///< tempo typed by hand: its field joins the second row
};

class ProEditorTest : public qvtest::EditorTest
{
protected:
    /** A Pro editor on `own` (its instrument `viewed`, on the master when asked, the remembered
        mix available when `memory`, the tempo typed by hand when `handTempo`), `w` x 738 and
        laid out. */
    static std::unique_ptr<Editor> proEditor (TandelAudioProcessor& own, const char* viewed, bool master, bool memory, bool handTempo, int w)
    {
        setInstrument (own, viewed);
        if (master)
            set (own, "mode", 1.0f);
        own.memoryAvailable = memory;
        if (handTempo)
            set (own, "tempoSrc", 3.0f);
        auto editor = makeEditor (own);
        editor->proView = true;
        editor->applyLayout();
        editor->setSize (w, 738);
        editor->applyLayout();
        return editor;
    }
};

class EditorRows : public ProEditorTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P (EditorRows, EveryControlWholeAndApart)
{
    const auto& c = GetParam();
    TandelAudioProcessor own;
    auto editor = proEditor (own, c.viewed, c.master, c.memory, c.handTempo, c.w);
    ASSERT_EQ (editor->bringBackButton.isVisible(), c.memory);
    ASSERT_EQ (editor->tempoLabel.isVisible(), c.handTempo);

    // The rows run from x 22 over the knob width: the editor less 32 px of margins and 12 more.
    const int rowEnd = 22 + c.w - 32 - 12;
    struct Control
    {
        juce::Component* c;
        int minimum;   ///< a box keeps 64 px, a button 56
    };
    std::vector<Control> all { { &editor->modeBox, 64 }, { &editor->instrumentBox, 64 }, { &editor->switches[Editor::swEngage], 56 },
                               { &editor->switches[Editor::swProject], 56 }, { &editor->sectionsButton, 56 }, { &editor->viewingBox, 64 },
                               { &editor->roleBox, 64 }, { &editor->whatIxoDidButton, 56 }, { &editor->keyBox, 64 },
                               { &editor->tempoSrcBox, 64 }, { &editor->tempoLabel, 64 }, { &editor->genreBox, 64 },
                               { &editor->situationBox, 64 }, { &editor->busBox, 64 }, { &editor->applyToButton, 56 },
                               { &editor->relistenButton, 56 }, { &editor->bringBackButton, 56 }, { &editor->undoButton, 56 },
                               { &editor->redoButton, 56 }, { &editor->multibandButton, 56 }, { &editor->pluginsButton, 56 },
                               { &editor->balanceButton, 56 } };
    std::vector<Control> shown;
    for (const auto& k : all)
        if (k.c->isVisible())
            shown.push_back (k);
    ASSERT_FALSE (shown.empty());
    for (const auto& k : shown)
    {
        const auto b = k.c->getBounds();
        EXPECT_GE (b.getWidth(), k.minimum) << describe (*editor, k.c) << " " << b.toString() << " at " << c.w;
        EXPECT_LE (b.getRight(), rowEnd) << describe (*editor, k.c) << " " << b.toString() << " past the row's end at " << c.w;
        EXPECT_GE (b.getX(), 22) << describe (*editor, k.c);
        for (const auto& o : shown)
            if (k.c < o.c)
            {
                EXPECT_FALSE (b.intersects (o.c->getBounds()))
                    << describe (*editor, k.c) << " " << b.toString() << " overlaps " << describe (*editor, o.c) << " " << o.c->getBounds().toString();
            }
    }
    // Redo, the last of the strip's row, ends inside the row.
    EXPECT_TRUE (editor->redoButton.isVisible());
    // Above the knob sections, and the status line still inside the window.
    for (const auto& k : shown)
        if (c.master || k.c != &editor->pluginsButton)   // on a strip it heads the tools' group row
            EXPECT_LE (k.c->getBottom(), editor->sectionFrames[0].getY()) << describe (*editor, k.c) << " at " << c.w;
    EXPECT_LE (editor->statusLabel.getBottom(), editor->getHeight()) << "at " << c.w;
    EXPECT_GT (editor->statusLabel.getHeight(), 0) << "at " << c.w;
}

INSTANTIATE_TEST_SUITE_P (Table, EditorRows, ::testing::Values (
    RowCase { 960, "lead vocals", false, false }, RowCase { 1081, "lead vocals", false, false }, RowCase { 1082, "lead vocals", false, false },
    RowCase { 960, "kick", false, false }, RowCase { 1081, "bass", false, false },
    RowCase { 960, "lead vocals", true, false }, RowCase { 960, "lead vocals", true, true },
    RowCase { 1081, "lead vocals", false, true }, RowCase { 1082, "lead vocals", false, true }, RowCase { 1082, "pad", true, true },
    RowCase { 1081, "lead vocals", false, false, true }, RowCase { 1082, "kick", false, false, true },
    // At the editor's narrowest the strip's second row with "Bring my mix back" and the hand
    // tempo needs about 1,050 px even squeezed and has 916: it takes a second line.
    RowCase { 960, "lead vocals", false, true, true }, RowCase { 960, "lead vocals", false, true },
    RowCase { 960, "kick", false, false, true }, RowCase { 860, "lead vocals", false, true, true },
    RowCase { 860, "pad", true, true }));

//==============================================================================
// The key and role boxes show every text they can hold whole, at the editor's narrowest

struct BoxTextCase
{
    int w;
    float scale;          ///< pixels per logical pixel the editor is drawn at
    const char* viewed;   ///< own instrument label
    bool memory;          ///< "Bring back" shown
    bool handTempo;       ///< tempo typed by hand
};

/** Keeps the glyphs a drawing sends to the screen, each with the point it is drawn at in the
    image's pixels. */
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    struct Drawn
    {
        int glyph;
        float x;   ///< the glyph's origin in the image, at its transform
    };

    void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
    {
        drawn.push_back ({ glyphNumber, stack->transform.getTransformWith (t).getTranslationX() });
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
    }

    std::vector<Drawn> drawn;
};

class EditorBoxText : public ProEditorTest, public ::testing::WithParamInterface<BoxTextCase>
{
protected:
    /** Draws `box` alone at `scale` and checks that the glyphs sent are those of `text`, every
        one of them, and none past the box's text area (its label less the label's border). */
    static void expectWhole (juce::ComboBox& box, const juce::String& text, float scale, const std::string& where)
    {
        juce::Label* label = nullptr;
        for (auto* child : box.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                label = l;
        ASSERT_NE (label, nullptr);
        ASSERT_EQ (box.getText(), text) << where;

        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) box.getWidth() * scale),
                           juce::roundToInt ((float) box.getHeight() * scale), true);
        GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            g.addTransform (juce::AffineTransform::scale (scale));
            box.paintEntireComponent (g, true);
        }

        // The glyphs of the text in its own font, spaces left out (they draw nothing).
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        label->getLookAndFeel().getLabelFont (*label).getGlyphPositions (text.removeCharacters (" "), glyphs, offsets);
        std::vector<int> wanted (glyphs.begin(), glyphs.end());
        std::vector<int> drawn;
        for (const auto& d : recorder.drawn)
            drawn.push_back (d.glyph);
        EXPECT_EQ (drawn, wanted) << "\"" << text << "\" is cut in a " << box.getWidth() << " px box " << where;

        const auto area = label->getLookAndFeel().getLabelBorderSize (*label).subtractedFrom (label->getBounds());
        if (! recorder.drawn.empty())
        {
            EXPECT_GE (recorder.drawn.front().x, (float) area.getX() * scale - 0.5f) << where;
            EXPECT_LE (recorder.drawn.back().x, (float) area.getRight() * scale) << where;
        }
    }
};

TEST_P (EditorBoxText, KeyAndRoleTextsAreWhole)
{
    const auto& c = GetParam();
    TandelAudioProcessor own;
    auto editor = proEditor (own, c.viewed, false, c.memory, c.handTempo, c.w);
    const std::string where = std::string ("on ") + c.viewed + " at " + std::to_string (c.w) + " x" + std::to_string (c.scale);

    ASSERT_TRUE (editor->roleBox.isVisible()) << where;
    for (int i = 0; i < editor->roleBox.getNumItems(); ++i)
    {
        editor->roleBox.setSelectedItemIndex (i, juce::dontSendNotification);
        expectWhole (editor->roleBox, editor->roleBox.getItemText (i), c.scale, where);
    }

    if (! editor->keyBox.isVisible())
        return;
    // Every fixed key, then every key the room can tell the first item (besides plain "Auto").
    auto& key = editor->keyBox;
    for (int i = 0; i < key.getNumItems(); ++i)
    {
        key.setSelectedItemIndex (i, juce::dontSendNotification);
        expectWhole (key, key.getItemText (i), c.scale, where);
    }
    const int firstId = key.getItemId (0);
    for (int k = 0; k <= 24; ++k)
    {
        key.changeItemText (firstId, tandel::editortext::keyAutoText (k));
        key.setSelectedId (firstId, juce::dontSendNotification);
        expectWhole (key, key.getItemText (0), c.scale, where);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, EditorBoxText, ::testing::Values (
    BoxTextCase { 960, 1.0f, "lead vocals", false, false }, BoxTextCase { 960, 2.0f, "lead vocals", false, false },
    BoxTextCase { 960, 1.0f, "lead vocals", true, true }, BoxTextCase { 960, 2.0f, "rap vocals", true, false },
    BoxTextCase { 960, 1.0f, "kick", false, true }, BoxTextCase { 960, 1.0f, "bass", true, false },
    BoxTextCase { 960, 2.0f, "pad", false, false }, BoxTextCase { 960, 1.0f, "unknown", false, false },
    BoxTextCase { 860, 1.0f, "lead vocals", false, false }, BoxTextCase { 860, 2.0f, "lead vocals", true, true },
    BoxTextCase { 860, 1.0f, "backing vocals", true, false }, BoxTextCase { 860, 2.0f, "kick", true, true },
    BoxTextCase { 1082, 1.0f, "lead vocals", false, false }),
    [] (const auto& info)
    {
        const auto& c = info.param;
        return qvtest::caseName (std::to_string (c.w) + " x" + std::to_string ((int) c.scale) + " " + c.viewed
                                 + (c.memory ? " memory" : "") + (c.handTempo ? " hand tempo" : ""));
    });

} // namespace
