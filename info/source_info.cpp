/*
 * Reads a source once, header first and then page by page, and reports what it holds as text lines
 * or as one JSON object. The header alone settles the palette facts; pages only add to the set of
 * indices seen, so reading can stop once that set is full. A describer keeps its page buffer and
 * its count of described sources from one source to the next, while each source gets a fresh
 * survey. Failures leave by exception before any of a source's lines are printed.
 */
#include "info/source_info.h"

#include "platform/file_io.h"
#include "platform/platform.h"
#include "run/failure.h"
#include "source/source_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <set>

source_survey::source_survey(const source_header& header)
{
    facts_.pages = header.pages();
    facts_.palette = header.palette;
    facts_.levels_above_63 = static_cast<unsigned>(
        std::count_if(std::begin(header.levels), std::end(header.levels), [](std::uint8_t level) { return level > 63; }));
    // Packed colours compare as whole integers, so a set counts them: 256 entries holding 250
    // different values give 250 distinct and 6 duplicates.
    const std::set<std::uint32_t> distinct(std::begin(header.palette.packed), std::end(header.palette.packed));
    facts_.distinct_colours = static_cast<unsigned>(distinct.size());
    facts_.duplicate_entries = static_cast<unsigned>(source_format::palette_entries - distinct.size());
}

// Marks accumulate over all pages, and the all-used flag is refreshed only at the end of a page,
// so a caller can stop between pages but not within one.
void source_survey::add_page(const std::uint8_t* page, std::size_t size)
{
    // A plain store per byte, no dependency between them, eight bytes taken
    // from each word read (a page's size is a multiple of eight).
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t word;
        // memcpy makes no demand on the page's alignment. The machine's byte order changes only
        // the order of the marks, not the result.
        std::memcpy(&word, page + i, sizeof word);
        for (int k = 0; k < 8; ++k, word >>= 8)
            used_[word & 0xFF] = true;
    }
    all_used_ = std::all_of(std::begin(used_), std::end(used_), [](bool used) { return used; });
}

// Counts the marks at the time of the call, so it belongs after the last add_page. The reference
// is to the survey's own member and lasts only as long as the survey.
const source_facts& source_survey::facts()
{
    facts_.indices_used = static_cast<unsigned>(std::count(std::begin(used_), std::end(used_), true));
    return facts_;
}

void report_facts(const console& out, const std::string& source, const source_facts& facts)
{
    // As strings, 32-bit and 64-bit counts can share one %s; each temporary lives until its report
    // call ends.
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
        // 0xC0 and 0xC1 could begin only overlong forms, and 0xF5 upwards only values past
        // U+10FFFF, so they get length 0, as a stray continuation byte does.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        // Checked before the continuation bytes are read: E2 82 at the end of the text needs three
        // bytes, has two, and is refused.
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((byte(i + k) & 0xC0) != 0x80)
                return false;
        const unsigned second = length > 1 ? byte(i + 1) : 0x80;
        // The second byte settles what the lead cannot: E0 80 would be overlong, ED A0 a
        // surrogate, F4 90 past U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F))
            return false;
        i += length;
    }
    return true;
}

// {"<key>": path}, and "<key>_hex" with its bytes when it is not UTF-8.
nlohmann::ordered_json path_object(const std::string& path, const std::string& key = "path")
{
    nlohmann::ordered_json object = {{key, path}};
    if (!is_utf8(path)) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (const char c : path) {
            // Without the cast, a byte above 0x7F could be a negative char and index before the
            // digits; 0xE9 gives "e9".
            hex += digits[static_cast<unsigned char>(c) >> 4];
            hex += digits[static_cast<unsigned char>(c) & 15];
        }
        object[key + "_hex"] = hex;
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
    // Ordered JSON keeps insertion order, so the path, and its hex if any, come before the facts.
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

std::string empty_folder_json(const std::string& folder)
{
    nlohmann::ordered_json object = path_object(folder, "folder");
    object["sources"] = 0;
    return json_line(object);
}

source_describer::source_describer(const console& out, bool json) : out_(out), json_(json) {}

void source_describer::describe(const std::string& source)
{
    file_handle file(platform::open_for_reading(source));
    if (!file)
        fail_to_open(platform::open_status::failed, source);
    source_reader pages(file.get(), source);
    source_survey survey(pages.header());
    buffer_.resize(pages.header().layout.page_size());
    while (pages.has_next() && !survey.all_indices_used()) {
        pages.read_whole_page(buffer_.data());
        survey.add_page(buffer_.data(), buffer_.size());
    }
    // The loop may have stopped early with every index seen, so its reads alone do not show that
    // the remaining pages are there.
    if (!pages.holds_every_page())
        pages.fail_cut_short();
    survey.add_trailing_bytes(pages.trailing_bytes());
    const source_facts& facts = survey.facts();
    if (json_) {
        out_.report_text(facts_json(source, facts).c_str()); // its strings escaped by JSON
    } else {
        // The count rises only after a source is printed, so one that failed leaves no blank line
        // before the next.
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
