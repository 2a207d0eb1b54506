#pragma once

#include "editor/LaterCall.h"
#include "look/Button.h"
#include "processor/PluginProcessor.h"
#include "views/StillLayer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tandel
{

/** The match panel: a finished song dropped (or picked) as the reference of a processor. It
    measures the file on a worker, hands the profile to the processor as the match target and
    then shows, four times a second, how the record and the user's song compare, a verdict in
    the persona's words, whether matching is on, and the four switches of what to take from it.
    It never changes audio itself: the processor's tick does the moving.

    Reads the processor's `matchReport()` on its 4 Hz timer and after every action; writes the
    take flags (atomic stores), `matchSetEnabled` and `matchAdoptTarget`. The analysis runs on a
    registered worker (InFlightWorkers) that touches neither the panel nor the processor: it
    leaves its progress and result in a shared record the timer collects, so a worker that
    outlives the panel finds no one and acts on nothing. Message thread only, but the worker. */
class MatchPanel : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    explicit MatchPanel (TandelAudioProcessor& processor);
    ~MatchPanel() override;

    std::function<void()> onClose;                ///< the close button; set by the editor
    TandelAudioProcessor& processor;
    TandelAudioProcessor::MatchReport report;
    juce::TextButton closeButton { "X" };
    look::Button dropAnotherButton { "DROP ANOTHER" }, stopButton { "STOP MATCHING" }, moveButton { "MOVE TOWARDS IT", true };
    juce::ToggleButton toneSwitch { "TONE" }, loudnessSwitch { "LOUDNESS" }, widthSwitch { "WIDTH" }, punchSwitch { "PUNCH" };
    juce::Rectangle<int> titleArea, referenceArea, verdictArea, tableArea, switchArea, footnoteArea, soonArea;
    juce::String analysisStatus;
    bool dragHover = false;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void timerCallback() override;

    /** Opens the file chooser ("Pick a reference track"); the first file picked is analysed. */
    void browse();
    /** Measures `file` on a worker; nothing while an analysis runs. */
    void analyse (const juce::File& file);
    /** The verdict sentence from `report`. */
    juce::String verdict() const;
    /** Draws the comparison table's figures and arrows in `tableArea` (nothing under 60 px
        high); its well, headings, rules and row names are in the still layer. */
    void paintTable (juce::Graphics& g);
    /** What stays the same between repaints: the plate, title, wells, headings, row names,
        captions and footnote; drawn into `still` only when it is drawn again. */
    void paintStill (juce::Graphics& g);
    /** Reads the report again, enables the two buttons from it and repaints. */
    void refresh();

    /** True while an analysis runs. */
    bool analysing() const noexcept { return job != nullptr; }

    /** What one analysis hands back: written by the worker, read by the timer. */
    struct Job
    {
        std::atomic<float> progress { -1.0f };   ///< 0..1 once reading began
        std::atomic<bool> done { false };
        std::mutex lock;                          ///< guards what follows, written once before `done`
        bool ok = false;
        tandel::analysis::ReferenceProfile profile;
        juce::String name;
    };

    /** Where the comparison table's parts stand in `tableArea`. */
    struct TableLayout
    {
        bool shown = false;                       ///< false under 60 px high
        int left = 0, width = 0, nameW = 0, recordX = 0, recordW = 0, arrowX = 0, songX = 0, songW = 0;
        juce::Rectangle<int> recordHeading, songHeading;
        std::array<juce::Rectangle<int>, 6> rows; ///< across the whole table, `rowCount` of them set
        int rowCount = 0;
    };
    TableLayout tableLayout() const;

    StillLayer still;                             ///< `paintStill`'s drawing, kept per size and scale
    juce::Rectangle<int> referenceWell;           ///< the reference's well, set with the still layer

private:
    /** Takes a finished analysis's result. */
    void collect();
    std::shared_ptr<Job> job;
    std::unique_ptr<juce::FileChooser> chooser;
    LaterCall closeLater;     ///< the close button's call, after its click has returned

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchPanel)
};

} // namespace tandel
