/*
 * Turns each event of a pack into text and hands it to the console at once, keeping no count or
 * line between calls. The quiet flag is tested here for the Reading and Writing lines alone; the
 * others go to the console in a quiet run too.
 */
#include "packing/pack_lines.h"

#include "packing/palette_packing.h"
#include "run/failure.h"

namespace {

// "1 pixel", "2 pixels".
std::string counted(std::uint32_t count, const char* one, const char* many)
{
    // Only 1 takes the singular; 0 would read "0 pixels", but the callers here skip a count of 0.
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string pixels(std::uint32_t count)
{
    return counted(count, "pixel", "pixels");
}

} // namespace

void pack_lines::reading(const std::string& image)
{
    if (!quiet_)
        out_.report("Reading : %s\n", image.c_str());
}

void pack_lines::packed(const page_pack_result& result, const std::string& image)
{
    if (result.nearest != 0)
        out_.report("Nearest colours : %s in %s\n", pixels(result.nearest).c_str(), image.c_str());
    // Where two entries show one colour, the image and the page may give a
    // pixel different ones: which way the pack took them is said.
    if (result.same_colour != 0)
        out_.report(result.took_image_indices ? "Same colour : %s in %s moved to the image's index\n"
                                              : "Same colour : %s in %s kept at the page's index\n",
                    pixels(result.same_colour).c_str(), image.c_str());
    if (result.changed != 0)
        out_.report("Changed : %s in %s\n", pixels(result.changed).c_str(), image.c_str());
}

void pack_lines::unreadable(const std::string& image, const std::string& fault)
{
    // The fault goes through own_text and the image's name does not. The converted text is a
    // temporary that lives until report returns, so its pointer must not be kept.
    out_.report("Unable to read %s: %s\n", image.c_str(), out_.own_text(fault).c_str());
}

void pack_lines::unreadable(const failure& what)
{
    out_.report(what);
}

void pack_lines::page_count(std::uint32_t old_count, std::uint32_t new_count, const std::string& source)
{
    out_.report("Pages : %s to %s in %s\n", std::to_string(old_count).c_str(), std::to_string(new_count).c_str(),
                source.c_str());
}

void pack_lines::palette(const palette_edit& edit) const
{
    if (edit.nearest != 0)
        out_.report("Nearest levels : %s in %s\n", counted(edit.nearest, "palette entry", "palette entries").c_str(),
                    edit.from.c_str());
    if (edit.changed != 0)
        out_.report("Changed : %s in %s\n", counted(edit.changed, "palette entry", "palette entries").c_str(),
                    edit.from.c_str());
}

void pack_lines::left_out(const std::string& image, const std::string& why) const
{
    out_.report("Left out : %s (%s)\n", image.c_str(), why.c_str());
}

void pack_lines::writing(const std::string& source) const
{
    // The pack calls this just before the new file is put in place, so a failure can still follow
    // the line. A quiet dry run prints neither wording.
    if (!quiet_)
        out_.report(dry_run_ ? "Would write : %s\n" : "Writing : %s\n", source.c_str());
}

void pack_lines::unchanged(const std::string& source) const
{
    out_.report("Unchanged : %s\n", source.c_str());
}
