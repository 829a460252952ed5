// Times the converter on one thread against the I/O floor of its job,
// alternating runs so that the machine's drift cancels, a second run over
// the images the first left, and a run on one thread per core; then 4000
// pages in 40 sources on four cores, four threads against xargs -P 4 over
// the sources; and reports the peak resident memory.
// Then packing: untouched images against their first extraction, alternating;
// images repainted off the palette, per page; and its peak memory. Then the
// --png run on 2000 pages like real textures (bench/texture_pages.h), on one
// thread and on the default one per core, against a peer that writes the
// same indexed PNGs with Pillow (Debian's python3 with python3-pil),
// alternating: both pinned to the same two cores, then on every core; the
// sizes of the two sets of files, and the peak memory of each run.
// Then 200 pages repainted with a colour per pixel, 65536 distinct colours
// off the palette on each page, packed by the nearest colour and with
// --dither, each against a Pillow script that remaps the images to the
// palette (quantize, without and with Floyd-Steinberg) and writes the
// indices back, alternating. Last, --info on 2000 pages against reading the
// same sources, alternating.
//
//   conversion_bench VEXAPAGE [RUNS] [repaint]
//
// Given `repaint`, only the repainting against Pillow is timed.
//
// The floor does only the unavoidable work: for each page, read its 65536
// bytes and write one 196662-byte file in one write, no colour work.
#include "bench/whole_runs.h"
#include "format/bmp.h"
#include "tools/source_writer.h"

#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace whole_runs;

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

int run_converter(const std::string& program, const std::vector<std::string>& options = {})
{
    std::vector<std::string> command = {program};
    command.insert(command.end(), options.begin(), options.end());
    return run_quietly(command);
}

// `work` on the first `count` processors this process may use, as
// `taskset -c` would run it: what a machine of that many cores offers.
std::function<int()> on_cores(int count, std::function<int()> work)
{
    return [count, work] {
        cpu_set_t allowed, chosen;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return 126;
        CPU_ZERO(&chosen);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &chosen);
                ++taken;
            }
        if (sched_setaffinity(0, sizeof chosen, &chosen) != 0)
            return 126;
        return work();
    };
}

std::function<int()> on_two_cores(std::function<int()> work)
{
    return on_cores(2, std::move(work));
}

// The sources of the folder spread over `jobs` processes of one thread
// each, one source a process, as `xargs -P` spreads them.
int run_xargs(const std::string& program, int jobs)
{
    const std::string command =
        "ls *.tr2 | xargs -P " + std::to_string(jobs) + " -n 1 '" + program + "' -q -t 1 >/dev/null";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return 127;
}

// The peer: each source's pages as indexed PNGs with the source's palette
// (levels x 4) and the BMP's 11813 pixels per metre, one folder per source.
const char peer_script[] = R"(import glob, os
from PIL import Image
for name in sorted(glob.glob("*.tr2")):
    data = open(name, "rb").read()
    palette = bytes(level * 4 % 256 for level in data[4:772])
    count = int.from_bytes(data[1796:1800], "little", signed=True)
    folder = name[:-4]
    os.makedirs(folder, exist_ok=True)
    for n in range(max(count, 0)):
        image = Image.frombytes("P", (256, 256), data[1800 + n * 65536:1800 + (n + 1) * 65536])
        image.putpalette(palette)
        image.save("%s/img%03d.png" % (folder, n), dpi=(11813 * 0.0254, 11813 * 0.0254))
)";

int run_peer()
{
    execl("/usr/bin/python3", "python3", "-c", peer_script, static_cast<char*>(nullptr));
    return 127;
}

// The bytes of every image below `dir`.
std::uintmax_t image_bytes(const fs::path& dir)
{
    std::uintmax_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (item.is_regular_file() && item.path().extension() != ".tr2")
            total += item.file_size();
    return total;
}

