// The palette files paint programs read, over memory: their exact bytes for
// a small palette, and a name that would break GIMP's one-line field; then
// each read back, as written and as paint programs save them again, and the
// files refused.
#include "format/palette_files.h"

#include "format/byte_order.h"
#include "format/image_format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Entry 0 black, 1 a level above 63 (wrapped), 2 white as levels show it,
// 255 a mixed colour; every other entry black.
palette_tables small_palette()
{
    // Three levels an entry, so entry n starts at 3 * n: entry 1 at 3, entry 2 at 6, entry 255 at
    // 765. The zeros leave every other entry black.
    std::uint8_t levels[768] = {};
    const std::uint8_t entry1[] = {65, 10, 63}, entry2[] = {63, 63, 63}, entry255[] = {1, 32, 50};
    for (int c = 0; c < 3; ++c) {
        levels[3 + c] = entry1[c];
        levels[6 + c] = entry2[c];
        levels[765 + c] = entry255[c];
    }
    // The tests below expect each level times four, kept to one byte: entry 1 comes out as 4, 40,
    // 252 (65 * 4 is 260, which wraps to 4) and entry 255 as 4, 128, 200.
    return expand_palette(levels);
}

// The lines of `text` from `first`, `count` of them, each with its end.
std::string lines(const std::string& text, std::size_t first, std::size_t count, const std::string& end)
{
    // `first` counts from 0. With "a\nb\nc\n", first 1 and count 1, `from` stops at 2 and `to` at
    // 4, which gives "b\n". The text must hold at least first + count line ends, since what find
    // returns is used as it comes.
    std::size_t from = 0;
    for (std::size_t i = 0; i < first; ++i)
        from = text.find(end, from) + end.size();
    std::size_t to = from;
    for (std::size_t i = 0; i < count; ++i)
        to = text.find(end, to) + end.size();
    return text.substr(from, to - from);
}

TEST(PaletteFiles, GimpPaletteHeaderThenAlignedEntriesNamedByIndex)
{
    const std::string text = gimp_palette(small_palette(), "castle.tr2");
    EXPECT_EQ(lines(text, 0, 7, "\n"), "GIMP Palette\n"
                                       "Name: castle.tr2\n"
                                       "Columns: 16\n"
                                       "#\n"
                                       "  0   0   0\t0\n"
                                       "  4  40 252\t1\n"
                                       "252 252 252\t2\n");
    EXPECT_EQ(lines(text, 259, 1, "\n"), "  4 128 200\t255\n");
    // The first 260 lines being as long as the whole text shows that nothing follows them.
    EXPECT_EQ(text.size(), lines(text, 0, 260, "\n").size()) << "nothing after the last entry";
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(PaletteFiles, GimpPaletteNameStaysOneLine)
{
    // The length is given because the name holds a zero byte, where a plain literal would end.
    // Each of the five control bytes becomes one space, so "\r\t" leaves two spaces, and the
    // Columns line still comes next.
    const std::string text = gimp_palette(small_palette(), std::string("a\nb\r\tc\x7f\0d.tr2", 13));
    EXPECT_EQ(lines(text, 1, 2, "\n"), "Name: a b  c  d.tr2\nColumns: 16\n");
}

TEST(PaletteFiles, JascPaletteWithCrLfLines)
{
    const std::string text = jasc_palette(small_palette());
    EXPECT_EQ(lines(text, 0, 6, "\r\n"), "JASC-PAL\r\n0100\r\n256\r\n0 0 0\r\n4 40 252\r\n252 252 252\r\n");
    EXPECT_EQ(lines(text, 258, 1, "\r\n"), "4 128 200\r\n");
    EXPECT_EQ(text.size(), lines(text, 0, 259, "\r\n").size());
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "no bare LF";
}

TEST(PaletteFiles, ColourTableIsTheBytesInOrder)
{
    const std::string bytes = colour_table(small_palette());
    // An assertion that stops the test, because substr(765) below throws on a string shorter than
    // that.
    ASSERT_EQ(bytes.size(), 768u);
    // Entries 0 to 2, three bytes each: black, then 4, 40, 252, then white. The table begins with
    // zeros, so the expected string needs its length spelled out.
    EXPECT_EQ(bytes.substr(0, 9), std::string("\0\0\0\x04\x28\xfc\xfc\xfc\xfc", 9));
    EXPECT_EQ(bytes.substr(765), "\x04\x80\xc8");
    // Entries 3 to 254, the 252 black ones, take 252 * 3 = 756 bytes.
    EXPECT_EQ(bytes.substr(9, 756), std::string(756, '\0'));
}

// ---- Reading them back ------------------------------------------------------

using bytes = std::vector<std::uint8_t>;

// Components no level makes (not multiples of 4), 0 and 255 among them, and
// entries that repeat others: entry 0 is also 255, entries 7 to 9 one colour.
palette_tables odd_palette()
{
    palette_tables palette{};
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) {
        // Green is 255 - shown, so it differs for each value of `shown`: entries that are not
        // meant to repeat have different colours, and one read into the wrong place shows. Red and
        // blue wrap or take a remainder: entry 16 is 113, 239, 5, as 256 % 251 is 5.
        const std::size_t shown = i == 255 ? 0 : i == 8 || i == 9 ? 7 : i;
        palette.red[i] = std::uint8_t(shown * 7 + 1);
        palette.green[i] = std::uint8_t(255 - shown);
        palette.blue[i] = std::uint8_t(shown * shown % 251);
        // Kept in step with the three components, because expect_same_palette compares the packed
        // colours as well.
        palette.packed[i] = packed_colour(palette.red[i], palette.green[i], palette.blue[i]);
    }
    return palette;
}

