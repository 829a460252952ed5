// POSIX implementation of the safe file layer (the contract is in file_io.h).
#define _FILE_OFFSET_BITS 64 // 64-bit offsets on 32-bit systems too
#include "platform/file_io.h"

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// `path` less the separators at its end, so that lstat sees its last part
// itself and not what a link there leads to.
std::string without_trailing_separators(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool trusted_owner(uid_t owner)
{
    return owner == geteuid() || owner == 0;
}

open_status failure_of(int reason)
{
    return reason == ENOENT ? open_status::missing : open_status::failed;
}

// Opens `path`, never waiting; a link at its last part is followed only
// when trusted, and only when the same link still stands there once the
// open is done, so that one swapped in meanwhile is not followed.
int open_trusted(const std::string& given, int flags, open_status& status)
{
    const std::string path = without_trailing_separators(given);
    flags |= O_CLOEXEC | O_NONBLOCK;
    int fd = open(path.c_str(), flags | O_NOFOLLOW);
    status = fd >= 0 ? open_status::opened : failure_of(errno);
    // A link refused by O_NOFOLLOW: ELOOP, or ENOTDIR where a folder is asked for.
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR))
        return fd;
    struct stat link, again;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        status = open_status::failed;
        return -1;
    }
    if (!trusted_owner(link.st_uid)) {
        status = open_status::foreign_link;
        return -1;
    }
    fd = open(path.c_str(), flags);
    if (fd < 0) {
        status = failure_of(errno);
        return -1;
    }
    if (lstat(path.c_str(), &again) != 0 || again.st_ino != link.st_ino || again.st_dev != link.st_dev) {
        close(fd);
        status = open_status::foreign_link;
        return -1;
    }
    status = open_status::opened;
    return fd;
}

// A stream over `fd` when it is a regular file, blocking again; otherwise
// nullptr, `fd` closed.
std::FILE* regular_stream(int fd, const char* mode)
{
    struct stat info;
    std::FILE* file = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
        file = fdopen(fd, mode); // "wb" here empties nothing
    if (!file)
        close(fd);
    return file;
}

// Puts the folder holding `path` on the disk: its entries as they are now.
void sync_folder_of(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd); // some file systems cannot sync a folder; the rename stands either way
    close(fd);
}

// What tells one file, unchanged, from any other: device, inode, size and
// modification time.
void fingerprint(const struct stat& info, std::uint64_t (&seen)[5])
{
    const std::uint64_t now[5] = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                                  static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                                  static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
    std::copy(now, now + 5, seen);
}

// Locks `fd` against every other run, waiting for one that holds it (a stop
// still ends the run meanwhile); false when the wait cannot be had.
bool lock_waiting(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

} // namespace

bool link_is_trusted(const std::string& path)
{
    // Each part of the path from its first, since a link at any of them
    // could send everything after it elsewhere.
    const std::string whole = without_trailing_separators(path);
    for (std::string::size_type end = whole.find('/', 1);; end = whole.find('/', end + 1)) {
        struct stat info;
        if (lstat(whole.substr(0, end).c_str(), &info) == 0 && S_ISLNK(info.st_mode) && !trusted_owner(info.st_uid))
            return false;
        if (end == std::string::npos)
            return true;
    }
}

std::FILE* open_for_reading(const std::string& path)
{
    // What the entry is, found out before opening it: opening a device may
    // already do something.
    if (kind_of(path) != entry_kind::file)
        return nullptr;
    open_status status;
    const int fd = open_trusted(path, O_RDONLY, status);
    return fd < 0 ? nullptr : regular_stream(fd, "rb");
}

