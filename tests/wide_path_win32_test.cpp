// The Windows layer's paths: what the W calls get for each path the program
// holds, and the line printed back from what the system answers.
#include "platform/platform.h"
#include "platform/win32/wide_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WidePath, FullPathsGetThePrefixAfterDotsAreResolved)
{
    const struct {
        std::string path;
        std::wstring extended;
    } cases[] = {
        {"C:\\data\\a.tr2", L"\\\\?\\C:\\data\\a.tr2"},
        {"C:\\data\\levels\\..\\.\\a.tr2", L"\\\\?\\C:\\data\\a.tr2"},
        {"C:/data//a.tr2", L"\\\\?\\C:\\data\\a.tr2"},
        {"C:\\..\\a.tr2", L"\\\\?\\C:\\a.tr2"},
        {"C:\\", L"\\\\?\\C:\\"},
        {"\\\\server\\share\\a.tr2", L"\\\\?\\UNC\\server\\share\\a.tr2"},
        {"\\\\server\\share\\x\\..\\a.tr2", L"\\\\?\\UNC\\server\\share\\a.tr2"},
        {"//server/share/a.tr2", L"\\\\?\\UNC\\server\\share\\a.tr2"},
        {"\\\\?\\C:\\x\\..\\kept", L"\\\\?\\C:\\x\\..\\kept"},
        {"\\\\.\\COM1", L"\\\\.\\COM1"},
        {"C:\\\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\\\xce\xa9\xce\xbc.tr2", L"\\\\?\\C:\\\u65e5\u672c\u8a9e\\\u03a9\u03bc.tr2"},
        {"C:\\caf\xc3\xa9\\\xf0\x9f\x98\x80.tr2",
         std::wstring(L"\\\\?\\C:\\caf\u00e9\\") + wchar_t(0xD83D) + wchar_t(0xDE00) + L".tr2"}, // U+1F600
        {"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::extended_path(c.path), c.extended) << c.path;
}

TEST(WidePath, RelativePathsStartFromTheCurrentFolderAndKeepTheirLength)
{
    std::string current;
    ASSERT_TRUE(platform::current_directory(current));
    // The expected paths below put the prefix on themselves, so a folder already carrying it would
    // get it twice.
    ASSERT_EQ(current.find("\\\\?\\"), std::string::npos) << current;
    const std::wstring folder = platform::utf16_text(current.back() == '\\' ? current : current + "\\");

    EXPECT_EQ(platform::extended_path("a.tr2"), L"\\\\?\\" + folder + L"a.tr2");
    EXPECT_EQ(platform::extended_path("levels\\..\\b\\.\\a.tr2"), L"\\\\?\\" + folder + L"b\\a.tr2");
    // Past 260 characters nothing is cut or refused.
    const std::string deep = std::string(150, 'f') + "\\" + std::string(146, 's') + "\\img000.bmp";
    // The relative part alone is 150 + 1 + 146 + 11 = 308 characters, past the limit whatever the
    // current folder is.
    EXPECT_EQ(platform::extended_path(deep), L"\\\\?\\" + folder + platform::utf16_text(deep));
}

TEST(WidePath, PrintedLinesShowThePathsUsersWrite)
{
    const struct {
        std::wstring answer;
        std::string printed;
    } cases[] = {
        {L"\\\\?\\C:\\data\\img000.bmp", "C:\\data\\img000.bmp"},
        {L"\\\\?\\UNC\\server\\share\\a", "\\\\server\\share\\a"},
        {L"C:\\plain", "C:\\plain"},
        {L"\\\\server\\share", "\\\\server\\share"},
        {L"\\\\?\\C:\\\u65e5\u672c\u8a9e\\\u03a9\u03bc", "C:\\\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\\\xce\xa9\xce\xbc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::printed_path(c.answer), c.printed) << c.printed;
}

// Only full paths with backslashes and no dots can make this round trip, since extended_path
// rewrites the others.
TEST(WidePath, FullPathsComeBackAsGiven)
{
    for (const std::string path : {"C:\\data\\a.tr2", "\\\\server\\share\\levels\\a.tr2",
                                   "C:\\\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\\\xd0\x9a\xd0\xb8\xd1\x97\xd0\xb2.tr2",
                                   "C:\\caf\xc3\xa9\\\xf0\x9f\x98\x80.tr2"}) {
        EXPECT_EQ(platform::printed_path(platform::extended_path(path)), path);
        // The UTF-8 and UTF-16 conversion by itself, without the prefix; the last path's four-byte
        // character must survive as a surrogate pair.
        EXPECT_EQ(platform::utf8_text(platform::utf16_text(path)), path);
    }
}

// The words the C runtime gives for what cmd passed, and the words meant.
TEST(Arguments, QuotedPathsEndingInABackslashAreTakenAsTyped)
{
    using words = std::vector<std::string>;
    const struct {
        words given, meant;
    } cases[] = {
        {{"D:\""}, {"D:\\"}},                                          // "D:\"
        {{"Z:\\x\\My Textures\" --png"}, {"Z:\\x\\My Textures\\", "--png"}}, // "Z:\x\My Textures\" --png
        {{"Z:\\a\" -o out", "b.tr2"}, {"Z:\\a\\", "-o", "out", "b.tr2"}},
        {{"C:\\a\" D:\\b\""}, {"C:\\a\\", "D:\\b\\"}},              // "C:\a\" "D:\b\"
        {{"--png", "C:\\plain path\\x.tr2"}, {"--png", "C:\\plain path\\x.tr2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::mended_arguments(c.given), c.meant) << c.given[0];
}

} // namespace