// The repainting peer: each source's images remapped to its palette by
// Pillow, without or (given "fs") with Floyd-Steinberg dithering, their
// indices written back into a copy of the source, <source>.new.
const char remap_peer_script[] = R"(import glob, sys
from PIL import Image
dither = Image.Dither.FLOYDSTEINBERG if sys.argv[1:] == ["fs"] else Image.Dither.NONE
for name in sorted(glob.glob("*.tr2")):
    data = bytearray(open(name, "rb").read())
    palette = Image.new("P", (1, 1))
    palette.putpalette(bytes(level * 4 % 256 for level in data[4:772]))
    count = int.from_bytes(data[1796:1800], "little", signed=True)
    for n in range(max(count, 0)):
        image = Image.open("%s/img%03d.bmp" % (name[:-4], n)).convert("RGB")
        data[1800 + n * 65536:1800 + (n + 1) * 65536] = image.quantize(palette=palette, dither=dither).tobytes()
    open(name + ".new", "wb").write(data)
)";

int run_remap_peer(const char* dither)
{
    execl("/usr/bin/python3", "python3", "-c", remap_peer_script, dither, static_cast<char*>(nullptr));
    return 127;
}

// What --info cannot do without: every .tr2 file of the folder read through
// from start to end, 65536 bytes at a time.
int run_read_floor()
{
    std::vector<char> chunk(source_writer::page_size);
    for (const auto& item : fs::directory_iterator(".")) {
        if (item.path().extension() != ".tr2")
            continue;
        std::FILE* in = std::fopen(item.path().c_str(), "rb");
        if (!in)
            return 1;
        while (std::fread(chunk.data(), 1, chunk.size(), in) == chunk.size()) {
        }
        std::fclose(in);
    }
    return 0;
}

// Every image replaced by noise: no pixel is a palette colour (the low bits
// of each component are set), and hardly two are alike, so every pixel goes
// through the nearest-colour search.
void repaint_off_palette(const fs::path& dir)
{
    std::uint32_t state = 12345;
    repaint_images(dir, [&](char* pixels) {
        for (std::size_t i = 0; i < 3 * source_format::layout.page_size(); ++i)
            pixels[i] = static_cast<char>(next_random(state) | 1);
    });
}

