// Memory by ear: the processor remembers, per track name and opening fingerprint, its saved
// state once the track settled and which seconds of the song it heard, and finds them again
// when the same audio comes back.
//
// Holds `earMemoryFile`, `coverMemoryFile`, `tryRecallByEar`, `rememberByEar`,
// `recallCoverage`, `rememberCoverage`, `useEarMemory`. Writes: the once-flags, `memoryAvailable`,
// `coverCountSaved`, the coverage merge request the audio thread takes at its next block,
// `listenNote`, and the files of the "heard" folder (each replaced whole by a rename over it,
// so a crash or a full disk leaves the previous memory loadable). Message thread only.

#include "processor/PluginProcessor.h"

#include "processor/EarMemory.h"
#include "processor/SavedStateScreen.h"
#include "rules/DataFiles.h"

namespace
{

bool readWhole (const juce::File& file, std::string& bytes, std::size_t maxBytes)
{
    std::string error;
    return tandel::files::readRegularFile (file, bytes, error, maxBytes);
}

} // namespace

juce::File TandelAudioProcessor::earMemoryFile() const
{
    if (! fingerprintComplete.load (std::memory_order_acquire))
        return {};
    const auto stem = tandel::ear::fileStem (trackName, fingerprint.load (std::memory_order_relaxed));
    return tandel::files::dataFolder().getChildFile ("heard").getChildFile (stem + ".state");
}

juce::File TandelAudioProcessor::coverMemoryFile() const
{
    const auto state = earMemoryFile();
    return state == juce::File() ? juce::File() : state.withFileExtension (".cover");
}

bool TandelAudioProcessor::tryRecallByEar()
{
    if (earRecallTried || ! fingerprintComplete.load (std::memory_order_acquire))
        return false;
    earRecallTried = true;
    if (mapRestored)
        return false;
    if (! earMemoryFile().existsAsFile())
        return false;
    memoryAvailable.store (true);
    return true;
}

void TandelAudioProcessor::rememberByEar()
{
    if (earRemembered || ! fingerprintComplete.load (std::memory_order_acquire) || ! mapSettled.load())
        return;
    earRemembered = true;
    juce::MemoryBlock state;
    getStateInformation (state);
    if (state.getSize() == 0)
        return;
    const auto file = earMemoryFile();
    if (! tandel::files::replaceWithBytes (file, state.getData(), state.getSize()))
        tdTrace ("EAR remember failed: %s", file.getFullPathName().toRawUTF8());
}

void TandelAudioProcessor::recallCoverage()
{
    if (coverRecallTried || ! fingerprintComplete.load (std::memory_order_acquire))
        return;
    coverRecallTried = true;

    std::string bytes;
    tandel::ear::Cover saved;
    if (! readWhole (coverMemoryFile(), bytes, (std::size_t) tandel::ear::kCoverBytes)
        || ! tandel::ear::decode (bytes.data(), bytes.size(), saved))
        return;
    const double current = songLengthSec.load();
    if (! tandel::ear::lengthsAgree (saved.songLengthSec, current))
        return;

    // The audio thread owns the heard map: it merges the record at the top of its next block.
    // This thread only says what the count will be.
    int predicted = 0;
    for (int s = 0; s < tandel::ear::kSongSeconds; ++s)
        if (saved.has (s) || heardSecondPublished (s))
            ++predicted;
    coverMerge = saved;
    coverMergeRequest.store (true, std::memory_order_release);
    tdTrace ("COVER recalled %d s (song %.1f)", predicted, (double) saved.songLengthSec);
}

void TandelAudioProcessor::rememberCoverage()
{
    const int count = heardCount.load();
    if (! fingerprintComplete.load (std::memory_order_acquire) || count <= 0 || count == coverCountSaved)
        return;
    tandel::ear::Cover own;
    const double length = songLengthSec.load();
    own.songLengthSec = std::isfinite (length) ? (float) length : 0.0f;
    own.firstSec = minHeardSec.load();
    own.lastSec = maxHeardSec.load();
    own.count = count;
    for (int s = 0; s < tandel::ear::kSongSeconds; ++s)
        if (heardSecondPublished (s))
            own.set (s);
    const auto record = tandel::ear::encode (own);
    const auto file = coverMemoryFile();
    if (! tandel::files::replaceWithBytes (file, record.data(), record.size()))
        tdTrace ("COVER remember failed: %s", file.getFullPathName().toRawUTF8());
    coverCountSaved = count;   // also after a failed write: not tried again every tick
}

bool TandelAudioProcessor::useEarMemory()
{
    if (! memoryAvailable.load())
        return false;
    std::string bytes;
    if (! readWhole (earMemoryFile(), bytes, tandel::state::ScreenLimits {}.maxBytes) || bytes.empty())
        return false;
    // A damaged or foreign memory would be refused or ignored by the restore, which keeps the
    // track as it is: then saying the mix is back would be untrue.
    if (tandel::state::screenSavedState (bytes.data(), bytes.size()) != tandel::state::Screen::ok)
        return false;
    if (auto xml = getXmlFromBinary (bytes.data(), (int) bytes.size()); xml == nullptr || ! xml->hasTagName ("Tandel"))
        return false;
    setStateInformation (bytes.data(), (int) bytes.size());
    memoryAvailable.store (false);
    listenNote = "Your mix is back. It was heard before, so nothing had to be worked out again.";
    return true;
}

bool TandelAudioProcessor::heardSecondPublished (int second) const noexcept
{
    if (second < 0 || second >= tandel::ear::kSongSeconds)
        return false;
    return (heardBits[(size_t) (second / 32)].load (std::memory_order_relaxed) & (1u << (second % 32))) != 0;
}
