// libFuzzer target: the input is one image file, read as a page image is
// read when packing. It must be refused, or come back as 256 x 256 pixels of
// three bytes, every one of them readable. Anything else aborts, and so does
// any sanitizer report inside the decoder.
#include "bitmap/image_reader.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An empty buffer cannot be opened as a stream; an empty file is refused
    // like any other cut one, which the unit tests show.
    if (size == 0)
        return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file)
        std::abort();
    const decoded_pixels pixels = read_image(file);
    std::fclose(file);
    if (pixels) {
        // Each byte read, so that a short buffer shows as an overflow.
        unsigned sum = 0;
        for (std::size_t i = 0; i < 3 * image_pixels; ++i)
            sum += pixels.get()[i];
        volatile unsigned kept = sum;
        (void)kept;
    }
    return 0;
}
