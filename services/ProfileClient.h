#pragma once

#include <juce_core/juce_core.h>

namespace tandel
{

/** The user's token for the maker's profile service, which the store and the engineer pages send.
    Any thread; reads "config.json" anew on each call and never logs the value. */
class ProfileClient
{
public:
    /** "config.json"'s "user_token", trimmed; "" when the file, the object or the member is missing. */
    static juce::String userToken();

    /** The per-user data folder (not created). */
    static juce::File tandelDir();
};

} // namespace tandel
