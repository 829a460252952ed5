// --info: what a source holds, told without converting it or writing
// anything. The facts are gathered over memory as the source streams past
// (header, then one page at a time, then whatever follows the pages), so
// memory stays flat however many pages it holds; the file handling and the
// printing are in source_describer.
#pragma once

#include "format/source_format.h"
#include "run/console.h"
#include "run/failure.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The facts --info prints for one source.
struct source_facts {
    std::uint32_t pages = 0;             // pages the source holds: its page count, 0 when that is 0 or less
    unsigned distinct_colours = 0;       // distinct colours among the 256 entries, as the images show them
    unsigned duplicate_entries = 0;      // entries whose colour an entry before them has: 256 - distinct
    unsigned levels_above_63 = 0;        // palette levels (of 768) above 63, which wrap when shown
    unsigned indices_used = 0;           // distinct indices over all pages
    std::uint64_t trailing_bytes = 0;    // bytes after the last page
    palette_tables palette{};            // the palette as the images show it
};

// Gathers a source's facts from its bytes in order.
class source_survey {
public:
    explicit source_survey(const source_header& header);

    // How many pages follow the header, to be handed to add_page one by one.
    std::uint32_t pages() const { return facts_.pages; }

    // The next page, of `size` bytes.
    void add_page(const std::uint8_t* page, std::size_t size);
    // Once every index has been seen, later pages change nothing but their count.
    bool all_indices_used() const { return all_used_; }
    void add_trailing_bytes(std::uint64_t count) { facts_.trailing_bytes += count; }

    const source_facts& facts();

private:
    source_facts facts_;
    bool used_[256] = {};
    bool all_used_ = false;
};

// Prints the lines --info gives a source: "Source :", "Pages :", "Palette :",
// "Indices used :", "Bytes after the last page :", to `out`. The name is a
// message's argument, so that a terminal shows it escaped as every name is.
void report_facts(const console& out, const std::string& source, const source_facts& facts);

// The same as one JSON object on one line, ending in a newline: path,
// pages, distinct_colours, duplicate_entries, levels_above_63, indices_used,
// trailing_bytes and palette (256 [red, green, blue] triples). A path that
// is not valid UTF-8 shows each byte that does not fit as U+FFFD, and is
// followed by path_hex, its exact bytes in hexadecimal, so that two names
// never print alike.
std::string facts_json(const std::string& source, const source_facts& facts);

// A source that could not be described, as one JSON line: path (and
// path_hex, as above) and error, the message that says why.
std::string failure_json(const std::string& source, const std::string& error);

// A folder searched that holds no source, as one JSON line: folder (and
// folder_hex, as path_hex above) and sources, 0.
std::string empty_folder_json(const std::string& folder);

// Describes sources one after another for --info, in text or in JSON, with
// one page buffer for all of them.
class source_describer {
public:
    // The lines go to `out`.
    source_describer(const console& out, bool json);

    // Reads the source at `source` (also its name in the lines) and prints
    // its facts. Pages after every index has been seen are not read. A
    // source that cannot be opened or is shorter than its layout promises
    // throws a failure, as its conversion would ("Unable to open" / "Unable
    // to read <source>").
    void describe(const std::string& source);

    // Tells of a source `describe` failed on: with --json its JSON line
    // (see failure_json); in text, nothing, as the failure's message says it.
    void failed(const std::string& source, const failure& what);

private:
    const console& out_;
    bool json_;
    std::size_t described_ = 0;
    std::vector<std::uint8_t> buffer_;
};
