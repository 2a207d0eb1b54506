#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** Saved chains: named settings of a track's 15 job slots (which slot runs which hosted plug-in,
    in which mode), kept together in "chains.json" in the per-user data folder.

    The file is one JSON object whose members are chain names; each holds, for every used slot,
    a member named by the slot number ("0" .. "14") = {"mode": int, "id": text, "fmt": text}.
    Members keep their insertion order; saving an existing name replaces that member in place.

    Saving never loses what is there: the new file is written to a unique sibling, flushed and
    read back, then renamed over "chains.json" (a crash leaves the old file or the new one,
    never none); a damaged file is moved aside to "chains.json.damaged" (made unique) before a
    new one replaces it. Message thread; no locks. */
namespace tandel::chain
{

constexpr int numSlots = 15;

/** A named setting of the 15 job slots. A new chain has an empty name and no slot used. */
struct Chain
{
    juce::String name;
    std::array<int, numSlots> mode {};           ///< per slot, how it is served (2 = own plug-in)
    std::array<juce::String, numSlots> id;       ///< per slot, the hosted plug-in's identifier
    std::array<juce::String, numSlots> fmt;      ///< per slot, the hosted plug-in's format name
    std::array<bool, numSlots> used {};          ///< per slot, whether the chain sets it
};

/** The file: <data folder>/chains.json (see tandel::files::dataFolder). */
juce::File chainsFile();

/** The file's top-level object; a new empty object when it is missing, unreadable or not an
    object. */
juce::var chainsRoot();

/** Names of the saved chains, sorted ignoring case. */
juce::StringArray names();

/** The chain saved under exactly `name` into `chain` (reset first); false, leaving `chain`
    unchanged, when there is none. */
bool load (const juce::String& name, Chain& chain);

/** Saves `chain` under its trimmed name, replacing a chain of that name and keeping the
    others. False (and the file untouched) when the trimmed name is empty or the file cannot
    be written. */
bool save (const Chain& chain);

} // namespace tandel::chain
