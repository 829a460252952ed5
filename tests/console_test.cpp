// The console's own text: the multiplication sign of our messages shows as
// 'x' where the lines do not reach a UTF-8 terminal, while every name, which
// scripts read back as a path, stays byte for byte into a pipe. On a terminal
// a name shows as `ls -b` shows it, bidirectional controls escaped too.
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

TEST(ConsoleOwnText, NamesKeepTheirSignOutsideUtf8)
{
    const struct {
        bool terminal;
        std::string sign; // a name's "×" as this console writes it
    } consoles[] = {{false, "\u00d7"}, {true, R"(\303\227)"}};
    for (const auto& c : consoles) {
        const console ascii(capture, c.terminal, false);
        written.clear();
        ascii.report("Saving : %s\n", "2\u00d72/img000.bmp");
        EXPECT_EQ(written, "Saving : 2" + c.sign + "2/img000.bmp\n") << "terminal: " << c.terminal;
        written.clear();
        ascii.report("Unable to read %s: %s\n", "a\u00d7b.bmp", ascii.own_text("2 \u00d7 1, not 256 \u00d7 256").c_str());
        EXPECT_EQ(written, "Unable to read a" + c.sign + "b.bmp: 2 x 1, not 256 x 256\n") << "terminal: " << c.terminal;
    }
}

// Each name as `LC_ALL=C.UTF-8 ls -b` and `LC_ALL=C ls -b` show it, but for
// the bidirectional controls, which ls leaves: a terminal would reorder the
// line around them.
TEST(ConsoleNames, EscapedOnATerminalAsLsShowsThem)
{
    const struct {
        std::string name;
        std::string utf8;  // on a terminal that shows UTF-8
        std::string ascii; // on one that does not
    } cases[] = {
        {"levels/a.tr2", "levels/a.tr2", "levels/a.tr2"},
        {"C:\\levels\\a b.tr2", "C:\\levels\\a b.tr2", "C:\\levels\\a b.tr2"},
        // Controls: C0, DEL, and C1 as a character or as a raw byte.
        {"\033[31m\n\t\x7f", R"(\033[31m\012\011\177)", R"(\033[31m\012\011\177)"},
        {"a\u0085\u009b\u009fz", R"(a\302\205\302\233\302\237z)", R"(a\302\205\302\233\302\237z)"},
        {"a\x9bz", R"(a\233z)", R"(a\233z)"},
        // Bytes that are no part of valid UTF-8, each on its own.
        {"\xff\xfe", R"(\377\376)", R"(\377\376)"},
        {"a\x80z", R"(a\200z)", R"(a\200z)"}, // a stray continuation byte
        {"\xe2\x82z", R"(\342\202z)", R"(\342\202z)"}, // a character cut short
        {"z\xe2\x82", R"(z\342\202)", R"(z\342\202)"}, // ... by the end of the name
        {"z\xc3", R"(z\303)", R"(z\303)"},
        {"\xc0\xaf", R"(\300\257)", R"(\300\257)"}, // overlong forms
        {"\xe0\x80\x80", R"(\340\200\200)", R"(\340\200\200)"},
        {"\xf0\x80\x80\x80", R"(\360\200\200\200)", R"(\360\200\200\200)"},
        {"\xed\xa0\x80", R"(\355\240\200)", R"(\355\240\200)"}, // a surrogate
        {"\xf4\x90\x80\x80", R"(\364\220\200\200)", R"(\364\220\200\200)"}, // past U+10FFFF
        {"\xf5\x80\x80\x80", R"(\365\200\200\200)", R"(\365\200\200\200)"},
        // The bidirectional embeddings, overrides and isolates, at their ends.
        {"a\u202egpj.exe.tr2", R"(a\342\200\256gpj.exe.tr2)", R"(a\342\200\256gpj.exe.tr2)"},
        {"\u202a\u2066\u2069", R"(\342\200\252\342\201\246\342\201\251)", R"(\342\200\252\342\201\246\342\201\251)"},
        // Valid printable UTF-8, beside those ranges too, stays where UTF-8 shows.
        {"\u041c\u043e\u0434\u044b", "\u041c\u043e\u0434\u044b", R"(\320\234\320\276\320\264\321\213)"},
        {"caf\u00e9\u00a0", "caf\u00e9\u00a0", R"(caf\303\251\302\240)"},
        {"\u2027\u202f\u2064\u206a", "\u2027\u202f\u2064\u206a",
         R"(\342\200\247\342\200\257\342\201\244\342\201\252)"},
        {"\ud7fb\ue000\U0001f600\U0010fffd", "\ud7fb\ue000\U0001f600\U0010fffd",
         R"(\355\237\273\356\200\200\360\237\230\200\364\217\277\275)"},
    };
    const console utf8_terminal(capture, true, true), ascii_terminal(capture, true, false);
    const console utf8_pipe(capture, false, true), ascii_pipe(capture, false, false);
    const auto line = [](const console& out, const std::string& name) {
        written.clear();
        out.report("Saving : %s%%\n", name.c_str());
        return written;
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line(utf8_terminal, c.name), "Saving : " + c.utf8 + "%\n") << c.name;
        EXPECT_EQ(line(ascii_terminal, c.name), "Saving : " + c.ascii + "%\n") << c.name;
        EXPECT_EQ(line(utf8_pipe, c.name), "Saving : " + c.name + "%\n") << c.name;
        EXPECT_EQ(line(ascii_pipe, c.name), "Saving : " + c.name + "%\n") << c.name;
    }
}

// The format's own text is ours, and never escaped, whatever it holds.
TEST(ConsoleNames, OnlyTheNamesAreEscaped)
{
    const console ascii_terminal(capture, true, false);
    written.clear();
    ascii_terminal.report("\u00bb %s \u00ab\n", "\xff");
    EXPECT_EQ(written, "\u00bb \\377 \u00ab\n");
}

} // namespace
