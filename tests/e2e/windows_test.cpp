// Paths the Windows program meets: image paths past 260 characters, a
// drive's root as the current folder, and quoted paths as cmd passes them.
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"

#include <gtest/gtest.h>

#include "tests/test_files.h"

#include <cstdlib>
#include <system_error>

namespace e2e {

namespace {

// Past 260 characters the narrow Windows calls may refuse a path: then the
// image cannot be created and the run says so. Elsewhere it simply converts.
TEST(LongNames, ImagePathPastTwoHundredAndSixtyCharacters)
{
    TempFolder dir;
    const std::string stem(245, 'n');
    const std::vector<entry> entries = {{stem + ".tr2", source(1, 13)}};
    make_entries(dir.path(), entries);
    const run_result result = run_in(dir.path());
    const std::vector<std::string> saved = saving(stem, 0, 1);
    if (windows_paths() && result.status == 1) {
        EXPECT_EQ(result.lines, expected_output(saved + std::vector<std::string>{"Unable to create {dir}/" + stem + "/img000.bmp"}, dir.path()));
        EXPECT_FALSE(fs::exists(dir.path() / stem / "img000.bmp"));
        return;
    }
    EXPECT_EQ(result.lines, expected_output(saved, dir.path()));
    EXPECT_EQ(result.status, 0);
    expect_tree(dir.path(), entries, images(stem, 1));
}

// A folder of 150 characters holding a source of its own makes an image path
// of 326 characters, past the 260 of the narrow Windows calls: it converts
// on every system, without any long-path setting.
TEST(LongPaths, ImagePathOf326CharactersConverts)
{
    TempFolder top;
    const fs::path dir = top.path() / std::string(150, 'f');
    ASSERT_TRUE(fs::create_directory(dir));
    const std::size_t around_stem = shown("{dir}/", dir).size() + std::string("/img000.bmp").size();
    ASSERT_LT(around_stem, 326u - 4);
    const std::string stem(326 - around_stem, 's');
    const std::vector<entry> entries = {{stem + ".tr2", source(1, 17)}};
    make_entries(dir, entries);
    const run_result result = run_in(dir);
    const std::vector<std::string> saved = saving(stem, 0, 1);
    ASSERT_EQ(shown(saved[0], dir).size(), std::string("Saving : ").size() + 326);
    EXPECT_EQ(result.lines, expected_output(saved, dir));
    EXPECT_EQ(result.status, 0);
    expect_tree(dir, entries, images(stem, 1));
}

// At a drive's root the current folder ends in a separator already; Wine
// gives the Windows program one when a drive letter maps to the folder.
TEST(DriveRoot, NoDoubledSeparator)
{
    const std::string prefix = setting("WINEPREFIX", "");
    if (!windows_paths() || prefix.empty())
        GTEST_SKIP() << "a Windows drive root, made with Wine's drive letters";
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(1, 60)}};
    make_entries(dir.path(), entries);
    const fs::path drive = fs::path(prefix) / "dosdevices" / "q:";
    std::error_code ignored;
    fs::remove(drive, ignored);
    fs::create_directory_symlink(dir.path(), drive);
    const run_result result = run_in(dir.path());
    fs::remove(drive);
    EXPECT_EQ(result.lines, expected_output({"Saving : Q:\\a\\img000.bmp"}, dir.path()));
    EXPECT_EQ(result.status, 0);
    expect_tree(dir.path(), entries, images("a", 1));
}

// As Wine shows a Linux path to the Windows program: Z:\tmp\...
std::string windows_form(const fs::path& path)
{
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// cmd's completion of a folder ends in a backslash inside the quotes, which
// the C runtime reads as a literal quote: the words after it must still count.
TEST(QuotedPaths, FolderEndingInABackslashRunsFromABatchFile)
{
    if (!windows_paths())
        GTEST_SKIP() << "cmd and its batch files are Windows'";
    TempFolder dir;
    const std::vector<entry> entries = {{"My Textures/a.tr2", source(1, 61)}};
    make_entries(dir.path(), entries);
    const std::string batch = "@\"" + windows_form(VEXAPAGE_WIN32_EXE_PATH) + "\" \"" +
                              windows_form(dir.path() / "My Textures") + "\\\" --png\r\n";
    test_files::write_bytes(dir.path() / "run.bat", std::vector<std::uint8_t>(batch.begin(), batch.end()));
    const std::string command = std::string(WINE_PROGRAM) + " cmd /c '" + windows_form(dir.path() / "run.bat") + "' > '" +
                                (dir.path() / "out.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << test_files::read_text(dir.path() / "out.txt");
    fs::remove(dir.path() / "run.bat");
    fs::remove(dir.path() / "out.txt");
    expect_tree(dir.path(), entries, {"My Textures", "My Textures/a", "My Textures/a/img000.png"});
}

} // namespace
} // namespace e2e
