// A session file of arbitrary bytes read by the studio engine, as opening a saved session does:
// a stem beside the file ("Kick In.wav") lets inputs make lanes with processors, restore their
// states, buses and edits. Nothing may crash, read out of bounds, hang or allocate without
// bound; a file that loads has lanes only of real audio files and a master.
#include "studio/StudioEngine.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
/** The framework stays up until the process ends: shutting it down from a static destructor
    would run after its own singletons are gone. Reachable from here, so never a leak. */
juce::ScopedJuceInitialiser_GUI* framework = nullptr;

struct Place
{
    Place()
    {
        framework = new juce::ScopedJuceInitialiser_GUI();
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorven-session-fuzz-" + juce::String ((int) ::getpid()));
        folder.getChildFile (".tandel").createDirectory();
        ::setenv ("TANDEL_HOME", folder.getFullPathName().toRawUTF8(), 1);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> os (folder.getChildFile ("Kick In.wav").createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (os.get(), 48000.0, 1, 16, {}, 0));
        if (w != nullptr)
        {
            os.release();
            juce::AudioBuffer<float> b (1, 4800);
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (0, i, 0.3f * std::sin (0.05f * (float) i));
            w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        }
    }
    ~Place() { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Place place;
    const auto file = place.folder.getChildFile ("Session.quorven");
    if (! file.replaceWithData (data, size) && size > 0)
        return 0;
    tandel::StudioEngine engine;
    engine.maxSessionLanes = 4;   // each lane costs a real processor: a few show every path
    juce::StringArray missing;
    const bool loaded = engine.loadSession (file, missing);
    if (loaded != ! engine.stems.empty() || (loaded && engine.master == nullptr))
        std::abort();
    for (auto& lane : engine.stems)
    {
        if (lane->file != place.folder.getChildFile ("Kick In.wav") || lane->bus.load() < 0 || lane->bus.load() > 64)
            std::abort();
        for (const auto& e : lane->edits)
            if (! (e.from < e.to) || e.from < 0 || e.to > (std::int64_t) (11.0 * 48000.0) + 1)
                std::abort();
    }
    if (loaded)
    {
        engine.prepare (48000.0, 512);
        juce::AudioBuffer<float> out (2, 512);
        engine.renderBlock (out);
    }
    return 0;
}
