#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tandel
{

/** A format manager with the framework's default formats, its LV2 world also given the
    folders named in QUORVEN_RACK_LV2_PATH (the framework ignores LV2_PATH). Making one reads
    every installed LV2 bundle's metadata; keep one per process (RackEngine::sharedFormats)
    or per worker that needs its own (the plug-in scan). */
std::unique_ptr<juce::AudioPluginFormatManager> makePluginFormats();

} // namespace tandel
