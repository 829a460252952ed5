#include "packing/palette_packing.h"

#include "format/palette_files.h"
#include "run/failure.h"

#include <algorithm>

std::uint8_t level_of(std::uint8_t component, bool& exact)
{
    constexpr int highest_level = 63;
    exact = component % 4 == 0;
    const int level = component / 4 + (component % 4 == 3 ? 1 : 0); // 2 past a level is a tie: the lower
    return static_cast<std::uint8_t>(std::min(level, highest_level));
}

palette_edit edited_palette(const source_header& header, const palette_tables& colours, const std::string& from)
{
    palette_edit edit;
    std::copy(std::begin(header.levels), std::end(header.levels), edit.levels);
    edit.from = from;
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) {
        if (colours.packed[i] == header.palette.packed[i])
            continue; // the stored bytes stay, whatever they are
        const std::uint8_t components[] = {colours.red[i], colours.green[i], colours.blue[i]};
        bool all_exact = true, same_levels = true;
        for (std::size_t c = 0; c < 3; ++c) {
            bool exact;
            std::uint8_t& level = edit.levels[3 * i + c];
            const std::uint8_t stored = level;
            level = level_of(components[c], exact);
            all_exact = all_exact && exact;
            same_levels = same_levels && level == stored;
        }
        edit.nearest += all_exact ? 0 : 1;
        edit.changed += same_levels ? 0 : 1; // a nearest level may be the one stored
    }
    edit.colours = expand_palette(edit.levels);
    return edit;
}

std::optional<palette_edit> palette_of_files(const source_header& header, const std::vector<palette_file_bytes>& files,
                                             bool pack, const std::string& source_name, pack_lines& lines)
{
    std::optional<palette_tables> edit;
    const palette_file_bytes* edited_in = nullptr;
    for (const palette_file_bytes& file : files) {
        if (pack) // otherwise only looked at, for a word on an edit left out
            lines.reading(file.name);
        palette_tables colours;
        std::string fault;
        if (!read_palette_file(file.file, file.bytes, file.size, colours, fault)) {
            if (pack)
                fail("Unable to read %s: %s\n", file.name.c_str(), lines.own_text(fault).c_str());
            lines.left_out(file.name, "not a palette of 256 colours: " + lines.own_text(fault));
            continue;
        }
        if (same_colours(colours, header.palette))
            continue;
        if (!pack) {
            lines.left_out(file.name, "an edited palette; --palette packs it");
            continue;
        }
        if (edit && !same_colours(*edit, colours))
            fail("Unable to pack %s: %s and %s hold different palettes\n", source_name.c_str(), edited_in->name.c_str(),
                 file.name.c_str());
        if (!edit) {
            edit = colours;
            edited_in = &file;
        }
    }
    if (!edit)
        return std::nullopt;
    const palette_edit packed = edited_palette(header, *edit, edited_in->name);
    lines.palette(packed);
    if (packed.changed == 0)
        return std::nullopt;
    return packed;
}