// Checks the components and the packed form separately, so a reader that fills one and not the
// other fails. `what` names the case in the failure message.
void expect_same_palette(const palette_tables& got, const palette_tables& want, const std::string& what)
{
    EXPECT_TRUE(std::equal(std::begin(got.red), std::end(got.red), want.red)) << what;
    EXPECT_TRUE(std::equal(std::begin(got.green), std::end(got.green), want.green)) << what;
    EXPECT_TRUE(std::equal(std::begin(got.blue), std::end(got.blue), want.blue)) << what;
    EXPECT_TRUE(std::equal(std::begin(got.packed), std::end(got.packed), want.packed)) << what;
}

// Goes by the string's length, not by a closing zero, so the zero bytes of a colour table are
// kept.
bytes bytes_of(const std::string& text) { return bytes(text.begin(), text.end()); }

// `text` with `removed` lines from line `number` (from 1) replaced by
// `inserted`, lines ending in `end`.
std::string spliced(const std::string& text, std::size_t number, std::size_t removed, const std::string& inserted,
                    const std::string& end)
{
    const std::size_t from = lines(text, 0, number - 1, end).size();
    // With `removed` 0 this only inserts, and with `inserted` empty it only deletes. Inserted text
    // must bring its own line end, or it runs into the line after it.
    return text.substr(0, from) + inserted + text.substr(from + lines(text, number - 1, removed, end).size());
}

// Every occurrence of `from` in `text` made `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on after the text just put in. When "\n" becomes "\r\n", starting any
    // earlier would find the new LF again and never finish.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Positions in palette_file_names, which palette_file and read_palette_file take to choose the
// format. They must follow the order of that array.
constexpr std::size_t gimp = 0, jasc = 1, act = 2, png = 3;

// GIMP's file as GIMP saves an edited palette: no columns, comments and
// blank lines among the entries, tabs between the components and a name
// for each entry.
std::string gimp_as_edited(const palette_tables& palette)
{
    std::string text = "GIMP Palette\nName: castle\nColumns: 0\n# edited\n\n";
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) {
        // Puts a blank line and a comment between entries 127 and 128, so a reader can't tell an
        // entry's index from its line number and has to count the colours.
        if (i == 128)
            text += "\n# the second half\n";
        // The separators differ within one line, a tab and then a space with a tab, and the name
        // has spaces and a number of its own that must not be taken for a component.
        text += std::to_string(palette.red[i]) + "\t" + std::to_string(palette.green[i]) + " \t" +
                std::to_string(palette.blue[i]) + "\tUntitled colour " + std::to_string(i) + "\n";
    }
    return text;
}

