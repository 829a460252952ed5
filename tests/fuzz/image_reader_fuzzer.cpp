// libFuzzer target: the input is one image file, read as a page image is
// read when packing. It must be refused, or come back as 256 x 256 pixels of
// three bytes, every one of them readable. Anything else aborts, and so does
// any sanitizer report inside the decoder.
#include "format/image_format.h"
#include "format/source_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault;
    const decoded_pixels pixels = read_image(data, size, source_format::page_side, source_format::page_side, fault);
    if (pixels) {
        // Each byte read, so that a short buffer shows as an overflow.
        unsigned sum = 0;
        for (std::size_t i = 0; i < 3 * source_format::page_size; ++i)
            sum += pixels.get()[i];
        volatile unsigned kept = sum;
        (void)kept;
    }
    return 0;
}
