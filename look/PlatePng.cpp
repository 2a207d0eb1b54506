#include "look/PlatePng.h"

#include <png.h>

namespace tandel::look::plates
{

std::string decodePlatePng (const void* data, std::size_t size, const PlateSpec& spec,
                            unsigned char* pixels, std::ptrdiff_t rowBytes)
{
    if (data == nullptr || size == 0)
        return "no data";
    if (pixels == nullptr || rowBytes < (std::ptrdiff_t) spec.width * spec.channels)
        return "no room for the pixels";

    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&image, data, size) == 0)
        return std::string ("not a readable PNG: ") + image.message;

    // The header decides before any pixel is read: a file claiming 100000 x 100000 pixels,
    // a 16-bit or palette image, or one with a channel too many or too few is refused here.
    const png_uint_32 wanted = spec.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    if (image.width != (png_uint_32) spec.width || image.height != (png_uint_32) spec.height)
    {
        const auto why = "size " + std::to_string (image.width) + " x " + std::to_string (image.height) + ", not "
                       + std::to_string (spec.width) + " x " + std::to_string (spec.height);
        png_image_free (&image);
        return why;
    }
    if (image.format != wanted)
    {
        png_image_free (&image);
        return std::string ("pixel format differs from ") + (spec.channels == 4 ? "8-bit RGBA" : "8-bit RGB");
    }

    image.format = spec.channels == 4 ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    // The row stride counts components; at 8 bits a component is a byte.
    if (png_image_finish_read (&image, nullptr, pixels, (png_int_32) rowBytes, nullptr) == 0)
        return std::string ("damaged PNG: ") + image.message;   // finish_read has freed the image
    return {};
}

} // namespace tandel::look::plates
