#include "look/Fonts.h"

#include "look/KitTypeface.h"

#include "QuorvenFonts.h"

#include <cmath>

namespace tandel::look
{

namespace
{

juce::Typeface::Ptr make (const char* latinData, int latinSize, const char* symbolData, int symbolSize)
{
    auto latin = juce::Typeface::createSystemTypefaceFor (latinData, (size_t) latinSize);
    auto symbols = juce::Typeface::createSystemTypefaceFor (symbolData, (size_t) symbolSize);
    return new KitTypeface (latin, KitTypeface::Cover::ofFontData (latinData, (size_t) latinSize),
                            symbols, KitTypeface::Cover::ofFontData (symbolData, (size_t) symbolSize));
}

struct Faces
{
    Faces()
    {
        // A face loads its glyphs as they are first drawn. One is loaded here, before this
        // object is complete, so that the framework's counter of live glyphs (debug builds) is
        // made first and torn down after the faces at exit, never while they hold glyphs.
        regular->getStringWidth ("A");
        bold->getStringWidth ("A");
    }

    juce::Typeface::Ptr regular = make (QuorvenFonts::LiberationSansRegular_ttf, QuorvenFonts::LiberationSansRegular_ttfSize,
                                        QuorvenFonts::DejaVuSans_ttf, QuorvenFonts::DejaVuSans_ttfSize);
    juce::Typeface::Ptr bold = make (QuorvenFonts::LiberationSansBold_ttf, QuorvenFonts::LiberationSansBold_ttfSize,
                                     QuorvenFonts::DejaVuSansBold_ttf, QuorvenFonts::DejaVuSansBold_ttfSize);
};

const Faces& faces()
{
    static const Faces f;
    return f;
}

} // namespace

juce::Typeface::Ptr kitTypeface (bool bold)
{
    return bold ? faces().bold : faces().regular;
}

juce::Font font (float height, bool bold)
{
    // The framework keeps heights within 0.1 .. 10000 px, but a NaN passes its clamp and makes
    // every glyph's size and place NaN: read it as the smallest height, which draws nothing.
    return juce::Font (kitTypeface (bold)).withHeight (std::isnan (height) ? 0.0f : height);
}

juce::String fontLicence()
{
    return juce::String::fromUTF8 (QuorvenFonts::LiberationSansLICENSE_txt, QuorvenFonts::LiberationSansLICENSE_txtSize)
           + "\n\n" + juce::String::fromUTF8 (QuorvenFonts::DejaVuSansLICENSE_txt, QuorvenFonts::DejaVuSansLICENSE_txtSize);
}

} // namespace tandel::look
