// The safe file layer's contract (platform/file_io.h), on Linux and, built
// for Windows, under Wine: folders reached through their handle, nothing
// but regular files opened, new files published whole, replaced files
// checked against their path, 64-bit offsets.
#include "platform/file_io.h"
#include "tests/file_io_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_all(std::FILE* file)
{
    std::string bytes;
    for (int c; (c = std::fgetc(file)) != EOF;)
        bytes += static_cast<char>(c);
    return bytes;
}

TEST_F(FileLayer, FolderOpensOnlyRegularFilesInsideIt)
{
    write("image.bmp", "pixels");
    fs::create_directory(dir / "folder.bmp");
    platform::folder folder;
    ASSERT_EQ(folder.open(dir.string()), platform::open_status::opened);
    EXPECT_TRUE(folder.has("image.bmp"));
    EXPECT_FALSE(folder.has("missing.bmp"));
    std::FILE* file = folder.open_for_reading("image.bmp");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file), "pixels");
    std::fclose(file);
    EXPECT_EQ(folder.open_for_reading("folder.bmp"), nullptr);
    EXPECT_EQ(folder.open_for_reading("missing.bmp"), nullptr);
}

// A file made for a source replaces what a dead run left, then goes in place
// by a rename: over an old file, or only where nothing stands; a new one is
// created only where nothing stands.
TEST_F(FileLayer, ImageWrittenAsideThenRenamedIntoPlace)
{
    write("a.tr2", "source");
    write("old.bmp", "old pixels");
    write("old.bmp.new", "left by a killed run");
    platform::replaced_file source;
    ASSERT_EQ(source.open(path("a.tr2"), platform::replaced_file::purpose::reading), platform::open_status::opened);
    platform::folder folder;
    ASSERT_EQ(folder.open(dir.string()), platform::open_status::opened);
    std::FILE* file = folder.create_made_for("old.bmp.new", source);
    ASSERT_NE(file, nullptr);
    std::fputs("new", file);
    std::fclose(file);
    EXPECT_EQ(text("old.bmp"), "old pixels");
    EXPECT_FALSE(folder.rename_without_replacing("old.bmp.new", "old.bmp"));
    EXPECT_EQ(text("old.bmp"), "old pixels");
    ASSERT_TRUE(folder.rename("old.bmp.new", "old.bmp"));
    EXPECT_EQ(text("old.bmp"), "new");
    write("b.bmp.new", "second");
    ASSERT_TRUE(folder.rename_without_replacing("b.bmp.new", "b.bmp"));
    EXPECT_EQ(text("b.bmp"), "second");
    EXPECT_FALSE(fs::exists(dir / "b.bmp.new"));
    fs::create_directory(dir / "folder.bmp.new");
    EXPECT_EQ(folder.create_made_for("folder.bmp.new", source), nullptr) << "a folder there is not removed";

    file = folder.create("fresh.bmp");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(folder.create("fresh.bmp"), nullptr);
    EXPECT_TRUE(folder.remove("fresh.bmp"));
    EXPECT_FALSE(fs::exists(dir / "fresh.bmp"));
    EXPECT_TRUE(folder.remove("fresh.bmp")) << "a file already gone counts as removed";
}

// A folder that could not be opened fails every file inside it.
TEST_F(FileLayer, UnopenedFolderFailsItsFiles)
{
    write("file", "not a folder");
    platform::folder folder;
    EXPECT_NE(folder.open(path("file")), platform::open_status::opened);
    EXPECT_EQ(folder.open(path("missing")), platform::open_status::missing);
    EXPECT_EQ(folder.create("x.bmp"), nullptr);
    EXPECT_FALSE(folder.rename_without_replacing("file", "x.bmp"));
}

