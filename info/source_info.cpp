#include "info/source_info.h"

#include "conversion/source_conversion.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "run/failure.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <set>

source_survey::source_survey(const std::uint8_t* header)
{
    source_header read;
    read_source_header(header, source_format::pages_offset, read);
    facts_.pages = read.pages();
    facts_.palette = read.palette;
    const std::uint8_t* levels = header + source_format::palette_offset;
    facts_.levels_above_63 = static_cast<unsigned>(
        std::count_if(levels, levels + source_format::palette_size, [](std::uint8_t level) { return level > 63; }));
    const std::set<std::uint32_t> distinct(std::begin(read.palette.packed), std::end(read.palette.packed));
    facts_.distinct_colours = static_cast<unsigned>(distinct.size());
    facts_.duplicate_entries = static_cast<unsigned>(source_format::palette_entries - distinct.size());
}

void source_survey::add_page(const std::uint8_t* page)
{
    // A plain store per byte, no dependency between them, eight bytes taken
    // from each word read.
    for (std::size_t i = 0; i < source_format::page_size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, page + i, sizeof word);
        for (int k = 0; k < 8; ++k, word >>= 8)
            used_[word & 0xFF] = true;
    }
    all_used_ = std::all_of(std::begin(used_), std::end(used_), [](bool used) { return used; });
}

const source_facts& source_survey::facts()
{
    facts_.indices_used = static_cast<unsigned>(std::count(std::begin(used_), std::end(used_), true));
    return facts_;
}

void report_facts(const console& out, const std::string& source, const source_facts& facts)
{
    const auto number = [](std::uint64_t value) { return std::to_string(value); };
    out.report("Source : %s\n", source.c_str());
    out.report("Pages : %s\n", number(facts.pages).c_str());
    out.report("Palette : %s distinct colours, %s duplicate entries, %s levels above 63\n",
                     number(facts.distinct_colours).c_str(), number(facts.duplicate_entries).c_str(),
                     number(facts.levels_above_63).c_str());
    out.report("Indices used : %s of %s\n", number(facts.indices_used).c_str(),
                     number(source_format::palette_entries).c_str());
    out.report("Bytes after the last page : %s\n", number(facts.trailing_bytes).c_str());
}

namespace {

// Whether `text` is valid UTF-8: no stray or missing continuation byte, no
// overlong form, surrogate or value past U+10FFFF.
bool is_utf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned lead = byte(i);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
        const unsigned second = length > 1 ? byte(i + 1) : 0x80;
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F))
            return false;
        i += length;
    }
    return true;
}

// {"path": ...}, and "path_hex" with its bytes when it is not UTF-8.
nlohmann::ordered_json path_object(const std::string& source)
{
    nlohmann::ordered_json object = {{"path", source}};
    if (!is_utf8(source)) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (const char c : source) {
            hex += digits[static_cast<unsigned char>(c) >> 4];
            hex += digits[static_cast<unsigned char>(c) & 15];
        }
        object["path_hex"] = hex;
    }
    return object;
}

// One object on one line. A name that is not UTF-8 (Linux names are any
// bytes) gets U+FFFD for each byte that does not fit, rather than no line
// at all; path_hex holds it exactly.
std::string json_line(const nlohmann::ordered_json& object)
{
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace

std::string facts_json(const std::string& source, const source_facts& facts)
{
    nlohmann::ordered_json palette = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < source_format::palette_entries; ++i)
        palette.push_back({facts.palette.red[i], facts.palette.green[i], facts.palette.blue[i]});
    nlohmann::ordered_json object = path_object(source);
    object.update(nlohmann::ordered_json{
        {"pages", facts.pages},
        {"distinct_colours", facts.distinct_colours},
        {"duplicate_entries", facts.duplicate_entries},
        {"levels_above_63", facts.levels_above_63},
        {"indices_used", facts.indices_used},
        {"trailing_bytes", facts.trailing_bytes},
        {"palette", palette},
    });
    return json_line(object);
}

std::string failure_json(const std::string& source, const std::string& error)
{
    nlohmann::ordered_json object = path_object(source);
    object["error"] = error;
    return json_line(object);
}

namespace {

// Moves past the pages after `read` that can tell nothing more than that
// they are there, up to the end of the last of `pages`: its last byte is
// read, so that a source shorter than its count says fails as its
// conversion would.
void skip_pages(std::FILE* file, std::uint32_t read, std::uint32_t pages, const char* source_name)
{
    if (read == pages)
        return;
    if (!platform::seek_to(file, source_format::page_offset(pages) - 1) || std::fgetc(file) == EOF)
        fail("Unable to read %s\n", source_name);
}

} // namespace

source_describer::source_describer(const console& out, bool json) : out_(out), json_(json), buffer_(source_format::page_size)
{
}

void source_describer::describe(const std::string& source)
{
    const char* const name = source.c_str();
    file_handle file(platform::open_for_reading(source));
    if (!file)
        fail("Unable to open %s\n", name);
    std::uint8_t header[source_format::pages_offset];
    read_exactly(file.get(), header, sizeof header, name);
    source_survey survey(header);
    std::uint32_t page = 0;
    for (; page < survey.pages() && !survey.all_indices_used(); ++page) {
        read_exactly(file.get(), buffer_.data(), buffer_.size(), name);
        survey.add_page(buffer_.data());
    }
    skip_pages(file.get(), page, survey.pages(), name);
    for (;;) {
        const std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file.get());
        survey.add_trailing_bytes(got);
        if (got < buffer_.size())
            break;
    }
    if (std::ferror(file.get()))
        fail("Unable to read %s\n", name);
    const source_facts& facts = survey.facts();
    if (json_) {
        out_.report_text(facts_json(source, facts).c_str()); // its strings escaped by JSON
    } else {
        if (described_ != 0)
            out_.report_text("\n");
        report_facts(out_, source, facts);
    }
    ++described_;
}

void source_describer::failed(const std::string& source, const failure& what)
{
    if (json_)
        out_.report_text(failure_json(source, message_text(what)).c_str());
}
