// The safe file layer's contract where POSIX has more to show: links of
// other users, FIFOs, set-ID bits, a file replaced by a rename meanwhile.
#include "platform/file_io.h"
#include "tests/file_io_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Replaced by another file through a rename after it was opened: not renamed over.
TEST_F(FileLayer, ReplacedFileSwappedByARenameIsNotRenamedOver)
{
    write("a.tr2", "source");
    write("a.tr2.new", "new source");
    platform::replaced_file source;
    ASSERT_EQ(source.open(path("a.tr2")), platform::open_status::opened);
    write("other", "someone else's");
    fs::rename(dir / "other", dir / "a.tr2");
    EXPECT_EQ(source.replace_with("a.tr2.new"), platform::replaced_file::outcome::changed);
    EXPECT_EQ(text("a.tr2"), "someone else's");
}

// Inside an opened folder no link is followed, nor a FIFO waited on.
TEST_F(FileLayer, LinksAndFifosInsideAFolderAreRefused)
{
    write("precious", "mine");
    fs::create_symlink("precious", dir / "link.bmp");
    ASSERT_EQ(mkfifo(path("fifo.bmp").c_str(), 0644), 0);
    platform::folder folder;
    ASSERT_EQ(folder.open(dir.string()), platform::open_status::opened);
    write("a.tr2", "source");
    platform::replaced_file source;
    ASSERT_EQ(source.open(path("a.tr2"), platform::replaced_file::purpose::reading), platform::open_status::opened);
    for (const char* name : {"link.bmp", "fifo.bmp"})
        EXPECT_EQ(folder.open_for_reading(name), nullptr) << name;
    // A link where a new file is made is removed, never written through.
    fs::create_symlink("precious", dir / "link.bmp.new");
    std::FILE* file = folder.create_made_for("link.bmp.new", source);
    ASSERT_NE(file, nullptr);
    std::fputs("image", file);
    std::fclose(file);
    EXPECT_FALSE(fs::is_symlink(dir / "link.bmp.new"));
    EXPECT_EQ(text("precious"), "mine");
}

TEST_F(FileLayer, SetIdFileIsNotReplaced)
{
    write("a.tr2", "source");
    for (const mode_t bit : {S_ISUID, S_ISGID}) {
        ASSERT_EQ(chmod(path("a.tr2").c_str(), 0755 | bit), 0);
        platform::replaced_file source;
        EXPECT_EQ(source.open(path("a.tr2")), platform::open_status::not_allowed);
        EXPECT_STREQ(source.refusal(), "it is set-user-ID or set-group-ID");
    }
}

// Own links are followed; as root, a link made over to another user is not.
TEST_F(FileLayer, OnlyLinksOfTheUserOrRootAreFollowed)
{
    fs::create_directory(dir / "target");
    fs::create_directory_symlink("target", dir / "own");
    EXPECT_TRUE(platform::link_is_trusted(path("own")));
    platform::folder own;
    EXPECT_EQ(own.open(path("own")), platform::open_status::opened);
    if (geteuid() != 0)
        GTEST_SKIP() << "a link of another user's needs root to make";
    fs::create_directory_symlink("target", dir / "foreign");
    ASSERT_EQ(lchown(path("foreign").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(platform::link_is_trusted(path("foreign")));
    EXPECT_FALSE(platform::link_is_trusted(path("foreign") + "/"));
    platform::folder foreign;
    EXPECT_EQ(foreign.open(path("foreign")), platform::open_status::foreign_link);
}

} // namespace
