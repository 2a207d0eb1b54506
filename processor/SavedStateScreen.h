#pragma once

#include <cstddef>
#include <cstdint>

/** The check a saved state passes before any XML reader sees it.

    A host hands back whatever its project file holds, and the framework's XML reader trusts
    it: a DOCTYPE with an entity that expands into itself loops for ever, 50,000 nested
    elements overflow the reader's stack (it recurses once per level), a text run full of
    character references costs time quadratic in its length, and millions of elements cost
    seconds and hundreds of megabytes. None of that can come from the processor's own writer,
    which writes one element "Tandel" a few levels deep with a few hundred children, no
    declarations, comments or entities, and guest states of at most the rack's page size. So
    one pass over the bytes refuses, in time linear in their number, anything the writer would
    never produce; what passes parses in bounded time and memory. The walk follows the
    writer's grammar strictly (quoted attribute values, the five named references and numeric
    ones only): where the framework's reader would recover from junk in ways that change what
    it nests (an unknown entity skips to the next ';' anywhere ahead, a stray character ends an
    element and what follows is read as its siblings), the walk refuses instead of guessing.

    The block is the framework's binary XML form: a 32-bit magic number, a 32-bit length, then
    the XML text (read up to the length, the block's end or the first NUL, as the framework's
    reader does). Pure; any thread; never throws. */
namespace tandel::state
{

/** Why a block is refused, or `ok`. */
enum class Screen
{
    ok,
    notBinaryXml,     ///< no magic number or no text: not a state at all
    tooLarge,         ///< more bytes than any state the processor writes
    declaration,      ///< "<!" anywhere outside attribute values: DOCTYPE, ENTITY, comment, CDATA
    tooDeep,          ///< elements nested deeper than the processor's format
    tooManyElements,  ///< more elements than the processor's format has
    costlyText,       ///< a text run whose character references would cost the reader minutes
    malformed         ///< not XML in the form the framework's writer produces
};

struct ScreenLimits
{
    std::size_t maxBytes = 12u * 1024u * 1024u;   ///< whole block
    int maxDepth = 8;                             ///< "Tandel" > "hand" > "band" is 3
    int maxElements = 4096;                       ///< 89 parameters, hand edits, rooms
    std::int64_t maxCopyBytes = std::int64_t { 1 } << 28; ///< (references x run length) budget
};

/** Screens a binary XML block of `sizeInBytes` bytes. */
Screen screenSavedState (const void* data, std::size_t sizeInBytes, const ScreenLimits& limits = {});

/** A short English reason for a refusal, for notes and traces ("" for `ok`). */
const char* screenReason (Screen verdict);

} // namespace tandel::state
