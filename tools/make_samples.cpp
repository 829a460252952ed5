// Writes sample source files with recognisable pictures, so the converter can
// be seen at work without any files of one's own.
//
//   make_samples FOLDER                 the demo set: gradients, rings, checkerboard
//   make_samples FOLDER FILES PAGES     FILES sources of PAGES pages each (benchmarks)
#include "tools/source_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using source_writer::page;
using source_writer::palette;

namespace {

// Index i runs through a colour wheel over the full 6-bit range.
palette rainbow_palette()
{
    palette levels{};
    for (int i = 0; i < 256; ++i) {
        const double angle = i * 2 * 3.14159265358979 / 256;
        levels[3 * i] = static_cast<std::uint8_t>(std::lround(31.5 + 31.5 * std::cos(angle)));
        levels[3 * i + 1] = static_cast<std::uint8_t>(std::lround(31.5 + 31.5 * std::cos(angle - 2.0944)));
        levels[3 * i + 2] = static_cast<std::uint8_t>(std::lround(31.5 + 31.5 * std::cos(angle + 2.0944)));
    }
    return levels;
}

// A grey ramp from black (level 0) to white (level 63), four indices per level.
palette grey_palette()
{
    palette levels{};
    for (int i = 0; i < 768; ++i)
        levels[i] = static_cast<std::uint8_t>(i / 3 / 4);
    return levels;
}

template <typename Pixel>
page draw(Pixel pixel)
{
    page p(source_writer::page_size);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            p[y * 256 + x] = static_cast<std::uint8_t>(pixel(x, y));
    return p;
}

page gradient(int variant)
{
    return draw([variant](int x, int y) { return variant % 2 ? y : (x + y * variant) / (1 + variant); });
}

page rings(int variant)
{
    return draw([variant](int x, int y) {
        const int dx = x - 128, dy = y - 128;
        return static_cast<int>(std::sqrt(dx * dx + dy * dy) * (2 + variant)) & 255;
    });
}

page checkerboard(int variant)
{
    const int square = 16 << (variant % 3);
    return draw([square](int x, int y) { return ((x / square + y / square) % 2) ? 252 : 0; });
}

page sample_page(int index)
{
    switch (index % 3) {
    case 0: return gradient(index / 3);
    case 1: return rings(index / 3);
    default: return checkerboard(index / 3);
    }
}

bool write(const std::string& path, const std::string& bytes)
{
    if (source_writer::write_file(path, bytes))
        return true;
    std::fprintf(stderr, "make_samples: unable to write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: make_samples FOLDER [FILES PAGES]\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    if (argc == 2) {
        bool ok = write(folder + "gradients.tr2", source_writer::make_source(rainbow_palette(), {gradient(0), gradient(1), gradient(2)}));
        ok = write(folder + "rings.tr2", source_writer::make_source(rainbow_palette(), {rings(0), rings(1)})) && ok;
        ok = write(folder + "checkerboard.tr2", source_writer::make_source(grey_palette(), {checkerboard(0), checkerboard(1)})) && ok;
        return ok ? 0 : 1;
    }
    const int files = std::atoi(argv[2]);
    const int pages = std::atoi(argv[3]);
    std::vector<page> all;
    for (int i = 0; i < pages; ++i)
        all.push_back(sample_page(i));
    const std::string bytes = source_writer::make_source(rainbow_palette(), all);
    for (int f = 0; f < files; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "sample%02d.tr2", f);
        if (!write(folder + name, bytes))
            return 1;
    }
    return 0;
}
