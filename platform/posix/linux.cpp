// Linux's answers to platform/posix/system.h, and its processor count.
// The file sizes and the stat layout are the rest of the layer's.
#define _FILE_OFFSET_BITS 64
#include "platform/platform.h"
#include "platform/posix/system.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace platform {

unsigned processor_count()
{
    // The processors this process may run on (its affinity mask), as nproc counts them.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

namespace posix_system {

bool rename_without_replacing(int folder, const char* from, const char* to)
{
    return renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0;
}

namespace {

// A file without a name is named through its entry in /proc, which a
// chroot or a container may lack: then none is made at all.
bool names_can_be_given()
{
    static const bool proc_there = access("/proc/self/fd", X_OK) == 0;
    return proc_there;
}

} // namespace

int make_unnamed(int folder, mode_t mode)
{
    if (!names_can_be_given())
        return -1;
    return openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

bool give_name(int fd, int folder, const char* name)
{
    // Straight from the descriptor where the system allows it (root, or a
    // newer kernel), which spares a walk through /proc; else through /proc.
    static std::atomic<bool> straight{true};
    if (straight.load()) {
        if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
        straight.store(false);
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0;
}

void fingerprint(const struct stat& info, std::uint64_t (&seen)[5])
{
    const std::uint64_t now[5] = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                                  static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                                  static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
    std::copy(now, now + 5, seen);
}

} // namespace posix_system

} // namespace platform
