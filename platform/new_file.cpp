// What a new file written aside does on every system once it is written:
// a named one is renamed into place or removed; one without a name is the
// system's own (posix/, win32/).
#include "platform/file_io.h"

#include <cstdio>

namespace platform {

new_file::outcome new_file::write(const folder& place, const std::string& temporary, const replaced_file& source,
                                  const std::uint8_t* bytes, std::size_t size)
{
    discard();
    place_ = &place;
    temporary_ = temporary;
    outcome written = outcome::not_created;
    if (write_unnamed(source, bytes, size, written))
        return written;
    // A stop waits until the file is closed (made() comes after the close):
    // on Windows a file removed while open goes only as its last handle
    // closes, which under Wine may be after the process has ended.
    removal_.emplace(place, temporary, false);
    std::FILE* file = place.create_made_for(temporary, source);
    if (file) {
        std::setvbuf(file, nullptr, _IONBF, 0); // one write straight from the caller's buffer
        const bool whole = std::fwrite(bytes, 1, size, file) == size;
        written = std::fclose(file) == 0 && whole ? outcome::written : outcome::not_written;
    }
    removal_->made();
    if (written != outcome::written) {
        if (file)
            place.remove(temporary);
        removal_.reset();
    }
    return written;
}

bool new_file::place_as(const std::string& name, bool replacing)
{
    bool placed = false;
    if (place_unnamed(name, replacing, placed))
        return placed;
    if (!removal_)
        return false;
    placed = replacing ? place_->rename(temporary_, name) : place_->rename_without_replacing(temporary_, name);
    if (placed)
        removal_.reset();
    return placed;
}

void new_file::discard()
{
    forget_unnamed();
    if (removal_) {
        place_->remove(temporary_);
        removal_.reset();
    }
}

} // namespace platform
