#pragma once

#include "look/PlateTable.h"

#include <cstddef>
#include <string>

/** Decoding one embedded plate, without the framework: libpng's simplified reader, which
    returns an error for a damaged file (a cut, a flipped byte) where the framework's own PNG
    loader, built against Debian's libpng, returns into libpng from its error callback and
    crashes. Pure apart from the output buffer; any thread. */
namespace tandel::look::plates
{

/** Checks a PNG held in memory against `spec` (width, height, 8 bits, 3 channels without
    alpha or 4 with, no palette) before decoding anything, then decodes it into `pixels`: rows
    `rowBytes` apart, bytes in blue, green, red (, alpha) order, alpha not premultiplied.
    Returns an empty string when the plate is good, otherwise why it was refused; `pixels`
    may then hold a part of the image. A null or empty input is refused. */
std::string decodePlatePng (const void* data, std::size_t size, const PlateSpec& spec,
                            unsigned char* pixels, std::ptrdiff_t rowBytes);

} // namespace tandel::look::plates