// palette.png as an editor saves it in true colour: RGB pixels, each row
// behind filter type 0, compressed by zlib.
bytes truecolour_png(const palette_tables& palette)
{
    bytes rows;
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) {
        // One filter byte before every 16 pixels: 16 rows of 1 + 48 bytes, 784 in all before
        // compression.
        if (i % 16 == 0)
            rows.push_back(0);
        rows.insert(rows.end(), {palette.red[i], palette.green[i], palette.blue[i]});
    }
    // compressBound gives the largest size the result can have. compress then puts the real size
    // in packed_size, and the resize drops the unused tail, which would otherwise end up in the
    // IDAT chunk.
    uLongf packed_size = compressBound(uLong(rows.size()));
    bytes packed(packed_size);
    compress(packed.data(), &packed_size, rows.data(), uLong(rows.size()));
    packed.resize(packed_size);
    bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends one chunk: length, type, data, CRC. The length counts the data alone, while the CRC
    // covers type and data but not the length, so `typed` marks where the type begins.
    const auto chunk = [&file](const char* type, const bytes& data) {
        byte_order::append_be32(file, std::uint32_t(data.size()));
        const std::size_t typed = file.size();
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), data.begin(), data.end());
        byte_order::append_be32(file, std::uint32_t(crc32(0, file.data() + typed, uInt(file.size() - typed))));
    };
    // Width and height are four bytes each, high byte first, both 16. The three zeros at the end
    // are the compression method, the filter method and no interlacing.
    chunk("IHDR", {0, 0, 0, 16, 0, 0, 0, 16, 8, 2, 0, 0, 0}); // 8 bits, colour type 2: RGB
    chunk("IDAT", packed);
    chunk("IEND", {});
    return file;
}

// An indexed PNG of `side` x `side` pixels, pixel i of index `index_of(i)`
// in the colours of `table`.
template <typename index_rule>
bytes indexed_png(int side, const palette_tables& table, index_rule index_of)
{
    std::vector<std::uint8_t> indices(std::size_t(side) * side);
    // A rule that casts i to one byte wraps at 256, so the 1024 pixels of a 32 x 32 image run
    // through 0 to 255 four times.
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = index_of(i);
    bytes file;
    // Goes through the program's own PNG writer, so an image of the wrong side is still a
    // well-formed PNG and can be refused for its size alone.
    image_format_with_extension(".png")->make_writer({})->write(indices.data(), side, side, std::size_t(side), table,
                                                              file);
    return file;
}

// palette.png with its table reversed, and each pixel the entry of its
// colour there: the same colours as the file written.
bytes reordered_png(const palette_tables& palette)
{
    palette_tables reversed;
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) {
        // Entry i moves to 255 - i. The loop covers all 256 entries, so none of `reversed` is left
        // unset.
        reversed.red[255 - i] = palette.red[i];
        reversed.green[255 - i] = palette.green[i];
        reversed.blue[255 - i] = palette.blue[i];
        reversed.packed[255 - i] = palette.packed[i];
    }
    // Pixel 1 gets index 254, where the reversed table holds the palette's entry 1. A reader that
    // copied the PNG's table instead of following the pixels would return the palette backwards.
    return indexed_png(16, reversed, [](std::size_t i) { return std::uint8_t(255 - i); });
}

TEST(PaletteFilesRead, EachFileReadsBackToItsPalette)
{
    const palette_tables palette = odd_palette();
    for (std::size_t file = 0; file < std::size(palette_file_names); ++file) {
        const bytes written = palette_file(file, palette, "castle.tr2");
        // Starts as all zeros. No green in odd_palette is 0 (the least is 255 - 254 = 1), so an
        // entry the reader skips can't pass for a right one.
        palette_tables colours{};
        std::string fault;
        EXPECT_TRUE(read_palette_file(file, written.data(), written.size(), colours, fault))
            << palette_file_names[file] << ": " << fault;
        expect_same_palette(colours, palette, palette_file_names[file]);
    }
}

