// The command line: vexapage [OPTION]... [PATH]...
#pragma once

#include <string>
#include <vector>

// What the words after the program's name ask for.
struct options {
    bool help = false;           // -h, --help (and /? on Windows): wins over everything else
    bool version = false;        // --version
    std::string output_folder;   // -o DIR: each source's folder is made inside DIR; empty: beside it
    bool pack = false;           // --pack: each source's folder is written back into the source
    bool png = false;            // --png: pages as indexed PNG images, imgNNN.png, instead of BMPs
    std::vector<std::string> paths; // sources and folders, in the order given
};

// Status of a run the command line refused.
constexpr int usage_error_status = 2;

// Reads the words into `result`. Unknown options and options missing their
// value are reported on standard error, and the result is false.
bool parse_command_line(const std::vector<std::string>& words, options& result);
