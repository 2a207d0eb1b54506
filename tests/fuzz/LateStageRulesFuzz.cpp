// The reference match's target files and the tick's last stage rules on arbitrary input: any
// bytes as a target file and as a book section, any numbers as energies, knobs, trims and key
// choices. Nothing throws or crashes; an accepted target has a finite tilt; offsets, slews, the
// balance trim, the pitch settings and the scale stay in their ranges.

#include "tests/fuzz/FuzzBytes.h"
#include "rules/JsonReader.h"
#include "rules/LateStageRules.h"
#include "rules/MatchRules.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using qvfuzz::numberAt;

namespace
{
void check (bool ok)
{
    if (! ok)
        std::abort();
}

bool within (double v, double lo, double hi)
{
    return std::isfinite (v) && v >= lo && v <= hi;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tandel::rules;
    const std::string_view text (reinterpret_cast<const char*> (data), size);

    // The bytes as a target file.
    const auto target = readMatchTarget (tandel::JsonReader::toVar (text));
    if (target.bandsOk)
        check (std::isfinite (target.tilt.low) && std::isfinite (target.tilt.mid) && std::isfinite (target.tilt.high));
    if (target.lufsOk)
        check (within (target.lufs, -200.0, 50.0));
    if (target.widthOk)
        check (within (target.width, 0.0, 1.0));

    // Numbers from the bytes: offsets and their slew.
    const double a = numberAt (data, size, 0), b = numberAt (data, size, 8), c = numberAt (data, size, 16),
                 d = numberAt (data, size, 24);
    const auto o = matchOffsets ({ a, b, c }, d, target.tilt, measuredWidth (a, b));
    check (within (o.low, -3, 3) && within (o.mid, -3, 3) && within (o.high, -3, 3) && within (o.width, 0.85, 1.25));
    check (std::isfinite (slewToward (a, b, kMatchSlewDb, 0.0)));
    const double w = measuredWidth (c, d);
    check (within (w, 0.0, 1.0));

    // The balance press.
    const auto step = balanceStep (a, b, c);
    if (step.write)
        check (within (step.outTrimDb, kBalanceTrimFloorDb, kBalanceTrimCeilingDb));
    check (std::isfinite (step.appliedDb));

    // Pitch settings from any knobs.
    const auto s = pitchSettings ({ a, b, (data[0] & 1) != 0, (data[0] & 2) != 0 });
    check (std::isfinite (s.retuneMs) && std::isfinite (s.humanizePct) && std::isfinite (s.goalRetuneMs));
    (void) pitchGoalLabel (s);

    // The scale from any choice.
    ScaleInputs in;
    in.choice = size > 1 ? (int) (std::int8_t) data[1] : 0;
    in.projectKey = size > 2 ? (int) (std::int8_t) data[2] : 0;
    in.songKeyValid = true;
    in.songMask = size > 3 ? data[3] * 16 : 0;
    in.confidence = d;
    in.voters = 2;
    in.disagreeTicks = size > 4 ? (int) (std::int8_t) data[4] : 0;
    const auto choice = chooseScale (in);
    check (choice.mask > 0 && choice.mask <= kAllNotes && choice.disagreeTicks >= 0 && choice.disagreeTicks <= 64);

    // The bytes as book sections.
    tandel::Rulebook::Json section;
    std::string error;
    if (tandel::JsonReader::parse (text, section, error))
    {
        const auto job = multibandJob (section, "bass");
        check (std::isfinite (job.engage) && within (job.depthDb, 0, 36) && std::isfinite (job.makeupDb));
        if (std::isfinite (a) && std::abs (a) < 1e6)
            check (std::isfinite (multibandMakeup (job, a)));
        double gate = 0.0;
        const auto bands = dynamicEqBands (section, false, true, "bass", gate);
        check (bands.size() <= 6 && std::isfinite (gate));
        for (const auto& band : bands)
            check (within (band.freqHz, 20, 24000) && within (band.q, 0.1, 40) && within (band.maxCutDb, 0, 36));
        const auto bass = bassEnhance (section, true, "bass");
        check (within (bass.mix, 0, 1) && within (bass.loHz, 10, 20000) && within (bass.hiHz, 10, 20000));
    }
    return 0;
}
