// Times the converter against the I/O floor of its job, alternating runs so
// that the machine's drift cancels, and reports its peak resident memory.
//
//   conversion_bench VEXAPAGE [RUNS]
//
// The floor does only the unavoidable work: for each page, read its 65536
// bytes and write one 196662-byte file in one write, no colour work.
#include "tools/source_writer.h"

#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& dir)
{
    std::fprintf(stderr, "conversion_bench: %s in %s\n", what, dir.c_str());
    std::exit(1);
}

pid_t start_in(const fs::path& dir, const std::function<int()>& work, bool traced = false)
{
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0 || (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0))
            _exit(126);
        _exit(work());
    }
    return child;
}

void expect_success(int status, const fs::path& dir)
{
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("a run failed", dir);
}

// Wall time of `work` run in a child process started in `dir`.
double seconds_in_child(const fs::path& dir, const std::function<int()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start_in(dir, work), &status, 0);
    const auto end = std::chrono::steady_clock::now();
    expect_success(status, dir);
    return std::chrono::duration<double>(end - start).count();
}

// Peak resident memory (KiB) of the program the child execs. The child's own
// maximum would include the pages it shared with this process before exec,
// so the program is stopped as it exits and its VmHWM read instead.
long peak_kib_of(const fs::path& dir, const std::function<int()>& exec_work)
{
    const pid_t child = start_in(dir, exec_work, true);
    int status = 0;
    waitpid(child, &status, 0); // stopped at exec
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    long peak = -1;
    while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
            std::ifstream proc("/proc/" + std::to_string(child) + "/status");
            for (std::string line; std::getline(proc, line);)
                if (line.rfind("VmHWM:", 0) == 0)
                    peak = std::stol(line.substr(6));
        }
        ptrace(PTRACE_CONT, child, nullptr, nullptr);
    }
    expect_success(status, dir);
    if (peak < 0)
        fail("no peak memory could be read", dir);
    return peak;
}

int run_converter(const std::string& program)
{
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    return 127;
}

int run_floor()
{
    std::vector<char> page(source_writer::page_size);
    std::vector<char> image(196662);
    for (const auto& item : fs::directory_iterator(".")) {
        const std::string name = item.path().filename().string();
        if (item.path().extension() != ".tr2")
            continue;
        const std::string folder = name.substr(0, name.size() - 4);
        mkdir(folder.c_str(), 0777);
        std::FILE* in = std::fopen(name.c_str(), "rb");
        if (!in)
            return 1;
        unsigned char count[4];
        std::fseek(in, 1796, SEEK_SET);
        if (std::fread(count, 1, 4, in) != 4)
            return 1;
        // Little-endian on every host, as the converter reads it.
        const auto page_count = static_cast<std::int32_t>(count[0] | count[1] << 8 | count[2] << 16 | std::uint32_t{count[3]} << 24);
        for (std::int32_t n = 0; n < page_count; ++n) {
            if (std::fread(page.data(), 1, page.size(), in) != page.size())
                return 1;
            char path[64];
            std::snprintf(path, sizeof path, "%s/img%03d.bmp", folder.c_str(), static_cast<int>(n));
            std::FILE* out = std::fopen(path, "wb");
            if (!out)
                return 1;
            std::setvbuf(out, nullptr, _IONBF, 0);
            if (std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0)
                return 1;
        }
        std::fclose(in);
    }
    return 0;
}

// A folder holding `files` sources of `pages` pages each.
fs::path make_folder(const fs::path& root, const std::string& name, int files, int pages)
{
    const fs::path dir = root / name;
    fs::create_directories(dir);
    source_writer::palette levels{};
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<std::uint8_t>(i * 5 % 64);
    std::vector<source_writer::page> all;
    for (int p = 0; p < pages; ++p) {
        source_writer::page page(source_writer::page_size);
        for (std::size_t i = 0; i < page.size(); ++i)
            page[i] = static_cast<std::uint8_t>(i * (p + 1) + i / 256);
        all.push_back(std::move(page));
    }
    const std::string bytes = source_writer::make_source(levels, all);
    for (int f = 0; f < files; ++f)
        source_writer::write_file((dir / ("source" + std::to_string(f) + ".tr2")).string(), bytes);
    return dir;
}

// Leaves only the sources, as before a user's first run.
void remove_outputs(const fs::path& dir)
{
    for (const auto& item : fs::directory_iterator(dir))
        if (item.is_directory())
            fs::remove_all(item.path());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: conversion_bench VEXAPAGE [RUNS]\n");
        return 2;
    }
    const std::string program = fs::absolute(argv[1]).string();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const fs::path root = fs::temp_directory_path() / ("vexapage-bench-" + std::to_string(getpid()));

    const fs::path folder = make_folder(root, "2000", 10, 200);
    const auto converter_run = [&] { return run_converter(program); };
    std::vector<double> converter, floor;
    for (int run = 0; run < runs; ++run) {
        remove_outputs(folder);
        converter.push_back(seconds_in_child(folder, converter_run));
        remove_outputs(folder);
        floor.push_back(seconds_in_child(folder, run_floor));
    }
    remove_outputs(folder);
    const long folder_peak = peak_kib_of(folder, converter_run);

    const auto peak_for = [&](const char* name, int files, int pages) {
        const fs::path dir = make_folder(root, name, files, pages);
        const long peak = peak_kib_of(dir, converter_run);
        fs::remove_all(dir);
        return peak;
    };
    const long peak_200 = peak_for("200", 1, 200);
    const long peak_2000 = peak_for("2000-in-one", 1, 2000);
    fs::remove_all(root);

    const double c = median(converter), f = median(floor);
    std::printf("2000 pages (10 files of 200), %d runs each, alternating, %u cores\n", runs, std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))));
    std::printf("  converter median  %8.3f s\n", c);
    std::printf("  I/O floor median  %8.3f s\n", f);
    std::printf("  ratio converter / floor  %.2f\n", c / f);
    std::printf("peak resident memory of the converter\n");
    std::printf("  1 file of 200 pages     %6ld KiB\n", peak_200);
    std::printf("  1 file of 2000 pages    %6ld KiB\n", peak_2000);
    std::printf("  10 files of 200 pages   %6ld KiB\n", folder_peak);
    return 0;
}
