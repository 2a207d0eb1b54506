#pragma once

#include "look/Plates.h"

#include <array>
#include <string>
#include <vector>

/** The kit's own view of its plates: a decoded plate with its halved copies, the set the
    painters draw from, and drawing a plate to cover a rounded area.

    The painters draw from a PlateSet; the public painters use the embedded set, and their
    overloads taking a PlateSet let tests and the kit gallery give them a uniform, a missing
    or a wrongly sized plate. */
namespace tandel::look
{

/** One plate: the full image and copies halved again and again (box-filtered) down to about
    16 pixels, all software images. Small surfaces draw from a halved copy: a button shows the
    chassis plate at about 1/11, where bilinear sampling of the full image aliases its streaks. */
class Plate
{
public:
    Plate() = default;

    /** A plate of `image` when its size and channel count are those `which` has in the table
        (RGB plates as juce::Image::RGB, RGBA ones as ARGB); otherwise an invalid plate. */
    static Plate fromImage (plates::Which which, const juce::Image& image);

    /** Decodes PNG bytes for `which`; an invalid plate (and the reason in `why`) when they are
        damaged or describe another size or format. Never throws. */
    static Plate decode (plates::Which which, const void* data, size_t size, std::string* why = nullptr);

    bool isValid() const noexcept { return ! levels.empty(); }

    /** The full-size image (invalid when the plate is). */
    const juce::Image& image() const noexcept;

    /** The copy to sample when one full-size pixel lands on `devicePixelsPerPixel` device
        pixels: the smallest copy still at least as detailed as the screen needs, between half
        and one of its pixels per device pixel. */
    const juce::Image& forScale (float devicePixelsPerPixel) const noexcept;

    int levelCount() const noexcept { return (int) levels.size(); }

private:
    std::vector<juce::Image> levels;   // [0] full size, then each half the one before
};

/** The plates a painter draws from. */
class PlateSet
{
public:
    virtual ~PlateSet() = default;
    /** The plate for `which`; an invalid one for a value outside Which. */
    virtual const Plate& operator[] (plates::Which which) const = 0;
};

/** The embedded plates, each decoded on first use and kept until program exit. */
const PlateSet& embeddedPlates();

/** A set held by its owner (tests, the kit gallery); every plate invalid until set. */
class FixedPlates : public PlateSet
{
public:
    void set (plates::Which which, Plate plate);
    const Plate& operator[] (plates::Which which) const override;

private:
    std::array<Plate, plates::plateCount> slots;
};

/** Lays `plate` into `area` the way the kit covers a surface: clipped to the area's rounded
    outline (corner `corner`), scaled with plates::cover, at `opacity`; the graphics context is
    left as it was. Nothing for an invalid plate or an empty area. */
void drawCover (juce::Graphics& g, const Plate& plate, juce::Rectangle<float> area, float corner, float opacity = 1.0f);

} // namespace tandel::look
