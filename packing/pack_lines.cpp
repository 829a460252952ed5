#include "packing/pack_lines.h"

#include "run/failure.h"

namespace {

// "1 pixel", "2 pixels".
std::string pixels(std::uint32_t count)
{
    return std::to_string(count) + (count == 1 ? " pixel" : " pixels");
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
    if (result.changed != 0)
        out_.report("Changed : %s in %s\n", pixels(result.changed).c_str(), image.c_str());
}

void pack_lines::unreadable(const std::string& image, const std::string& fault)
{
    out_.report("Unable to read %s: %s\n", image.c_str(), out_.own_text(fault).c_str());
}

void pack_lines::unreadable(const failure& what)
{
    out_.report(what);
}

void pack_lines::left_out(const std::string& image, const std::string& why) const
{
    out_.report("Left out : %s (%s)\n", image.c_str(), why.c_str());
}

void pack_lines::writing(const std::string& source) const
{
    if (!quiet_)
        out_.report("Writing : %s\n", source.c_str());
}

void pack_lines::unchanged(const std::string& source) const
{
    out_.report("Unchanged : %s\n", source.c_str());
}
