// Packing: edited page images written back into their source file.
//
// For page k of a source, the image named as the conversion names it, in
// the source's image folder, is read if it is there; its colours become the
// page's indices again (see page_packing.h). Everything else in the source
// (header field, palette, further data, page count, any bytes after the
// last page) and every page without an image are kept byte for byte.
#pragma once

#include "conversion/source_conversion.h"
#include "format/image_format.h"

// Packs the job's folder of images in `format` into its source. When some
// page changed, the new source is written whole to "<source>.new" beside it,
// flushed to disk, and renamed over the source; the first time, the original
// is first kept as "<source>.orig". A source whose pages are all unchanged
// is left alone. Prints "Reading : <image>" per image, "Nearest colours :
// <count> pixels in <image>" for one with colours off the palette, "Writing :
// <source>" when the source is replaced (those three not when the run is
// quiet), and "Unchanged : <source>" when it is not. Any failure throws, the
// source left as it was and no new file left; a stop ends the process the
// same way (the rename itself is never cut: a stop then waits for it).
// The result is whether the source was replaced.
bool pack_source_file(const run_context& run, const source_job& job, image_format format);
