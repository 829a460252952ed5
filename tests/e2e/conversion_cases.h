// The table-driven conversion case: a folder's entries before the run, the
// lines, exit status and new paths after it. Its tables are instantiated in
// conversion_test.cpp (the cases, also on one thread), faults_test.cpp
// (damaged sources, also on one thread),
// and each format's own cases file (png_test.cpp, tga_test.cpp: the cases
// again with its option).
#pragma once

#include "format/image_format.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/runner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace e2e {

struct e2e_case {
    std::string title;
    std::vector<entry> entries;    // what the folder holds before the run
    std::vector<std::string> tail; // lines after the banner
    int status;
    std::vector<std::string> created; // every path the run must add, and nothing else
    platforms where = platforms::both;
    image_format format = default_image_format(); // run with its option, none for the default
    const char* threads = nullptr; // run with -t and this count; the default (one per processor) when none
};

inline void PrintTo(const e2e_case& c, std::ostream* out) { *out << c.title; }

inline std::string case_title(const ::testing::TestParamInfo<e2e_case>& info) { return info.param.title; }

class Conversion : public ::testing::TestWithParam<e2e_case> {};

// Sources good and damaged, names, special files and links.
std::vector<e2e_case> cases();

// A valid source cut at every boundary of its layout, and page counts that lie.
std::vector<e2e_case> fault_cases();

// The cases again in another format: the same lines and files, each image
// named with its extension ("imgNNN.png") for the default's ("imgNNN.bmp").
std::vector<e2e_case> in_format(std::vector<e2e_case> cases, image_format format);

// The cases again with -t `threads`: the same lines and files, the images
// made and written on that many threads (1: on the converting one alone).
std::vector<e2e_case> on_threads(std::vector<e2e_case> cases, const char* threads);

} // namespace e2e
