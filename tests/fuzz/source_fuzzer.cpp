// libFuzzer target: the input is one source file, "fuzz.tr2", converted by a
// whole run in a folder of its own. A run must either end normally with
// every image a whole page's BMP, or end with status 1 on one of the converter's
// own messages, with every image before it complete. Anything else aborts.
//
// The run reports to this file's own console, and its end is its status.
#include "cli/batch_driver.h"
#include "format/bmp.h"
#include "run/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct seen_lines {
    std::string last_line;
    long images_announced = 0;
} seen;

// A run that ends here has announced an image it could not leave behind.
bool is_image_failure(const std::string& line)
{
    return line.rfind("Unable to create ", 0) == 0 || line.rfind("Unable to write ", 0) == 0;
}

// The messages a run may end with, as printed for "fuzz.tr2".
bool is_defined_ending(const std::string& line)
{
    const char* endings[] = {"Unable to open fuzz.tr2\n", "Unable to read fuzz.tr2\n",
                             "Not enough memory for image data !\n",
                             "Unable to search the current directory\n",
                             "Unable to get the current directory\n"};
    for (const char* ending : endings)
        if (line == ending)
            return true;
    return is_image_failure(line);
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "source_fuzzer: %s (last line: %s)\n", what, seen.last_line.c_str());
        std::abort();
    }
}

const fs::path& work_folder()
{
    static const fs::path folder = [] {
        const char* shm = "/dev/shm";
        std::string pattern = (fs::exists(shm) ? fs::path(shm) : fs::temp_directory_path()).string() + "/vexapage-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    static const bool cleaned_at_exit = std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }) == 0;
    (void)cleaned_at_exit;
    return folder;
}

} // namespace

namespace {

// Every line the run prints comes here: the last one, and the images announced.
void seen_line(const char* text, std::size_t size)
{
    seen.last_line.assign(text, size);
    if (seen.last_line.rfind("Saving : ", 0) == 0)
        ++seen.images_announced;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path& folder = work_folder();
    fs::remove_all(folder / "fuzz");
    {
        std::ofstream source(folder / "fuzz.tr2", std::ios::binary);
        source.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    seen = seen_lines{};
    // The run works in the current folder; the fuzzer's own paths are
    // relative to the folder it was started in, so it comes back after.
    const fs::path started_in = fs::current_path();
    fs::current_path(folder);
    const int status = run_batch(options{}, console(seen_line, false), console(seen_line, false));
    fs::current_path(started_in);

    const std::size_t image_size = bitmap_file_size(source_format::layout.page_width, source_format::layout.page_height);
    long images = 0;
    for (const auto& image : fs::directory_iterator(folder / "fuzz")) {
        check(image.file_size() == image_size, "an image is not a whole page's BMP");
        ++images;
    }
    if (status == 0) {
        check(seen.last_line.rfind("Saving : ", 0) == 0 || seen.images_announced == 0, "a normal run ended on a message");
        check(images == seen.images_announced, "an announced image is missing");
    } else {
        check(status == 1, "a run ended with a status other than 0 and 1");
        check(is_defined_ending(seen.last_line), "a run ended on an unknown message");
        const long lost = is_image_failure(seen.last_line) ? 1 : 0;
        check(images == seen.images_announced - lost, "an image is missing, or a cut page was saved");
    }
    return 0;
}
