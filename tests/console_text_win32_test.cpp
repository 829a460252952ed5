// Console lines as UTF-16: every name must reach WriteConsoleW whole,
// characters outside the Basic Multilingual Plane as surrogate pairs.
#include "platform/console_text_win32.h"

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
