// Console lines as UTF-16: every name must reach WriteConsoleW whole,
// characters outside the Basic Multilingual Plane as surrogate pairs.
#include "platform/win32/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr unsigned utf8 = 65001;

std::wstring converted(const std::string& bytes, unsigned code_page = utf8)
{
    wchar_t out[64];
    const std::size_t length = platform::console_text(bytes.data(), bytes.size(), code_page, out, 64);
    return length <= 64 ? std::wstring(out, length) : L"<too long>";
}

TEST(ConsoleText, Utf8BecomesUtf16)
{
    const struct {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"Saving : C:\\t\\img000.bmp\n", L"Saving : C:\\t\\img000.bmp\n"},
        {"caf\xc3\xa9", L"caf\u00e9"},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", L"\u65e5\u672c\u8a9e"},
        {"\xce\xa9\xce\xbc", L"\u03a9\u03bc"},
        {"a\xf0\x9f\x98\x80z", std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'z'}}, // U+1F600
        {"a\xffz", L"a\ufffdz"},                                                              // not UTF-8
        {"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converted(c.bytes), c.text) << c.bytes;
}

TEST(ConsoleText, LegacyCodePageIsReadAsSuch)
{
    EXPECT_EQ(converted("caf\xe9", 1252), L"caf\u00e9");
}

TEST(ConsoleText, TooSmallABufferIsLeftAloneAndTheSizeNamed)
{
    wchar_t out[2] = {L'x', L'x'};
    const std::string bytes = "\xf0\x9f\x98\x80!"; // a pair and one more: three units
    EXPECT_EQ(platform::console_text(bytes.data(), bytes.size(), utf8, out, 2), 3u);
    EXPECT_EQ(out[0], L'x');
}

} // namespace

namespace {

// A double-click or a drop gives the program a console of its own; cmd,
// PowerShell and scripts share theirs, and redirection means nobody may be
// there to press a key.
TEST(ConsoleWindow, HeldOpenOnlyWhenTheConsoleIsTheProgramsOwn)
{
    const struct {
        unsigned long processes;
        bool input_is_console, output_is_console, held;
    } cases[] = {
        {1, true, true, true},   // started from Explorer
        {2, true, true, false},  // from cmd or PowerShell
        {3, true, true, false},  // from a batch file run by cmd started by another
        {1, false, true, false}, // input redirected
        {1, true, false, false}, // output redirected
        {1, false, false, false},
        {0, false, false, false}, // no console at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::console_is_own(c.processes, c.input_is_console, c.output_is_console), c.held)
            << c.processes << " processes, input " << c.input_is_console << ", output " << c.output_is_console;
}

TEST(ConsoleWindow, ClosedByAKeyPressedButNotByAModifierAlone)
{
    EXPECT_TRUE(platform::closes_window(true, 'A'));
    EXPECT_TRUE(platform::closes_window(true, 0x0D));  // Enter
    EXPECT_TRUE(platform::closes_window(true, 0x20));  // space
    EXPECT_FALSE(platform::closes_window(false, 'A')); // released: its press came before the prompt
    for (const unsigned modifier : {0x10u, 0x11u, 0x12u, 0x5Bu, 0x14u}) // Shift, Ctrl, Alt, Windows, Caps Lock
        EXPECT_FALSE(platform::closes_window(true, modifier)) << modifier;
}

} // namespace