int run_floor()
{
    std::vector<char> page(source_writer::page_size);
    std::vector<char> image(bitmap_file_size(source_format::layout.page_width, source_format::layout.page_height));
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
        std::fseek(in, static_cast<long>(source_format::page_count_offset), SEEK_SET);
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

// The --png runs of one placement, and the peer's beside them.
struct png_contest {
    std::vector<double> one_thread, threads, peer;
    std::uintmax_t bytes = 0, peer_bytes = 0;
    long peak_one = 0, peak = 0;
};

void report_png(const char* where, unsigned threads, const png_contest& c, bool goals)
{
    const double one = median(c.one_thread), many = median(c.threads), q = median(c.peer);
    std::printf("indexed PNG, 2000 texture-like pages (10 files of 200), %s, %zu runs each, alternating\n", where,
                c.peer.size());
    std::printf("  --png --threads 1 median  %8.3f s, %.3f ms per page\n", one, one * 1000 / 2000);
    std::printf("  --png on %2u threads      %8.3f s, %.3f ms per page\n", threads, many, many * 1000 / 2000);
    std::printf("  Pillow peer median        %8.3f s, %.3f ms per page\n", q, q * 1000 / 2000);
    std::printf("  ratio one thread / peer   %.2f%s\n", one / q, goals ? " (goal: at most 0.45)" : "");
    std::printf("  ratio %u threads / peer    %.2f%s\n", threads, many / q, goals ? " (goal: at most 0.3)" : "");
    std::printf("  bytes: converter %ju, peer %ju, ratio %.4f (goal: at most 0.95)\n", c.bytes, c.peer_bytes,
                static_cast<double>(c.bytes) / static_cast<double>(c.peer_bytes));
    std::printf("  peak resident memory: one thread %ld KiB, %u threads %ld KiB (goal: at most %u KiB)\n", c.peak_one,
                threads, c.peak, 4096 + 1024 * threads);
}

// The repainting runs against Pillow's, nearest and dithered.
struct repaint_contest {
    std::vector<double> nearest, peer_nearest, dither, peer_dither;
};

constexpr int repainted_pages = 200;

// 200 texture pages repainted with a colour per pixel: each run packs the
// same images into the same source, which is put back (and its .orig
// removed) before each, alternating with Pillow's.
repaint_contest repaint_against_pillow(const fs::path& root, const std::string& program, int runs)
{
    const fs::path repaint = make_texture_folder(root, "repaint", 1, repainted_pages);
    seconds_in_child(repaint, [&] { return run_converter(program); });
    repaint_distinct(repaint);
    const std::string repaint_source = file_bytes(repaint / "source0.tr2");
    const auto remap_runs = [&](const char* option, const char* peer_option, std::vector<double>& ours, std::vector<double>& theirs) {
        for (int run = 0; run < runs; ++run) {
            restore_sources(repaint, repaint_source);
            ours.push_back(seconds_in_child(repaint, [&] { return run_packer(program, option); }));
            restore_sources(repaint, repaint_source);
            theirs.push_back(seconds_in_child(repaint, [&] { return run_remap_peer(peer_option); }));
        }
    };
    repaint_contest c;
    remap_runs(nullptr, nullptr, c.nearest, c.peer_nearest);
    remap_runs("--dither", "fs", c.dither, c.peer_dither);
    fs::remove_all(repaint);
    return c;
}

void report_repainting(const repaint_contest& c)
{
    const double rn = median(c.nearest), pn = median(c.peer_nearest), rd = median(c.dither), pd = median(c.peer_dither);
    std::printf("repainting %d pages with a colour per pixel, off the palette, %zu runs each, alternating\n",
                repainted_pages, c.nearest.size());
    std::printf("  vexapage --pack median           %8.3f s\n", rn);
    std::printf("  Pillow quantize, no dither       %8.3f s\n", pn);
    std::printf("  ratio nearest / Pillow           %.2f (goal: at most 0.6)\n", rn / pn);
    std::printf("  vexapage --pack --dither median  %8.3f s\n", rd);
    std::printf("  Pillow quantize, Floyd-Steinberg %8.3f s\n", pd);
    std::printf("  ratio dithered / Pillow          %.2f (goal: at most 0.8)\n", rd / pd);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: conversion_bench VEXAPAGE [RUNS] [repaint]\n");
        return 2;
    }
    const std::string program = fs::absolute(argv[1]).string();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const fs::path root = fs::temp_directory_path() / ("vexapage-bench-" + std::to_string(getpid()));
    if (argc > 3 && std::string(argv[3]) == "repaint") {
        const repaint_contest repainting = repaint_against_pillow(root, program, runs);
        fs::remove_all(root);
        report_repainting(repainting);
        return 0;
    }

    // One thread against the one-thread floor; the same again over the
    // images it wrote; then on the default threads, one per core.
    const fs::path folder = make_folder(root, "2000", 10, 200);
    const auto converter_run = [&] { return run_converter(program); };
    const auto one_thread_run = [&] { return run_converter(program, {"-t", "1"}); };
    std::vector<double> converter, floor, rerun, every_core;
    for (int run = 0; run < runs; ++run) {
        remove_outputs(folder);
        converter.push_back(seconds_in_child(folder, one_thread_run));
        // Again over the images just written: each is compared before it is replaced.
        rerun.push_back(seconds_in_child(folder, one_thread_run));
        remove_outputs(folder);
        floor.push_back(seconds_in_child(folder, run_floor));
        remove_outputs(folder);
        every_core.push_back(seconds_in_child(folder, converter_run));
    }
    remove_outputs(folder);
    const long folder_peak = peak_kib_of(folder, one_thread_run);

    // 4000 pages in 40 sources on four cores: four threads against four
    // processes of one thread each, a source a process.
    const fs::path forty = make_folder(root, "4000", 40, 100);
    const auto four_threads_run = on_cores(4, [&] { return run_converter(program, {"-t", "4"}); });
    const auto xargs_run = on_cores(4, [&] { return run_xargs(program, 4); });
    std::vector<double> four_threads, four_processes;
    for (int run = 0; run < runs; ++run) {
        remove_outputs(forty);
        four_threads.push_back(seconds_in_child(forty, four_threads_run));
        remove_outputs(forty);
        four_processes.push_back(seconds_in_child(forty, xargs_run));
    }
    remove_outputs(forty);
    const long four_threads_peak = peak_kib_of(forty, four_threads_run);
    const long four_threads_again_peak = peak_kib_of(forty, four_threads_run);
    fs::remove_all(forty);

    const auto peak_for = [&](const char* name, int files, int pages) {
        const fs::path dir = make_folder(root, name, files, pages);
        const long peak = peak_kib_of(dir, one_thread_run);
        fs::remove_all(dir);
        return peak;
    };
    const long peak_200 = peak_for("200", 1, 200);
    const long peak_2000 = peak_for("2000-in-one", 1, 2000);

    // Packing the same 2000 pages: untouched, each run after an extraction.
    const auto packer_run = [&] { return run_packer(program); };
    std::vector<double> extract, pack_unchanged, pack_repainted;
    for (int run = 0; run < runs; ++run) {
        remove_outputs(folder); // a first extraction, as a user's
        extract.push_back(seconds_in_child(folder, converter_run));
        pack_unchanged.push_back(seconds_in_child(folder, packer_run));
    }
    // Repainted: every run writes every source anew, and its .orig.
    const std::string original = bench_source(200);
    repaint_off_palette(folder);
    for (int run = 0; run < std::min(runs, 5); ++run) {
        restore_sources(folder, original);
        pack_repainted.push_back(seconds_in_child(folder, packer_run));
    }
    fs::remove_all(folder);
    const auto pack_peak_for = [&](const char* name, int pages) {
        const fs::path dir = make_folder(root, name, 1, pages);
        seconds_in_child(dir, converter_run);
        repaint_off_palette(dir);
        const long peak = peak_kib_of(dir, packer_run);
        fs::remove_all(dir);
        return peak;
    };
    const long pack_peak_200 = pack_peak_for("pack-200", 200);
    const long pack_peak_2000 = pack_peak_for("pack-2000", 2000);

    // Indexed PNG against the Pillow peer, side by side on the same two
    // cores, then on every core: one thread, and the default of one per core.
    const fs::path textures = make_texture_folder(root, "textures", 10, 200);
    const auto png_run = [&program](const char* threads) -> std::function<int()> {
        return [&program, threads] { return run_converter(program, {"--png", "-t", threads}); };
    };
    const auto contest = [&](const std::function<std::function<int()>(std::function<int()>)>& placed) {
        png_contest c;
        for (int run = 0; run < runs; ++run) {
            remove_outputs(textures);
            c.one_thread.push_back(seconds_in_child(textures, placed(png_run("1"))));
            remove_outputs(textures);
            c.threads.push_back(seconds_in_child(textures, placed(png_run("0"))));
            c.bytes = image_bytes(textures);
            remove_outputs(textures);
            c.peer.push_back(seconds_in_child(textures, placed(run_peer)));
            c.peer_bytes = image_bytes(textures);
        }
        remove_outputs(textures);
        c.peak_one = peak_kib_of(textures, placed(png_run("1")));
        remove_outputs(textures);
        c.peak = peak_kib_of(textures, placed(png_run("0")));
        return c;
    };
    const png_contest two_cores = contest(on_two_cores);
    const png_contest all_cores = contest([](std::function<int()> work) { return work; });

    const repaint_contest repainting = repaint_against_pillow(root, program, runs);

    // --info against reading the sources: pages whose indices are all seen
    // early, and pages of 60 indices, every byte of which must be looked at.
    const auto info_run = [&] { return run_converter(program, {"--info"}); };
    const fs::path info_folder = make_folder(root, "info", 10, 200);
    const fs::path few_indices = root / "info-few";
    fs::create_directories(few_indices);
    {
        source_writer::palette levels{};
        std::vector<source_writer::page> all(2000, source_writer::page(source_writer::page_size));
        for (std::size_t p = 0; p < all.size(); ++p)
            for (std::size_t i = 0; i < source_writer::page_size; ++i)
                all[p][i] = static_cast<std::uint8_t>((i * (p + 1) + i / 256) % 60);
        source_writer::write_file((few_indices / "source.tr2").string(), source_writer::make_source(levels, all));
    }
    std::vector<double> info_many, read_many, info_few, read_few;
    for (int run = 0; run < runs; ++run) {
        info_many.push_back(seconds_in_child(info_folder, info_run));
        read_many.push_back(seconds_in_child(info_folder, run_read_floor));
        info_few.push_back(seconds_in_child(few_indices, info_run));
        read_few.push_back(seconds_in_child(few_indices, run_read_floor));
    }
    const long info_peak = peak_kib_of(few_indices, info_run);
    fs::remove_all(root);

    const double c = median(converter), f = median(floor);
    std::printf("2000 pages (10 files of 200), %d runs each, alternating, %u cores\n", runs, std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))));
    std::printf("  converter median  %8.3f s\n", c);
    std::printf("  I/O floor median  %8.3f s\n", f);
    std::printf("  ratio converter -t 1 / floor  %.2f (goal: at most 1.15)\n", c / f);
    std::printf("  again over its unedited images, median  %8.3f s, %.2f times a first run (goal: at most 0.8)\n",
                median(rerun), median(rerun) / c);
    std::printf("  on one thread per core, median  %8.3f s, %.2f times one thread\n", median(every_core),
                median(every_core) / c);
    const double t4 = median(four_threads), x4 = median(four_processes);
    std::printf("4000 pages (40 files of 100) on 4 cores, %d runs each, alternating\n", runs);
    std::printf("  vexapage -t 4 median              %8.3f s\n", t4);
    std::printf("  xargs -P 4, one source a process  %8.3f s\n", x4);
    std::printf("  ratio -t 4 / xargs -P 4  %.2f (goal: at most 1.15)\n", t4 / x4);
    std::printf("  peak resident memory -t 4: first run %ld KiB, again %ld KiB (goal: at most %d KiB)\n",
                four_threads_peak, four_threads_again_peak, 4096 + 4 * 1024);
    std::printf("peak resident memory of the converter on one thread\n");
    std::printf("  1 file of 200 pages     %6ld KiB\n", peak_200);
    std::printf("  1 file of 2000 pages    %6ld KiB\n", peak_2000);
    std::printf("  10 files of 200 pages   %6ld KiB (goal: at most 4096 KiB)\n", folder_peak);
    const double e = median(extract), u = median(pack_unchanged), r = median(pack_repainted);
    std::printf("packing the same 2000 pages\n");
    std::printf("  extraction median            %8.3f s\n", e);
    std::printf("  packing untouched, median    %8.3f s\n", u);
    std::printf("  ratio packing / extraction   %.2f\n", u / e);
    std::printf("  packing repainted off the palette, median of %zu  %8.3f s, %.2f ms per page\n",
                pack_repainted.size(), r, r * 1000 / 2000);
    std::printf("peak resident memory of packing repainted pages\n");
    std::printf("  1 file of 200 pages     %6ld KiB\n", pack_peak_200);
    std::printf("  1 file of 2000 pages    %6ld KiB\n", pack_peak_2000);
    const unsigned cores = std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
    report_png("on 2 cores", 2, two_cores, true);
    report_png("on every core", cores, all_cores, false);
    report_repainting(repainting);
    const double im = median(info_many), fm = median(read_many), ifw = median(info_few), ff = median(read_few);
    std::printf("--info on 2000 pages, %d runs each, alternating\n", runs);
    std::printf("  10 files of 200 pages: --info %8.3f s, reading them %8.3f s, ratio %.2f (goal: at most 1)\n", im, fm, im / fm);
    std::printf("  1 file of 2000 pages of 60 indices: --info %8.3f s, reading it %8.3f s, ratio %.2f\n", ifw, ff, ifw / ff);
    std::printf("  peak resident memory of --info on 2000 pages  %6ld KiB\n", info_peak);
    return 0;
}
