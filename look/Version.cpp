#include "look/Version.h"

namespace tandel
{

juce::String ixomarVersion()
{
    // The version shown to users; the application object's own version ("0.1.0") is another
    // constant and neither is derived from the other.
    return juce::String (juce::CharPointer_UTF8 ("v0.9.675  \u00b7  QUORVEN  \u00b7  01:56:27"));
}

} // namespace tandel
