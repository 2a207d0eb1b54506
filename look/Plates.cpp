#include "look/PlateSet.h"

#include "look/PaintHelpers.h"
#include "look/Palette.h"
#include "look/PlatePng.h"

#include "QuorvenAssets.h"

#include <cmath>

namespace tandel::look
{

namespace
{

bool known (plates::Which which)
{
    return (int) which >= 0 && (int) which < plates::plateCount;
}

const plates::PlateSpec& specOf (plates::Which which)
{
    return plates::plateTable[(int) which];
}

/** Half of `source` in each direction (odd last rows and columns dropped), each pixel the
    mean of the four it covers. Works on any pixel format byte by byte, premultiplied ARGB
    included (its mean stays premultiplied). */
juce::Image halve (const juce::Image& source)
{
    const int w = source.getWidth() / 2, h = source.getHeight() / 2;
    juce::Image half (source.getFormat(), w, h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (half, juce::Image::BitmapData::writeOnly);
    const int bytes = from.pixelStride;
    for (int y = 0; y < h; ++y)
    {
        const auto* a = from.getLinePointer (2 * y);
        const auto* b = from.getLinePointer (2 * y + 1);
        auto* out = to.getLinePointer (y);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < bytes; ++k)
            {
                const int i = 2 * x * bytes + k;
                out[x * bytes + k] = (juce::uint8) ((a[i] + a[i + bytes] + b[i] + b[i + bytes] + 2) / 4);
            }
    }
    return half;
}

void premultiply (juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
    {
        auto* p = data.getLinePointer (y);
        for (int x = 0; x < data.width; ++x, p += 4)
        {
            const int alpha = p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = (juce::uint8) ((p[k] * alpha + 127) / 255);
        }
    }
}

const juce::Image& noImage()
{
    static const juce::Image none;
    return none;
}

const Plate& noPlate()
{
    static const Plate none;
    return none;
}

/** The embedded bytes of one plate. */
struct Bytes
{
    const char* data;
    int size;
};

Bytes embeddedBytes (plates::Which which)
{
    switch (which)
    {
        case plates::Which::plateChassis: return { QuorvenAssets::plate_chassis_png, QuorvenAssets::plate_chassis_pngSize };
        case plates::Which::recessWell: return { QuorvenAssets::recess_well_png, QuorvenAssets::recess_well_pngSize };
        case plates::Which::doorInner: return { QuorvenAssets::door_inner_png, QuorvenAssets::door_inner_pngSize };
        case plates::Which::knobFace: return { QuorvenAssets::knob_face_png, QuorvenAssets::knob_face_pngSize };
        case plates::Which::glassWell: return { QuorvenAssets::glass_well_png, QuorvenAssets::glass_well_pngSize };
        case plates::Which::slotLane: return { QuorvenAssets::slot_lane_png, QuorvenAssets::slot_lane_pngSize };
        case plates::Which::plateName: return { QuorvenAssets::plate_name_png, QuorvenAssets::plate_name_pngSize };
        case plates::Which::wellWave: return { QuorvenAssets::well_wave_png, QuorvenAssets::well_wave_pngSize };
    }
    return { nullptr, 0 };
}

/** One function-local static per plate, built by its decode: decoding one plate never waits
    for another, and each image exists before its slot is complete (so the framework's
    per-class object counters, made with the first image, are torn down after the slots). */
template <int index>
const Plate& embeddedSlot()
{
    static const Plate plate = []
    {
        const auto which = (plates::Which) index;
        const auto bytes = embeddedBytes (which);
        std::string why;
        auto decoded = Plate::decode (which, bytes.data, (size_t) bytes.size, &why);
        if (! decoded.isValid())
        {
            DBG ("plate " << specOf (which).fileName << " not decoded: " << why);
        }
        return decoded;
    }();
    return plate;
}

class EmbeddedPlates : public PlateSet
{
public:
    const Plate& operator[] (plates::Which which) const override
    {
        switch (which)
        {
            case plates::Which::plateChassis: return embeddedSlot<0>();
            case plates::Which::recessWell: return embeddedSlot<1>();
            case plates::Which::doorInner: return embeddedSlot<2>();
            case plates::Which::knobFace: return embeddedSlot<3>();
            case plates::Which::glassWell: return embeddedSlot<4>();
            case plates::Which::slotLane: return embeddedSlot<5>();
            case plates::Which::plateName: return embeddedSlot<6>();
            case plates::Which::wellWave: return embeddedSlot<7>();
        }
        return noPlate();
    }
};

} // namespace

//==============================================================================
Plate Plate::fromImage (plates::Which which, const juce::Image& image)
{
    if (! known (which) || ! image.isValid())
        return {};
    const auto& spec = specOf (which);
    const auto format = spec.channels == 4 ? juce::Image::ARGB : juce::Image::RGB;
    if (image.getWidth() != spec.width || image.getHeight() != spec.height || image.getFormat() != format)
        return {};

    Plate plate;
    // A private software copy: the plate outlives the framework's shutdown, and nobody else
    // writes into it.
    plate.levels.push_back (juce::SoftwareImageType().convert (image));
    if (plate.levels.back().getPixelData() == image.getPixelData())
        plate.levels.back() = plate.levels.back().createCopy();
    while (juce::jmin (plate.levels.back().getWidth(), plate.levels.back().getHeight()) >= 32)
        plate.levels.push_back (halve (plate.levels.back()));
    return plate;
}

Plate Plate::decode (plates::Which which, const void* data, size_t size, std::string* why)
{
    const auto refuse = [why] (std::string reason)
    {
        if (why != nullptr)
            *why = std::move (reason);
        return Plate();
    };
    if (! known (which))
        return refuse ("no such plate");

    const auto& spec = specOf (which);
    juce::Image image (spec.channels == 4 ? juce::Image::ARGB : juce::Image::RGB, spec.width, spec.height, false,
                       juce::SoftwareImageType());
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        if (pixels.pixelStride != spec.channels)
            return refuse ("unexpected pixel layout");
        if (auto reason = plates::decodePlatePng (data, size, spec, pixels.data, pixels.lineStride); ! reason.empty())
            return refuse (std::move (reason));
    }
    if (spec.channels == 4)
        premultiply (image);

