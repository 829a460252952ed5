#include "source/source_file.h"

#include "run/failure.h"

void fail_to_open(platform::open_status status, const std::string& shown, const char* refusal)
{
    const char* const name = shown.c_str();
    switch (status) {
    case platform::open_status::foreign_link:
        fail("Unable to open %s: a link owned by another user\n", name);
    case platform::open_status::not_allowed:
        fail("Unable to pack %s: %s\n", name, refusal);
    case platform::open_status::read_only:
        fail("Unable to replace %s: %s\n", name, refusal);
    case platform::open_status::locked:
        fail("Unable to pack %s: another run is packing it\n", name);
    case platform::open_status::same_file:
        fail("Unable to pack %s: it is the source itself\n", name);
    default:
        fail("Unable to open %s\n", name);
    }
}

source_reader::source_reader(std::FILE* file, std::string name) : file_(file), name_(std::move(name))
{
    // Read straight into the caller's buffers: the header, then a page per
    // read, with no copy through a stdio buffer and no second read a page.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    std::uint8_t bytes[source_format::pages_offset];
    if (!read_source_header(bytes, std::fread(bytes, 1, sizeof bytes, file_), header_))
        fail_cut_short();
    // Taken once the header is read, so that it counts the header's bytes
    // at least; less than that, the file shrank meanwhile.
    if (!platform::size_of(file_, size_) || size_ < source_format::pages_offset)
        fail_cut_short();
    whole_ = whole_pages(header_, size_);
}

bool source_reader::read_page(std::uint8_t* page)
{
    if (!next_is_whole())
        return false;
    const std::size_t size = header_.layout.page_size();
    if (std::fread(page, 1, size, file_) != size) {
        whole_ = next_; // it shrank: the pages from here on are not there
        return false;
    }
    ++next_;
    return true;
}

bool source_reader::pass_page()
{
    if (!next_is_whole())
        return false;
    ++next_;
    return true;
}

bool source_reader::read_page_at(std::uint32_t k, std::uint8_t* page) const
{
    return platform::read_at(file_, header_.layout.page_offset(k), page, header_.layout.page_size());
}

void source_reader::read_whole_page(std::uint8_t* page)
{
    if (!read_page(page))
        fail_cut_short();
}

void source_reader::fail_cut_short() const
{
    fail("Unable to read %s\n", name_.c_str());
}