// A leftover is replaced; publishing puts the whole file at a free name only.
TEST_F(FileLayer, LeftoverReplacedAndPublishedWholeOrNotAtAll)
{
    write("a.tr2.orig.new", "left by a killed run");
    platform::folder folder;
    ASSERT_EQ(folder.open(dir.string()), platform::open_status::opened);
    std::FILE* file = folder.create_replacing_leftover("a.tr2.orig.new");
    ASSERT_NE(file, nullptr);
    std::fputs("original", file);
    ASSERT_TRUE(platform::flush_to_disk(file));
    std::fclose(file);
    ASSERT_TRUE(folder.publish("a.tr2.orig.new", "a.tr2.orig"));
    EXPECT_EQ(text("a.tr2.orig"), "original");
    EXPECT_FALSE(fs::exists(dir / "a.tr2.orig.new"));

    write("b.new", "second");
    EXPECT_FALSE(folder.publish("b.new", "a.tr2.orig"));
    EXPECT_EQ(text("a.tr2.orig"), "original");
}

TEST_F(FileLayer, ReplacedFileRenamedOverOnlyWhileItsPathStillNamesIt)
{
    write("a.tr2", "old source");
    write("a.tr2.new", "new source");
    {
        platform::replaced_file source;
        ASSERT_EQ(source.open(path("a.tr2")), platform::open_status::opened);
        EXPECT_EQ(read_all(source.stream()), "old source");
        ASSERT_TRUE(platform::seek_to(source.stream(), 4));
        EXPECT_EQ(read_all(source.stream()), "source");
        EXPECT_EQ(source.replace_with("a.tr2.new"), platform::replaced_file::outcome::replaced);
    }
    EXPECT_EQ(text("a.tr2"), "new source");
    EXPECT_FALSE(fs::exists(dir / "a.tr2.new"));

    // Written to by another program after it was opened: not renamed over.
    write("a.tr2.new", "newer source");
    platform::replaced_file source;
    ASSERT_EQ(source.open(path("a.tr2")), platform::open_status::opened);
    std::ofstream(dir / "a.tr2", std::ios::binary | std::ios::app) << " and more";
    EXPECT_EQ(source.replace_with("a.tr2.new"), platform::replaced_file::outcome::changed);
    EXPECT_EQ(text("a.tr2"), "new source and more");
}

TEST_F(FileLayer, ReplacedFileWithOtherHardLinksIsRefused)
{
    write("a.tr2", "source");
    fs::create_hard_link(dir / "a.tr2", dir / "b.tr2");
    platform::replaced_file source;
    EXPECT_EQ(source.open(path("a.tr2")), platform::open_status::not_allowed);
    EXPECT_STREQ(source.refusal(), "it has other hard links");
    EXPECT_EQ(source.open(path("missing.tr2")), platform::open_status::missing);
}

// Files only read share the lock; the file a run holds already is reported
// as such, never waited on (the run would wait on itself).
TEST_F(FileLayer, ReadersShareTheLockAndAHeldFileIsNeverWaitedOn)
{
    write("a.tr2", "source");
    platform::replaced_file first, second, again;
    ASSERT_EQ(first.open(path("a.tr2"), platform::replaced_file::purpose::reading), platform::open_status::opened);
    EXPECT_EQ(second.open(path("a.tr2"), platform::replaced_file::purpose::reading), platform::open_status::opened);
    EXPECT_EQ(again.open(path("a.tr2"), platform::replaced_file::purpose::replacing, &first), platform::open_status::same_file);
}

// Past 4 GiB: a sparse file's last byte read back through a 64-bit seek.
TEST_F(FileLayer, SeeksPastFourGibibytes)
{
    const std::uint64_t far = (std::uint64_t{1} << 32) + 12345;
    std::FILE* file = std::fopen(path("big").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(platform::seek_to(file, far));
    std::fputc('x', file);
    std::fclose(file);
    file = platform::open_for_reading(path("big"));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(platform::seek_to(file, far));
    EXPECT_EQ(std::fgetc(file), 'x');
    std::fclose(file);
}

} // namespace
