// The lines a pack prints, the same for the program and the page.
#pragma once

#include "packing/source_packing.h"
#include "run/console.h"

#include <string>

struct palette_edit;

// "Reading : <image>" for each image (not when the run is quiet), then its
// "Nearest colours : <n> pixels in <image>", "Same colour : <n> pixels in
// <image> ..." and "Changed : <n> pixels in <image>" where not nothing
// ("1 pixel"), or why it could not be read.
class pack_lines final : public pack_report {
public:
    // The lines go to `out`; those of a quiet run, only when they say
    // something went wrong. A dry run says what it would write.
    explicit pack_lines(const console& out, bool quiet = false, bool dry_run = false)
        : out_(out), quiet_(quiet), dry_run_(dry_run)
    {
    }

    void reading(const std::string& image) override;
    void packed(const page_pack_result& result, const std::string& image) override;
    // "Unable to read <image>: <fault>", and a failure's own line.
    void unreadable(const std::string& image, const std::string& fault) override;
    void unreadable(const failure& what) override;
    // "Pages : <old> to <new> in <source>".
    void page_count(std::uint32_t old_count, std::uint32_t new_count, const std::string& source) override;

    // "Nearest levels : <n> palette entries in <file>" and "Changed : <n>
    // palette entries in <file>", where not nothing.
    void palette(const palette_edit& edit) const;
    // "Left out : <image> (<why>)", for a file no page takes.
    void left_out(const std::string& image, const std::string& why) const;
    // "Writing : <source>", as the source is replaced (not when quiet);
    // "Would write : <source>" in a dry run.
    void writing(const std::string& source) const;
    // "Unchanged : <source>", for one left alone.
    void unchanged(const std::string& source) const;
    // A fault's text as the console shows the program's own.
    std::string own_text(const std::string& fault) const { return out_.own_text(fault); }

private:
    const console& out_;
    bool quiet_;
    bool dry_run_;
};
