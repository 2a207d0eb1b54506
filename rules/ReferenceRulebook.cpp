#include "rules/ReferenceRulebook.h"

#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"

#include <cmath>

namespace tandel::rules
{
namespace
{
/** Nearest multiple of `step`, halves away from zero; `fallback` when not finite. */
double roundTo (double value, double step, double fallback = 0.0)
{
    if (! std::isfinite (value))
        return fallback;
    const double r = std::round (value / step) * step;
    // Steps of 0.1 and 0.01 are not exact in binary: print the nearest decimal.
    return step < 1.0 ? std::round (r * 1000.0) / 1000.0 : r;
}

double finiteOr (double v, double fallback) { return std::isfinite (v) ? v : fallback; }

/** Letters and digits of any script. The framework's own test in this version is the C
    library's, which knows only ASCII in the C locale; beyond ASCII, everything counts as a
    letter except the Latin-1 controls, signs and the two operators, the general punctuation,
    symbol and arrow blocks (U+2000..U+2BFF), CJK punctuation, the vertical and fullwidth
    punctuation forms, surrogates and the specials (U+FFF0 and up). */
bool isLetterOrDigit (juce::juce_wchar c)
{
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c < 0xC0 || c == 0xD7 || c == 0xF7)
        return false;
    if ((c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40)
        || (c >= 0xFF5B && c <= 0xFF65) || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFF0)
        return false;
    return true;
}

/** `file`, or "<name> (2).<ext>", "<name> (3).<ext>" ... whichever does not exist yet. */
juce::File freshName (const juce::File& file)
{
    auto candidate = file;
    for (int n = 2; candidate.exists(); ++n)
        candidate = file.getSiblingFile (file.getFileNameWithoutExtension() + " (" + juce::String (n) + ")" + file.getFileExtension());
    return candidate;
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        o->setProperty (key, value);
    return juce::var (o.get());
}
} // namespace

juce::String referenceProfileToRulebook (const tandel::analysis::ReferenceProfile& p, const juce::String& name, bool keep,
                                         juce::String* whyNot)
{
    if (! tandel::analysis::isUsableReference (p, whyNot))
        return {};
    const double targetLufs = roundTo (p.lufs, 0.5, -14.0);
    const double subDb = finiteOr (p.subDb, -60.0);
    const int hpfHz = subDb < -35.0 ? 100 : (subDb < -28.0 ? 80 : 60);
    const double lowShelf = roundTo ((finiteOr (p.warmth, 0.5) - 0.5) * 4.0, 0.5);
    const double presence = roundTo (std::clamp ((p.highMidDb - p.midDb) * 0.25, -24.0, 24.0), 0.5);
    const double air = roundTo (std::clamp ((p.brightness - 0.45) * 6.0, -24.0, 24.0), 0.5);
    const double crest = finiteOr (p.crestDb, 12.0);
    const double ratio = crest > 16.0 ? 2.5 : (crest > 10.0 ? 3.5 : 5.0);
    const int attack = finiteOr (p.punch, 0.5) > 0.6 ? 25 : 12;
    const auto macro = [] (double v) { return (int) roundTo (v * 100.0, 1.0, 50.0); };

    juce::DynamicObject::Ptr book = new juce::DynamicObject();
    book->setProperty ("name", name);
    book->setProperty ("style_name", name);
    book->setProperty ("engineer", "Reference Match");
    book->setProperty ("description", "Matched from reference audio by QUORVEN.");
    book->setProperty ("flat_default", true);
    if (! keep)
        book->setProperty ("session_only", true);
    book->setProperty ("gain_staging", object ({ { "target_lufs", targetLufs } }));
    book->setProperty ("eq_hint", object ({ { "hpf_hz", hpfHz }, { "low_shelf_db", lowShelf }, { "presence_db", presence }, { "air_db", air } }));
    book->setProperty ("compression_hint", object ({ { "ratio", ratio }, { "attack_ms", attack }, { "release_ms", 100 } }));
    book->setProperty ("macros", object ({ { "warmth", macro (p.warmth) }, { "brightness", macro (p.brightness) }, { "punch", macro (p.punch) },
                                           { "width", macro (p.width) }, { "depth", macro (p.depth) } }));
    book->setProperty ("master", object ({ { "target_lufs", targetLufs }, { "true_peak_db", -1 } }));
    book->setProperty ("_analysed_from_reference",
                       object ({ { "rms_db", roundTo (p.rmsDb, 0.1, -18.0) }, { "crest_db", roundTo (p.crestDb, 0.1, 12.0) },
                                 { "lufs", roundTo (p.lufs, 0.1, -14.0) }, { "width_ratio", roundTo (p.widthRatio, 0.01, 0.35) },
                                 { "centroid_hz", (int) roundTo (p.centroidHz, 1.0, 2000.0) }, { "reverb_est", roundTo (p.reverbEst, 0.01, 0.2) } }));
    return files::jsonText (juce::var (book.get()), false, 15);
}

juce::String referenceRulebookFileName (const juce::String& name)
{
    juce::String cleaned;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        cleaned += (isLetterOrDigit (c) || c == '-' || c == ' ') ? c : (juce::juce_wchar) '_';
    }
    cleaned = cleaned.trim().substring (0, 40);
    return (cleaned.isEmpty() ? juce::String ("reference") : cleaned) + ".json";
}

juce::File saveReferenceRulebook (const juce::String& json, const juce::String& name)
{
    const auto folder = files::dataFolder().getChildFile ("rulebooks");
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return {};

    auto target = folder.getChildFile (referenceRulebookFileName (name));
    if (target.exists())
    {
        const auto existing = tandel::JsonReader::varFromFile (target, { tandel::JsonReader::kDocumentMaxBytes });
        const bool ours = target.existsAsFile() && existing.getProperty ("engineer", {}).toString() == "Reference Match";
        if (! ours)
            target = freshName (target);
    }
    const auto text = json.replace ("\r\n", "\n").replace ("\n", "\r\n");
    return files::replaceWithText (target, text) ? target : juce::File();
}

} // namespace tandel::rules
