#pragma once

#include <cstdint>

/** The kit's palette as plain ARGB words, without the framework: the plate generator reads
    them to aim its metal at the panel colour, and Palette.h builds its juce::Colour
    constants from them. */
namespace tandel::look::argb
{

constexpr std::uint32_t panelDark = 0xff141417u;
constexpr std::uint32_t panelMid = 0xff1c1c21u;
constexpr std::uint32_t recessDark = 0xff0a0a0cu;
constexpr std::uint32_t seam = 0xff2c2c33u;
constexpr std::uint32_t gold = 0xffe8a33du;
constexpr std::uint32_t mine = 0xfff2f2f4u;
constexpr std::uint32_t label = 0xff8b8b93u;
constexpr std::uint32_t labelDim = 0xff5a5a61u;
constexpr std::uint32_t amberLit = 0xffb7874eu;
constexpr std::uint32_t amberType = 0xffdbbc99u;
constexpr std::uint32_t goGreen = 0xff53c77eu;

constexpr int red (std::uint32_t argb) { return (int) ((argb >> 16) & 0xffu); }
constexpr int green (std::uint32_t argb) { return (int) ((argb >> 8) & 0xffu); }
constexpr int blue (std::uint32_t argb) { return (int) (argb & 0xffu); }

} // namespace tandel::look::argb
