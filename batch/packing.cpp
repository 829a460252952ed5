#include "batch/packing.h"

#include "bitmap/canvas.h"
#include "bitmap/image_reader.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t red_of(std::uint32_t packed) { return packed >> 16 & 0xFF; }
constexpr std::uint32_t green_of(std::uint32_t packed) { return packed >> 8 & 0xFF; }
constexpr std::uint32_t blue_of(std::uint32_t packed) { return packed & 0xFF; }

// The six-bit key of a colour whose components are all multiples of 4.
constexpr std::uint32_t level_key(std::uint32_t packed)
{
    return (red_of(packed) >> 2) << 12 | (green_of(packed) >> 2) << 6 | blue_of(packed) >> 2;
}

constexpr std::uint32_t off_levels = 0x030303; // bits no expanded palette colour has
constexpr std::uint32_t empty_slot = 0xFF000000;

} // namespace

colour_matcher::colour_matcher(const palette_tables& palette)
    : exact_(64 * 64 * 64, no_index), cache_(new cached[cache_size])
{
    for (int i = 255; i >= 0; --i) { // lowest index last, so it stays
        colour_[i] = palette.colour[i];
        exact_[level_key(colour_[i])] = static_cast<std::uint16_t>(i);
    }
    for (int i = 0; i < 256; ++i)
        if (exact_[level_key(colour_[i])] == i)
            by_red_.push_back({int(red_of(colour_[i])), int(green_of(colour_[i])), int(blue_of(colour_[i])), i});
    std::stable_sort(by_red_.begin(), by_red_.end(), [](const entry& a, const entry& b) { return a.red < b.red; });
    std::size_t e = 0;
    for (int r = 0; r <= 256; ++r) {
        while (e < by_red_.size() && by_red_[e].red < r)
            ++e;
        start_[r] = static_cast<std::uint16_t>(e);
    }
    for (std::size_t i = 0; i < cache_size; ++i)
        cache_[i] = {empty_slot, 0};
}

// Outward from the pixel's red in both directions; a side is done once its
// red difference alone exceeds the best distance found (equal may still tie
// to a lower index, so it is looked at).
std::uint8_t colour_matcher::search_nearest(std::uint32_t colour) const
{
    const int r = int(red_of(colour)), g = int(green_of(colour)), b = int(blue_of(colour));
    int best = 1 << 30, best_index = 256;
    const auto consider = [&](const entry& e) {
        const int dr = e.red - r, dg = e.green - g, db = e.blue - b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < best || (distance == best && e.index < best_index)) {
            best = distance;
            best_index = e.index;
        }
    };
    const int count = int(by_red_.size());
    int up = start_[r], down = up - 1;
    while (up < count || down >= 0) {
        if (up < count) {
            const int dr = by_red_[up].red - r;
            if (dr * dr > best)
                up = count;
            else
                consider(by_red_[up++]);
        }
        if (down >= 0) {
            const int dr = r - by_red_[down].red;
            if (dr * dr > best)
                down = -1;
            else
                consider(by_red_[down--]);
        }
    }
    return static_cast<std::uint8_t>(best_index);
}

std::uint8_t colour_matcher::nearest(std::uint32_t colour)
{
    cached& slot = cache_[(colour * 2654435761u) >> 20 & (cache_size - 1)];
    if (slot.colour != colour)
        slot = {colour, search_nearest(colour)};
    return slot.index;
}

std::uint32_t colour_matcher::map_page(const std::uint8_t* rgb, std::uint8_t* page)
{
    std::uint32_t nearest_count = 0;
    for (std::size_t i = 0; i < 65536; ++i, rgb += 3) {
        const std::uint32_t colour = packed_colour(rgb[0], rgb[1], rgb[2]);
        if (colour == colour_[page[i]])
            continue;
        if ((colour & off_levels) == 0) {
            const std::uint16_t exact = exact_[level_key(colour)];
            if (exact != no_index) {
                page[i] = static_cast<std::uint8_t>(exact);
                continue;
            }
        }
        page[i] = nearest(colour);
        ++nearest_count;
    }
    return nearest_count;
}

namespace {

constexpr std::size_t copy_chunk = 65536;

// A new file being written beside the source, made so that it cannot be
// anyone else's. Until kept, it is removed however the process ends: by a
// stop, or by a failure reported through platform::fail.
class new_file {
public:
    // With the permissions of the file at `like`, which it is to replace or copy.
    new_file(std::string path, const std::string& like) : path_(std::move(path))
    {
        const platform::stop_deferral deferral; // no stop between creating and registering
        file_.reset(platform::create_new_file(path_));
        if (!file_)
            platform::fail("Unable to create %s\n", path_.c_str());
        removal_.emplace(path_);
        if (!platform::copy_permissions(like, file_.get()))
            platform::fail("Unable to create %s\n", path_.c_str());
    }
    ~new_file()
    {
        if (!removal_)
            return;
        file_.reset();
        platform::remove_file(path_);
    }
    new_file(const new_file&) = delete;
    new_file& operator=(const new_file&) = delete;

    const std::string& path() const { return path_; }

    void write(const void* bytes, std::size_t size)
    {
        if (std::fwrite(bytes, 1, size, file_.get()) != size)
            platform::fail("Unable to write %s\n", path_.c_str());
    }

    // Flushed to disk and closed: it holds what was written, whatever happens next.
    void complete()
    {
        const bool flushed = platform::flush_to_disk(file_.get());
        if (std::fclose(file_.release()) != 0 || !flushed)
            platform::fail("Unable to write %s\n", path_.c_str());
    }