    Plate plate;
    plate.levels.push_back (image);
    while (juce::jmin (plate.levels.back().getWidth(), plate.levels.back().getHeight()) >= 32)
        plate.levels.push_back (halve (plate.levels.back()));
    return plate;
}

const juce::Image& Plate::image() const noexcept
{
    return levels.empty() ? noImage() : levels.front();
}

const juce::Image& Plate::forScale (float devicePixelsPerPixel) const noexcept
{
    if (levels.empty())
        return noImage();
    int level = 0;
    if (std::isfinite (devicePixelsPerPixel) && devicePixelsPerPixel > 0.0f)
        // The deepest copy whose pixels still land on at most one device pixel each.
        level = (int) std::floor (std::log2 (1.0f / devicePixelsPerPixel));
    return levels[(size_t) juce::jlimit (0, (int) levels.size() - 1, level)];
}

//==============================================================================
const PlateSet& embeddedPlates()
{
    static const EmbeddedPlates set;
    return set;
}

void FixedPlates::set (plates::Which which, Plate plate)
{
    if (known (which))
        slots[(size_t) which] = std::move (plate);
}

const Plate& FixedPlates::operator[] (plates::Which which) const
{
    return known (which) ? slots[(size_t) which] : noPlate();
}

void drawCover (juce::Graphics& g, const Plate& plate, juce::Rectangle<float> area, float corner, float opacity)
{
    if (! plate.isValid() || ! paint::drawable (area))
        return;
    const auto& full = plate.image();
    const auto fit = plates::cover.getTransformToFit (full.getBounds().toFloat(), area);
    const float deviceScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& source = plate.forScale (std::sqrt (std::abs (fit.getDeterminant())) * deviceScale);

    juce::Graphics::ScopedSaveState saved (g);
    // The area's box first: the outline's clip table then spans its rows, not the whole clip's.
    g.reduceClipRegion (area.getSmallestIntegerContainer().expanded (1));
    g.reduceClipRegion (paint::roundedOutline (area, corner));
    g.setOpacity (paint::unitOrZero (opacity));
    const auto toFull = juce::AffineTransform::scale ((float) full.getWidth() / (float) source.getWidth(),
                                                     (float) full.getHeight() / (float) source.getHeight());
    g.drawImageTransformed (source, toFull.followedBy (fit));
}

