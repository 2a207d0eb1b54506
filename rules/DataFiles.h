#pragma once

#include <juce_core/juce_core.h>

/** The per-user data folder and the safe way to replace a file in it. */
namespace tandel::files
{

/** The per-user data folder: $TANDEL_HOME/.tandel when TANDEL_HOME is set and not empty, else
    ~/.tandel. Not created. Any thread. */
juce::File dataFolder();

/** dataFolder(), created with its parents when missing; an invalid File when it cannot be made.
    Any thread (two threads creating it at once both succeed). */
juce::File dataFolderCreated();

/** Replaces `target` with `text` so that a reader (or a crash) only ever sees the old file or
    the whole new one: the text goes to a fresh sibling ("<name>.writing", made unique), is
    flushed to disk and read back, and only then renamed over the target. A target that is a
    folder is refused. On failure the sibling is removed, the target is left as it was and
    false is returned. Creates the parent folder when missing. Message thread (or any one
    thread per file). */
bool replaceWithText (const juce::File& target, const juce::String& text);

/** replaceWithText for files that hold keys or tokens: the sibling is created readable and
    writable by its owner only (0600) before the first byte is written, so the text is never
    readable by others, not even for a moment, and the renamed file keeps that mode. */
bool replaceWithPrivateText (const juce::File& target, const juce::String& text);

/** Moves a damaged `file` aside to a fresh sibling "<name>.damaged" (made unique) so that
    whatever it held can still be rescued; returns the new location, or an invalid File when
    it could not be moved. */
juce::File keepAside (const juce::File& file);

} // namespace tandel::files
