// Makes the kit's eight image plates as PNG files (8 bits a channel, not interlaced) at the
// sizes and channel counts of look/PlateTable.h:
//
//   QuorvenPlateGen <folder>
//
// Every plate is drawn procedurally from its own seed, derived from one master seed, with the
// integer noise below (no clock, no std::random_device, no library distributions), so two
// runs write byte-identical files. Each file is written beside its final name and moved into
// place. The surfaces are kept dark enough for captions: the metal averages the panel colour
// (brushedMetal's tint step compares the tint with it), the door keeps its features within
// the corner pieces nineSlice takes and its centre smooth, and the knob face carries its cap
// as a disc inscribed in the 304-pixel square at (103, 88).

#include "look/PaletteWords.h"
#include "look/PlateTable.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{

namespace plates = tandel::look::plates;
namespace argb = tandel::look::argb;

constexpr std::uint32_t masterSeed = 0x5eed1e55u;
constexpr double pi = 3.14159265358979323846;

//==============================================================================
// Integer noise: a 32-bit mixer (Chris Wellons' lowbias32) over lattice coordinates.

std::uint32_t mix32 (std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

std::uint32_t hashOf (std::uint32_t seed, std::int64_t a, std::int64_t b = 0, std::int64_t c = 0)
{
    auto h = mix32 (seed ^ mix32 ((std::uint32_t) a * 0x9e3779b1u));
    h = mix32 (h ^ mix32 ((std::uint32_t) b * 0x85ebca77u));
    return mix32 (h ^ mix32 ((std::uint32_t) c * 0xc2b2ae3du));
}

/** [-1, 1) from a hash. */
double signedOf (std::uint32_t h)
{
    return (double) (h >> 8) * (2.0 / 16777216.0) - 1.0;
}

double smooth (double t)
{
    t = std::clamp (t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

double lerp (double a, double b, double t)
{
    return a + (b - a) * t;
}

/** Value noise along x in a lane of its own (one lane per row gives brushed streaks);
    features about `wavelength` pixels long, in [-1, 1]. */
double lane (std::uint32_t seed, std::int64_t laneIndex, double x, double wavelength)
{
    const double u = x / wavelength;
    const double i = std::floor (u);
    return lerp (signedOf (hashOf (seed, (std::int64_t) i, laneIndex)),
                 signedOf (hashOf (seed, (std::int64_t) i + 1, laneIndex)), smooth (u - i));
}

/** Two-dimensional value noise with features about `wavelength` pixels across, in [-1, 1]. */
double field (std::uint32_t seed, double x, double y, double wavelength)
{
    const double u = x / wavelength, v = y / wavelength;
    const double i = std::floor (u), j = std::floor (v);
    const auto corner = [&] (int di, int dj) { return signedOf (hashOf (seed, (std::int64_t) i + di, (std::int64_t) j + dj, 0x2d)); };
    const double fu = smooth (u - i), fv = smooth (v - j);
    return lerp (lerp (corner (0, 0), corner (1, 0), fu), lerp (corner (0, 1), corner (1, 1), fu), fv);
}

/** Per-pixel grain in [-1, 1). */
double grain (std::uint32_t seed, int x, int y)
{
    return signedOf (hashOf (seed, x, y, 0x67));
}

/** Signed distance from (x, y) to the outline of a w x h rectangle with corner radius r,
    positive inside. */
double insideDistance (double x, double y, double w, double h, double r)
{
    const double px = std::abs (x - w * 0.5) - (w * 0.5 - r);
    const double py = std::abs (y - h * 0.5) - (h * 0.5 - r);
    const double outside = std::hypot (std::max (px, 0.0), std::max (py, 0.0));
    const double inside = std::min (std::max (px, py), 0.0);
    return -(outside + inside - r);
}

//==============================================================================
struct Rgba
{
    double r = 0, g = 0, b = 0, a = 255;
};

struct Canvas
{
    int width = 0, height = 0, channels = 3;
    std::vector<Rgba> pixels;
};

/** Fills a canvas for plate `index` by calling `paint (x, y)` at every pixel centre. */
Canvas render (int index, const std::function<Rgba (double x, double y, int ix, int iy)>& paint)
{
    const auto& spec = plates::plateTable[index];
    Canvas c { spec.width, spec.height, spec.channels, {} };
    c.pixels.resize ((size_t) c.width * (size_t) c.height);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            c.pixels[(size_t) y * (size_t) c.width + (size_t) x] = paint (x + 0.5, y + 0.5, x, y);
    return c;
}

Rgba grey (std::uint32_t word, double offset, double blueGain = 1.0)
{
    return { argb::red (word) + offset, argb::green (word) + offset, argb::blue (word) + offset * blueGain, 255.0 };
}

//==============================================================================
// The plates.

/** Brushed metal averaging the panel colour: per-row streaks of three lengths, streaks shared
    by three rows, a faint mottle and grain, all zero-mean. */
Canvas chassis (std::uint32_t seed)
{
    return render (0, [seed] (double x, double y, int ix, int iy)
    {
        const double row = 1.1 * signedOf (hashOf (seed, iy, 0x70));
        const double d = 2.0 * lane (seed, iy, x, 210.0) + 1.3 * lane (seed + 1, iy, x, 47.0)
                       + 0.7 * lane (seed + 2, iy, x, 9.0) + 0.8 * lane (seed + 5, iy / 3, x, 90.0)
                       + row + 1.3 * field (seed + 3, x, y, 380.0) + 0.5 * grain (seed + 4, ix, iy);
        return grey (argb::panelMid, d);
    });
}

/** A sunken well: dark, darker under its top edge and at its sides, a lighter lip at the
    bottom, a faint mottle and grain. */
Canvas recessWell (std::uint32_t seed)
{
    const auto& spec = plates::plateTable[1];
    const double w = spec.width, h = spec.height;
    return render (1, [=] (double x, double y, int ix, int iy)
    {
        const double t = y / h;
        const double shadow = -6.0 * (1.0 - smooth (t / 0.22));
        const double lip = 4.0 * smooth ((t - 0.95) / 0.05);
        const double side = -2.5 * (1.0 - smooth (std::min (x, w - x) / (0.12 * w)));
        const double d = shadow + lip + side + 1.2 * field (seed, x, y, 160.0) + 0.8 * grain (seed + 1, ix, iy);
        return Rgba { 13.0 + d, 13.0 + d, 15.0 + d, 255.0 };
    });
}

/** The inside of a lit door: a warm glow rising from the bottom, smooth everywhere in the
    middle; a dark rim, a lit bevel and an inner shadow, all within 60 pixels of the edge (the
    corner pieces are 112 pixels), so that nine-slicing keeps them undistorted. */
Canvas doorInner (std::uint32_t)
{
    const auto& spec = plates::plateTable[2];
    const double w = spec.width, h = spec.height;
    return render (2, [=] (double x, double y, int, int)
    {
        const double gx = (x - 0.5 * w) / (0.55 * w), gy = (y - 0.92 * h) / (0.75 * h);
        const double glow = std::exp (-(gx * gx + gy * gy));
        Rgba c { lerp (18.0, 44.0, glow), lerp (13.0, 31.0, glow), lerp (9.0, 17.0, glow), 255.0 };

        const double d = insideDistance (x, y, w, h, 36.0);
        const double bevel = 30.0 * std::exp (-((d - 4.5) / 2.6) * ((d - 4.5) / 2.6));
        const double shade = 1.0 - 0.45 * (1.0 - smooth ((d - 6.0) / 48.0));
        const double rim = smooth ((d - 1.0) / 2.0);
        c.r = (c.r * shade + bevel) * rim + 6.0 * (1.0 - rim);
        c.g = (c.g * shade + bevel * 0.72) * rim + 5.0 * (1.0 - rim);
        c.b = (c.b * shade + bevel * 0.42) * rim + 4.0 * (1.0 - rim);
        return c;
    });
}

/** A knob seen from above: a knurled skirt lit from the upper left, a dark groove, and the
    spun-metal cap, a disc of radius 152 centred on (255, 240), with a bright chamfer and a
    shadow just outside it. */
Canvas knobFace (std::uint32_t seed)
{
    constexpr double capCx = plates::knobCapX + plates::knobCapSize * 0.5;
    constexpr double capCy = plates::knobCapY + plates::knobCapSize * 0.5;
    constexpr double capR = plates::knobCapSize * 0.5;
    return render (3, [=] (double x, double y, int ix, int iy)
    {
        const double r0 = std::hypot (x - 256.0, y - 256.0);
        const double t0 = std::atan2 (y - 256.0, x - 256.0);
        const double rc = std::hypot (x - capCx, y - capCy);
        const double tc = std::atan2 (y - capCy, x - capCx);

        // Background, skirt and groove, blended across their edges by a pixel.
        const double light = std::cos (t0 + 0.75 * pi);   // 1 towards the upper left
        const double phase = t0 * 96.0 / (2.0 * pi);
        const double ridge = 1.0 - 2.0 * std::abs (phase - std::floor (phase) - 0.5);
        double skirt = 30.0 + 12.0 * light + (ridge - 0.5) * 10.0;
        skirt -= 18.0 * smooth ((r0 - 238.0) / 12.0);
        skirt -= 10.0 * (1.0 - smooth ((r0 - 172.0) / 8.0));
        const double onSkirt = smooth (250.5 - r0) * smooth (r0 - 166.5);
        const double groove = 14.0;
        const double inside = smooth (250.5 - r0);
        double v = 6.0 * (1.0 - inside) + inside * lerp (groove, skirt, onSkirt);

        // Shadow of the cap on the groove, then the cap itself.
        v -= 9.0 * (1.0 - smooth ((rc - capR) / 8.0)) * smooth (rc - capR + 0.5);
        const double rings = 3.0 * lane (seed, 0, rc, 2.1) + 1.2 * lane (seed + 1, 1, rc, 11.0);
        const double sheen = 9.0 * std::cos (2.0 * (tc + 0.25 * pi));
        const double chamfer = 18.0 * smooth ((rc - (capR - 5.0)) / 3.0);
        const double cap = 44.0 + rings + sheen + chamfer;
        const double cover = std::clamp (capR - rc + 0.5, 0.0, 1.0);
        v = lerp (v, cap, cover);

        v += 0.6 * grain (seed + 2, ix, iy);
        return Rgba { v, v, v + 3.0, 255.0 };
    });
}

/** Dark glass: a little light under its top edge, a broad and a thin diagonal reflection, a
    faint mottle and grain. */
Canvas glassWell (std::uint32_t seed)
{
    const auto& spec = plates::plateTable[4];
    const double w = spec.width, h = spec.height;
    return render (4, [=] (double x, double y, int ix, int iy)
    {
        const double top = 5.0 * (1.0 - smooth (y / (0.35 * h)));
        const double q = x + 1.2 * y;
        const double broad = 7.0 * std::exp (-((q - 0.45 * w) / 60.0) * ((q - 0.45 * w) / 60.0));
        const double thin = 4.0 * std::exp (-((q - 0.45 * w - 140.0) / 18.0) * ((q - 0.45 * w - 140.0) / 18.0));
        const double d = top + broad + thin + 0.8 * field (seed, x, y, 140.0) + 0.5 * grain (seed + 1, ix, iy);
        return Rgba { 9.0 + d, 9.0 + d, 11.0 + d, 255.0 };
    });
}

/** Alpha of a plate with rounded corners of radius r, a pixel of soft edge. */
double roundedCover (double x, double y, double w, double h, double r)
{
    return std::clamp (insideDistance (x, y, w, h, r) + 0.5, 0.0, 1.0) * 255.0;
}

/** The slot behind a studio lane: dark blue-grey, brushed, shadowed under its top edge, a lit
    lip at the bottom; transparent outside its rounded corners. */
Canvas slotLane (std::uint32_t seed)
{
    const auto& spec = plates::plateTable[5];
    const double w = spec.width, h = spec.height;
    return render (5, [=] (double x, double y, int ix, int iy)
    {
        const double d = 1.5 * lane (seed, iy, x, 120.0) + 0.8 * lane (seed + 1, iy, x, 25.0)
                       + 0.8 * signedOf (hashOf (seed + 2, iy)) - 6.0 * (1.0 - smooth (y / (0.18 * h)))
                       + 7.0 * smooth ((y - 0.93 * h) / (0.07 * h)) + 0.4 * grain (seed + 3, ix, iy);
        return Rgba { 13.0 + d, 16.0 + d, 19.0 + d, roundedCover (x, y, w, h, 24.0) };
    });
}

/** A lane's name plate: brushed dark steel with a lit top bevel and a shadowed bottom edge;
    transparent outside its rounded corners. */
Canvas plateName (std::uint32_t seed)
{
    const auto& spec = plates::plateTable[6];
    const double w = spec.width, h = spec.height;
    return render (6, [=] (double x, double y, int ix, int iy)
    {
        const double d = 2.0 * lane (seed, iy, x, 90.0) + 1.0 * lane (seed + 1, iy, x, 20.0)
                       + 1.0 * signedOf (hashOf (seed + 2, iy)) + 16.0 * std::exp (-(y / 1.6) * (y / 1.6))
                       - 7.0 * std::exp (-((h - y) / 2.0) * ((h - y) / 2.0)) + 0.4 * grain (seed + 3, ix, iy);
        return Rgba { 22.0 + d, 26.0 + d, 30.0 + d, roundedCover (x, y, w, h, 14.0) };
    });
}

/** The well behind a waveform: nearly black, a faint glow along its centre line, a shadow
    under its top edge; transparent outside its rounded corners. */
Canvas wellWave (std::uint32_t seed)
{
    const auto& spec = plates::plateTable[7];
    const double w = spec.width, h = spec.height;
    return render (7, [=] (double x, double y, int ix, int iy)
    {
        const double centre = 3.0 * std::exp (-((y - 0.5 * h) / (0.18 * h)) * ((y - 0.5 * h) / (0.18 * h)));
        const double d = centre - 3.0 * (1.0 - smooth (y / (0.15 * h))) + 0.6 * field (seed, x, y, 200.0)
                       + 0.5 * grain (seed + 1, ix, iy);
        return Rgba { 4.0 + d, 5.0 + d, 6.0 + d, roundedCover (x, y, w, h, 18.0) };
    });
}

//==============================================================================
/** Rounds the canvas to 8 bits with a half-level dither (so smooth gradients do not band) and
    writes it as a PNG beside `path`, then moves it into place. False when it cannot. */
bool writePng (const Canvas& c, std::uint32_t seed, const std::string& path)
{
    std::vector<png_byte> bytes ((size_t) c.width * (size_t) c.height * (size_t) c.channels);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
        {
            const auto& p = c.pixels[(size_t) y * (size_t) c.width + (size_t) x];
            const double values[4] = { p.r, p.g, p.b, p.a };
            const bool clear = c.channels == 4 && p.a < 0.5;
            for (int k = 0; k < c.channels; ++k)
            {
                const double dither = k < 3 ? 0.5 * signedOf (hashOf (seed ^ 0xd1u, x, y, k)) : 0.0;
                const double v = clear ? 0.0 : std::round (values[k] + dither);
                bytes[((size_t) y * (size_t) c.width + (size_t) x) * (size_t) c.channels + (size_t) k]
                    = (png_byte) std::clamp (v, 0.0, 255.0);
            }
        }

    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32) c.width;
    image.height = (png_uint_32) c.height;
    image.format = c.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const std::string temporary = path + ".part";
    if (png_image_write_to_file (&image, temporary.c_str(), 0, bytes.data(), c.width * c.channels, nullptr) == 0)
    {
        std::fprintf (stderr, "PlateGen: cannot write %s: %s\n", temporary.c_str(), image.message);
        std::remove (temporary.c_str());
        return false;
    }
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::perror (("PlateGen: cannot move " + temporary + " into place").c_str());
        std::remove (temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <folder>   writes the kit's eight image plates into <folder>\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    using Maker = Canvas (*) (std::uint32_t);
    const Maker makers[plates::plateCount] = { chassis, recessWell, doorInner, knobFace, glassWell, slotLane, plateName, wellWave };
    for (int i = 0; i < plates::plateCount; ++i)
    {
        const std::uint32_t seed = mix32 (masterSeed + 0x9e3779b9u * (std::uint32_t) (i + 1));
        if (! writePng (makers[i] (seed), seed, folder + "/" + plates::plateTable[i].fileName))
            return 2;
    }
    return 0;
}
