// POSIX implementation of the safe file layer (the contract is in file_io.h).
#define _FILE_OFFSET_BITS 64 // 64-bit offsets on 32-bit systems too
#include "platform/file_io.h"

#include "platform/posix/folder_listing.h"
#include "platform/posix/system.h"
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

namespace {

// A descriptor, closed when it goes.
class descriptor {
public:
    explicit descriptor(int fd = -1) : fd_(fd) {}
    ~descriptor() { reset(); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

// The parts of `path` between its separators, less the empty ones and ".",
// put before those already in `parts`.
void put_parts_first(const std::string& path, std::deque<std::string>& parts)
{
    std::vector<std::string> split;
    for (std::string::size_type start = 0; start < path.size();) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start && path.compare(start, end - start, ".") != 0)
            split.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    parts.insert(parts.begin(), split.begin(), split.end());
}

// The target of the link `name` inside `folder`, which `seen` describes;
// false when it cannot be read, or another link stands there by then.
bool read_link(int folder, const std::string& name, const struct stat& seen, std::string& target)
{
    std::vector<char> bytes(static_cast<std::size_t>(seen.st_size) + 2);
    for (;;) {
        const ssize_t length = readlinkat(folder, name.c_str(), bytes.data(), bytes.size());
        if (length < 0)
            return false;
        if (static_cast<std::size_t>(length) < bytes.size()) {
            target.assign(bytes.data(), static_cast<std::size_t>(length));
            break;
        }
        bytes.resize(2 * bytes.size()); // it grew since it was looked at
    }
    // The same link still: a new one may have been given the inode of the old.
    struct stat again;
    return !target.empty() && fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 && same_file(again, seen) &&
           again.st_uid == seen.st_uid && again.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
           again.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
}

// Where a walk of a path arrived: the folder holding its last part, and that
// part's name ("" when the path names that folder itself, as "/" does).
struct arrival {
    descriptor folder;
    std::string name;
};

// A chain of links longer than this is taken for a loop, as the kernel does.
constexpr int most_links = 40;

// How the folders on a walk are held: only to be walked through (O_PATH), so
// that a folder the user may search but not list is passed as the kernel
// passes it.
constexpr int walked_folder = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The root folder, reached by going up from the current folder until a
// folder is its own parent: never by the name "/", which an emulator may
// take for a folder of its own.
int open_root()
{
    descriptor here(open(".", walked_folder));
    if (here.get() < 0) // a current folder the user may not search: the name it is
        return open("/", walked_folder);
    for (struct stat info, parent; fstat(here.get(), &info) == 0;) {
        descriptor up(openat(here.get(), "..", walked_folder));
        if (up.get() < 0 || fstat(up.get(), &parent) != 0)
            return -1;
        if (same_file(info, parent))
            return here.release();
        here.reset(up.release());
    }
    return -1;
}

// Walks `path` from the current folder (or from the root) one part at a
// time through folder handles, so that no path is too long and no part
// swapped for a link after it was passed sends the walk elsewhere. A link
// on the way, and at the last part too, is followed only when trusted, its
// target walked in turn; the last part itself is not opened.
open_status walk(const std::string& path, arrival& at)
{
    std::deque<std::string> parts;
    put_parts_first(path, parts);
    descriptor here(!path.empty() && path[0] == '/' ? open_root() : open(".", walked_folder));
    if (here.get() < 0)
        return failure_of(errno);
    for (int links = 0; !parts.empty();) {
        const std::string part = parts.front();
        parts.pop_front();
        struct stat info;
        if (fstatat(here.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return failure_of(errno);
        if (S_ISLNK(info.st_mode)) {
            if (!trusted_owner(info.st_uid))
                return open_status::foreign_link;
            std::string target;
            if (++links > most_links || !read_link(here.get(), part, info, target))
                return open_status::failed;
            if (target[0] == '/')
                here.reset(open_root());
            if (here.get() < 0)
                return open_status::failed;
            put_parts_first(target, parts);
            continue;
        }
        if (parts.empty()) {
            at.folder.reset(here.release());
            at.name = part;
            return open_status::opened;
        }
        // Swapped for a link or a file since it was looked at: refused.
        here.reset(openat(here.get(), part.c_str(), walked_folder | O_NOFOLLOW));
        if (here.get() < 0)
            return failure_of(errno);
    }
    at.folder.reset(here.release());
    at.name.clear();
    return open_status::opened;
}

// The regular file `name` inside `folder`, opened never waiting, never
// through a link; -1 otherwise, with errno saying why.
int open_regular(int folder, const std::string& name, int flags)
{
    struct stat info;
    // What the entry is, found out before opening it: opening a device may
    // already do something.
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// A stream over `fd` when it is a regular file, blocking again; otherwise
// nullptr, `fd` closed.
std::FILE* regular_stream(int fd, const char* mode)
{
    if (fd < 0)
        return nullptr;
    struct stat info;
    std::FILE* file = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
        file = fdopen(fd, mode); // "wb" here empties nothing
    if (!file)
        close(fd);
    return file;
}

// Locks `fd` (exclusively or shared) against other runs, waiting for one
// that holds it (a stop still ends the run meanwhile); false when the wait
// cannot be had.
bool lock_waiting(int fd, int kind)
{
    if (flock(fd, kind | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    while (flock(fd, kind) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Whether the user may write the file `name` inside `folder`: its
// permissions and access list allow it, and, for root, whom they allow
// nothing, at least one write permission is set. (The real user's check:
// the program is never set-user-ID, and without AT_EACCESS no newer system
// call is needed that older container filters refuse.)
bool writable(int folder, const std::string& name, const struct stat& info)
{
    if (faccessat(folder, name.c_str(), W_OK, 0) != 0)
        return false;
    return geteuid() != 0 || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// The extended attribute `name` of `fd`; false when it has none such.
bool attribute_of(int fd, const char* name, std::vector<char>& value)
{
    for (;;) {
        const ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) // grown meanwhile: asked again
            return false;
    }
}

// An access control list as the kernel stores it in the attribute
// "system.posix_acl_access", all fields little-endian:
//
//   offset  size  field
//   0       4     version, 2
//   4 + 8i  2     entry i's tag: 0x01 owner, 0x02 a named user, 0x04 the
//                 owning group, 0x08 a named group, 0x10 the mask, 0x20 others
//   6 + 8i  2     entry i's permissions: 4 read, 2 write, 1 execute
//   8 + 8i  4     entry i's user or group ID (named entries only)
constexpr char access_list_attribute[] = "system.posix_acl_access";
constexpr unsigned acl_group_tag = 0x04, acl_mask_tag = 0x10;

// What the list lets the owning group do: its entry, within the mask; or
// `fallback` when the list holds no such entry.
mode_t group_access_in(const std::vector<char>& list, mode_t fallback)
{
    const auto field = [&list](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(list[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(list[at + 1])) << 8;
    };
    unsigned group = fallback, mask = 7;
    for (std::size_t at = 4; at + 8 <= list.size(); at += 8) {
        if (field(at) == acl_group_tag)
            group = field(at + 2) & 7;
        else if (field(at) == acl_mask_tag)
            mask = field(at + 2) & 7;
    }
    return static_cast<mode_t>(group & mask);
}

// `mode` with its group's part as the access list `list` lets the group:
// with a list, a mode's group bits hold its mask, which may allow more.
mode_t narrowed_to_list(mode_t mode, const std::vector<char>& list)
{
    return (mode & ~S_IRWXG) | (group_access_in(list, (mode & S_IRWXG) >> 3) << 3);
}

// Copies every user attribute ("user.*") of `from` to `to`.
bool copy_user_attributes(int from, int to)
{
    std::vector<char> names;
    for (;;) {
        const ssize_t size = flistxattr(from, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP; // a file system without attributes
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = flistxattr(from, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        const char* name = &names[at];
        if (std::strncmp(name, "user.", 5) != 0)
            continue; // security labels are the system's to give; the access list goes apart
        if (attribute_of(from, name, value) && fsetxattr(to, name, value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

// What is made for the source open as `source` gets (see Made for a
// source): everything for its owner; for the others everything or nothing,
// as they may read the source; the same for the group, where the others may
// not read it, only while the new file's group is the source's.
made_for_source made_rule_of(int source)
{
    made_for_source rule;
    struct stat info;
    if (fstat(source, &info) != 0)
        return rule; // the owner alone
    bool group_reads = info.st_mode & S_IRGRP;
    std::vector<char> list;
    if (attribute_of(source, access_list_attribute, list))
        group_reads = group_access_in(list, (info.st_mode & S_IRWXG) >> 3) & 4;
    const bool others_read = info.st_mode & S_IROTH;
    rule.permissions = S_IRWXU | (group_reads || others_read ? S_IRWXG : 0) | (others_read ? S_IRWXO : 0);
    rule.group_by_name = group_reads && !others_read;
    rule.group = info.st_gid;
    if (geteuid() == 0 && info.st_uid != 0)
        rule.owner = info.st_uid;
    return rule;
}

// Gives `made`, which this run has just made inside the folder `place`, the
// source's owner and group when run as root inside a folder of the source's
// owner; and takes its group's permissions away when only the source's
// group may have them and it has another. False when that cannot be done.
bool give_made_rule(int place, int made, const made_for_source& rule)
{
    struct stat info;
    if (rule.owner >= 0) {
        if (fstat(place, &info) != 0)
            return false;
        if (static_cast<std::int64_t>(info.st_uid) == rule.owner)
            return fchown(made, static_cast<uid_t>(rule.owner), static_cast<gid_t>(rule.group)) == 0;
    }
    if (!rule.group_by_name)
        return true;
    if (fstat(made, &info) != 0)
        return false;
    return static_cast<std::int64_t>(info.st_gid) == rule.group || fchmod(made, info.st_mode & 07777 & ~S_IRWXG) == 0;
}

// Whether the folder open as `folder` holds no entry but "." and "..".
bool holds_nothing(int folder)
{
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listed), closedir);
    if (!dir) {
        close(listed);
        return false;
    }
    while (const dirent* entry = readdir(dir.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return false;
    return true;
}

// How a new file is made: only where nothing stands, never through a link.
constexpr int new_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Makes `name` inside the folder `place` new with `mode` (less the umask),
// removing first whatever a dead run left there, a link planted there too,
// never written through; -1 when it cannot be made.
int make_replacing(int place, const std::string& name, mode_t mode)
{
    const int fd = openat(place, name.c_str(), new_file_flags, mode);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    unlinkat(place, name.c_str(), 0);
    return openat(place, name.c_str(), new_file_flags, mode);
}

// A stream writing `fd`, the new file `name` inside `place`; nullptr, the
// file gone again, when there is no descriptor or no stream over it.
std::FILE* new_file_stream(int place, const std::string& name, int fd)
{
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlinkat(place, name.c_str(), 0);
    }
    return file;
}

// The parts of `path` before its last separator and after it ("" and the
// name for a name alone; "/" and the name for one in the root).
std::pair<std::string, std::string> split_last(const std::string& path)
{
    const std::string::size_type at = path.find_last_of('/');
    if (at == std::string::npos)
        return {"", path};
    return {path.substr(0, at == 0 ? 1 : at), path.substr(at + 1)};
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
    arrival at;
    if (walk(path, at) != open_status::opened || at.name.empty())
        return nullptr;
    return regular_stream(open_regular(at.folder.get(), at.name, O_RDONLY), "rb");
}

bool seek_to(std::FILE* file, std::uint64_t offset)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* bytes, std::size_t size)
{
    const int fd = fileno(file);
    for (std::size_t at = 0; at < size;) {
        const ssize_t got = pread(fd, bytes + at, size - at, static_cast<off_t>(offset + at));
        if (got > 0)
            at += static_cast<std::size_t>(got);
        else if (got == 0 || errno != EINTR)
            return false;
    }
    return true;
}

bool size_of(std::FILE* file, std::uint64_t& size)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool flush_to_disk(std::FILE* file)
{
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

folder::~folder()
{
    if (handle_ >= 0)
        close(static_cast<int>(handle_));
}

open_status folder::open(const std::string& path)
{
    arrival at;
    const open_status status = walk(path.empty() ? "." : path, at);
    if (status != open_status::opened)
        return status;
    // Opened to be listed and synced, not only walked through.
    descriptor opened(openat(at.folder.get(), at.name.empty() ? "." : at.name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (opened.get() < 0)
        return failure_of(errno);
    handle_ = opened.release();
    path_ = path;
    return open_status::opened;
}

bool folder::same_folder(const folder& other) const
{
    struct stat mine, theirs;
    return fstat(static_cast<int>(handle_), &mine) == 0 && fstat(static_cast<int>(other.handle_), &theirs) == 0 &&
           same_file(mine, theirs);
}

const char* folder::distrust(const replaced_file* source) const
{
    struct stat info;
    if (fstat(static_cast<int>(handle_), &info) != 0)
        return "it cannot be looked at";
    if (!trusted_owner(info.st_uid) && !(geteuid() == 0 && source && source->owned_by(info.st_uid)))
        return "it belongs to another user";
    if ((info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX))
        return "others may write to it";
    return nullptr;
}

entry_kind folder::kind_of(const std::string& name) const
{
    struct stat info;
    if (fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return entry_kind::missing;
    return S_ISREG(info.st_mode) ? entry_kind::file : S_ISDIR(info.st_mode) ? entry_kind::folder : entry_kind::other;
}

bool folder::list(const char* wildcard, std::vector<std::string>& names) const
{
    // A descriptor of its own for the listing, which closes it.
    return list_folder(openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), wildcard, names);
}

bool list_folder(int fd, const char* wildcard, std::vector<std::string>& names)
{
    if (fd < 0)
        return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
    if (!dir) {
        const int reason = errno;
        close(fd);
        if (reason == ENOMEM) // no memory for the folder's buffer: a shortage like any other
            out_of_memory();
        return false;
    }
    for (;;) {
        errno = 0; // readdir reports its failures only through errno
        const dirent* entry = readdir(dir.get());
        if (!entry)
            return errno == 0;
        if (fnmatch(wildcard, entry->d_name, FNM_CASEFOLD) == 0)
            names.emplace_back(entry->d_name);
    }
}

const char* folder::distrust_kept_file(const std::string& name, const replaced_file& source) const
{
    struct stat info;
    if (fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? nullptr : "cannot be looked at";
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";
    if (!trusted_owner(info.st_uid) && !(geteuid() == 0 && source.owned_by(info.st_uid)))
        return "is another user's";
    if (info.st_nlink > 1)
        return "has other hard links";
    return nullptr;
}

std::FILE* folder::open_for_reading(const std::string& name, std::string* why) const
{
    std::FILE* file = regular_stream(open_regular(static_cast<int>(handle_), name, O_RDONLY), "rb");
    if (!file && why)
        *why = std::strerror(errno);
    return file;
}

bool folder::fingerprint_of(const std::string& name, file_fingerprint& seen) const
{
    struct stat info;
    if (fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    posix_system::fingerprint(info, seen.values);
    return true;
}

folder::read_outcome folder::read_file(const std::string& name, std::size_t expected, std::size_t limit,
                                      std::vector<std::uint8_t>& bytes, file_fingerprint* seen) const
{
    bytes.clear();
    const int place = static_cast<int>(handle_);
    struct stat info;
    // What the entry is, found out before opening it: opening a device may
    // already do something.
    if (fstatat(place, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return read_outcome::missing; // as kind_of says: nothing that can be reached is there
    if (!S_ISREG(info.st_mode))
        return read_outcome::other;
    if (seen)
        posix_system::fingerprint(info, seen->values);
    // O_NONBLOCK in case something else was swapped in meanwhile; a regular
    // file reads the same with it.
    const int fd = openat(place, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return read_outcome::unreadable;
    // A regular file reads short only at its end: a file of the expected
    // size takes one read, asking one byte more to see that it ends there.
    read_outcome outcome = read_outcome::whole;
    const std::size_t first = std::max(expected, std::size_t{1} << 16);
    for (std::size_t room = std::min(first, limit) + 1;; room = std::min(2 * room, limit + 1)) {
        const std::size_t at = bytes.size();
        bytes.resize(room);
        const ssize_t got = read(fd, bytes.data() + at, room - at);
        if (got < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        bytes.resize(at + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0)
            outcome = read_outcome::unreadable;
        else if (bytes.size() > limit)
            outcome = read_outcome::too_large;
        else if (bytes.size() == room)
            continue;
        break;
    }
    close(fd);
    return outcome;
}

std::FILE* folder::create(const std::string& name) const
{
    const int place = static_cast<int>(handle_);
    return new_file_stream(place, name, openat(place, name.c_str(), new_file_flags, 0666));
}

std::FILE* folder::create_replacing_leftover(const std::string& name) const
{
    const int place = static_cast<int>(handle_);
    return new_file_stream(place, name, make_replacing(place, name, 0600));
}

std::FILE* folder::create_made_for(const std::string& name, const replaced_file& source) const
{
    const int place = static_cast<int>(handle_);
    const int fd = make_replacing(place, name, 0666 & source.made_.permissions);
    if (fd >= 0 && !give_made_rule(place, fd, source.made_)) {
        close(fd);
        unlinkat(place, name.c_str(), 0);
        return nullptr;
    }
    return new_file_stream(place, name, fd);
}

bool folder::publish(const std::string& temporary, const std::string& name) const
{
    const int place = static_cast<int>(handle_);
    if (linkat(place, temporary.c_str(), place, name.c_str(), 0) != 0) {
        // A file system without hard links: a rename that replaces nothing.
        if ((errno != EPERM && errno != EOPNOTSUPP) ||
            !posix_system::rename_without_replacing(place, temporary.c_str(), name.c_str()))
            return false;
    }
    unlinkat(place, temporary.c_str(), 0);
    sync();
    return true;
}

bool folder::remove(const std::string& name) const
{
    return unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool folder::rename(const std::string& name, const std::string& new_name) const
{
    return renameat(static_cast<int>(handle_), name.c_str(), static_cast<int>(handle_), new_name.c_str()) == 0;
}

bool folder::rename_without_replacing(const std::string& name, const std::string& new_name) const
{
    const int place = static_cast<int>(handle_);
    if (posix_system::rename_without_replacing(place, name.c_str(), new_name.c_str()))
        return true;
    // A file system that cannot rename so: a second name, then the first one gone.
    if (errno == EEXIST || linkat(place, name.c_str(), place, new_name.c_str(), 0) != 0)
        return false;
    unlinkat(place, name.c_str(), 0);
    return true;
}

bool folder::makes_unnamed_files() const
{
    const int fd = posix_system::make_unnamed(static_cast<int>(handle_), 0600);
    if (fd < 0)
        return false;
    close(fd); // and it is gone
    return true;
}

namespace {

// Each file without a name stays open until it is put in place: at most half
// the descriptors the process may have are spent so, the rest of the new
// files taking a name of their own.
std::atomic<long> unnamed_open{0};

long unnamed_budget()
{
    static const long budget = [] {
        rlimit limit{};
        const long soft = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                              ? static_cast<long>(limit.rlim_cur)
                              : 1024;
        return std::max(soft / 2, 0L);
    }();
    return budget;
}

// A file without a name inside `folder`, within the budget; -1 when none.
int make_unnamed_within_budget(int folder, mode_t mode)
{
    if (unnamed_open.fetch_add(1) >= unnamed_budget()) {
        unnamed_open.fetch_sub(1);
        return -1;
    }
    const int fd = posix_system::make_unnamed(folder, mode);
    if (fd < 0)
        unnamed_open.fetch_sub(1);
    return fd;
}

} // namespace

bool new_file::write_unnamed(const replaced_file& source, const std::uint8_t* bytes, std::size_t size,
                             outcome& written)
{
    const int folder_fd = static_cast<int>(place_->handle());
    const int fd = make_unnamed_within_budget(folder_fd, 0666 & source.made_.permissions);
    if (fd < 0)
        return false;
    written = outcome::written;
    if (!give_made_rule(folder_fd, fd, source.made_))
        written = outcome::not_created;
    for (std::size_t at = 0; at < size && written == outcome::written;) {
        const ssize_t put = ::write(fd, bytes + at, size - at);
        if (put > 0)
            at += static_cast<std::size_t>(put);
        else if (put == 0 || errno != EINTR)
            written = outcome::not_written;
    }
    unnamed_ = fd; // closed once it has its name, and gone at once when it cannot be had whole
    if (written != outcome::written)
        forget_unnamed();
    return true;
}

bool new_file::place_unnamed(const std::string& name, bool replacing, bool& placed)
{
    if (unnamed_ < 0)
        return false;
    const int folder_fd = static_cast<int>(place_->handle());
    // Replacing takes a second name first, then the rename over the file
    // there: between the two a kill leaves that name, as a named new file
    // would.
    if (!replacing) {
        placed = posix_system::give_name(unnamed_, folder_fd, name.c_str());
    } else {
        unlinkat(folder_fd, temporary_.c_str(), 0); // what a dead run left there
        placed = posix_system::give_name(unnamed_, folder_fd, temporary_.c_str());
        if (placed && renameat(folder_fd, temporary_.c_str(), folder_fd, name.c_str()) != 0) {
            unlinkat(folder_fd, temporary_.c_str(), 0);
            placed = false;
        }
    }
    if (placed)
        forget_unnamed();
    return true;
}

void new_file::forget_unnamed()
{
    // Closed, it is gone, unless it has a name now. The file systems that
    // make files without a name report a failed write at the write, not at
    // the close.
    if (unnamed_ >= 0) {
        close(unnamed_);
        unnamed_open.fetch_sub(1);
    }
    unnamed_ = -1;
}

bool folder::lock()
{
    // Where folders cannot be locked (some network file systems) the runs go unserialized.
    while (flock(static_cast<int>(handle_), LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    lock_ = 0;
    return true;
}

void folder::unlock()
{
    if (lock_ != -1)
        flock(static_cast<int>(handle_), LOCK_UN);
    lock_ = -1;
}

bool folder::is_publishing_leftover(const std::string& temporary, const std::string& name) const
{
    struct stat left, published;
    const int place = static_cast<int>(handle_);
    return fstatat(place, temporary.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(place, name.c_str(), &published, AT_SYMLINK_NOFOLLOW) == 0 && same_file(left, published);
}

bool folder::remove_publishing_leftover(const std::string& temporary, const std::string& name) const
{
    return is_publishing_leftover(temporary, name) && unlinkat(static_cast<int>(handle_), temporary.c_str(), 0) == 0;
}

void make_image_folder(const std::string& path, const std::string& source)
{
    // The source looked at as a conversion opens it: through trusted links,
    // a regular file, never waiting.
    descriptor from;
    arrival reached;
    if (walk(source, reached) == open_status::opened && !reached.name.empty())
        from.reset(open_regular(reached.folder.get(), reached.name, O_RDONLY));
    const auto [parent_path, name] = split_last(path);
    folder parent;
    // Never writable by all, whatever the umask: a folder others may fill is
    // refused as a place for images.
    const made_for_source rule = from.get() >= 0 ? made_rule_of(from.get()) : made_for_source{0777};
    if (name.empty() || parent.open(parent_path) != open_status::opened ||
        mkdirat(static_cast<int>(parent.handle()), name.c_str(), 0775 & rule.permissions) != 0)
        return;
    // Only the folder made here is given an owner or narrowed: an empty one
    // of this run's. One another run, or the folder's owner, put in its
    // place meanwhile is theirs, as it is.
    const descriptor made(openat(static_cast<int>(parent.handle()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (made.get() >= 0 && fstat(made.get(), &info) == 0 && info.st_uid == geteuid() &&
        holds_nothing(made.get()))
        give_made_rule(static_cast<int>(parent.handle()), made.get(), rule);
}

void folder::sync() const
{
    fsync(static_cast<int>(handle_)); // some file systems cannot sync a folder; the rename stands either way
}

replaced_file::~replaced_file()
{
    if (stream_)
        std::fclose(stream_); // the lock goes with it
}

open_status replaced_file::open(const std::string& path, purpose use, const replaced_file* held)
{
    // Each pass walks to what the path names, opens it and locks it; when
    // the run that held the lock replaced the file meanwhile, the folder
    // holds another file under the name, and that one is taken next.
    for (int pass = 0; pass < 100; ++pass) {
        arrival at;
        const open_status walked = walk(path, at);
        if (walked != open_status::opened)
            return walked;
        if (at.name.empty())
            return open_status::failed; // a folder
        const int place = at.folder.get();
        std::FILE* stream = regular_stream(open_regular(place, at.name, O_RDONLY), "rb");
        if (!stream)
            return errno == ENOENT ? open_status::missing : open_status::failed;
        struct stat info, other;
        if (held && held->stream_ && fstat(fileno(stream), &info) == 0 && fstat(fileno(held->stream_), &other) == 0 &&
            same_file(info, other)) {
            std::fclose(stream);
            return open_status::same_file;
        }
        // A file only read is read without the lock where the system has none to give.
        if (!lock_waiting(fileno(stream), use == purpose::replacing ? LOCK_EX : LOCK_SH) && use == purpose::replacing) {
            std::fclose(stream);
            return open_status::locked;
        }
        struct stat named;
        if (fstat(fileno(stream), &info) != 0 || fstatat(place, at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(info, named)) {
            std::fclose(stream);
            continue;
        }
        open_status refused = open_status::not_allowed;
        refusal_ = "";
        if (use == purpose::replacing) {
            if (info.st_mode & (S_ISUID | S_ISGID))
                refusal_ = "it is set-user-ID or set-group-ID";
            else if (info.st_nlink > 1)
                refusal_ = "it has other hard links";
            else if (!writable(place, at.name, info))
                refusal_ = "it is read-only", refused = open_status::read_only;
        }
        if (*refusal_) {
            std::fclose(stream);
            return refused;
        }
        stream_ = stream;
        // The folder opened to be synced after the rename where the user
        // may list it; else held as walked, for the calls inside it.
        descriptor listed(openat(place, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        place_.handle_ = listed.get() >= 0 ? listed.release() : at.folder.release();
        name_ = at.name;
        real_path_ = path;
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            const std::unique_ptr<char, void (*)(void*)> resolved(realpath(path.c_str(), nullptr), std::free);
            if (resolved)
                real_path_ = resolved.get();
        }
        posix_system::fingerprint(info, seen_);
        made_ = made_rule_of(fileno(stream));
        return open_status::opened;
    }
    return open_status::locked;
}

bool replaced_file::give_attributes_to(std::FILE* file) const
{
    const int from = fileno(stream_), to = fileno(file);
    struct stat info;
    if (fstat(from, &info) != 0)
        return false;
    mode_t mode = info.st_mode & 0777;
    bool same_group = true;
    if (geteuid() == 0) {
        if (fchown(to, info.st_uid, info.st_gid) != 0)
            return false;
    } else if (fchown(to, static_cast<uid_t>(-1), info.st_gid) != 0) {
        // Not a group of ours: the group the file was made with never had
        // the source's group permissions, so it gets none, nor its list.
        mode &= ~S_IRWXG;
        same_group = false;
    }
    if (fchmod(to, mode) != 0)
        return false;
    // The access list after the mode, since a mode's group bits are its mask.
    std::vector<char> list;
    if (!same_group || !attribute_of(from, access_list_attribute, list)) {
        // None to give: none either that the folder's default list gave the new file.
        if (fremovexattr(to, access_list_attribute) != 0 && errno != ENODATA && errno != ENOTSUP)
            return false;
    } else if (fsetxattr(to, access_list_attribute, list.data(), list.size(), 0) != 0 &&
               fchmod(to, narrowed_to_list(mode, list)) != 0) {
        return false;
    }
    return copy_user_attributes(from, to);
}

bool replaced_file::give_mode_to_copy(std::FILE* file) const
{
    struct stat info;
    if (fstat(fileno(stream_), &info) != 0)
        return false;
    mode_t mode = info.st_mode & 0777;
    std::vector<char> list;
    if (attribute_of(fileno(stream_), access_list_attribute, list))
        mode = narrowed_to_list(mode, list);
    return fchmod(fileno(file), mode | S_IWUSR) == 0;
}

bool made_by_trusted_user(std::FILE* file, const replaced_file& source)
{
    struct stat info;
    return fstat(fileno(file), &info) == 0 &&
           (trusted_owner(info.st_uid) || (geteuid() == 0 && source.owned_by(info.st_uid)));
}

bool replaced_file::owned_by(std::uint64_t owner) const
{
    struct stat info;
    return stream_ && fstat(fileno(stream_), &info) == 0 && info.st_uid == owner;
}

replaced_file::outcome replaced_file::replace_with(const std::string& new_name)
{
    const int place = static_cast<int>(place_.handle_);
    struct stat named;
    std::uint64_t now[5];
    if (fstatat(place, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return outcome::changed;
    posix_system::fingerprint(named, now);
    if (!std::equal(now, now + 5, seen_))
        return outcome::changed;
    if (renameat(place, new_name.c_str(), place, name_.c_str()) != 0)
        return outcome::failed;
    place_.sync();
    return outcome::replaced;
}

} // namespace platform
