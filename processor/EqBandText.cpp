/*
 * Writes EQ bands as one line of text and reads them back, using the same two separators and the
 * same field order in both directions. Decoding splits into bands first, then into fields, and
 * drops pieces it cannot use without giving up on the rest.
 */
#include "processor/EqBandText.h"

#include <locale>
#include <sstream>

namespace tandel::state
{
namespace
{
std::string numberText (double v)
{
    // The stream's default precision keeps six significant digits, so 1234.567 is stored as
    // 1234.57.
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << v;
    return out.str();
}

double parseNumber (const std::string& field)
{
    std::istringstream in (field);
    in.imbue (std::locale::classic());
    double v = 0.0;
    in >> v;
    return in.fail() ? 0.0 : v;
}

std::vector<std::string> split (const std::string& text, char separator)
{
    // There is always at least one piece: empty text gives one empty piece, and "a;;b" gives "a",
    // "" and "b". The caller has to skip the empty ones.
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;)
    {
        const auto at = text.find (separator, start);
        pieces.push_back (text.substr (start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return pieces;
        start = at + 1;
    }
}
} // namespace

std::string encodeEqBands (const std::vector<rules::EqBand>& bands)
{
    std::string text;
    for (size_t i = 0; i < bands.size(); ++i)
    {
        const auto& b = bands[i];
        if (i > 0)
            text += ';';
        text += b.kind;
        // This order must match the targets array in decodeEqBands, since fields are known by
        // position alone.
        for (double v : { b.freqHz, b.gainDb, b.q, b.slopeDbOct, b.boostDb, b.attenDb })
            text += ',' + numberText (v);
    }
    return text;
}

std::vector<rules::EqBand> decodeEqBands (const std::string& text)
{
    std::vector<rules::EqBand> bands;
    for (const auto& piece : split (text, ';'))
    {
        if (piece.empty())
            continue;
        const auto fields = split (piece, ',');
        if (fields.size() < 3 || fields[0].empty())
            continue;
        rules::EqBand band;
        band.kind = fields[0];
        double* targets[] = { &band.freqHz, &band.gainDb, &band.q, &band.slopeDbOct, &band.boostDb, &band.attenDb };
        // Field 0 is the kind, so field f belongs to target f - 1, and the limit of 6 keeps the
        // index inside the array.
        for (size_t f = 1; f < fields.size() && f <= 6; ++f)
            *targets[f - 1] = parseNumber (fields[f]);
        bands.push_back (std::move (band));
    }
    return bands;
}

} // namespace tandel::state
