#pragma once

#include "CompBuilder.h"
#include "PremixAnalysis.h"

#include "look/Button.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tandel
{

/** The pre-mix page: works on a song before any DAW is open. The user picks the folder holding
    the song's stems; LISTEN hears every stem in one background pass (premix::analyseStems) and
    writes what it heard to "premix.json" in the data folder (tempo, key, length, and per stem
    its instrument, level and starting trim), which every track processor and the studio read.
    Its second half comps takes of one part (visible once the song is known): BUILD makes
    "premix/comp_preview.wav" (comp::buildComp), PLAY previews it on the page's own output
    device, APPROVE copies it beside the takes under a new name, and ALSO REPLACE puts it into
    the file a DAW project plays, keeping that file's old content beside it.

    Reads: nothing of any processor; "premix_last.txt" for where the folder chooser starts.
    Writes: "premix.json", "premix_last.txt", the preview, approved comps, a DAW's file and its
    safety copy, each through a sibling renamed (or, for a new name, linked) into place; takes
    are never written.
    Threads: everything here runs on the message thread except the analysis and build workers
    (one of each at a time, guarded by atomic flags) and the preview device's audio thread. The
    workers are registered with InFlightWorkers (quitting joins them; they stop between chunks
    and phrases once quitting began), work on their own copies of the file lists and reach the
    page only through calls posted to the message thread that check a SafePointer first. No
    timer. */
class PremixPanel : public juce::Component
{
public:
    PremixPanel();
    ~PremixPanel() override;

    //==============================================================================
    /** Hooks set by the owner after construction; either may stay empty. */
    /** Called by OPEN IN THE STUDIO with the stems folder. */
    std::function<void (juce::File)> onOpenInStudio;
    /** Called once per approved comp with the song folder and the new comp file; a non-empty
        answer is shown in place of the page's own hint. */
    std::function<juce::String (juce::File, juce::File)> onCompApproved;

    //==============================================================================
    /** The per-user data folder, created when missing (invalid when it cannot be made). */
    static juce::File tandelDir();
    /** Where the folder chooser starts: the last stems folder when it still exists, else the
        Desktop. */
    static juce::File lastDir();

    /** Opens the folder chooser; its answer goes to resolveStemsPick. */
    void pickFolder();
    /** Takes a picked folder (empty: cancelled, nothing changes): finds the song's audio,
        keeps it as the stem list, enables LISTEN and OPEN IN THE STUDIO. */
    void resolveStemsPick (const juce::File& folder);
    /** Starts the listening pass (ignored without stems or while one runs). */
    void analyse();

    //==============================================================================
    // The comp half (visible once the song is known).
    /** Opens the takes chooser; its answer goes to applyTakes. */
    void pickTakes();
    /** Keeps `files` as the takes; BUILD is enabled for two or more. */
    void applyTakes (const juce::Array<juce::File>& files);
    /** Starts a comp build (ignored with fewer than 2 takes or while one runs). */
    void buildComp();
    /** Plays the preview from its start, or stops it. */
    void togglePlay();
    /** Stops the preview (its device stays open). */
    void stopPlayback();
    /** Saves the preview beside the takes under a new name. */
    void approve();
    /** The approved comp's base name, from the takes' shared leading text. */
    juce::String compBaseName() const { return comp::compBaseName (takes); }
    /** The first free comp name in `folder` (invalid when all 999 are taken). */
    static juce::File freeCompFile (const juce::File& folder, const juce::String& base) { return comp::freeCompFile (folder, base); }
    /** Asks which file a DAW project plays; the answer goes to doDawReplace. */
    void askDawFile();
    /** Puts the comp into `dawFile`, keeping what it held beside it. */
    void doDawReplace (const juce::File& dawFile);
    /** "premix/comp_preview.wav" in the data folder. */
    static juce::File previewFile();
    /** True while a build runs, and while the preview plays (message thread). */
    bool isBuilding() const noexcept { return building.load(); }
    bool isPlaying() const noexcept { return playing; }
    const juce::Array<juce::File>& takeFiles() const noexcept { return takes; }

    /** Sets `label`'s text later on the message thread, only while this page still exists. */
    void setAsync (juce::Label& label, const juce::String& text);

    /** True while a listening pass runs (message thread). */
    bool isAnalysing() const noexcept { return analysing.load(); }
    /** True once a pass finished on this page; never cleared. */
    bool songKnown() const noexcept { return known; }
    /** The folder the stems were found in, and the stems. */
    const juce::File& stemsFolder() const noexcept { return folder; }
    const juce::Array<juce::File>& stemFiles() const noexcept { return stems; }

    //==============================================================================
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** A section's heading: its number in gold (faint when `dim`), its title, an optional note. */
    static void sectionHeader (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& number,
                               const juce::String& title, bool dim, const juce::String& note);

    //==============================================================================
    /** The page's controls, in the order they are built (message thread). */
    look::Button pickButton { "PICK FOLDER" }, listenButton { "LISTEN" }, takesButton { "TAKES" },
        buildButton { "BUILD" }, playButton { "PLAY" }, approveButton { "APPROVE" },
        replaceButton { "ALSO REPLACE THE FILE MY DAW PLAYS" }, studioButton { "OPEN IN THE STUDIO", true };
    juce::Label foundLabel, statusLabel, pickedLabel, dawNoteLabel, approveNoteLabel;
    juce::TextEditor reportBox;

    /** Areas laid out by resized and painted by paint. */
    struct Layout
    {
        juce::Rectangle<int> title, header1, header2, header3, divider1, divider2, divider3, compArea, reportCaption;
    };
    const Layout& layout() const noexcept { return areas; }

    /** The report box's face: the framework's default monospaced one at 12.5 px. */
    static juce::Font reportFont();

private:
    void finishAnalysis (const juce::String& report, int stemCount, bool saved);
    /** The pass could read none of the `listed` files: says so; the song stays as it was. */
    void finishWithNothingHeard (int listed);
    void finishBuild (const juce::String& note, bool ok);
    void showCompControls();
    void setNote (const juce::String& text);
    void openChooser (const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                      std::function<void (PremixPanel&, const juce::FileChooser&)> then);

    juce::File folder;
    juce::Array<juce::File> stems;
    std::unique_ptr<juce::FileChooser> chooser;
    std::atomic<bool> analysing { false };
    std::atomic<bool> building { false };
    juce::Array<juce::File> takes;
    bool known = false;
    Layout areas;

    // The preview player (message thread; the device's audio thread runs the player).
    std::unique_ptr<juce::AudioDeviceManager> devices;
    juce::AudioSourcePlayer player;
    juce::AudioTransportSource transport;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    bool deviceOpen = false;
    bool playing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PremixPanel)
};

} // namespace tandel
