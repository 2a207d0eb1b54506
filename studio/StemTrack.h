#pragma once

#include "studio/RateAdapt.h"
#include "studio/StemReadAhead.h"

#include "processor/PluginProcessor.h"
#include "rules/DataFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tandel
{

/** One lane of the studio: a stem file, its readers, its edits and its processor.

    Threads: the message thread builds and changes a lane (under the engine's structure gate
    where a block could see it); during a block one rendering thread (the audio thread or one
    stem-pool worker) owns the lane's readers, `work`, `delayRing` and `delayWrite`. `muted`,
    `bus` and `delaySamples` are written by the message thread at any time (atomics). */
struct StemTrack
{
    /** One non-destructive edit over [from, to) in engine samples. Copies share `audio`. */
    struct Edit
    {
        enum Kind { cut = 0, soften = 1, cleanMark = 2, paste = 3, fadeIn = 4, fadeOut = 5 };

        std::int64_t from = 0;
        std::int64_t to = 0;
        Kind kind = cut;
        float gain = 1.0f;
        juce::String note;
        std::int64_t src = 0;                                   ///< paste: start of the piece, engine samples
        std::shared_ptr<juce::AudioBuffer<float>> audio;        ///< paste: the piece at the engine rate
        double audioRate = 0.0;                                 ///< the engine rate `audio` was built at
    };

    juce::File file;
    juce::String name;
    std::unique_ptr<juce::AudioFormatReaderSource> source;     ///< owns its reader; none: a silent lane
    double fileRate = 48000.0;
    std::int64_t samples = 0;                                   ///< honest length, file samples
    std::unique_ptr<RateAdapt> rateAdapt;                       ///< over `source` when the rates differ
    std::unique_ptr<StemReadAhead> buffered;                    ///< 4 s read-ahead for real-time play
    std::unique_ptr<juce::AudioFormatReaderSource> directSource;   ///< fallback reader when the read-ahead misses
    std::unique_ptr<RateAdapt> directAdapt;
    std::unique_ptr<TandelAudioProcessor> processor;
    std::uint64_t print = 0;                                    ///< sound print of the recording
    bool recordingChanged = false;
    FileStamp stamp;                                            ///< the file as it was loaded

    juce::AudioBuffer<float> work;                              ///< the lane's block, 2 channels
    juce::MidiBuffer midi;                                      ///< always empty
    juce::AudioBuffer<float> delayRing;                         ///< latency compensation, 2 channels
    int delayWrite = 0;
    std::atomic<int> delaySamples { 0 };
    std::atomic<bool> muted { false };
    std::atomic<int> bus { 0 };                                 ///< 0: straight to the master; 1..64 a bus

    /** Sorted by `from`. Changed only by swapping in a whole new list under the structure gate;
        a block reads it only while it holds the gate. */
    std::vector<Edit> edits;
    std::int64_t clipStart = -1;                                ///< last cut piece, engine samples (-1 none)
    std::int64_t clipLength = 0;

    /** The fade tap's stage energies of this lane's last block (its rendering thread). */
    std::array<double, 23> stageTap {};
    bool stageTapOk = false;
};

} // namespace tandel
