// Console lines as UTF-16: every name must reach WriteConsoleW whole,
// characters outside the Basic Multilingual Plane as surrogate pairs.
#include "platform/win32/console_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A double-click, a drop or a start gives the program a console of its own;
// cmd, PowerShell and scripts typed at a prompt share theirs, and
// redirection means nobody may be there to press a key.
TEST(ConsoleWindow, OwnOnlyWhenTheProgramIsAloneOnTheConsole)
{
    const struct {
        unsigned long processes;
        bool input_is_console, output_is_console, held;
    } cases[] = {
        {1, true, true, true},   // started from Explorer, or by a start in a window of its own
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

// Of the runs with a console of their own, only Explorer's (and under Wine
// a desktop's `wine start`) may wait for a key: a script or a launcher that
// starts it must see it end by itself.
TEST(ConsoleWindow, HeldOpenOnlyForADoubleClickOrADrop)
{
    const struct {
        std::vector<std::wstring> starters; // the parent first
        bool under_wine, below_cmd, held;
        const char* start;
    } cases[] = {
        {{L"explorer.exe"}, false, false, true, "a double-click, a drop, a shortcut, Open with"},
        {{L"explorer.exe"}, false, true, true, "Explorer, with a PROMPT in the user's environment"},
        {{L"EXPLORER.EXE"}, false, false, true, "Explorer in capitals"},
        {{L"cmd.exe"}, false, true, false, "cmd's start, at a prompt or in a batch file"},
        {{L"powershell.exe"}, false, false, false, "PowerShell's Start-Process"},
        {{L"launcher.exe"}, false, false, false, "a program's CREATE_NEW_CONSOLE"},
        {{}, false, false, false, "a starter gone: a launcher that ended"},
        {{}, false, true, false, "a starter gone: cmd /c start"},
        {{L"start.exe", L"explorer.exe"}, false, false, false, "a program of Windows' named start.exe"},
        {{L"myexplorer.exe"}, false, false, false, "a name that only ends as Explorer's"},
        {{L"explorer.exe.exe"}, false, false, false, "a name that only begins as Explorer's"},
        {{L"start.exe", L"start.exe"}, true, false, true, "wine start /wait from a shell or a desktop"},
        {{L"start.exe"}, true, false, true, "wine start, its own starter gone"},
        {{}, true, false, true, "a desktop's wine start, already gone"},
        {{L"explorer.exe"}, true, false, true, "Wine's Explorer"},
        {{L"start.exe", L"cmd.exe"}, true, true, false, "a batch file's start /wait under Wine"},
        {{}, true, true, false, "a batch file's start under Wine, its start.exe gone"},
        {{L"Start.EXE", L"cmd.exe"}, true, true, false, "the same in other letters"},
        {{L"launcher.exe"}, true, false, false, "a program's new console under Wine"},
        {{L"start.exe", L"launcher.exe"}, true, false, false, "a program running start.exe under Wine"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::started_for_a_click(c.starters, c.under_wine, c.below_cmd), c.held) << c.start;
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
