#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The kit's one typeface: Liberation Sans Regular and Bold (Arial's metrics, SIL Open Font
    License 1.1), with DejaVu Sans Regular and Bold (Bitstream Vera licence) for the symbols
    Liberation lacks (▾ ▶ ⟲ ⟳ ✦ ✓ ↻ ⌘ ↶ ↷ ✎ ✕ ★ ⚠ and the like), both embedded from Debian's
    fonts-liberation2 and fonts-dejavu-core at build time, so captions are sized alike on every
    machine whatever fonts are installed. The two make one face (KitTypeface): text drawn with
    it takes each character from the face that has it. Coloured marks (✅ in `goGreen`) come
    through the kit's text route, look/KitText.h.

    The faces are made on first use and kept until program exit (reference-counted typefaces,
    which outlive the framework's shutdown). Message thread or any painting thread. */
namespace tandel::look
{

/** A kit font of `height` pixels (kept within the framework's 0.1 .. 10000; NaN as 0.1), bold or regular. */
juce::Font font (float height, bool bold = false);

/** The kit's face itself (never null). */
juce::Typeface::Ptr kitTypeface (bool bold);

/** The embedded faces' licences, to show beside the program's own. */
juce::String fontLicence();

} // namespace tandel::look
