#include "packing/source_packing.h"

#include <algorithm>

namespace {

// The bytes of the source before page `k`: where a new source begins.
void begin_packed(const std::uint8_t* source, std::uint32_t k, std::vector<std::uint8_t>& packed)
{
    packed.assign(source, source + source_format::page_offset(k));
}

} // namespace

source_pack pack_source(const std::uint8_t* source, std::size_t size, const std::vector<page_image>& images,
                        image_format format)
{
    source_pack pack;
    if (size < source_format::pages_offset) {
        pack.status = source_pack_status::unreadable_source;
        return pack;
    }
    const source_header header = read_source_header(source);
    page_packer packer(header.palette, format);
    const auto count = static_cast<std::uint32_t>(std::max<std::int32_t>(header.page_count, 0));
    std::vector<std::uint8_t> page(source_format::page_size);
    bool started = false;
    auto image = images.begin();
    for (std::uint32_t k = 0; k < count; ++k) {
        if (source_format::page_offset(k + 1) > size) {
            pack.status = source_pack_status::unreadable_source;
            pack.packed.clear();
            return pack;
        }
        const std::uint8_t* held = source + source_format::page_offset(k);
        std::copy(held, held + source_format::page_size, page.begin());
        while (image != images.end() && image->page < k)
            ++image;
        if (image != images.end() && image->page == k) {
            const page_pack_result result = packer.pack(image->bytes, image->size, page.data());
            pack.images.push_back({&*image, result});
            if (!result.read) {
                pack.status = source_pack_status::unreadable_image;
                pack.packed.clear();
                return pack;
            }
        }
        if (!started && !std::equal(page.begin(), page.end(), held)) {
            begin_packed(source, k, pack.packed);
            started = true;
        }
        if (started)
            pack.packed.insert(pack.packed.end(), page.begin(), page.end());
    }
    if (!started)
        return pack;
    const std::uint8_t* after = source + source_format::page_offset(count);
    pack.packed.insert(pack.packed.end(), after, source + size);
    pack.status = source_pack_status::packed;
    return pack;
}

void report_source_pack(const console& out, const source_pack& pack, const std::string& source_name)
{
    for (const packed_image& packed : pack.images) {
        const char* name = packed.image->name.c_str();
        out.report("Reading : %s\n", name);
        if (!packed.result.read)
            out.report("Unable to read %s: %s\n", name, packed.result.fault.c_str());
        else
            report_page_pack(out, packed.result, packed.image->name);
    }
    if (pack.status == source_pack_status::unreadable_source)
        out.report("Unable to read %s\n", source_name.c_str());
    else if (pack.status == source_pack_status::packed)
        out.report("Writing : %s\n", source_name.c_str());
    else if (pack.status == source_pack_status::unchanged)
        out.report("Unchanged : %s\n", source_name.c_str());
}