//==============================================================================
namespace plates
{

const juce::Image& get (Which which)
{
    return embeddedPlates()[which].image();
}

int warm()
{
    int valid = 0;
    for (int i = 0; i < plateCount; ++i)
        valid += embeddedPlates()[(Which) i].isValid() ? 1 : 0;
    return valid;
}

void nineSlice (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float corner)
{
    if (! image.isValid() || ! paint::drawable (area))
        return;
    const int W = image.getWidth(), H = image.getHeight();
    const int s = juce::jmin (W, H) / 4;

    // The corner never goes below zero (an area under 2 pixels would give -1) and never
    // overlaps its neighbour.
    const float limit = juce::jmin (area.getWidth() / 2.0f - 1.0f, area.getHeight() / 2.0f - 1.0f, paint::orZero (corner));
    const int c = juce::jmax (0, (int) limit);
    const int x0 = (int) area.getX(), x1 = (int) ((float) x0 + (float) c), x2 = (int) (area.getRight() - (float) c);
    const int y0 = (int) area.getY(), y1 = (int) ((float) y0 + (float) c), y2 = (int) (area.getBottom() - (float) c);

    const int sx[3] = { 0, s, W - s }, sw[3] = { s, W - 2 * s, s };
    const int sy[3] = { 0, s, H - s }, sh[3] = { s, H - 2 * s, s };
    const int dx[4] = { x0, x1, x2, x2 + c }, dy[4] = { y0, y1, y2, y2 + c };

    // Pieces meeting inside a device pixel (any position at a display scale of 1.5) would
    // each cover it partly and leave a seam of the background. So the centre is drawn first
    // and reaches a device pixel or more under the edges, the edges next reaching under the
    // corners, the corners last: every shared pixel is covered whole before the later piece
    // lands on it. At whole scales the later pieces hide the reach exactly.
    const float device = juce::jmax (1.0f, paint::orZero (g.getInternalContext().getPhysicalPixelScaleFactor()));
    struct Piece { int col, row; bool left, right, up, down; };   // the sides that reach under a neighbour
    const Piece order[9] = { { 1, 1, true, true, true, true },
                             { 1, 0, true, true, false, false }, { 1, 2, true, true, false, false },
                             { 0, 1, false, false, true, true }, { 2, 1, false, false, true, true },
                             { 0, 0, false, false, false, false }, { 2, 0, false, false, false, false },
                             { 0, 2, false, false, false, false }, { 2, 2, false, false, false, false } };
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion ({ x0, y0, dx[3] - x0, dy[3] - y0 });   // a magnified piece's reach stays inside
    for (const auto& p : order)
    {
        const int w = dx[p.col + 1] - dx[p.col], h = dy[p.row + 1] - dy[p.row];
        if (w <= 0 || h <= 0 || sw[p.col] <= 0 || sh[p.row] <= 0)
            continue;
        const float kx = (float) w / (float) sw[p.col], ky = (float) h / (float) sh[p.row];
        // Without corners (c = 0) there is nothing to reach under.
        const int ex = c > 0 ? (int) std::ceil (1.0f / (kx * device)) : 0, ey = c > 0 ? (int) std::ceil (1.0f / (ky * device)) : 0;
        const auto source = juce::Rectangle<int>::leftTopRightBottom (sx[p.col] - (p.left ? ex : 0), sy[p.row] - (p.up ? ey : 0),
                                                                      sx[p.col] + sw[p.col] + (p.right ? ex : 0),
                                                                      sy[p.row] + sh[p.row] + (p.down ? ey : 0))
                                .getIntersection (image.getBounds());
        g.drawImageTransformed (image.getClippedImage (source),
                                juce::AffineTransform::translation ((float) (source.getX() - sx[p.col]), (float) (source.getY() - sy[p.row]))
                                    .scaled (kx, ky)
                                    .translated ((float) dx[p.col], (float) dy[p.row]));
    }
}

} // namespace plates

} // namespace tandel::look
