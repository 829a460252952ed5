// Measures the PNG's compression choices on texture-like pages: the row
// filters (and the usual per-row adaptive choice) against zlib's levels and
// strategies, then the writer's compressor, libdeflate, at each of its
// levels against zlib's level 6 (what Pillow writes with), in time per page
// and total bytes, for the pages' ramp palette and for the same pictures
// under a shuffled palette. The figures chose the settings in
// format/png.cpp; the last line times the writer itself.
// (zlib's memory level 9 against 8 changed neither time nor size.)
//
//   png_settings_bench [PAGES]          (default 100)
//   png_settings_bench PAGES levels     libdeflate's levels only
//   png_settings_bench PAGES best       the smallest files (--best): level 12 and the filters
#include "bench/texture_pages.h"
#include "format/png.h"
#include "format/source_format.h"
#include "format/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int side = source_format::layout.page_width;
constexpr int row_bytes = side + 1;

int paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filters one row with type `type` (0 to 4); `above` is the previous row or nullptr.
void filter_row(int type, const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out)
{
    out[0] = static_cast<std::uint8_t>(type);
    for (int x = 0; x < side; ++x) {
        const int a = x ? row[x - 1] : 0, b = above ? above[x] : 0, c = x && above ? above[x - 1] : 0;
        int predicted = 0;
        switch (type) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        default: break;
        }
        out[1 + x] = static_cast<std::uint8_t>(row[x] - predicted);
    }
}

// Filter 5: per row, the type whose bytes, read as signed, sum smallest in magnitude.
void filter_page(int filter, const std::uint8_t* page, std::vector<std::uint8_t>& rows)
{
    rows.resize(side * row_bytes);
    std::uint8_t trial[row_bytes];
    for (int y = 0; y < side; ++y) {
        const std::uint8_t* row = page + y * side;
        const std::uint8_t* above = y ? row - side : nullptr;
        std::uint8_t* out = rows.data() + y * row_bytes;
        if (filter < 5) {
            filter_row(filter, row, above, out);
            continue;
        }
        long best = -1;
        for (int type = 0; type < 5; ++type) {
            filter_row(type, row, above, trial);
            long sum = 0;
            for (int x = 1; x < row_bytes; ++x)
                sum += std::abs(static_cast<int>(static_cast<std::int8_t>(trial[x])));
            if (best < 0 || sum < best) {
                best = sum;
                std::copy(trial, trial + row_bytes, out);
            }
        }
    }
}

struct setting {
    const char* strategy_name;
    int strategy;
    int level;
    bool tuned; // level 6's lazy matching with the writer's search limits
};

struct result {
    double ms_per_page;
    std::size_t bytes;
};

// Runs `compress` on every input, three rounds: the best round's time per
// input and the bytes `compress` returns in all.
template <typename Input, typename Compress>
result best_of_three(const std::vector<Input>& inputs, Compress compress)
{
    double best = 1e30;
    std::size_t bytes = 0;
    for (int round = 0; round < 3; ++round) {
        bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Input& input : inputs)
            bytes += compress(input);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return {best / static_cast<double>(inputs.size()), bytes};
}

