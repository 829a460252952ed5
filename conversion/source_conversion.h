// Conversion of one source file: its palette and texture pages become
// img000.bmp, img001.bmp, ... (or another format's) in the output folder.
// The file handling is here; the pages become images in format/'s writers.
#pragma once

#include "conversion/image_file.h"
#include "conversion/page_pipeline.h"
#include "format/image_format.h"
#include "run/run_context.h"
#include "source/source_job.h"

#include <cstdint>
#include <memory>
#include <vector>

// What every conversion of a run is told once.
struct conversion_settings {
    image_format format = default_image_format();
    unsigned threads = 1;       // above 1: images are made and written on that many workers (-t)
    bool palette_files = false; // palette.gpl, .pal, .act and .png are written too (--palette)
    writer_settings writing;    // what the pages' writers are asked (--best)
};

// What converting pages needs, made once per run and reused for every page
// of every source, so that memory stays flat: the writer (with whatever
// scratch memory it keeps), the workers and the page and image buffers.
struct page_converter {
    explicit page_converter(const conversion_settings& settings);

    conversion_settings settings;
    std::unique_ptr<image_writer> writer;
    std::unique_ptr<page_pipeline> pipeline; // the workers, when there are any
    std::vector<std::uint8_t> page;  // the page in hand, as the source stores it
    std::vector<std::uint8_t> image; // its image file
    std::vector<std::uint8_t> held;  // what stands at its image's name
    file_save save;
};

// Converts the job's source into images in its folder, a "Saving" line for
// each unless the run is quiet, each counted in run.images_saved. A file
// that cannot be opened or is shorter than its layout promises throws a
// failure, after the images of the pages before it are saved. A dry run
// reads and checks all the same, and says what it would save and keep
// ("Would save", counted too) with nothing written, and no folder locked.
// `earlier`, once a pack has given the source a new palette, is the one
// the folder's images and palette files were written with: a file that
// shows its page (or palette) in it is written over as no edit.
void convert_source_file(run_context& run, const source_job& job, page_converter& converter,
                         const palette_tables* earlier = nullptr);
