// An edited palette packed back: the palette files of a source's image
// folder, read against the source's palette. Over memory; the lines go to
// the pack's own.
#pragma once

#include "format/source_format.h"
#include "packing/pack_lines.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One palette file of an image folder, in memory.
struct palette_file_bytes {
    std::size_t file; // its place in palette_file_names
    const std::uint8_t* bytes;
    std::size_t size;
    std::string name; // as the lines show it
};

// The palette a source is to have.
struct palette_edit {
    std::uint8_t levels[source_format::palette_size]; // as it is to be stored
    palette_tables colours;                           // as the images are to show it
    std::string from;                                 // the file it was read from
    std::uint32_t changed = 0;                        // entries whose stored levels change
    std::uint32_t nearest = 0;                        // entries of a new colour no level shows exactly
};

// The level (0 to 63) whose colour component (4 x level) is `component`, or
// else the nearest one, ties to the lower; `exact` says which.
std::uint8_t level_of(std::uint8_t component, bool& exact);

// The palette `colours` asks for, against the source's `header`: an entry
// whose colour did not change keeps its stored levels exactly (levels above
// 63 among them), any other takes level_of each component.
palette_edit edited_palette(const source_header& header, const palette_tables& colours, const std::string& from);

// The edit the palette files ask for: those whose colours differ from the
// source's palette as the images show it are the edit, all of one mind, or
// none when every file shows the source's palette. With `pack` (--palette),
// each file is told to `lines` as read, a file that cannot be read as a
// palette throws a failure, "Unable to read <file>: <fault>", and so do two
// edits that differ: "Unable to pack <source>: <file> and <file> hold
// different palettes"; the edit is told ("Changed : <n> palette entries in
// <file>", "Nearest levels : ..."), and is none when the nearest levels
// are those stored. Without, an edited file and one that is no palette are
// told as left out, and the palette stays (no edit).
std::optional<palette_edit> palette_of_files(const source_header& header, const std::vector<palette_file_bytes>& files,
                                             bool pack, const std::string& source_name, pack_lines& lines);