// Deflates every filtered page with one stream, reset between pages.
result deflate_all(const std::vector<std::vector<std::uint8_t>>& filtered, const setting& s)
{
    z_stream stream{};
    if (deflateInit2(&stream, s.level, Z_DEFLATED, 15, 8, s.strategy) != Z_OK)
        std::exit(1);
    std::vector<std::uint8_t> out(deflateBound(&stream, side * row_bytes));
    const result r = best_of_three(filtered, [&](const std::vector<std::uint8_t>& rows) {
        if (s.tuned) // a reset restores the level's limits
            deflateTune(&stream, 32, 4, 258, 128);
        stream.next_in = const_cast<Bytef*>(rows.data());
        stream.avail_in = static_cast<uInt>(rows.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            std::exit(1);
        const std::size_t bytes = stream.total_out;
        deflateReset(&stream);
        return bytes;
    });
    deflateEnd(&stream);
    return r;
}

// The same with the writer's compressor at `level`: one compressor for every page.
result compress_all(const std::vector<std::vector<std::uint8_t>>& filtered, int level)
{
    deflate_codec::compressor compressor(level);
    std::vector<std::uint8_t> out;
    return best_of_three(filtered, [&](const std::vector<std::uint8_t>& rows) {
        out.clear();
        compressor.compress(rows.data(), rows.size(), out);
        return out.size();
    });
}

// The smallest files libdeflate makes (--best), for the ramp palette and the
// shuffled one: level 12 on each filter's rows, then on the smallest of
// several chosen per page (which filter won how many pages), then with the
// filter chosen by a faster level's bytes, each against level 6 on filter
// 0's rows; last, the writer itself, as built and with --best's setting.
void compare_best(const std::vector<source_writer::page>& ramps, const std::vector<source_writer::page>& quantised)
{
    static const char* const names[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
    const std::size_t pages = ramps.size();
    const std::vector<source_writer::page>* inputs[] = {&ramps, &quantised};
    // Each page's stream bytes, filtered with `filter` and compressed at `level`.
    const auto bytes_per_page = [&](int input, int filter, int level) {
        deflate_codec::compressor compressor(level);
        std::vector<std::uint8_t> rows, out;
        std::vector<std::size_t> sizes;
        for (const source_writer::page& page : *inputs[input]) {
            filter_page(filter, page.data(), rows);
            out.clear();
            compressor.compress(rows.data(), rows.size(), out);
            sizes.push_back(out.size());
        }
        return sizes;
    };
    std::vector<std::size_t> level_6[2], at_12[2][6];
    for (int i = 0; i < 2; ++i) {
        level_6[i] = bytes_per_page(i, 0, 6);
        for (int filter = 0; filter < 6; ++filter)
            at_12[i][filter] = bytes_per_page(i, filter, 12);
    }
    const auto ratio = [&](int i, const std::vector<std::size_t>& sizes) {
        std::size_t sum = 0, base = 0;
        for (std::size_t p = 0; p < pages; ++p) {
            sum += sizes[p];
            base += level_6[i][p];
        }
        return static_cast<double>(sum) / static_cast<double>(base);
    };
    std::printf("level 12, bytes against level 6 on filter 0's rows\n%-28s %9s %9s\n", "rows", "ramps", "shuffled");
    for (int filter = 0; filter < 6; ++filter)
        std::printf("%-28s %9.4f %9.4f\n", names[filter], ratio(0, at_12[0][filter]), ratio(1, at_12[1][filter]));

    // Per page, the smallest of `filters`' streams, the first of equals.
    const auto smallest_of = [&](int i, const std::vector<int>& filters, std::string& won) {
        std::vector<std::size_t> sizes;
        int wins[6] = {};
        for (std::size_t p = 0; p < pages; ++p) {
            int chosen = filters.front();
            for (const int f : filters)
                if (at_12[i][f][p] < at_12[i][chosen][p])
                    chosen = f;
            sizes.push_back(at_12[i][chosen][p]);
            ++wins[chosen];
        }
        for (int f = 0; f < 6; ++f)
            if (wins[f] != 0)
                won += std::string(won.empty() ? "" : ", ") + names[f] + " " + std::to_string(wins[f]);
        return ratio(i, sizes);
    };
    const struct {
        const char* name;
        std::vector<int> filters;
    } choices[] = {{"smallest of 0 to 4", {0, 1, 2, 3, 4}}, {"smallest of 0 to 4, adaptive", {0, 1, 2, 3, 4, 5}},
                   {"smallest of 0, sub, paeth", {0, 1, 4}}, {"smallest of 0, sub", {0, 1}},
                   {"smallest of 0, adaptive", {0, 5}}};
    for (const auto& c : choices) {
        std::string won_ramps, won_shuffled;
        const double r = smallest_of(0, c.filters, won_ramps), q = smallest_of(1, c.filters, won_shuffled);
        std::printf("%-28s %9.4f %9.4f   won: %s; shuffled: %s\n", c.name, r, q, won_ramps.c_str(), won_shuffled.c_str());
    }
    // The filter of 0, sub and paeth whose rows a faster level compresses
    // smallest, then compressed at level 12.
    for (const int level : {1, 5}) {
        double r[2];
        for (int i = 0; i < 2; ++i) {
            const std::vector<std::size_t> fast[3] = {bytes_per_page(i, 0, level), bytes_per_page(i, 1, level),
                                                      bytes_per_page(i, 4, level)};
            std::vector<std::size_t> sizes;
            for (std::size_t p = 0; p < pages; ++p) {
                int chosen = 0;
                for (int f = 1; f < 3; ++f)
                    if (fast[f][p] < fast[chosen][p])
                        chosen = f;
                sizes.push_back(at_12[i][chosen == 0 ? 0 : chosen == 1 ? 1 : 4][p]);
            }
            r[i] = ratio(i, sizes);
        }
        std::printf("chosen by level %-12d %9.4f %9.4f\n", level, r[0], r[1]);
    }

    // The writer itself, a whole file per page: as built, and smallest.
    std::printf("\npng_writer, whole files%16s %9s %9s %9s\n", "ms/page", "bytes", "shuffled", "ms/page");
    // The palette is stored as it is: which one the shuffled pages get
    // changes no byte count.
    const palette_tables palette = expand_palette(texture_pages::ramp_palette().data());
    result as_built[2];
    for (const bool smallest : {false, true}) {
        png_writer writer(writer_settings{smallest});
        std::vector<std::uint8_t> file;
        result r[2];
        for (int i = 0; i < 2; ++i) {
            r[i] = best_of_three(*inputs[i], [&](const source_writer::page& page) {
                writer.write_page(page.data(), source_layout{}, palette, file);
                return file.size();
            });
            if (!smallest)
                as_built[i] = r[i];
        }
        std::printf("%-28s %10.2f %9zu %9zu %9.2f\n", smallest ? "smallest (--best)" : "as built", r[0].ms_per_page,
                    r[0].bytes, r[1].bytes, r[1].ms_per_page);
        if (smallest)
            std::printf("%-28s %10.2f %9.4f %9.4f %9.2f\n", "smallest / as built", r[0].ms_per_page / as_built[0].ms_per_page,
                        static_cast<double>(r[0].bytes) / static_cast<double>(as_built[0].bytes),
                        static_cast<double>(r[1].bytes) / static_cast<double>(as_built[1].bytes),
                        r[1].ms_per_page / as_built[1].ms_per_page);
    }
}

// libdeflate's levels on filter 0's rows, each against zlib's plain level 6.
void compare_levels(const std::vector<source_writer::page>& ramps, const std::vector<source_writer::page>& quantised)
{
    const int pages = static_cast<int>(ramps.size());
    std::vector<std::vector<std::uint8_t>> filtered(pages), filtered_quantised(pages);
    for (int p = 0; p < pages; ++p) {
        filter_page(0, ramps[p].data(), filtered[p]);
        filter_page(0, quantised[p].data(), filtered_quantised[p]);
    }
    const setting zlib_6{"default", Z_DEFAULT_STRATEGY, 6, false};
    const result z = deflate_all(filtered, zlib_6), zq = deflate_all(filtered_quantised, zlib_6);
    std::printf("filter 0, libdeflate's levels against zlib level 6 (%.4f ms/page, %zu bytes, %zu shuffled)\n",
                z.ms_per_page, z.bytes, zq.bytes);
    std::printf("%-6s %10s %12s %12s %8s %8s\n", "level", "ms/page", "bytes", "shuffled", "time", "bytes");
    for (int level = 1; level <= 12; ++level) {
        const result r = compress_all(filtered, level), q = compress_all(filtered_quantised, level);
        std::printf("%-6d %10.4f %12zu %12zu %8.3f %8.3f\n", level, r.ms_per_page, r.bytes, q.bytes,
                    r.ms_per_page / z.ms_per_page, static_cast<double>(r.bytes) / static_cast<double>(z.bytes));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    // The same pictures twice: with the ramp palette, and with its entries
    // shuffled, as a palette made by a colour quantiser orders them.
    std::uint8_t shuffled[256];
    for (int i = 0; i < 256; ++i)
        shuffled[i] = static_cast<std::uint8_t>(i);
    texture_pages::random_bits random(5);
    for (int i = 255; i > 0; --i)
        std::swap(shuffled[i], shuffled[random.below(i + 1)]);
    std::vector<source_writer::page> ramps, quantised;
    for (int p = 0; p < pages; ++p) {
        ramps.push_back(texture_pages::make_page(static_cast<std::uint64_t>(p)));
        quantised.push_back(ramps.back());
        for (std::uint8_t& index : quantised.back())
            index = shuffled[index];
    }

    std::printf("%d texture pages; time per page of the compression alone (filtering not counted), total zlib stream bytes\n", pages);
    if (argc > 2 && std::string(argv[2]) == "best") {
        compare_best(ramps, quantised);
        return 0;
    }
    compare_levels(ramps, quantised);
    if (argc > 2 && std::string(argv[2]) == "levels")
        return 0;

    std::vector<setting> settings;
    for (int level = 1; level <= 9; ++level)
        settings.push_back({"default", Z_DEFAULT_STRATEGY, level, false});
    settings.push_back({"default", Z_DEFAULT_STRATEGY, 6, true});
    for (int level : {4, 5, 6})
        settings.push_back({"filtered", Z_FILTERED, level, false});
    settings.push_back({"rle", Z_RLE, 6, false});

    static const char* const filter_names[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
    std::printf("\nzlib's settings and the filters\n");
    std::printf("\"tuned\": level 6 with deflateTune(32, 4, 258, 128), zlib's fastest setting for the bytes of level 6\n");
    std::printf("%-9s %-9s %-6s %10s %12s %12s\n", "filter", "strategy", "level", "ms/page", "bytes", "shuffled");
    for (int filter : {0, 1, 2, 4, 5}) {
        std::vector<std::vector<std::uint8_t>> filtered(pages), filtered_quantised(pages);
        for (int p = 0; p < pages; ++p) {
            filter_page(filter, ramps[p].data(), filtered[p]);
            filter_page(filter, quantised[p].data(), filtered_quantised[p]);
        }
        for (const setting& s : settings) {
            if (filter != 0 && s.level > 7)
                continue; // minutes, for nothing better
            const result r = deflate_all(filtered, s), q = deflate_all(filtered_quantised, s);
            std::printf("%-9s %-9s %-6s %10.4f %12zu %12zu\n", filter_names[filter], s.strategy_name,
                        s.tuned ? "tuned" : std::to_string(s.level).c_str(), r.ms_per_page, r.bytes, q.bytes);
        }
    }

    // The writer as built: a whole file per page, palette and checksums included.
    const palette_tables palette = expand_palette(texture_pages::ramp_palette().data());
    png_writer writer;
    std::vector<std::uint8_t> file;
    const result r = best_of_three(ramps, [&](const source_writer::page& page) {
        writer.write_page(page.data(), source_layout{}, palette, file);
        return file.size();
    });
    std::printf("png_writer as built: %.4f ms/page, %zu bytes of PNG files (%.0f per page)\n", r.ms_per_page, r.bytes,
                static_cast<double>(r.bytes) / pages);
    return 0;
}
