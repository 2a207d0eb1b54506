#include "RoomSceneReference.h"

#include <algorithm>
#include <cmath>

namespace qvtest
{

namespace
{

using V3 = std::array<double, 3>;

V3 add (V3 a, V3 b) { return { a[0] + b[0], a[1] + b[1], a[2] + b[2] }; }
V3 scale (V3 a, double s) { return { a[0] * s, a[1] * s, a[2] * s }; }
V3 mixed (V3 a, V3 b, double t) { return { a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t }; }
double clamp01 (double v) { return std::min (1.0, std::max (0.0, v)); }
double smooth (double e0, double e1, double x)
{
    const double t = clamp01 ((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
double fract (double v) { return v - std::floor (v); }

constexpr double fbmMax = 0.5 + 0.25 + 0.125 + 0.0625 + 0.03125;   // five octaves of noise in [0, 1]

/** The scene with each noise term at its bound (`high`). */
V3 scene (const SceneInputs& in, double px, double py, bool high)
{
    const double ux = px / in.width, uy = py / in.height;
    const V3 gold { 0.95, 0.66, 0.30 };
    V3 col { 0.004, 0.0038, 0.0045 };

    const double b = 11.0 * (uy - (0.735 - 0.040 * ux));
    const double band = std::exp (-(b * b));
    const double n = high ? fbmMax : 0.0;
    col = add (col, scale ({ 0.098, 0.090, 0.076 }, band * std::pow (n, 1.5)));
    col = add (col, scale ({ 0.012, 0.008, 0.016 }, band * std::pow (n, 2.4)));
    col = scale (col, 1.0 - 0.45 * std::hypot (ux - 0.5, uy - 0.5));

    const double gx = in.roomX, gy = in.roomY, gw = in.roomW, gh = in.roomH;
    if (in.mode < 0.5)
    {
        if (px > gx && px < gx + gw && py > gy && py < gy + gh)
        {
            const double cx = std::abs (fract (12.0 * (px - gx) / gw) - 0.5), cy = std::abs (fract (8.0 * (py - gy) / gh) - 0.5);
            col = add (col, scale ({ 0.10, 0.072, 0.030 }, 0.16 * smooth (0.44, 0.5, std::max (cx, cy))));
        }
    }
    else if (py > gy - 30.0 && py < in.horizonY)
    {
        const double t = clamp01 ((py - gy) / std::max (1.0, in.horizonY - gy));
        const double depth = t / (1.06 - t);
        const double row = smooth (0.40, 0.5, std::abs (fract (7.0 * depth) - 0.5));
        const double xr = (px - (gx + gw / 2.0)) / std::max (1.0, gw * (1.0 - 0.55 * t));
        const double column = smooth (0.46, 0.5, std::abs (fract (10.0 * xr + 0.5) - 0.5));
        const double fade = (1.0 - 0.85 * t) * (1.0 - smooth (0.55, 0.62, std::abs (xr)));
        col = add (col, scale ({ 0.11, 0.078, 0.032 }, (0.30 * row + 0.22 * column) * fade));
    }

    const double lx = -0.35, ly = 0.55, lz = 0.78, ll = std::sqrt (lx * lx + ly * ly + lz * lz);
    const V3 L { lx / ll, ly / ll, lz / ll };
    bool owned = false;
    double best = -1e9;
    V3 own {};
    const size_t count = std::min<size_t> (in.balls.size(), 64);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& ball = in.balls[i];
        const double r = std::max (ball.radius, 0.001);
        const double dx = px - ball.x, dy = py - ball.y, dist = std::hypot (dx, dy);
        const V3 k = ball.colour;
        col = add (col, scale (mixed (gold, k, 0.35), std::exp (-std::abs (dist - 1.06 * r) / (0.14 * r)) * (0.06 + 0.40 * ball.glow)));
        const double R = ball.reflectionY;
        if (R > -0.5 && py < R)
        {
            const double m = std::hypot (px - ball.x, py - (2 * R - ball.y)) / (1.05 * r);
            col = add (col, scale (mixed (gold, k, 0.4), std::exp (-(m * m)) * std::exp (-(R - py) / (1.7 * r)) * (0.04 + 0.14 * ball.glow)));
        }
        if (R > -0.5 && in.mode > 1.5)
        {
            const double sx = (px - ball.x) / (1.15 * r), sy = (py - R) / (0.26 * r);
            col = scale (col, 1.0 - 0.48 * std::exp (-(sx * sx + sy * sy)));
        }
        if (dist < r)
        {
            const double z = std::sqrt (std::max (0.0, r * r - dist * dist));
            const double sphere = 0.6 * ball.y + z;
            if (! owned || sphere > best)
            {
                const V3 nn { dx / r, dy / r, z / r };
                const double nl = std::sqrt (nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
                const V3 nv { nn[0] / nl, nn[1] / nl, nn[2] / nl };
                const double fr = std::pow (1.0 - clamp01 (nv[2]), 2.0);
                const double lv = 0.25 + 0.75 * clamp01 (ball.glow);
                const double nDotL = nv[0] * L[0] + nv[1] * L[1] + nv[2] * L[2];
                const double diffuse = clamp01 (nDotL);
                const V3 skin = mixed ({ 1.00, 0.94, 0.82 }, k, 0.42);
                V3 glass = scale (add (col, { 0.010, 0.008, 0.005 }), 0.30 + 0.14 * nv[2]);
                glass = add (glass, scale (skin, (0.14 + 0.76 * std::pow (diffuse, 1.25)) * lv));
                glass = add (glass, scale (skin, 0.09 * lv));
                const double gx2 = dx / r + 0.36, gy2 = dy / r - 0.44;
                const double glint = std::exp (-3.0 * (gx2 * gx2 + gy2 * gy2));
                const double sweep = fr * clamp01 (-1.3 * nv[1]);
                // reflect(-L, n).z = -L.z + 2 (n.L) n.z
                const double spec = std::pow (clamp01 (-L[2] + 2.0 * nDotL * nv[2]), 70.0);
                const double swirl = high ? fbmMax : 0.0;
                V3 c = add (glass, V3 { 0.42 * glint * lv, 0.42 * glint * lv, 0.42 * glint * lv });
                c = add (c, scale (gold, sweep * (1.15 + 1.2 * ball.hot) * lv));
                c = add (c, scale (mixed (gold, k, 0.40), fr * (0.35 + 0.65 * lv) * (1.0 + 0.8 * ball.hot)));
                c = add (c, V3 { 0.55 * spec * lv, 0.55 * spec * lv, 0.55 * spec * lv });
                c = add (c, scale (k, swirl * (0.05 + 0.30 * ball.hot)));
                own = mixed (c, scale (c, 1.25), ball.hot);
                best = sphere;
                owned = true;
            }
        }
    }
    if (owned)
        col = own;
    for (auto& v : col)
    {
        v = std::max (0.0, v);
        v = std::pow (v / (v + 0.8), 0.80);
    }
    return col;
}

} // namespace

PixelRange sceneRange (const SceneInputs& in, double x, double y)
{
    const auto lo = scene (in, x, y, false), hi = scene (in, x, y, true);
    PixelRange r;
    for (int c = 0; c < 3; ++c)
    {
        r.low[(size_t) c] = (int) std::floor (clamp01 (std::min (lo[(size_t) c], hi[(size_t) c])) * 255.0);
        r.high[(size_t) c] = (int) std::ceil (clamp01 (std::max (lo[(size_t) c], hi[(size_t) c])) * 255.0);
    }
    return r;
}

} // namespace qvtest
