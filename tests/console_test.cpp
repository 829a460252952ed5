// The console's own text: the multiplication sign of our messages shows as
// 'x' where the lines do not reach a UTF-8 terminal, while every name, which
// scripts read back as a path, stays byte for byte.
#include "run/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string written; // what the console under test wrote

void capture(const char* text, std::size_t size)
{
    written.append(text, size);
}

TEST(ConsoleOwnText, MultiplicationSignOnlyWhereUtf8Shows)
{
    const struct {
        std::string text;
        std::string utf8; // as a UTF-8 console gives it
        std::string ascii; // as any other does
    } cases[] = {
        {"512 \u00d7 512, not 256 \u00d7 256", "512 \u00d7 512, not 256 \u00d7 256", "512 x 512, not 256 x 256"},
        {"2\u00d71", "2\u00d71", "2x1"},
        {"\u00d7\u00d7", "\u00d7\u00d7", "xx"},
        {"no sign at all", "no sign at all", "no sign at all"},
        {"", "", ""},
        // Other characters are not ours to change: U+00D8 and U+00C3 share a byte with the sign.
        {"caf\u00e9 \u00d8 \u00c3", "caf\u00e9 \u00d8 \u00c3", "caf\u00e9 \u00d8 \u00c3"},
        {"\xc3", "\xc3", "\xc3"}, // half a character, left as it is
    };
    const console utf8(capture, false, true), ascii(capture, false, false), by_default(capture, false);
    for (const auto& c : cases) {
        EXPECT_EQ(utf8.own_text(c.text), c.utf8) << c.text;
        EXPECT_EQ(by_default.own_text(c.text), c.utf8) << c.text;
        EXPECT_EQ(ascii.own_text(c.text), c.ascii) << c.text;
    }
}

TEST(ConsoleOwnText, NamesStayByteForByteOutsideUtf8)
{
    for (const bool terminal : {false, true}) {
        const console ascii(capture, terminal, false);
        written.clear();
        ascii.report("Saving : %s\n", "2\u00d72/img000.bmp");
        EXPECT_EQ(written, "Saving : 2\u00d72/img000.bmp\n") << "terminal: " << terminal;
        written.clear();
        ascii.report("Unable to read %s: %s\n", "a\u00d7b.bmp", ascii.own_text("2 \u00d7 1, not 256 \u00d7 256").c_str());
        EXPECT_EQ(written, "Unable to read a\u00d7b.bmp: 2 x 1, not 256 x 256\n") << "terminal: " << terminal;
    }
}

} // namespace
