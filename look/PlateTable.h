#pragma once

/** The eight image plates of the kit, without the framework: names, pixel sizes and channel
    counts, in the order of the embedded resource table. The plate generator makes exactly
    these; the kit refuses a decoded image whose size or channel count differs. */
namespace tandel::look::plates
{

struct PlateSpec
{
    const char* resourceName;   ///< name in the embedded table (file name, dot as underscore)
    const char* fileName;       ///< file the generator writes
    int width;                  ///< pixels
    int height;                 ///< pixels
    int channels;               ///< 3 (RGB) or 4 (RGBA), 8 bits each, not interlaced
};

constexpr int plateCount = 8;

constexpr PlateSpec plateTable[plateCount] = {
    { "plate_chassis_png", "plate_chassis.png", 1376, 768, 3 },   // brushed metal of panels and buttons
    { "recess_well_png", "recess_well.png", 800, 443, 3 },        // sunken well
    { "door_inner_png", "door_inner.png", 776, 450, 3 },          // inside of a lit door (nine-sliced)
    { "knob_face_png", "knob_face.png", 512, 512, 3 },            // knob face; its cap is the 304 square at (103, 88)
    { "glass_well_png", "glass_well.png", 820, 327, 3 },          // glass behind meters
    { "slot_lane_png", "slot_lane.png", 1024, 256, 4 },           // slot behind a studio lane
    { "plate_name_png", "plate_name.png", 512, 128, 4 },          // lane name plate
    { "well_wave_png", "well_wave.png", 1024, 384, 4 },           // well behind a waveform
};

/** Where the knob cap lies in knob_face: a square of `knobCapSize` pixels from
    (`knobCapX`, `knobCapY`), the cap disc inscribed in it. */
constexpr int knobCapX = 103;
constexpr int knobCapY = 88;
constexpr int knobCapSize = 304;

/** The corner pieces nineSlice takes from door_inner: a quarter of its shorter side. The
    generator keeps every corner feature inside them and the rest smooth. */
constexpr int doorSliceCorner = 450 / 4;

} // namespace tandel::look::plates
