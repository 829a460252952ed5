// Conversion of one source file: its palette and texture pages become
// img000.bmp, img001.bmp, ... (or another format's) in the output folder.
// The file handling is here; the pages become images in format/'s writers.
#pragma once

#include "conversion/page_pipeline.h"
#include "format/image_format.h"
#include "format/source_format.h"
#include "run/run_context.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Reads `size` bytes of the source into `destination`; a source shorter
// than that throws a failure ("Unable to read <source>").
void read_exactly(std::FILE* file, void* destination, std::size_t size, const char* source_name);

// An open file, closed when it goes.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// One source file to convert and the folder its images go to.
struct source_job {
    std::string source;       // the path it is opened by, and named by in its messages
    std::string folder;       // the path its output folder is made and written by
    std::string folder_shown; // the same folder as an absolute path, for the lines
    bool palette_files = false; // a conversion also writes palette.gpl, .pal, .act and .png (--palette)
    bool dither = false;        // packing diffuses the error of off-palette pixels (--dither)
    std::string packed_to = {}; // packing with -o: where the packed source goes; empty: over the source
    std::string output_folder = {}; // packing with -o: DIR as given, for the lines
};

// What converting pages needs, made once per run and reused for every page
// of every source, so that memory stays flat: the writer (with whatever
// scratch memory it keeps) and the page and image buffers.
struct page_converter {
    // With `threads` above 1, images of a format that compresses are made
    // on that many workers.
    page_converter(image_format format, unsigned threads);

    image_format format;
    std::unique_ptr<image_writer> writer;
    std::unique_ptr<page_pipeline> pipeline; // the workers, when there are any
    std::vector<std::uint8_t> page;  // the page in hand, as the source stores it
    std::vector<std::uint8_t> image; // its image file
    std::uint64_t saved = 0; // images saved so far in the run
};

// Converts the job's source into images in its folder, a "Saving" line for
// each unless the run is quiet. A file that cannot be opened or is shorter
// than its layout promises throws a failure, after the images of the pages
// before it are saved.
void convert_source_file(const run_context& run, const source_job& job, page_converter& converter);

// Reads the part of the source before its pages, from a file at its start;
// one too short to hold it throws a failure ("Unable to read <source>").
source_header load_source_header(std::FILE* file, const char* source_name);

// The image file name of the page with the given number: "img000" on, then
// the format's extension (".bmp").
std::string image_name(std::uint32_t page_number, const char* extension);
