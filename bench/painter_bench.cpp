// Times each BMP row painter this processor runs (format/row_painter.h) over
// a page in memory, 256 rows of 256 pixels, against the portable loop: the
// best of several rounds, in microseconds a page. The painter the
// converter uses is the first listed.
//
//   painter_bench [PAGES]          (pages a round, default 2000)
#include "format/row_painter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int side = source_format::layout.page_width;
constexpr int rounds = 7;

// Microseconds a page, the best round's.
double time_per_page(const row_painter& painter, const std::vector<std::uint8_t>& page, const row_palette& palette,
                     int pages)
{
    std::vector<std::uint8_t> image(3 * page.size());
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int p = 0; p < pages; ++p)
            for (int row = 0; row < side; ++row)
                painter.paint(image.data() + 3 * side * row, page.data() + side * row, side, palette);
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count() / pages);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int pages = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (pages < 1) {
        std::fprintf(stderr, "usage: painter_bench [PAGES]\n");
        return 2;
    }
    std::mt19937 random(7);
    std::vector<std::uint32_t> packed(source_format::palette_entries);
    for (std::uint32_t& colour : packed)
        colour = random() & 0xFFFFFF;
    std::vector<std::uint8_t> page(std::size_t(side) * side);
    for (std::uint8_t& index : page)
        index = static_cast<std::uint8_t>(random());
    const row_palette palette(packed.data());

    const std::vector<row_painter>& painters = row_painters();
    const double portable = time_per_page(painters.back(), page, palette, pages);
    std::printf("%-12s %10s %10s   (best of %d rounds of %d pages; the first painter is the one used)\n", "painter",
                "us/page", "speed-up", rounds, pages);
    for (const row_painter& painter : painters) {
        const double spent = &painter == &painters.back() ? portable : time_per_page(painter, page, palette, pages);
        std::printf("%-12s %10.2f %10.2f\n", painter.name, spent, portable / spent);
    }
}