// The variants differ from the written files in form alone, so each must give exactly the same
// palette, not merely be accepted.
TEST(PaletteFilesRead, AcceptsWhatPaintProgramsSaveAgain)
{
    const palette_tables palette = odd_palette();
    const std::string gimp_text = gimp_palette(palette, "castle.tr2"), jasc_text = jasc_palette(palette);
    bytes act_772 = bytes_of(colour_table(palette));
    // The count is two bytes, high byte first: 0x01, 0x00 is 256. With the 768 bytes of colours
    // these four make 772.
    act_772.insert(act_772.end(), {0x01, 0x00, 0xFF, 0xFF}); // 256 entries, none transparent
    const struct {
        const char* name;
        std::size_t file;
        bytes contents;
    } variants[] = {
        {"GIMP's with CR LF line ends", gimp, bytes_of(replaced(gimp_text, "\n", "\r\n"))},
        {"GIMP's with a byte-order mark and trailing blanks", gimp,
         bytes_of("\xEF\xBB\xBF" + replaced(gimp_text, "\n", " \t \n"))},
        {"GIMP's as GIMP saves it edited", gimp, bytes_of(gimp_as_edited(palette))},
        {"JASC with LF line ends", jasc, bytes_of(replaced(jasc_text, "\r\n", "\n"))},
        {"JASC with a blank last line", jasc, bytes_of(jasc_text + "\r\n")},
        {"a colour table of 772 bytes", act, act_772},
        {"palette.png in true colour", png, truecolour_png(palette)},
        {"palette.png with its table reordered", png, reordered_png(palette)},
    };
    for (const auto& v : variants) {
        palette_tables colours{};
        std::string fault;
        EXPECT_TRUE(read_palette_file(v.file, v.contents.data(), v.contents.size(), colours, fault))
            << v.name << ": " << fault;
        expect_same_palette(colours, palette, v.name);
    }
}

