// Output folder paths: one separator between the current folder and the
// name, also where the current folder is a root and ends in one already.
#include "cli/batch_driver.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputFolderPath, JoinsWithOneSeparatorAndCutsTheExtension)
{
    const std::string sep = platform::path_separator;
    const struct {
        std::string current, source, folder;
    } cases[] = {
        {"top", "castle.tr2", "top" + sep + "castle"},
        {"top", "LEVEL.TR2", "top" + sep + "LEVEL"},
        {"top", "x.tr2.tr2", "top" + sep + "x.tr2"},
        {sep, "castle.tr2", sep + "castle"},                 // a POSIX root
        {"Q:" + sep, "castle.tr2", "Q:" + sep + "castle"},   // a Windows drive's root
        {"top" + sep + "sub" + sep, "a.tr2", "top" + sep + "sub" + sep + "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(output_folder_path(c.current, c.source), c.folder) << c.current << " + " << c.source;
}

} // namespace
