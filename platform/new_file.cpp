// What a new file written aside does on every system once it is written:
// a named one is renamed into place or removed; one without a name is the
// system's own (posix/, win32/).
#include "platform/file_io.h"

namespace platform {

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
