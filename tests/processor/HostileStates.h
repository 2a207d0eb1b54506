#pragma once

// Saved states a project file may hold that no processor ever wrote: the ones measured to hang,
// exhaust or crash a real host before the processor learned to refuse them, and variants built
// to slip past a check that reads them differently from the framework's XML reader. Shared by
// the in-process saved-state tests and the tests that hand them to the plug-in in real hosts.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest::hostile
{

/** The framework's binary XML form of `xmlText` (magic number, length, text, NUL), written by
    hand because none of these texts could come from an XmlElement. */
inline juce::MemoryBlock binaryXml (const std::string& xmlText)
{
    juce::MemoryBlock block;
    const std::uint32_t magic = juce::ByteOrder::swapIfBigEndian ((std::uint32_t) 0x21324356);
    const std::uint32_t length = juce::ByteOrder::swapIfBigEndian ((std::uint32_t) xmlText.size() + 1);
    block.append (&magic, 4);
    block.append (&length, 4);
    block.append (xmlText.data(), xmlText.size());
    block.append ("", 1);
    return block;
}

inline std::string repeat (const std::string& piece, size_t times)
{
    std::string out;
    out.reserve (piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct State
{
    const char* name;
    std::string xml;   ///< the XML text inside the block
};

/** Every hostile XML text, each a few hundred kilobytes at most. */
inline std::vector<State> xmlStates()
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    return {
        // 110 bytes: the framework's entity expansion loops for ever on an entity ending in '&'.
        { "entityLoop", "<!DOCTYPE Tandel [ <!ENTITY a \"xab;&\" > ]><Tandel tandelStyle=\"&a;\"><PARAM id=\"macBright\" value=\"150\"/></Tandel>" },
        // The same loop growing its text instead: hundreds of megabytes in seconds.
        { "entityGrowth", "<!DOCTYPE Tandel [ <!ENTITY a \"xab;" + repeat ("y", 200) + "&\" > ]><Tandel tandelStyle=\"&a;\"/>" },
        // Amplification: a 1000-character entity referenced 330,000 times (1 MB of text, a
        // third of a gigabyte once expanded; a host aborted with std::bad_alloc).
        { "entityAmplification", "<!DOCTYPE Tandel [ <!ENTITY e \"" + repeat ("A", 1000) + "\" > ]><Tandel tandelStyle=\""
                                 + repeat ("&e;", 330000) + "\"/>" },
        // 50,000 nested elements (about 350 KB) overflow the recursive reader's stack.
        { "deepNesting", header + "<Tandel>" + repeat ("<a>", 50000) + repeat ("</a>", 50000) + "</Tandel>" },
        { "deepInsideHand", header + "<Tandel><hand>" + repeat ("<band>", 50000) + repeat ("</band>", 50000) + "</hand></Tandel>" },
        { "deepUnclosed", header + "<Tandel>" + repeat ("<a x=\"1\">", 60000) },
        // Junk inside a tag: the reader ends that element there and reads what follows as
        // its siblings, so 50,000 nested elements after a stray quote still overflow it (a
        // check that took the quote for the start of a value would have skipped them).
        { "nestingAfterJunkInATag", header + "<Tandel><a x\">" + repeat ("<b>", 50000) + repeat ("</b>", 50000) + "</Tandel>" },
        // An unknown entity makes the reader skip to the next ';' anywhere ahead.
        { "nestingBehindAnEntity", header + "<Tandel a=\"&x\">" + repeat ("<a>", 50000) + "\">;</Tandel>" },
        // A run of character references costs the reader time quadratic in its length.
        { "costlyReferences", header + "<Tandel tandelStyle=\"" + repeat ("&#9;", 600000) + "\"/>" },
    };
}

/** Base64 state strings (the LV2 wrapper's "<bytes>.<6-bit text>") that lie about their size. */
inline std::vector<State> lv2StateStrings()
{
    return {
        { "negativeCount", "-1.AAAAAAAA" },
        { "hugeCount", "3000000000.AAAAAAAA" },
        { "countBeyondText", "999999999.AAAAAAAA" },
        { "noCount", ".AAAAAAAA" },
        { "notAStateAtAll", "hello" },
    };
}

} // namespace qvtest::hostile
