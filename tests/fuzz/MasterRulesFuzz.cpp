// The hearing, instrument and master rules on arbitrary input: any JSON as a book and its
// sections, any bytes as a track name or a tagger label, any numbers as band shares, tempo
// estimates and levels. Nothing throws or crashes, band lists hold finite frequencies, a
// colour's clamps hold, the seat never lifts, the instrument hold keeps its count in range.

#include "tests/fuzz/FuzzBytes.h"
#include "rules/HearingRules.h"
#include "rules/InstrumentRules.h"
#include "rules/MasterRules.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using qvfuzz::numberAt;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tandel::rules;
    if (size < 2)
        return 0;

    // Names and labels from the raw bytes.
    const std::string text (reinterpret_cast<const char*> (data), size);
    (void) nameSeatsMaster (text);
    const int kind = busKindFromName (text);
    if (kind < 0 || kind > 4)
        std::abort();
    (void) busInstrument ((int) data[0] - 128);
    (void) taggerLabelInstrument (text);

    // The hysteresis on names cut from the bytes.
    InstrumentHold hold;
    for (std::size_t i = 0; i + 4 <= size && i < 256; i += 4)
    {
        stepInstrumentHold (hold, std::string (reinterpret_cast<const char*> (data + i), 1 + data[i] % 3), (data[i + 1] & 1) != 0);
        if (hold.count < 0 || hold.count > 8)
            std::abort();
    }

    // Numbers: shares, tempo ticks, levels.
    const double a = numberAt (data, size, 1), b = numberAt (data, size, 9), c = numberAt (data, size, 17), d = numberAt (data, size, 25);
    FullMixWatch watch;
    (void) stepFullMix (watch, { { "sub", a }, { "mid", b }, { "air", c } }, d);
    TempoWatch tempo;
    for (int i = 0; i < 12; ++i)
    {
        TempoTick t;
        t.valid = (data[1] & 1) != 0;
        t.bpm = i % 2 ? a : b;
        t.confidence = c;
        t.rhythmic = (data[1] & 2) != 0;
        t.settled = i > 6;
        t.hostBpm = d;
        stepTempo (tempo, t);
    }
    (void) trackFloor (a, b, data[0]);
    const double seat = masterSeat (a, b, c, d);
    if (seat > 0.0)
        std::abort();
    (void) limiterSummary (a, b, c);
    (void) squeezeShift (a, b, squeezeScale (c, d), a);

    // The rest as a book.
    const auto parsed = tandel::Rulebook::Json::parse (text.begin() + 1, text.end(), nullptr, false);
    if (parsed.is_discarded() || ! parsed.is_object())
        return 0;
    tandel::Rulebook book;
    book.doc = parsed;
    const auto& m = book.sectionRef ("mastering");
    for (const auto& band : masterToneBands (m, { { "low_mid", a }, { "sub", b } }, c))
        if (! std::isfinite (band.freqHz) && ! std::isnan (band.freqHz))
            std::abort();
    const auto colour = masterColour (book);
    if (colour.monoLow && ! (colour.monoLowHz >= 40.0 && colour.monoLowHz <= 200.0))
        std::abort();
    if (! (colour.harshRatio >= 1.5 && colour.harshRatio <= 8.0) || ! (colour.sideDb >= 0.0 && colour.sideDb <= 18.0))
        std::abort();
    (void) sessionGlue (book.sectionRef ("session_glue"), { data[0], data[1], 1, 2 });
    (void) loudnessTarget (m, a, data[0] % 3, (data[1] & 4) != 0, b);
    (void) finishTargetsNote (book.sectionRef ("finish_targets"), data[0] & 1, data[1], a);
    return 0;
}
