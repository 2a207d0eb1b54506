#include "rules/RulebookScorer.h"

#include "rules/DataFiles.h"
#include "rules/JsonReader.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace
{
const juce::String kDash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));

/** Ten checks in order: each passed one scores, each failed one adds its problem text. */
struct Checklist
{
    int score = 0;
    juce::StringArray problems;

    void check (bool ok, const char* problem)
    {
        if (ok)
            ++score;
        else
            problems.add (juce::String (juce::CharPointer_UTF8 (problem)));
    }

    RulebookScorer::Result result (const juce::String& head, const juce::String& badHead, const juce::String& good, bool byAudio) const
    {
        RulebookScorer::Result r;
        r.score = score;
        r.passes = score >= 8;
        r.byAudio = byAudio;
        r.text = head + juce::String (score) + "/10. " + (score < 8 ? badHead + problems.joinIntoString ("; ") + "." : good);
        return r;
    }
};

bool isObject (const juce::var& v) { return v.getDynamicObject() != nullptr && ! v.isArray(); }
} // namespace

RulebookScorer::Result RulebookScorer::score (const juce::String& rulebookText)
{
    juce::var book;
    std::string error;
    if (! tandel::JsonReader::parse (rulebookText.toStdString(), book, error, { tandel::JsonReader::kDocumentMaxBytes }) || ! isObject (book))
    {
        Result r;
        r.text = "Not a valid rulebook.";
        return r;
    }
    return haveTestStems() ? scoreByAudio (book) : scoreByLint (book);
}

juce::File RulebookScorer::testStemsDir()
{
    return tandel::files::dataFolder().getChildFile ("test_multitrack");
}

juce::Array<juce::File> RulebookScorer::testStems()
{
    auto stems = testStemsDir().findChildFiles (juce::File::findFiles, false, "*.wav;*.aif;*.aiff");
    stems.sort();   // a fixed order: left and right alternate by it
    return stems;
}

bool RulebookScorer::haveTestStems()
{
    return testStemsDir().isDirectory() && testStems().size() >= 2;
}

std::map<juce::String, double> RulebookScorer::numMap (const juce::var& section, const juce::String& key)
{
    std::map<juce::String, double> out;
    const auto member = section.getProperty (key, {});
    if (auto* obj = member.getDynamicObject(); obj != nullptr && ! member.isArray())
        for (const auto& p : obj->getProperties())
            if (p.value.isInt() || p.value.isInt64() || p.value.isDouble())
                out[p.name.toString().toLowerCase()] = (double) p.value;
    return out;
}

double RulebookScorer::lookup (const std::map<juce::String, double>& map, const juce::String& name, double fallback)
{
    const auto n = name.toLowerCase();
    if (auto it = map.find (n); it != map.end())
        return it->second;
    for (const auto& [key, value] : map)
        if (key.contains (n) || n.contains (key))
            return value;
    return fallback;
}

RulebookScorer::Result RulebookScorer::scoreByLint (const juce::var& book)
{
    Checklist list;
    const auto check = [&list] (bool ok, const char* problem) { list.check (ok, problem); };

    check (isObject (book["gain_staging"]), "no gain-staging section");
    check (isObject (book["eq"]), "no EQ section");
    check (isObject (book["compression"]), "no compression section");

    const auto targets = numMap (book["gain_staging"], "instrument_targets");
    bool inRange = ! targets.empty();
    for (const auto& [name, v] : targets)
        inRange = inRange && v >= -40.0 && v <= 6.0;
    check (inRange, "a level target is out of range");

    const double vocal = lookup (targets, "lead vocals", lookup (targets, "vocals", -100.0));
    double loudest = -200.0;
    for (const auto& [name, v] : targets)
        if (! name.contains ("vocal"))
            loudest = std::max (loudest, v);
    check (vocal > -100.0 && (loudest < -150.0 || vocal >= loudest - 12.0), "vocal sits too far below the mix");

    const auto pans = numMap (book["stereo"], "pan_magnitude");
    bool allHard = ! pans.empty();
    for (const auto& [name, v] : pans)
        allHard = allHard && v > 0.9;
    check (! allHard, "everything is hard-panned (no centre)");
    check (lookup (pans, "bass", 0.0) < 0.2 && lookup (pans, "kick", 0.0) < 0.2, "low end isn't centred");

    const auto hpfs = numMap (book["eq"], "instrument_hpf");
    bool sane = true;
    for (const auto& [name, v] : hpfs)
        sane = sane && v >= 15.0 && v <= 900.0;
    check (sane, "a high-pass value is extreme");
    check (isObject (book["depth_hierarchy"]) || isObject (book["sends"]), "no depth or sends");
    check (book["description"].toString().length() > 20, "thin description");

    return list.result ("Rulebook check (no test song installed yet): ", "Issues " + kDash + " ",
                        "Looks sound " + kDash + " will run the full audio test once the test song is added.", false);
}

