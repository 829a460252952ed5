// Packing: edited page images written back into their source file.
//
// For page k of a source, the image named as the conversion names it, in
// the source's image folder, is read if it is there; its colours become the
// page's indices again (see page_packing.h). With --palette, an edited
// palette file there gives the palette (see palette_packing.h); with
// --pages, the page count changes (see pack_pages). Everything else in the
// source (header field, further data, any bytes after the last page) and
// every page it keeps without an image are kept byte for byte.
#pragma once

#include "packing/source_packing.h"
#include "run/run_context.h"
#include "source/source_job.h"

#include <optional>
#include <string>

// What every pack of a run is told once.
struct pack_prefs {
    pack_settings images;      // the images' format, --dither, --palette and --pages
    std::string output_folder; // -o DIR as given, for the lines; empty: each source is packed in place
    unsigned threads = 1;      // above 1: the images are decoded and packed on that many threads (-t)
};

// One source to pack, and where the packed source goes.
struct pack_job {
    source_job source;
    std::string packed_to; // with -o: DIR and the source's name; empty: over the source
};

// Packs the job's folder of images into its source. When some
// page changed, the new source is written whole to "<source>.new" beside it,
// flushed to disk, and renamed over the source; the first time, the original
// is first kept as "<source>.orig". A source whose pages are all unchanged
// is left alone. Prints "Reading : <image>" per image, "Nearest colours :
// <count> pixels in <image>" for one with colours off the palette, "Writing :
// <source>" when the source is replaced (those three not when the run is
// quiet), and "Unchanged : <source>" when it is not. Any failure throws, the
// source left as it was and no new file left; a stop ends the process the
// same way (the rename itself is never cut: a stop then waits for it).
struct pack_outcome {
    bool replaced = false; // the source (or its copy in DIR) was replaced, or in a dry run would be
    // When the pack gave the source a new palette: the one the folder's
    // images and palette files still show, and the path of the packed
    // source, for the folder to be converted again from it.
    std::optional<palette_tables> earlier_palette;
    std::string packed;
};
pack_outcome pack_source_file(const run_context& run, const pack_prefs& prefs, const pack_job& job);
