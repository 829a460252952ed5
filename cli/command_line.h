// The command line: vexapage [OPTION]... [PATH]...
#pragma once

#include "format/image_format.h"
#include "run/console.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the words after the program's name ask for.
struct options {
    bool help = false;           // -h, --help (on Windows also /?, /h, /help, -?): wins over everything else
    bool version = false;        // -V, --version: wins over everything but help
    std::string output_folder;   // -o DIR: each source's folder is made inside DIR; empty: beside it
    bool pack = false;           // --pack: each source's folder is written back into the source
    image_format format = default_image_format(); // a format's option (--png): pages in that format
    bool best = false;           // --best (with a format whose row has_smallest): its smallest files
    bool quiet = false;          // -q, --quiet: no banner, progress lines or summary
    bool keep_going = false;     // -k, --keep-going: a failed source does not stop the run
    bool dry_run = false;        // -n, --dry-run: what would be written is said, and nothing is
    unsigned threads = 0;        // -t N, --threads N: PNG compression threads; 0: one per processor
    bool info = false;           // --info: describe each source, write nothing
    bool json = false;           // --json (with --info): one JSON object per source
    bool palette = false;        // --palette: each folder also gets the palette as palette files
    bool dither = false;         // --dither (with --pack): off-palette pixels diffused
    std::optional<std::uint32_t> pages; // --pages N (with --pack): the source gets N pages
    std::vector<std::string> paths; // sources and folders, in the order given
};

// The most threads -t takes.
constexpr unsigned most_threads = 256;

// Status of a run the command line refused.
constexpr int usage_error_status = 2;

// Reads the words into `result`. Unknown options, options missing their
// value or given one they do not take, and options that do not go together
// are reported to `errors` (standard error), and the result is false.
bool parse_command_line(const std::vector<std::string>& words, options& result, const console& errors);
