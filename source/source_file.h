// A source file as the program reads it: its header read, its pages read in
// turn up to the first it does not hold whole. Converting, packing and
// --info read a source's header and pages through this (packing also copies
// the bytes around the pages it replaces, through the same stream); the
// layout itself and the whole-pages rule are format/source_format.h's.
#pragma once

#include "format/source_format.h"
#include "platform/file_io.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// An open file, closed when it goes.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// The failure of an open of the file or folder `shown` that went as
// `status`, anything but opened; `refusal` is the reason a replaced_file
// gives for not_allowed and read_only:
//   missing, failed          "Unable to open <shown>"
//   foreign_link             "Unable to open <shown>: a link owned by another user"
//   not_allowed              "Unable to pack <shown>: <refusal>"
//   read_only                "Unable to replace <shown>: <refusal>"
//   locked                   "Unable to pack <shown>: another run is packing it"
//   same_file                "Unable to pack <shown>: it is the source itself"
[[noreturn]] void fail_to_open(platform::open_status status, const std::string& shown, const char* refusal = "");

// A source's header and its pages, read through `file` (open at its start,
// nothing read from it yet, and kept open by the caller) in turn. The
// stream is made unbuffered for good: each read goes straight to the
// caller's buffer, with no copy through a stdio buffer.
class source_reader {
public:
    // Reads the header, then the file's size, by which it knows how many
    // pages the file holds whole (pages added later are not read); a file
    // too short to hold its header throws a failure, "Unable to read
    // <name>", as does one whose size cannot be told.
    source_reader(std::FILE* file, std::string name);

    const source_header& header() const { return header_; }

    // Whether the header says another page follows the ones read.
    bool has_next() const { return next_ < header_.pages(); }
    // Whether the file holds that page whole.
    bool next_is_whole() const { return next_ < whole_; }
    // The number of the next page.
    std::uint32_t next() const { return next_; }

    // Reads the next page into `page` (header().layout.page_size() bytes);
    // false when the file does not hold it whole (it is cut short, or shrank
    // since it was opened: then `page` may hold part of it).
    bool read_page(std::uint8_t* page);
    // The same, throwing a cut source's failure when it cannot.
    void read_whole_page(std::uint8_t* page);

    // Passes over the next page, which the file holds whole, for another
    // thread to read (read_page_at); false, passing nothing, when it does not.
    bool pass_page();
    // Reads page `k`, one the reader passed over, into `page`, from any
    // thread; false when the file no longer holds it whole (it shrank).
    bool read_page_at(std::uint32_t k, std::uint8_t* page) const;
    // A source cut short: "Unable to read <name>".
    [[noreturn]] void fail_cut_short() const;

    // The bytes after the last page, for a source that holds every page.
    std::uint64_t trailing_bytes() const { return size_ - header_.layout.page_offset(header_.pages()); }
    // Whether it holds every page its header says it has.
    bool holds_every_page() const { return whole_ == header_.pages(); }

private:
    std::FILE* file_;
    std::string name_;
    source_header header_;
    std::uint64_t size_ = 0;
    std::uint32_t whole_ = 0, next_ = 0;
};