bool seek_to(std::FILE* file, std::uint64_t offset)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool flush_to_disk(std::FILE* file)
{
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

bool empty_file(std::FILE* file)
{
    return std::fflush(file) == 0 && ftruncate(fileno(file), 0) == 0;
}

bool remove_file(const std::string& path)
{
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::FILE* create_replacing_leftover(const std::string& path)
{
    unlink(path.c_str()); // a leftover, or a link planted there: never written through
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(path.c_str());
    }
    return file;
}

bool publish_file(const std::string& temporary, const std::string& path)
{
    if (link(temporary.c_str(), path.c_str()) != 0) {
        // A file system without hard links: a rename that replaces nothing.
        if ((errno != EPERM && errno != EOPNOTSUPP) ||
            renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0)
            return false;
    }
    unlink(temporary.c_str());
    sync_folder_of(path);
    return true;
}

folder::~folder()
{
    if (handle_ >= 0)
        close(static_cast<int>(handle_));
}

open_status folder::open(const std::string& path)
{
    open_status status;
    handle_ = open_trusted(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY, status);
    return status;
}

entry_kind folder::kind_of(const std::string& name) const
{
    struct stat info;
    if (fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return entry_kind::missing;
    return S_ISREG(info.st_mode) ? entry_kind::file : S_ISDIR(info.st_mode) ? entry_kind::folder : entry_kind::other;
}

std::FILE* folder::open_for_reading(const std::string& name) const
{
    if (kind_of(name) != entry_kind::file)
        return nullptr;
    const int fd = openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? nullptr : regular_stream(fd, "rb");
}

std::FILE* folder::open_existing_for_writing(const std::string& name, bool& missing) const
{
    struct stat info;
    missing = false;
    if (fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        missing = errno == ENOENT;
        return nullptr;
    }
    if (!S_ISREG(info.st_mode))
        return nullptr;
    const int fd = openat(static_cast<int>(handle_), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT; // removed meanwhile
        return nullptr;
    }
    return regular_stream(fd, "wb");
}

std::FILE* folder::create(const std::string& name) const
{
    const int fd = openat(static_cast<int>(handle_), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlinkat(static_cast<int>(handle_), name.c_str(), 0);
    }
    return file;
}

bool folder::remove(const std::string& name) const
{
    return unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool folder::rename(const std::string& name, const std::string& new_name) const
{
    return renameat(static_cast<int>(handle_), name.c_str(), static_cast<int>(handle_), new_name.c_str()) == 0;
}

replaced_file::~replaced_file()
{
    if (stream_)
        std::fclose(stream_); // the lock goes with it
}

open_status replaced_file::open(const std::string& path, purpose use)
{
    // Each pass opens what the path names and locks it; when the run that
    // held the lock replaced the file meanwhile, the path names another
    // file, and that one is taken next.
    for (int pass = 0; pass < 100; ++pass) {
        const entry_kind kind = kind_of(path);
        if (kind != entry_kind::file)
            return kind == entry_kind::missing ? open_status::missing : open_status::failed;
        open_status status;
        const int fd = open_trusted(path, O_RDONLY, status);
        if (fd < 0)
            return status;
        std::FILE* stream = regular_stream(fd, "rb");
        if (!stream)
            return open_status::failed;
        if (!lock_waiting(fd)) {
            std::fclose(stream);
            return open_status::locked;
        }
        struct stat link;
        std::string real = path;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr), std::free);
            if (resolved)
                real = resolved.get();
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(real.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            refusal_ = use == purpose::reading                  ? ""
                       : held.st_mode & (S_ISUID | S_ISGID) ? "it is set-user-ID or set-group-ID"
                       : held.st_nlink > 1                  ? "it has other hard links"
                                                            : "";
            if (*refusal_) {
                std::fclose(stream);
                return open_status::not_allowed;
            }
            stream_ = stream;
            real_path_ = real;
            fingerprint(held, seen_);
            return open_status::opened;
        }
        std::fclose(stream);
    }
    return open_status::locked;
}

bool replaced_file::give_attributes_to(std::FILE* file) const
{
    struct stat info;
    if (fstat(fileno(stream_), &info) != 0)
        return false;
    const int fd = fileno(file);
    if (geteuid() == 0) {
        if (fchown(fd, info.st_uid, info.st_gid) != 0)
            return false;
    } else if (fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
        // Not a group of ours: the new file keeps the group it was made with.
    }
    return fchmod(fd, info.st_mode & 0777) == 0;
}

bool replaced_file::give_mode_to_copy(std::FILE* file) const
{
    struct stat info;
    return fstat(fileno(stream_), &info) == 0 && fchmod(fileno(file), (info.st_mode & 0777) | S_IWUSR) == 0;
}

replaced_file::outcome replaced_file::replace_with(const std::string& new_path)
{
    struct stat named;
    std::uint64_t now[5];
    if (stat(real_path_.c_str(), &named) != 0)
        return outcome::changed;
    fingerprint(named, now);
    if (!std::equal(now, now + 5, seen_))
        return outcome::changed;
    if (std::rename(new_path.c_str(), real_path_.c_str()) != 0)
        return outcome::failed;
    sync_folder_of(real_path_);
    return outcome::replaced;
}

} // namespace platform
