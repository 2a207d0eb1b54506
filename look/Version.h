#pragma once

#include <juce_core/juce_core.h>

namespace tandel
{

/** The version line the program's shell and the track editor draw at their bottom right:
    "v0.9.675  ·  QUORVEN  ·  01:56:27" (the version users see, the product word, the build
    text). The build text is a fixed literal, not the compiler's clock, so identical sources
    give identical objects and the compiler cache keeps hitting. Any thread. */
juce::String ixomarVersion();

} // namespace tandel
