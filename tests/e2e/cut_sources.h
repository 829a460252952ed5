// Sources cut short at each place that matters, whose header says they
// have 3 pages: the cases of cut_source_test.cpp, which the page's tests
// also convert (through e2e_sources) and compare with the program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace e2e {

struct cut_source {
    std::string title;
    std::size_t size; // what is left of the source
    int whole;        // the pages it holds to their last byte

    std::string bytes() const; // the source, cut
};

std::vector<cut_source> cut_sources();

} // namespace e2e
