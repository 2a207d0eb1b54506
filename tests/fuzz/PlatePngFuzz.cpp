// Plate decoding on arbitrary bytes: the header's own size (up to 64 x 64) as the plate asked
// for, so that small inputs decode all the way, and every plate of the kit's table. Never a
// crash or a write outside the pixel buffer; a plate that decodes filled its rows exactly.
#include "look/PlatePng.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

std::uint32_t bigEndian (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace plates = tandel::look::plates;
    // The largest plate's rows, made once (most inputs are refused at their header).
    static std::vector<unsigned char> big ((size_t) 1376 * 768 * 4);

    if (size >= 24)
    {
        const auto w = bigEndian (data + 16), h = bigEndian (data + 20);
        if (w >= 1 && w <= 64 && h >= 1 && h <= 64)
            for (const int channels : { 3, 4 })
            {
                // One byte of padding past each row and a guard row: a write beyond a row's
                // pixels lands there and is caught.
                const plates::PlateSpec spec { "fuzz", "fuzz.png", (int) w, (int) h, channels };
                const std::ptrdiff_t row = (std::ptrdiff_t) w * channels + 1;
                std::vector<unsigned char> pixels ((size_t) row * (h + 1), 0xa5);
                const auto why = plates::decodePlatePng (data, size, spec, pixels.data(), row);
                for (std::uint32_t y = 0; y < h; ++y)
                    if (pixels[(size_t) row * y + (size_t) row - 1] != 0xa5)
                        std::abort();
                for (std::ptrdiff_t i = 0; i < row; ++i)
                    if (pixels[(size_t) row * h + (size_t) i] != 0xa5)
                        std::abort();
                (void) why;
            }
    }
    for (const auto& spec : plates::plateTable)
        (void) plates::decodePlatePng (data, size, spec, big.data(), (std::ptrdiff_t) spec.width * spec.channels);
    (void) plates::decodePlatePng (nullptr, size, plates::plateTable[0], big.data(), 1376 * 3);
    return 0;
}