    // It has its final name: neither a stop nor a failure removes it now.
    void keep() { removal_.reset(); }

private:
    std::string path_;
    file_handle file_;
    std::optional<platform::removed_on_exit> removal_;
};

// Copies `size` bytes, or with `size` of -1 everything up to the end.
void copy_bytes(std::FILE* from, const std::string& source, new_file& to, long long size)
{
    std::vector<std::uint8_t> chunk(copy_chunk);
    while (size != 0) {
        const std::size_t want = size < 0 ? copy_chunk : static_cast<std::size_t>(std::min<long long>(size, copy_chunk));
        const std::size_t got = std::fread(chunk.data(), 1, want, from);
        if (got != want && (size > 0 || std::ferror(from)))
            platform::fail("Unable to read %s\n", source.c_str());
        to.write(chunk.data(), got);
        if (size > 0)
            size -= static_cast<long long>(got);
        else if (got < want)
            return;
    }
}

// Copies the first `size` bytes of the source, or with `size` of -1 all of
// it, from a reading of its own.
void copy_from_start(const std::string& source, new_file& to, long long size)
{
    file_handle again(platform::open_for_reading(source));
    if (!again)
        platform::fail("Unable to open %s\n", source.c_str());
    copy_bytes(again.get(), source, to, size);
}

// Whether the image file holds exactly the bytes the conversion writes for
// `page`: then it is untouched, and nothing needs decoding. `buffer` is
// scratch space kept between pages.
bool is_as_extracted(std::FILE* file, const std::uint8_t* page, const palette_tables& palette, std::vector<std::uint8_t>& buffer)
{
    buffer.resize(bitmap_size() + 1); // one byte more shows a longer file
    if (std::fread(buffer.data(), 1, buffer.size(), file) != bitmap_size())
        return false;
    paint_page(page, palette);
    return std::equal(buffer.begin(), buffer.end() - 1, bitmap_bytes());
}

// The page's image, when there is one, mapped onto `page`; false when it
// is missing. An image that cannot be read ends the run.
bool pack_page_image(const std::string& path, const std::string& shown, const palette_tables& palette,
                     colour_matcher& matcher, std::uint8_t* page, std::vector<std::uint8_t>& buffer)
{
    if (platform::kind_of(path) == platform::entry_kind::missing)
        return false;
    platform::report("Reading : %s\n", shown.c_str());
    file_handle file(platform::open_for_reading(path));
    if (file && is_as_extracted(file.get(), page, palette, buffer))
        return true;
    const decoded_pixels pixels = file && std::fseek(file.get(), 0, SEEK_SET) == 0 ? read_image(file.get()) : nullptr;
    if (!pixels)
        platform::fail("Unable to read %s\n", shown.c_str());
    const std::uint32_t nearest = matcher.map_page(pixels.get(), page);
    if (nearest != 0) {
        const std::string line = "Nearest colours : " + std::to_string(nearest) + " pixels in %s\n";
        platform::report(line.c_str(), shown.c_str());
    }
    return true;
}

} // namespace

void pack_source_file(const source_job& job)
{
    if (platform::kind_of(job.folder) != platform::entry_kind::folder)
        platform::fail("Unable to open %s\n", job.folder_shown.c_str());
    file_handle source(platform::open_for_reading(job.source));
    if (!source)
        platform::fail("Unable to open %s\n", job.source.c_str());
    // A source reached through a link is packed where it really is: the new
    // file, the rename and the ".orig" copy go beside the file itself.
    const std::string target = platform::resolved_path(job.source);
    std::uint8_t header[pages_offset];
    read_exactly(source.get(), header, pages_offset, job.source.c_str());
    palette_tables palette;
    expand_palette(header + palette_offset, palette);
    colour_matcher matcher(palette);

    // The new source is begun at the first page that changes: the bytes
    // before it come from a second reading of the source.
    std::optional<new_file> packed;
    std::vector<std::uint8_t> page(page_size), held(page_size), buffer;
    const std::int32_t page_count = page_count_of(header);
    for (std::int32_t k = 0; k < page_count; ++k) {
        read_exactly(source.get(), held.data(), page_size, job.source.c_str());
        const std::string name = platform::path_separator + image_name(static_cast<std::uint32_t>(k), job.format);
        const std::string shown = job.folder_shown + name;
        page = held;
        pack_page_image(job.folder + name, shown, palette, matcher, page.data(), buffer);
        if (!packed && page != held) {
            packed.emplace(target + ".new", target);
            copy_from_start(job.source, *packed, static_cast<long long>(pages_offset + k * page_size));
        }
        if (packed)
            packed->write(page.data(), page_size);
    }
    if (!packed)
        return; // every page as it was: the source is not touched
    copy_bytes(source.get(), job.source, *packed, -1); // anything after the last page
    source.reset(); // Windows replaces no file that is still open
    packed->complete();

    // The original, kept the first time only; until the source is replaced,
    // a stop or a failure removes it again.
    const std::string original = target + ".orig";
    std::optional<new_file> copy;
    if (platform::kind_of(original) == platform::entry_kind::missing) {
        copy.emplace(original, target);
        copy_from_start(job.source, *copy, -1);
        copy->complete();
    }

    // The rename in one piece: a stop meanwhile waits, and then finds the
    // source wholly the new one.
    const platform::stop_deferral deferral;
    platform::report("Writing : %s\n", job.source.c_str());
    if (!platform::replace_file(packed->path(), target))
        platform::fail("Unable to replace %s\n", job.source.c_str());
    packed->keep();
    if (copy)
        copy->keep();
}
