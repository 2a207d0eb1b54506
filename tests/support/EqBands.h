#pragma once

#include "rules/DecisionRecords.h"

#include <string>
#include <utility>

/** One builder for equaliser bands, shared by tests and benchmarks. Every field but the kind and
    the frequency is set by name, so no call site depends on which positional argument means
    which field:

        qvtest::eqBand ("cut", 300.0).gainDb (-3.0).q (1.5)
        qvtest::eqBand ("hpf", 80.0).slopeDbOct (12.0)
        qvtest::eqBand ("pultec", 60.0).boostDb (2.5)

    Fields not set keep the record's defaults (0, empty explanation). Header-only, so benchmarks
    use it without linking the test kit. */
namespace qvtest
{

class EqBandBuilder
{
public:
    EqBandBuilder (std::string kind, double freqHz)
    {
        band.kind = std::move (kind);
        band.freqHz = freqHz;
    }

    EqBandBuilder& gainDb (double v) { band.gainDb = v; return *this; }         ///< bell or shelf gain
    EqBandBuilder& q (double v) { band.q = v; return *this; }                   ///< bell bandwidth
    EqBandBuilder& slopeDbOct (double v) { band.slopeDbOct = v; return *this; } ///< high-pass slope
    EqBandBuilder& boostDb (double v) { band.boostDb = v; return *this; }       ///< pultec low-shelf gain
    EqBandBuilder& attenDb (double v) { band.attenDb = v; return *this; }
    EqBandBuilder& explanation (std::string v) { band.explanation = std::move (v); return *this; }

    operator tandel::rules::EqBand() const { return band; }
    tandel::rules::EqBand build() const { return band; }

private:
    tandel::rules::EqBand band;
};

/** A band of `kind` at `freqHz`; chain the named setters for the other fields. */
inline EqBandBuilder eqBand (std::string kind, double freqHz)
{
    return { std::move (kind), freqHz };
}

} // namespace qvtest