RulebookScorer::Result RulebookScorer::scoreByAudio (const juce::var& book)
{
    const auto targets = numMap (book["gain_staging"], "instrument_targets");
    const auto pans = numMap (book["stereo"], "pan_magnitude");
    const auto hpfs = numMap (book["eq"], "instrument_hpf");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    struct Stem
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::String name;
    };
    std::vector<Stem> stems;
    for (const auto& f : testStems())
        if (auto* r = formats.createReaderFor (f); r != nullptr)
        {
            if (r->sampleRate >= 1000.0 && r->sampleRate <= 1.0e6 && r->numChannels > 0)
                stems.push_back ({ std::unique_ptr<juce::AudioFormatReader> (r), f.getFileNameWithoutExtension().toLowerCase() });
            else
                delete r;
        }

    Result failed;
    failed.byAudio = true;
    failed.text = "Couldn't read the test stems.";
    if (stems.empty())
        return failed;

    // The mix runs at the last stem's rate; stems at other rates are resampled to it.
    const double rate = stems.back().reader->sampleRate;
    std::int64_t length = 0;
    for (const auto& s : stems)
        length = std::max (length, (std::int64_t) ((double) s.reader->lengthInSamples * rate / s.reader->sampleRate));
    length = std::min (length, (std::int64_t) (30.0 * rate));
    if (length <= 0)
        return failed;

    juce::AudioBuffer<float> mix (2, (int) length);
    mix.clear();
    for (size_t j = 0; j < stems.size(); ++j)
    {
        auto& reader = *stems[j].reader;
        const double ratio = reader.sampleRate / rate;   // source samples per mix sample
        const int wanted = (int) std::min<std::int64_t> (length, (std::int64_t) ((double) reader.lengthInSamples / ratio));
        const int sourceCount = (int) std::min<std::int64_t> (reader.lengthInSamples, (std::int64_t) std::ceil (wanted * ratio) + 8);
        if (wanted <= 0 || sourceCount <= 0)
            continue;
        juce::AudioBuffer<float> source ((int) reader.numChannels, sourceCount);
        source.clear();
        reader.read (&source, 0, sourceCount, 0, true, true);

        std::vector<float> mono ((size_t) sourceCount, 0.0f);
        for (int c = 0; c < source.getNumChannels(); ++c)
            for (int i = 0; i < sourceCount; ++i)
                mono[(size_t) i] += source.getSample (c, i) / (float) source.getNumChannels();
        for (float& v : mono)
            if (! std::isfinite (v))
                v = 0.0f;
        if (std::abs (ratio - 1.0) > 1e-9)
        {
            std::vector<float> resampled ((size_t) wanted, 0.0f);
            juce::LagrangeInterpolator interpolator;
            interpolator.process (ratio, mono.data(), resampled.data(), wanted, sourceCount, 0);
            mono = std::move (resampled);
        }
        mono.resize ((size_t) wanted);

        double sum = 0.0;
        for (float v : mono)
            sum += (double) v * v;
        const double rms = std::sqrt (sum / std::max (1, wanted));
        const double levelDb = rms > 1e-9 ? 20.0 * std::log10 (rms) : -120.0;
        const double gainDb = std::clamp (lookup (targets, stems[j].name, -16.0) - levelDb, -24.0, 24.0);
        const float gain = (float) std::pow (10.0, gainDb / 20.0);
        for (float& v : mono)
            v *= gain;

        const double hz = lookup (hpfs, stems[j].name, 30.0);
        if (hz > 20.0)
        {
            const double rc = 1.0 / (2.0 * juce::MathConstants<double>::pi * hz);
            const double a = rc / (rc + 1.0 / rate);
            double yPrev = mono[0], xPrev = mono[0];
            for (float& v : mono)
            {
                const double x = v;
                const double y = a * (yPrev + x - xPrev);
                v = (float) y;
                yPrev = y;
                xPrev = x;
            }
        }

        double pan = lookup (pans, stems[j].name, 0.0);
        if (j % 2 == 0)
            pan = -pan;
        const double angle = (pan / 2.0 + 0.5) * juce::MathConstants<double>::halfPi;
        mix.addFrom (0, 0, mono.data(), wanted, (float) std::cos (angle));
        mix.addFrom (1, 0, mono.data(), wanted, (float) std::sin (angle));
    }

    const float peak = mix.getMagnitude (0, mix.getNumSamples());
    if (peak > 0.99f)
        mix.applyGain (0.95f / peak);
    return scoreProfile (tandel::analysis::analyseBuffer (mix, rate), true);
}

RulebookScorer::Result RulebookScorer::scoreProfile (const tandel::analysis::ReferenceProfile& p, bool byAudio)
{
    Checklist list;
    const auto check = [&list] (bool ok, const char* problem) { list.check (ok, problem); };
    check (p.lufs > -20.0 && p.lufs < -6.0, "loudness off (too quiet/loud)");
    check (p.peakDb < -0.1, "clipping / no headroom");
    check (p.crestDb > 4.0 && p.crestDb < 22.0, "over-squashed or too spiky");
    check (p.widthRatio > 0.04 && p.widthRatio < 0.85, "too narrow or too wide");
    check (p.subDb < p.lowDb + 8.0, "sub/low-end out of control");
    check (p.lowDb - p.midDb < 14.0, "low-mid build-up");
    check (p.highDb > p.midDb - 22.0, "dull / no top end");
    check (p.centroidHz > 600.0 && p.centroidHz < 6000.0, "tonal balance extreme");
    check (p.airDb > -55.0, "no air at all");
    check (p.midDb > -45.0, "hollow / no midrange body");
    return list.result (byAudio ? "Audio test: " : "", "Needs work " + kDash + " ", "Passes the quality bar.", byAudio);
}
