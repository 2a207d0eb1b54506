#pragma once

#include "rack/ipc/RackPages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace rackhost
{

/** Runs `fn` on the JUCE message thread and waits for it (directly when called there).
    Plug-in creation, state, parameters and preparation go through here: JUCE's hosting
    expects them on the message thread, which runs the dispatch loop in this program's main
    thread. Never call while holding a lock that a message-thread callback might take. */
void onMessageThread (const std::function<void()>& fn);

/** The one plug-in of a chair (or of the single page) and what the chair's commands do with
    it: load and publish its parameters, set parameters by value or text, save and restore its
    state, find the value at which a knob reads a wanted number, unload, and render one block
    in place in the page.

    Threads: `runCommand`, `reload` and `release` on the message thread; `renderOne` on the
    chair's render thread. They hand the plug-in over through `handover`, so a load, unload or
    restore never swaps or deletes the plug-in under a block being rendered, and a block is
    never rendered half-way through a command. A command waits for the hand-over at most
    kHandoverWaitMs: a render thread that holds it longer is stuck in the guest, and the
    command gives up instead of taking the message thread (and every other chair) with it.

    Mono guests: a guest that takes one channel only, on a two-channel chair, runs as two
    instances, one per channel (as the slot does in process): every parameter move and every
    restored state reaches both, and each renders its own channel.

    Kept state: after every command that changes the guest (load, parameter, restore), and
    again once it has rendered a block after such a change, its state is written to the page's
    `kept` area (never to the blob of commands 6 and 7), so a rack host that takes over the
    page after this one died can load the guest again as it was. The page's `busy` word shows which thread is
    inside the guest, so the main program can tell which guest a dead rack host died in. */
class Guest
{
public:
    /** `formats` is the program's one format manager (building the LV2 world once per
        process, not per chair); it must outlive the guest. */
    explicit Guest (juce::AudioPluginFormatManager& formats);
    ~Guest();

    /** How a command went. */
    enum class Answer
    {
        done,    ///< carried out (a load that failed says so in the page)
        stuck,   ///< the render thread did not hand the guest over in time: nothing was done
        renew    ///< a load found the plug-in library table held by a released guest that does
                 ///< not let go: nothing was done, and only a fresh rack host can load now
    };

    /** Carries out chair command `code` (a rackipc::Command; unknown codes do nothing).
        Quit is the caller's. Message thread. */
    Answer runCommand (std::int32_t code, tandel::rackipc::Shared& page);

    /** Loads the guest the page names again (a rack host that took over a page whose guest
        was loaded) and gives it the state kept in the page when there is one. True
        when the saved state was given back, false when the guest runs at its defaults or did
        not load (then the page's state says so). Message thread. */
    bool reload (tandel::rackipc::Shared& page);

    /** Renders the page's current block in place: `numSamples` (capped at 8192) samples of 1
        or 2 channels. Nothing without a plug-in or with fewer than 1 sample. Render thread. */
    void renderOne (tandel::rackipc::Shared& page);

    /** Gives the plug-in up: it is deleted on a thread of its own (its cleanup may hang),
        so the caller never waits on it. False (nothing released) when the render thread is
        stuck in it. Farm or message thread. */
    bool release();

    /** Waits up to `ms` for every released plug-in to be deleted; false when one still
        has not let go (its thread is stuck in the guest's cleanup). */
    static bool departuresDone (int ms);

    /** How long a load waits for a released plug-in's deletion to end before it gives up. */
    static constexpr int kTurnWaitMs = 1000;

    /** Whether the guest has rendered a block since a command changed it: some formats (JUCE's
        LV2 host) take a new parameter value into the guest, and so into its state, only in
        the next block, so the state kept after the command may not hold it yet. Any thread. */
    bool stateToKeep() const   { return saveDue.load() == 2; }

    /** Writes the guest's state into the page's kept area again (after `stateToKeep`).
        Message thread. */
    void keepStateNow (tandel::rackipc::Shared& page);

    /** How long a command waits for the render thread to hand the guest over. */
    static constexpr int kHandoverWaitMs = 250;

    /** Whether a plug-in is loaded (one stuck in its processing counts as loaded). */
    bool hasPlugin() const;

private:
    Guest (const Guest&) = delete;
    Guest& operator= (const Guest&) = delete;

    /** Hands the plug-in (and its twin) to a thread of its own that deletes them. */
    void depart();

    // All below: `handover` held, message thread.
    bool doLoad (tandel::rackipc::Shared& page);   ///< false: the library table is held (renew)
    void doUnload (tandel::rackipc::Shared& page);
    void doSetParam (tandel::rackipc::Shared& page);
    void doSetParamText (tandel::rackipc::Shared& page);
    void doSaveState (tandel::rackipc::Shared& page);
    void doRestore (tandel::rackipc::Shared& page);
    void doFindValue (tandel::rackipc::Shared& page);
    void keepState (tandel::rackipc::Shared& page);

    /** Writes the guest's latency (0 without a guest) into the page when it changed. */
    void publishLatency (tandel::rackipc::Shared& page) const;
    void failLoad (tandel::rackipc::Shared& page, const juce::String& why);
    void publishParams (tandel::rackipc::Shared& page);
    void refreshNowText (tandel::rackipc::Shared& page, int index);
    juce::AudioProcessorParameter* publishedParam (int index) const;
    void prepareFor (int samples, int numChannels);

    /** Sets `instance` up for `width` channels in and out; false when it cannot take them. */
    bool configure (juce::AudioPluginInstance& instance, int width) const;

    /** Gives the twin of a mono pair what the first instance now has: parameter `index`'s
        value, or (index -1) every parameter's. */
    void mirrorToTwin (int index);

    /** One instance over `width` channels of the page, from channel `first`: copied into its
        scratch (further channels it takes are silent), processed, copied back. */
    void renderThrough (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, tandel::rackipc::Shared& page,
                        int first, int width, int count);

    /** Runs one block of silence through the guest (both of a pair). `handover` held. */
    void preRoll();

    /** Channels each instance takes from the page: 1 for a mono pair, else the page's. */
    int laneWidth (int pageChannels) const   { return twin != nullptr ? 1 : pageChannels; }

    juce::AudioPluginFormatManager& formats;
    mutable std::mutex handover;                     ///< commands (message thread) vs renders (render thread)
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioPluginInstance> twin;  ///< the right channel's instance of a mono pair
    juce::AudioBuffer<float> scratch;                 ///< the plug-in's channels × prepared block
    juce::AudioBuffer<float> twinScratch;             ///< the twin's
    juce::MidiBuffer midi;                            ///< always empty
    int publishedCount = 0;                           ///< records written at the last load
    double sampleRate = 48000.0;                      ///< Hz
    int maxBlock = 512;                               ///< samples
    int channels = 2;                                 ///< 1 or 2
    std::atomic<int> saveDue { 0 };                   ///< 1: changed by a command, 2: and rendered since
};

} // namespace rackhost
