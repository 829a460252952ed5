// Output folder paths: one separator between the current folder and the
// name, also where the current folder is a root and ends in one already.
#include "cli/batch_driver.h"
#include "format/image_format.h"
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

// The help fits an 80-column terminal, every format's option and help lines
// (which come from its module) included.
TEST(Usage, ListsEveryFormatAndFitsEightyColumns)
{
    static std::string text;
    text.clear();
    show_usage(console([](const char* line, std::size_t size) { text.append(line, size); }, false));
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LT(end - start, 80u) << text.substr(start, end - start);
    for (const image_format format : image_formats()) {
        if (format->option) {
            EXPECT_NE(text.find("      " + std::string(format->option) + " "), std::string::npos) << format->option;
        }
    }
}

} // namespace
