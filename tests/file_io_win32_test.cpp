// The safe file layer on Windows: a reparse point (a symbolic link made
// with mklink) at a file's place inside an opened folder is refused, never
// read or written through. Wine shows links of the Linux file system as the
// files they lead to and makes no reparse points of its own; there the case
// is skipped, on Windows it runs. A replacement takes its source's own access
// rules, not its folder's; Wine keeps no access list of its own on a Linux
// file system (it reads back one made from the file's mode), so there the
// case shows only that giving the list does no harm.
#include "platform/file_io.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <filesystem>
#include <string>
#include <vector>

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
    EXPECT_EQ(folder.open_for_reading("img000.bmp"), nullptr);
    EXPECT_EQ(test_files::read_text(dir / "precious.bmp"), "mine");
    fs::remove_all(dir);
}

// The access list of `path` in the system's text form ("D:P(A;;FR;;;WD)").
std::wstring access_list_of(const fs::path& path)
{
    DWORD size = 0;
    GetFileSecurityW(path.wstring().c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<BYTE> descriptor(size);
    if (!size || !GetFileSecurityW(path.wstring().c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size))
        return L"";
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
        return L"";
    std::wstring list = text;
    LocalFree(text);
    return list;
}

TEST(WindowsFileLayer, ReplacementTakesTheSourcesAccessList)
{
    const fs::path dir = fs::temp_directory_path() / ("vexapage-acl-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    test_files::write_bytes(dir / "a.tr2", "source");
    // Protected from inheritance: everyone may read, the administrators do all.
    const wchar_t* const list = L"D:P(A;;FR;;;WD)(A;;FA;;;BA)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(list, SDDL_REVISION_1, &descriptor, nullptr));
    const bool set = SetFileSecurityW((dir / "a.tr2").wstring().c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    ASSERT_TRUE(set);
    const std::wstring before = access_list_of(dir / "a.tr2");
    {
        platform::replaced_file source;
        ASSERT_EQ(source.open((dir / "a.tr2").string()), platform::open_status::opened);
        std::FILE* file = source.place().create_replacing_leftover("a.tr2.new");
        ASSERT_NE(file, nullptr);
        std::fputs("new source", file);
        EXPECT_TRUE(source.give_attributes_to(file));
        std::fclose(file);
        EXPECT_EQ(access_list_of(dir / "a.tr2.new"), before);
        EXPECT_EQ(source.replace_with("a.tr2.new"), platform::replaced_file::outcome::replaced);
    }
    EXPECT_EQ(test_files::read_text(dir / "a.tr2"), "new source");
    EXPECT_EQ(access_list_of(dir / "a.tr2"), before);
    fs::remove_all(dir);
}

} // namespace
