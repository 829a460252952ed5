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

// What tells one file, unchanged, from any other: device, inode, size and
// modification time to the nanosecond.
void fingerprint(const struct stat& info, std::uint64_t (&seen)[5]);

} // namespace platform::posix_system
