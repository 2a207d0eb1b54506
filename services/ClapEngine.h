#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tandel
{

/** The place of an audio tagger that would name a track's instrument and genre from its sound.
    No tagging model ships with the system, so this one is inert: it never loads anything and
    every query answers that nothing is known, which sends the instrument resolution to its other
    sources. The interface stays so a tagger can be dropped in without touching its callers.
    Any thread; every call is constant and free. */
class ClapEngine
{
public:
    ClapEngine();
    ~ClapEngine();

    bool available() const noexcept { return false; }
    void start (const juce::File& modelFolder, double sampleRate) noexcept {}
    void stop() noexcept {}
    void pushAudio (const float* samples, int count) noexcept {}
    bool ready() const noexcept { return false; }
    float confidence() const noexcept { return 0.0f; }
    float margin() const noexcept { return 0.0f; }
    juce::String instrument() const { return {}; }
    juce::String genre() const { return {}; }

private:
    struct Model;
    std::unique_ptr<Model> model;   // stays null: nothing to load

    JUCE_DECLARE_NON_COPYABLE (ClapEngine)
};

} // namespace tandel
