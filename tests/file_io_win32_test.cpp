// The safe file layer on Windows: a reparse point (a symbolic link made
// with mklink) at a file's place inside an opened folder is refused, never
// read or written through. Wine shows links of the Linux file system as the
// files they lead to and makes no reparse points of its own; there the case
// is skipped, on Windows it runs.
#include "platform/file_io.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(WindowsFileLayer, ReparsePointInsideAFolderIsRefused)
{
    const fs::path dir = fs::temp_directory_path() / ("vexapage-reparse-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    test_files::write_bytes(dir / "precious.bmp", "mine");
    const bool made = CreateSymbolicLinkW((dir / "img000.bmp").wstring().c_str(), L"precious.bmp",
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
    const DWORD attributes = GetFileAttributesW((dir / "img000.bmp").wstring().c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        fs::remove_all(dir);
        GTEST_SKIP() << "no reparse point can be made here (Wine, or no right to make links)";
    }
    platform::folder folder;
    ASSERT_EQ(folder.open(dir.string()), platform::open_status::opened);
    bool missing = true;
    EXPECT_EQ(folder.open_for_reading("img000.bmp"), nullptr);
    EXPECT_EQ(folder.open_existing_for_writing("img000.bmp", missing), nullptr);
    EXPECT_FALSE(missing);
    EXPECT_EQ(test_files::read_text(dir / "precious.bmp"), "mine");
    fs::remove_all(dir);
}

} // namespace