TEST(PaletteFilesRead, RefusesWhatIsNotAPaletteOf256Colours)
{
    const palette_tables palette = odd_palette();
    const std::string gimp_text = gimp_palette(palette, "castle.tr2"), jasc_text = jasc_palette(palette);
    // The PNG cut to 40 bytes below ends early in its second chunk: the signature takes 8 bytes
    // and the whole IHDR chunk 25, which leaves 7 of the next.
    const bytes act_bytes = bytes_of(colour_table(palette)), png_bytes = palette_file(png, palette, "");
    const auto act_counting = [&act_bytes](std::uint8_t high, std::uint8_t low) {
        // Works on a copy, so act_bytes stays whole for the other cases. The colours are all
        // there; just the count at the end is wrong, and that alone must be enough to refuse the
        // file.
        bytes file = act_bytes;
        file.insert(file.end(), {high, low, 0xFF, 0xFF});
        return file;
    };
    // The text files with `removed` lines from line `number` made `inserted`.
    const auto gimp_with = [&gimp_text](std::size_t number, std::size_t removed, const std::string& inserted) {
        return bytes_of(spliced(gimp_text, number, removed, inserted, "\n"));
    };
    const auto jasc_with = [&jasc_text](std::size_t number, std::size_t removed, const std::string& inserted) {
        return bytes_of(spliced(jasc_text, number, removed, inserted, "\r\n"));
    };
    bytes damaged_png = png_bytes;
    // The file ends with the 12 bytes of IEND, and before them the 4 of IDAT's CRC, so 20 from the
    // end is still IDAT data. Flipping one bit there leaves the stored CRC wrong.
    damaged_png[damaged_png.size() - 20] ^= 1; // inside the pixels' compressed data
    // Line 9 holds GIMP's entry 4 and JASC's entry 5.
    const struct {
        const char* name;
        std::size_t file;
        bytes contents;
        // The whole message, compared exactly. The lines it names count from 1 with the header
        // included, as `number` does above. The component 4294967352 is 2^32 + 56: summed in 32
        // bits it would wrap to 56 and look valid, so the limit has to hold while the digits are
        // read.
        const char* fault;
    } refusals[] = {
        {"GIMP's, one entry short", gimp, gimp_with(260, 1, ""), "255 colours, not 256"},
        {"GIMP's, one entry over", gimp, bytes_of(gimp_text + "1 2 3\n"), "257 colours, not 256"},
        {"GIMP's, with the header alone", gimp, bytes_of("GIMP Palette\nName: x\n"), "0 colours, not 256"},
        {"GIMP's, with another first line", gimp, gimp_with(1, 1, "GIMP palette\n"), "not a GIMP palette"},
        {"empty, as GIMP's", gimp, {}, "not a GIMP palette"},
        {"GIMP's, two components", gimp, gimp_with(9, 1, "12 34\n"), "line 9 is not a colour"},
        {"GIMP's, a name against a component", gimp, gimp_with(9, 1, "12 34 56red\n"), "line 9 is not a colour"},
        {"GIMP's, a negative component", gimp, gimp_with(9, 1, "12 -34 56\n"), "line 9 is not a colour"},
        {"GIMP's, columns among the entries", gimp, gimp_with(9, 0, "Columns: 16\n"), "line 9 is not a colour"},
        {"GIMP's, a component of 256", gimp, gimp_with(9, 1, "12 256 56\n"), "a component above 255 on line 9"},
        {"GIMP's, a component of many digits", gimp, gimp_with(9, 1, "12 34 4294967352\n"),
         "a component above 255 on line 9"},
        {"JASC's, counting 255", jasc, jasc_with(3, 1, "255\r\n"), "255 colours, not 256"},
        {"JASC's, one entry short", jasc, jasc_with(259, 1, ""), "255 colours, not 256"},
        {"JASC's, one entry over", jasc, bytes_of(jasc_text + "1 2 3\r\n"), "257 colours, not 256"},
        {"GIMP's, as JASC's", jasc, bytes_of(gimp_text), "not a JASC palette"},
        {"JASC's, of another version", jasc, jasc_with(2, 1, "0200\r\n"), "line 2 is not version 0100"},
        {"JASC's, counting no number", jasc, jasc_with(3, 1, "256 colours\r\n"), "line 3 is not a colour count"},
        {"JASC's, a named entry", jasc, jasc_with(9, 1, "1 2 3 red\r\n"), "line 9 is not a colour"},
        {"JASC's, a blank line among the entries", jasc, jasc_with(9, 0, "\r\n"), "line 9 is not a colour"},
        {"JASC's, a component of 256", jasc, jasc_with(9, 1, "256 0 0\r\n"), "a component above 255 on line 9"},
        {"a colour table cut short", act, bytes(act_bytes.begin(), act_bytes.end() - 1), "767 bytes, not 768"},
        {"a colour table of 800 bytes", act, bytes(800), "800 bytes, not 768"},
        {"a colour table of 772 bytes counting 255", act, act_counting(0x00, 0xFF), "255 colours, not 256"},
        {"a colour table of 772 bytes counting none", act, act_counting(0x00, 0x00), "0 colours, not 256"},
        {"palette.png of 32 x 32", png, indexed_png(32, palette, [](std::size_t i) { return std::uint8_t(i); }),
         "32 \u00d7 32, not 16 \u00d7 16"},
        {"palette.png damaged", png, damaged_png, "bad CRC in IDAT"},
        {"palette.png cut short", png, bytes(png_bytes.begin(), png_bytes.begin() + 40), "cut short"},
        {"a colour table as palette.png", png, act_bytes, "not a PNG image"},
    };
    for (const auto& r : refusals) {
        // Filled beforehand, not zeroed, so that a reader which clears or overwrites the caller's
        // palette before it refuses the file is noticed.
        palette_tables colours = palette;
        std::string fault;
        EXPECT_FALSE(read_palette_file(r.file, r.contents.data(), r.contents.size(), colours, fault)) << r.name;
        EXPECT_EQ(fault, r.fault) << r.name;
        expect_same_palette(colours, palette, std::string(r.name) + ": left as it was");
    }
}

} // namespace
