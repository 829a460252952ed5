// What the benchmarks of whole runs share: a program run in a child process
// (fork and exec, so Linux only) and timed by the wall clock, the median of
// the runs, and the folders of sources and images they run over.
#pragma once

#include "bench/texture_pages.h"
#include "format/bmp.h"
#include "tools/source_writer.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace whole_runs {

namespace fs = std::filesystem;

// Ends the benchmark, named as it was started (program_invocation_short_name).
[[noreturn]] inline void fail(const char* what, const fs::path& dir)
{
    std::fprintf(stderr, "%s: %s in %s\n", program_invocation_short_name, what, dir.c_str());
    std::exit(1);
}

inline pid_t start_in(const fs::path& dir, const std::function<int()>& work, bool traced = false)
{
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0 || (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0))
            _exit(126);
        _exit(work());
    }
    return child;
}

inline void expect_success(int status, const fs::path& dir)
{
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("a run failed", dir);
}

// Wall time of `work` run in a child process started in `dir`. Given a
// limit, a run still going after `limit_seconds` is killed and the
// benchmark fails: a run that waits for something that never comes.
inline double seconds_in_child(const fs::path& dir, const std::function<int()>& work, unsigned limit_seconds = 0)
{
    if (limit_seconds > 0) {
        // Without SA_RESTART: the alarm breaks off the wait below.
        struct sigaction on_alarm = {};
        on_alarm.sa_handler = [](int) {};
        sigaction(SIGALRM, &on_alarm, nullptr);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = start_in(dir, work);
    alarm(limit_seconds);
    int status = 0;
    const pid_t ended = waitpid(child, &status, 0);
    alarm(0);
    const auto end = std::chrono::steady_clock::now();
    if (ended != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        const std::string what = errno == EINTR ? "a run did not end within " + std::to_string(limit_seconds) + " s"
                                                : std::string("a run could not be waited for");
        fail(what.c_str(), dir);
    }
    expect_success(status, dir);
    return std::chrono::duration<double>(end - start).count();
}

// Execs `command` (its first word looked up in PATH unless it holds a
// slash), its output thrown away; returns only if it cannot start.
inline int run_quietly(const std::vector<std::string>& command)
{
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    return 127;
}

inline int run_packer(const std::string& program, const char* option = nullptr)
{
    std::vector<std::string> command = {program, "--pack"};
    if (option)
        command.emplace_back(option);
    return run_quietly(command);
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A source of `pages` pages, each page different.
inline std::string bench_source(int pages)
{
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
    return source_writer::make_source(levels, all);
}

// A folder holding `files` copies of bench_source(pages).
inline fs::path make_folder(const fs::path& root, const std::string& name, int files, int pages)
{
    const fs::path dir = root / name;
    fs::create_directories(dir);
    const std::string bytes = bench_source(pages);
    for (int f = 0; f < files; ++f)
        source_writer::write_file((dir / ("source" + std::to_string(f) + ".tr2")).string(), bytes);
    return dir;
}

// `files` sources of `pages` texture pages each, every page different.
inline fs::path make_texture_folder(const fs::path& root, const std::string& name, int files, int pages)
{
    const fs::path dir = root / name;
    fs::create_directories(dir);
    for (int f = 0; f < files; ++f) {
        std::vector<source_writer::page> all;
        for (int p = 0; p < pages; ++p)
            all.push_back(texture_pages::make_page(static_cast<std::uint64_t>(f * pages + p)));
        source_writer::write_file((dir / ("source" + std::to_string(f) + ".tr2")).string(),
                                  source_writer::make_source(texture_pages::ramp_palette(), all));
    }
    return dir;
}

// Leaves only the sources, as before a user's first run.
inline void remove_outputs(const fs::path& dir)
{
    for (const auto& item : fs::directory_iterator(dir))
        if (item.is_directory())
            fs::remove_all(item.path());
}

// The sources of `dir` put back as `bytes`, their .orig and .new copies gone.
inline void restore_sources(const fs::path& dir, const std::string& bytes)
{
    for (const auto& item : fs::directory_iterator(dir)) {
        if (item.path().extension() == ".orig" || item.path().extension() == ".new")
            fs::remove(item.path());
        else if (item.path().extension() == ".tr2")
            source_writer::write_file(item.path().string(), bytes);
    }
}

// Every image of every folder in `dir` given new pixels by `paint`, which
// fills an image's pixel bytes (blue, green, red, bottom row first) behind
// the converter's own 54-byte header.
inline void repaint_images(const fs::path& dir, const std::function<void(char* pixels)>& paint)
{
    std::vector<char> image(bitmap_file_size(source_format::layout.page_width, source_format::layout.page_height));
    for (const auto& folder : fs::directory_iterator(dir)) {
        if (!folder.is_directory())
            continue;
        for (const auto& item : fs::directory_iterator(folder.path())) {
            std::ifstream in(item.path(), std::ios::binary);
            in.read(image.data(), 54);
            in.close();
            paint(image.data() + 54);
            std::ofstream(item.path(), std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
        }
    }
}

// A small fast generator (xorshift32).
inline std::uint32_t next_random(std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Every image repainted in 65536 distinct colours, none of the palette's
// (blue is odd): red and green run over every pair, in an order scrambled
// by an odd multiplier, blue at random.
inline void repaint_distinct(const fs::path& dir)
{
    std::uint32_t state = 777;
    repaint_images(dir, [&](char* pixels) {
        for (std::uint32_t p = 0; p < source_format::layout.page_size(); ++p) {
            const std::uint32_t pair = p * 40503u & 0xFFFF; // an odd multiplier: no two pixels share a pair
            pixels[3 * p] = static_cast<char>((next_random(state) >> 8) | 1);
            pixels[3 * p + 1] = static_cast<char>(pair & 0xFF);
            pixels[3 * p + 2] = static_cast<char>(pair >> 8);
        }
    });
}

} // namespace whole_runs
