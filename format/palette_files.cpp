#include "format/palette_files.h"

#include "format/image_format.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <string_view>
#include <utility>

namespace {

// palette.png's width and height: a square of one pixel per entry.
constexpr int palette_image_side = 16;
static_assert(palette_image_side * palette_image_side == source_format::palette_entries);

// A component in decimal, right-aligned in 3 characters when `aligned`.
std::string component(std::uint8_t value, bool aligned)
{
    std::string digits = std::to_string(value);
    if (aligned)
        digits.insert(0, 3 - digits.size(), ' ');
    return digits;
}

// An entry's red, green and blue, separated by spaces.
std::string components(const palette_tables& palette, std::size_t i, bool aligned)
{
    return component(palette.red[i], aligned) + " " + component(palette.green[i], aligned) + " " +
           component(palette.blue[i], aligned);
}

} // namespace

std::string gimp_palette(const palette_tables& palette, const std::string& name)
{
    std::string one_line = name;
    for (char& c : one_line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    std::string text = "GIMP Palette\nName: " + one_line + "\nColumns: 16\n#\n";
    for (std::size_t i = 0; i < source_format::palette_entries; ++i)
        text += components(palette, i, true) + "\t" + std::to_string(i) + "\n";
    return text;
}

std::string jasc_palette(const palette_tables& palette)
{
    std::string text = "JASC-PAL\r\n0100\r\n256\r\n";
    for (std::size_t i = 0; i < source_format::palette_entries; ++i)
        text += components(palette, i, false) + "\r\n";
    return text;
}

std::string colour_table(const palette_tables& palette)
{
    std::string bytes;
    for (std::size_t i = 0; i < source_format::palette_entries; ++i)
        bytes += {static_cast<char>(palette.red[i]), static_cast<char>(palette.green[i]), static_cast<char>(palette.blue[i])};
    return bytes;
}

namespace {

std::vector<std::uint8_t> palette_image(const palette_tables& palette)
{
    constexpr int side = palette_image_side;
    std::uint8_t indices[source_format::palette_entries];
    std::iota(std::begin(indices), std::end(indices), std::uint8_t{0});
    std::vector<std::uint8_t> file;
    image_format_with_extension(".png")->make_writer({})->write(indices, side, side, side, palette, file);
    return file;
}

std::vector<std::uint8_t> bytes_of(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

std::vector<std::uint8_t> palette_file(std::size_t file, const palette_tables& palette, const std::string& name)
{
    switch (file) {
    case 0:
        return bytes_of(gimp_palette(palette, name));
    case 1:
        return bytes_of(jasc_palette(palette));
    case 2:
        return bytes_of(colour_table(palette));
    default:
        return palette_image(palette);
    }
}

namespace {

// "1 colour, not 256", "255 colours, not 256": the fault of a file that
// holds, or says it holds, `count` colours.
std::string colours_fault(const std::string& count)
{
    return count + (count == "1" ? " colour" : " colours") + ", not 256";
}

std::string colours_fault(std::size_t count) { return colours_fault(std::to_string(count)); }

bool refuse(std::string& fault, std::string why)
{
    fault = std::move(why);
    return false;
}

// Entry i of `colours`, from its red, green and blue at `rgb`.
void set_colour(palette_tables& colours, std::size_t i, const std::uint8_t* rgb)
{
    colours.red[i] = rgb[0];
    colours.green[i] = rgb[1];
    colours.blue[i] = rgb[2];
    colours.packed[i] = packed_colour(rgb[0], rgb[1], rgb[2]);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The lines of a text file, read one at a time: each ends in LF or CR LF
// (or the file's end), and comes without its end and its trailing spaces and
// tabs. A UTF-8 byte-order mark before the first is passed over, as editors
// on Windows write one.
class text_lines {
public:
    text_lines(const std::uint8_t* bytes, std::size_t size)
        : rest_(reinterpret_cast<const char*>(bytes), size)
    {
        if (rest_.substr(0, 3) == "\xEF\xBB\xBF")
            rest_.remove_prefix(3);
    }

    // The next line into `line`; false after the last.
    bool next(std::string_view& line)
    {
        if (rest_.empty())
            return false;
        const std::size_t end = rest_.find('\n');
        line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (!line.empty() && is_blank(line.back()))
            line.remove_suffix(1);
        ++number_;
        return true;
    }

    // The number of the line `next` gave last, from 1.
    std::size_t number() const { return number_; }

private:
    std::string_view rest_;
    std::size_t number_ = 0;
};

// The decimal digits at the front of `text`, taken off it; empty when there
// are none.
std::string_view take_digits(std::string_view& text)
{
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    const std::string_view digits = text.substr(0, n);
    text.remove_prefix(n);
    return digits;
}

// The number `digits` spell, into `value`; false when it is above 255.
bool component_of(std::string_view digits, std::uint8_t& value)
{
    unsigned number = 0;
    for (const char digit : digits)
        if ((number = 10 * number + unsigned(digit - '0')) > 255)
            return false;
    value = static_cast<std::uint8_t>(number);
    return true;
}

// `digits` without their leading zeros, "0" for a zero.
std::string_view significant(std::string_view digits)
{
    return digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
}

std::string_view without_blanks_before(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    return text;
}

// The entries of a palette as a text file lists them, gathered line by line.
class listed_colours {
public:
    // Adds the line numbered `number`, "<red> <green> <blue>" after any
    // blanks, followed by nothing or, when `named`, by blanks and anything.
    bool add(std::string_view line, std::size_t number, bool named, std::string& fault)
    {
        std::uint8_t rgb[3];
        bool above_255 = false;
        for (int c = 0; c < 3; ++c) {
            line = without_blanks_before(line); // digits run on to a blank, the line's end or a fault
            const std::string_view digits = take_digits(line);
            if (digits.empty())
                return refuse(fault, not_a_colour(number));
            above_255 |= !component_of(digits, rgb[c]);
        }
        if (!line.empty() && !(named && is_blank(line.front())))
            return refuse(fault, not_a_colour(number));
        if (above_255)
            return refuse(fault, "a component above 255 on line " + std::to_string(number));
        if (count_ < source_format::palette_entries)
            set_colour(colours_, count_, rgb);
        ++count_;
        return true;
    }

    std::size_t count() const { return count_; }

    // The palette, when the lines listed exactly 256 entries.
    bool take(palette_tables& colours, std::string& fault) const
    {
        if (count_ != source_format::palette_entries)
            return refuse(fault, colours_fault(count_));
        colours = colours_;
        return true;
    }

    static std::string not_a_colour(std::size_t number)
    {
        return "line " + std::to_string(number) + " is not a colour";
    }

private:
    palette_tables colours_{};
    std::size_t count_ = 0;
};

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool read_gimp_palette(text_lines lines, palette_tables& colours, std::string& fault)
{
    std::string_view line;
    if (!lines.next(line) || line != "GIMP Palette")
        return refuse(fault, "not a GIMP palette");
    listed_colours listed;
    while (lines.next(line)) {
        const bool header = listed.count() == 0 && (starts_with(line, "Name:") || starts_with(line, "Columns:"));
        if (!header && !line.empty() && line.front() != '#' && !listed.add(line, lines.number(), true, fault))
            return false;
    }
    return listed.take(colours, fault);
}

bool read_jasc_palette(text_lines lines, palette_tables& colours, std::string& fault)
{
    std::string_view line;
    if (!lines.next(line) || line != "JASC-PAL")
        return refuse(fault, "not a JASC palette");
    if (!lines.next(line) || line != "0100")
        return refuse(fault, "line 2 is not version 0100");
    std::string_view count;
    if (!lines.next(line) || (count = take_digits(line)).empty() || !line.empty())
        return refuse(fault, "line 3 is not a colour count");
    if (significant(count) != "256")
        return refuse(fault, colours_fault(std::string(significant(count))));
    listed_colours listed;
    std::size_t first_blank = 0; // blank lines are allowed after the last entry alone
    while (lines.next(line)) {
        if (line.empty()) {
            first_blank = first_blank ? first_blank : lines.number();
            continue;
        }
        if (first_blank)
            return refuse(fault, listed_colours::not_a_colour(first_blank));
        if (!listed.add(line, lines.number(), false, fault))
            return false;
    }
    return listed.take(colours, fault);
}

bool read_colour_table(const std::uint8_t* bytes, std::size_t size, palette_tables& colours, std::string& fault)
{
    constexpr std::size_t entries_size = 3 * source_format::palette_entries;
    if (size != entries_size && size != entries_size + 4)
        return refuse(fault, std::to_string(size) + (size == 1 ? " byte" : " bytes") + ", not 768");
    // A count of 0 is refused too: it says no entry is in use, and nothing
    // shows that editors mean all 256 by it.
    if (size > entries_size) {
        const std::size_t count = std::size_t{bytes[entries_size]} << 8 | bytes[entries_size + 1];
        if (count != source_format::palette_entries)
            return refuse(fault, colours_fault(count));
    }
    for (std::size_t i = 0; i < source_format::palette_entries; ++i)
        set_colour(colours, i, bytes + 3 * i);
    return true;
}

bool read_palette_image(const std::uint8_t* bytes, std::size_t size, palette_tables& colours, std::string& fault)
{
    const image_format png = image_format_with_extension(".png");
    if (!png->recognises(bytes, size))
        return refuse(fault, "not a PNG image");
    const decoded_image image = png->read(bytes, size, palette_image_side, palette_image_side, fault);
    if (!image.pixels)
        return false;
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) // pixel i, row by row
        set_colour(colours, i, image.pixels.get() + 3 * i);
    return true;
}

} // namespace

bool read_palette_file(std::size_t file, const std::uint8_t* bytes, std::size_t size, palette_tables& colours,
                       std::string& fault)
{
    switch (file) {
    case 0:
        return read_gimp_palette(text_lines(bytes, size), colours, fault);
    case 1:
        return read_jasc_palette(text_lines(bytes, size), colours, fault);
    case 2:
        return read_colour_table(bytes, size, colours, fault);
    default:
        return read_palette_image(bytes, size, colours, fault);
    }
}
