#pragma once

// The mixer room's scene as its fragment shader is meant to paint it, worked out in double
// precision from the formulas, for checking what the graphics card drew. Shares nothing with
// the view. The shader's sin-hash noise (the sky's band, the stars, the glass swirl) is not
// reproducible across GL implementations, so each pixel is given as an interval: the colour
// with every noise term at its smallest and at its largest (the scene rises with each of
// them); stars are left out (a star pixel lies above the interval).

#include <array>
#include <vector>

namespace qvtest
{

struct SceneBall
{
    double x = 0, y = 0;       ///< centre, window pixels, origin at the bottom left
    double radius = 0;
    std::array<double, 3> colour {};
    double hot = 0, glow = 0;
    double reflectionY = -1;   ///< window pixels from the bottom; -1 none
};

struct SceneInputs
{
    double width = 0, height = 0;               ///< viewport, pixels
    double mode = 1;                            ///< 0 map, 1 floating, 2 on the floor
    double roomX = 0, roomY = 0, roomW = 0, roomH = 0;   ///< floor rectangle, origin at the bottom left
    double horizonY = 0;                        ///< from the bottom
    double time = 0;                            ///< seconds
    std::vector<SceneBall> balls;               ///< at most 64 are drawn
};

/** The lowest and highest 8-bit value of each channel the scene can take at the pixel whose
    centre is (x, y) in window pixels from the bottom left. */
struct PixelRange
{
    std::array<int, 3> low {}, high {};
};

PixelRange sceneRange (const SceneInputs& in, double x, double y);

} // namespace qvtest
