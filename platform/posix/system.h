// The few calls in which the POSIX systems differ, each system's in a file
// of its own beside this one (linux.cpp); everything else in platform/posix
// is plain POSIX. (platform.h's processor_count is one of them too.)
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace platform::posix_system {

// Renames `from` to `to`, both inside the folder `folder` (a descriptor),
// unless something stands at `to`: false then, and false on any failure.
bool rename_without_replacing(int folder, const char* from, const char* to);

// A new file inside the folder `folder` without a name, open for writing,
// with `mode` (less the umask); -1 where the system or the file system
// makes none, or none could be given a name later.
int make_unnamed(int folder, mode_t mode);

// Gives the file `fd`, made by make_unnamed, the name `name` inside
// `folder`, where nothing may stand yet; false when it cannot.
bool give_name(int fd, int folder, const char* name);

// What tells one file, unchanged, from any other: device, inode, size and
// modification time to the nanosecond.
void fingerprint(const struct stat& info, std::uint64_t (&seen)[5]);

} // namespace platform::posix_system
