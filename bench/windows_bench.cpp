// Times the Windows program under Wine. First against the Linux program:
// 20 texture pages repainted in 65536 distinct colours off the palette,
// packed by each, alternating, and the same source packed from untouched
// images, so that what Wine adds to every run (its start-up) can be taken
// off; both must write the same source, byte for byte. Then 2000 pages
// converted to BMP on a virtual screen (scripts/lib.sh, start_wine_desktop):
// in a console window of its own, as a launcher starts the program, with
// and without -q, against the same run typed into cmd, whose console window
// the program shares, alternating.
//
//   windows_bench VEXAPAGE VEXAPAGE_EXE [RUNS]
//
// VEXAPAGE_EXE's folder holds new_console.exe, which starts a command in a
// console of its own and waits for it. Wine runs in WINEPREFIX; the runs on
// the screen in VEXAPAGE_DESKTOP_PREFIX, on VEXAPAGE_DESKTOP_DISPLAY.
#include "bench/whole_runs.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace whole_runs;

// However long a run may take before it counts as hung: a console window
// that waits for a key never ends by itself.
constexpr unsigned run_limit_seconds = 300;

// The Linux path /x/y as Wine names it: Z:\x\y.
std::string windows_path(const fs::path& path)
{
    std::string name = "Z:" + path.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// `command` with nothing to read, as a launcher starts it, and the
// environment's `variables` (name, value) set.
std::function<int()> quietly(std::vector<std::string> command,
                             std::vector<std::pair<std::string, std::string>> variables = {})
{
    return [command, variables] {
        if (!std::freopen("/dev/null", "r", stdin))
            return 1;
        for (const auto& [name, value] : variables)
            setenv(name.c_str(), value.c_str(), 1);
        return run_quietly(command);
    };
}

// The source a run left, checked against the one every run before it left.
void expect_source(const fs::path& dir, std::string& expected, const char* what)
{
    const std::string written = file_bytes(dir / "source0.tr2");
    if (expected.empty())
        expected = written;
    else if (written != expected)
        fail(what, dir);
}

// A folder of one 20-page texture source and its images as a first
// conversion by the Linux program leaves them.
fs::path converted_folder(const fs::path& root, const std::string& name, const std::string& linux_program)
{
    const fs::path dir = make_texture_folder(root, name, 1, 20);
    seconds_in_child(dir, quietly({linux_program}), run_limit_seconds);
    return dir;
}

struct pack_times {
    std::vector<double> linux_repainted, wine_repainted, linux_untouched, wine_untouched;
};

pack_times time_packing(const fs::path& root, const std::string& linux_program, const std::string& exe, int runs)
{
    const fs::path repainted = converted_folder(root, "repainted", linux_program);
    repaint_distinct(repainted);
    const fs::path untouched = converted_folder(root, "untouched", linux_program);
    const std::string source = file_bytes(repainted / "source0.tr2");
    const auto linux_pack = quietly({linux_program, "--pack"});
    const auto wine_pack = quietly({"wine", exe, "--pack"});
    std::string repainted_source, untouched_source;
    pack_times t;
    // Each run packs the same images into the same source, put back (and
    // its .orig removed) before each.
    const auto time_in = [&](const fs::path& dir, const std::function<int()>& pack, std::vector<double>& times,
                             std::string& expected) {
        restore_sources(dir, source);
        times.push_back(seconds_in_child(dir, pack, run_limit_seconds));
        expect_source(dir, expected, "the Linux and the Windows program (or two runs) packed different sources");
    };
    for (int run = 0; run < runs; ++run) {
        time_in(repainted, linux_pack, t.linux_repainted, repainted_source);
        time_in(repainted, wine_pack, t.wine_repainted, repainted_source);
        time_in(untouched, linux_pack, t.linux_untouched, untouched_source);
        time_in(untouched, wine_pack, t.wine_untouched, untouched_source);
    }
    if (repainted_source == source)
        fail("packing the repainted images left the source as it was", repainted);
    return t;
}

void report_packing(const pack_times& t, int runs)
{
    const double lr = median(t.linux_repainted), wr = median(t.wine_repainted);
    const double lu = median(t.linux_untouched), wu = median(t.wine_untouched);
    std::printf("repainting 20 pages in 65536 distinct colours off the palette: Linux program and Windows program "
                "under Wine, %d runs each, alternating\n",
                runs);
    std::printf("  Linux vexapage --pack median        %8.3f s\n", lr);
    std::printf("  wine vexapage.exe --pack median     %8.3f s\n", wr);
    std::printf("  ratio Wine / Linux                  %.2f\n", wr / lr);
    std::printf("  packing untouched images: Linux %.3f s, Wine %.3f s (Wine's start-up and the reading)\n", lu, wu);
    std::printf("  net of untouched: Linux %.3f s, Wine %.3f s, ratio %.2f (goal: at most 3)\n", lr - lu, wr - wu,
                (wr - wu) / (lr - lu));
    std::printf("  both wrote the same sources, byte for byte\n");
}

// The images below `dir`: the converter's folders, one per source.
int image_count(const fs::path& dir)
{
    int count = 0;
    for (const auto& folder : fs::directory_iterator(dir))
        if (folder.is_directory())
            count += static_cast<int>(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
    return count;
}

void time_windows(const fs::path& root, const std::string& exe, int runs)
{
    const char* display = std::getenv("VEXAPAGE_DESKTOP_DISPLAY");
    const char* prefix = std::getenv("VEXAPAGE_DESKTOP_PREFIX");
    if (!display || !*display || !prefix || !*prefix) {
        std::printf("2000 pages (10 files of 200) to BMP under Wine on a virtual screen: left out, it needs "
                    "VEXAPAGE_DESKTOP_DISPLAY and VEXAPAGE_DESKTOP_PREFIX (scripts/lib.sh, start_wine_desktop)\n");
        return;
    }
    const fs::path new_console = fs::path(exe).parent_path() / "new_console.exe";
    if (!fs::is_regular_file(new_console))
        fail("no new_console.exe", new_console.parent_path());
    const std::vector<std::pair<std::string, std::string>> screen = {{"DISPLAY", display},
                                                                      {"WINEPREFIX", fs::absolute(prefix).string()}};
    const std::string starter = windows_path(new_console), program = windows_path(exe);
    const auto own_window = quietly({"wine", starter, program}, screen);
    const auto own_window_quiet = quietly({"wine", starter, program, "-q"}, screen);
    const auto in_cmd = quietly({"wine", starter, "cmd", "/c", program}, screen);

    const fs::path folder = make_folder(root, "2000", 10, 200);
    std::vector<double> window, window_quiet, cmd;
    const auto time_run = [&](const std::function<int()>& work, std::vector<double>& times) {
        remove_outputs(folder);
        times.push_back(seconds_in_child(folder, work, run_limit_seconds));
        if (image_count(folder) != 2000)
            fail("a run under Wine did not write its 2000 images", folder);
    };
    for (int run = 0; run < runs; ++run) {
        time_run(own_window, window);
        time_run(own_window_quiet, window_quiet);
        time_run(in_cmd, cmd);
    }
    fs::remove_all(folder);

    const double w = median(window), q = median(window_quiet), c = median(cmd);
    std::printf("2000 pages (10 files of 200) to BMP under Wine on a virtual screen, %d runs each, alternating\n", runs);
    std::printf("  in a console window of its own, median      %8.3f s\n", w);
    std::printf("  in a window of its own with -q, median      %8.3f s\n", q);
    std::printf("  typed into cmd (its window), median         %8.3f s\n", c);
    std::printf("  ratio own window / cmd                      %.2f (goal: at most 1.5)\n", w / c);
    std::printf("  ratio own window with -q / cmd              %.2f (goal: at most 1.5)\n", q / c);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: windows_bench VEXAPAGE VEXAPAGE_EXE [RUNS]\n");
        return 2;
    }
    const std::string program = fs::absolute(argv[1]).string();
    const std::string exe = fs::absolute(argv[2]).string();
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    const fs::path root = fs::temp_directory_path() / ("vexapage-windows-bench-" + std::to_string(getpid()));

    const pack_times packing = time_packing(root, program, exe, runs);
    report_packing(packing, runs);
    std::fflush(stdout);
    time_windows(root, exe, runs);
    fs::remove_all(root);
    return 0;
}
