#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** What the sounds page's cards show, read from the "rulebooks" folder: every "*.json" directly
    in it but the hidden and the retired ids, the user's own first (a copy of the same name in
    "created" marks one), then the engineers' by rank ("ixomar", "ombe", the rest), stars (more
    first) and id. Each file is read and parsed once per call; a name seen once (the book's
    "engineer", else its display name, ignoring case) gets no second card. A file that cannot
    be read (not a regular file, over the document cap, broken) still gets its card from its
    name. Any thread; the files may change while they are read. */
namespace tandel::appshell
{

struct CardEntry
{
    juce::String id, title, description;
    bool own = false;
};

std::vector<CardEntry> collectCards (const juce::File& rulebooks, const juce::File& created);

/** True for the ids whose books never get a card (exact, case-sensitive): the fallback
    "default", the builder's skeleton "blank" and retired ids. */
bool getsNoCard (const juce::String& stem);

/** The whole text of a rulebook file: a regular file of at most the document cap, read without
    blocking; empty when refused. */
juce::String loadRulebookText (const juce::File& file);

/** The parsed rulebook of `file`, or a void var when it cannot be read or parsed. */
juce::var loadRulebook (const juce::File& file);

} // namespace tandel::appshell
