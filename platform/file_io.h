// Files opened, written, replaced and published safely: the one way the
// program reaches the files it reads and writes, the same contract on POSIX
// (posix/file_io.cpp) and on Windows (win32/file_io.cpp).
//
// The contract, written once for both systems:
//
//   Links. A symbolic link (on Windows any reparse point) standing at a path
//   the user gave or at any part of it, or met inside a link's target, is
//   followed only when it belongs to the user running the program or to
//   root (on Windows: to the system or the administrators), as the kernel's
//   protected-symlinks rule does in sticky folders. Any other one is refused
//   (open_status::foreign_link). Inside a folder opened here no link is ever
//   followed.
//
//   Folders. A path is walked one part at a time through folder handles
//   (POSIX openat; on Windows each folder is held so that it cannot be moved
//   or replaced), links resolved on the way, so that no path length limit
//   applies and nothing swapped in later changes where the walk arrived.
//   An opened folder is reached through its handle from then on: its files
//   are made, linked, renamed, removed and synced relative to it, never by
//   a path that a link swapped in later could send elsewhere.
//
//   Trust. A folder of images that edits are read from, or that images are
//   written into, must belong to the user, to root, or (run as root) to the
//   source's owner, and must not be writable by others unless it is sticky:
//   what others may swap in is no edit of the user's. A file kept beside a
//   source (its ".orig") is trusted only when it is a regular file of those
//   owners with one link.
//
//   Never waiting. Nothing here waits on a FIFO, a socket or a device: such
//   an entry is refused without being read or written, so a stop always
//   ends the run. Only the lock of a source waits, for another run.
//
//   Locks. A source is locked (flock; LockFileEx on a byte past any data):
//   shared while it is only read (converted, or packed elsewhere with -o),
//   exclusive while it is replaced. A run waits for the lock and then works
//   on the file the path names once it has it. A run never waits on a lock
//   it holds itself: a file already held is reported as the same_file.
//   A folder of images is locked too (flock on the folder; on Windows a
//   lock file inside it, held unshared and gone when closed) by the one run
//   that writes or reads its images, a conversion or a pack: a second run
//   waits, and then finds every image as the first left it. A run locks
//   every file it reads or replaces before that folder, so that no two runs
//   wait on each other.
//
//   Made for a source. What a conversion makes for a source (its image
//   folder, its images, its palette files) belongs to whoever may edit it
//   and is no more readable than the source:
//   - Owner: run as root, what is made inside a folder that belongs to the
//     source's owner takes the source's owner and group, so that the user
//     whose folder it is can save edits over it; made anywhere else (a
//     folder of root's own) it stays root's. Run as anyone else, it is
//     theirs, as any new file is.
//   - Readers: a class of users (the group, the others) that may not read
//     the source gets no permission on it at all; every other class keeps
//     what the umask gives, so that a 0644 source still gives 0644 images
//     under umask 022, and a 0600 one 0600 images and a 0700 folder. The
//     group may read the source when its mode says so and, where the source
//     has an access list, when the list's entry for its owning group does,
//     within the list's mask. The list's named users and groups are not
//     passed on: a folder's default list still applies, narrowed the same.
//   A folder or file that is there already keeps its owner and mode. On
//   Windows what is made takes its folder's permissions, as any new file.
//
//   Replacing. A replaced file is opened once, read only through that
//   handle. Before the rename the folder must still hold that same file
//   under its name (device, inode, size, modification time; on Windows the
//   volume, file ID, size and write time). A set-user-ID or set-group-ID
//   file, one with other hard links, or one the user may not write (no
//   write permission, or Windows' read-only attribute) is refused.
//   Its replacement takes its owner and group (as root), its mode, its
//   access control list and its user attributes (on Windows its security
//   descriptor and attributes); where the list cannot be given, the mode is
//   narrowed to what the list let its group do.
//
//   Crash safety. A new file is written under a temporary name beside its
//   final one, flushed and synced, then published: by a rename over the file
//   it replaces, or, where nothing may be overwritten, by link() (on Windows a
//   rename that replaces nothing) so that it appears whole or not at all; the
//   folder is synced after. A temporary left by a killed run is replaced,
//   never trusted: its run held the lock the caller now holds, so it is dead.
//
//   Offsets are 64-bit everywhere, also in the 32-bit Windows build.
#pragma once

#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How an open went.
// (read_only: the user may not write the file, which a replacement must respect;
// same_file: the file is the one the caller already holds.)
enum class open_status { opened, missing, foreign_link, not_allowed, read_only, locked, same_file, failed };

// False only when some part of `path` is a link that belongs to neither the user running the program nor root.
bool link_is_trusted(const std::string& path);

// A file regular and not a link, opened for binary reading (a trusted link at `path` followed), never waiting; nullptr otherwise.
std::FILE* open_for_reading(const std::string& path);

// Moves `file` to `offset` bytes from its start; false when it cannot.
bool seek_to(std::FILE* file, std::uint64_t offset);

// Reads `size` bytes from `offset` bytes after the start of the open file
// `file`, past its stream and leaving its position alone, so that several
// threads may read one file at once; false when it does not hold them all.
bool read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* bytes, std::size_t size);

// The size of the open file `file`, in bytes; false when it cannot be told.
bool size_of(std::FILE* file, std::uint64_t& size);

// Flushes a stream and has the system put its data on the disk.
bool flush_to_disk(std::FILE* file);

class replaced_file;

// What tells one file, unchanged, from any other: on POSIX its device,
// inode, size and modification time; on Windows its size and times.
struct file_fingerprint {
    std::uint64_t values[5] = {};
    bool operator==(const file_fingerprint& other) const
    {
        return std::equal(values, values + 5, other.values);
    }
    bool operator!=(const file_fingerprint& other) const { return !(*this == other); }
};

// What the files and folders made for a source get, worked out from the
// source once as it opens (POSIX; see Made for a source).
struct made_for_source {
    std::uint32_t permissions = 0700; // what each class of users keeps
    bool group_by_name = false;       // the group's part only while the new file's group is the source's
    std::int64_t owner = -1;          // run as root on another user's source: that owner, inside a folder of theirs
    std::int64_t group = -1;          // the source's group
};

// Whether the open `file` belongs to the user running the program, to root
// or (run as root) to `source`'s owner (on Windows: the user, the system or
// the administrators): a file another user put in a sticky folder is not.
bool made_by_trusted_user(std::FILE* file, const replaced_file& source);

// A folder held open; the files inside it are reached through it alone.
class folder {
public:
    folder() = default;
    ~folder();
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;

    // Opens the folder at `path` ("" for the current one), walked through
    // folder handles, links on the way followed only when trusted.
    open_status open(const std::string& path);

    // Whether this folder and `other`, both open, are one folder.
    bool same_folder(const folder& other) const;

    // Why edits read from this folder, or images written into it, could be
    // another user's (see Trust above), or nullptr when they cannot:
    // "it belongs to another user", "others may write to it". `source`, when
    // given, is the source whose images these are.
    const char* distrust(const replaced_file* source = nullptr) const;

    // What stands at `name` inside, a link not followed (a link is other).
    entry_kind kind_of(const std::string& name) const;

    // Lists, once, the names inside that match a wildcard such as "img*"
    // (letter case ignored); false when the folder cannot be listed.
    bool list(const char* wildcard, std::vector<std::string>& names) const;

    // Whether anything, of any kind, stands at `name` inside (a link not followed).
    bool has(const std::string& name) const { return kind_of(name) != entry_kind::missing; }

    // Why the file `name` inside cannot be trusted as a copy kept by the
    // user (see Trust above), or nullptr when it can or nothing stands there:
    // "is another user's", "is not a regular file", "has other hard links".
    const char* distrust_kept_file(const std::string& name, const replaced_file& source) const;

    // The regular file `name` inside, opened for binary reading; nullptr when
    // it is missing, a link or anything else, with `why` (when given) set to
    // the system's reason where it gave one.
    std::FILE* open_for_reading(const std::string& name, std::string* why = nullptr) const;

    // Reads the whole regular file `name` inside into `bytes` (emptied first),
    // in one read when it holds at most `expected` bytes, as an image written
    // before does. What it came to: missing (nothing there), other (a link, a
    // folder or anything but a regular file, not opened), unreadable (a file
    // that could not be opened or read), too_large (more than `limit` bytes:
    // `bytes` then holds more than `limit`), or whole. `seen` gets what tells
    // the file read from any other, or from itself changed since.
    enum class read_outcome { missing, other, unreadable, too_large, whole };
    read_outcome read_file(const std::string& name, std::size_t expected, std::size_t limit,
                           std::vector<std::uint8_t>& bytes, file_fingerprint* seen = nullptr) const;

    // What tells the regular file `name` inside from any other, or from
    // itself changed since (read_file's `seen`); false when there is none.
    bool fingerprint_of(const std::string& name, file_fingerprint& seen) const;

    // Whether a new_file written inside is made without a name, so that its
    // place is all it needs (a dry run's question; it makes nothing that
    // shows).
    bool makes_unnamed_files() const;

    // Creates `name` inside, where nothing may stand yet, for binary writing; nullptr when it cannot.
    std::FILE* create(const std::string& name) const;

    // Creates `name` inside for binary writing, readable by the user alone,
    // replacing a file a dead run left there (never writing through a link
    // planted there); nullptr when it cannot.
    std::FILE* create_replacing_leftover(const std::string& name) const;

    // Creates `name` inside for binary writing, replacing a file a dead run
    // left there (never writing through a link planted there), as made for
    // `source` (see Made for a source); nullptr when it cannot.
    std::FILE* create_made_for(const std::string& name, const replaced_file& source) const;

    // Publishes the complete, flushed file `temporary` inside as `name`
    // inside, where nothing may stand yet: whole or not at all, the
    // temporary name gone, the folder synced.
    bool publish(const std::string& temporary, const std::string& name) const;

    // Removes the file `name` inside; false when it is still there.
    bool remove(const std::string& name) const;

    // Renames the file `name` inside to `new_name` inside, replacing a file there; false when it cannot.
    bool rename(const std::string& name, const std::string& new_name) const;

    // Renames the file `name` inside to `new_name` inside, where nothing may
    // stand yet; false when something does, or it cannot. The folder is not
    // synced: for files a kill may lose but never cut.
    bool rename_without_replacing(const std::string& name, const std::string& new_name) const;

    // Puts the folder's entries on the disk as they are now.
    void sync() const;

    // Locks the folder against every other run that locks it, waiting for
    // one that holds it (see Locks above): for runs that make files in it no
    // lock of a file guards (images, a first packed copy with -o). Released
    // by unlock() or when the folder closes. False where no lock can be had
    // (some network file systems; on Windows a folder no file can be made
    // in): runs there do not take turns.
    bool lock();
    void unlock();
    bool locked() const { return lock_ != -1; }

    // Whether `temporary` is another name of the file `name`: what a run
    // killed between publishing a file and removing its temporary name left.
    bool is_publishing_leftover(const std::string& temporary, const std::string& name) const;
    // Removes `temporary` when it is such a leftover. Whether it did.
    bool remove_publishing_leftover(const std::string& temporary, const std::string& name) const;

    std::intptr_t handle() const { return handle_; }
    const std::string& path() const { return path_; }

private:
    friend class replaced_file;
    std::intptr_t handle_ = -1; // a descriptor; on Windows a HANDLE
    std::string path_;          // on Windows, the folder's full path
    std::intptr_t lock_ = -1; // held: on Windows the lock file's HANDLE; on POSIX 0
};

// Makes the folder `path` for the images of the source at `source` when
// nothing stands there, as made for that source (see Made for a source; a
// source that cannot be opened lends it nothing). Whether it was made is not
// told: the folder is opened next, and that says what stands there.
void make_image_folder(const std::string& path, const std::string& source);

// A source: a file read through one handle, locked, and possibly replaced
// by a new version of itself (see Locks and Replacing above).
class replaced_file {
public:
    replaced_file() = default;
    ~replaced_file();
    replaced_file(const replaced_file&) = delete;
    replaced_file& operator=(const replaced_file&) = delete;

    // What the file is opened for: to be replaced (locked exclusively), or
    // only to be read (locked shared), for a conversion or a new version
    // made elsewhere (then neither set-ID bits, other hard links nor
    // read-only are a reason to refuse it).
    enum class purpose { replacing, reading };

    // Opens and locks `path`, waiting for a run that holds it; not_allowed
    // when it is no regular file or, to be replaced, set-ID or with other
    // hard links; read_only when the user may not write it; same_file when
    // it is `held` (never waited on).
    open_status open(const std::string& path, purpose use = purpose::replacing, const replaced_file* held = nullptr);

    // Why open gave not_allowed or read_only, for "Unable to pack <file>: <reason>".
    const char* refusal() const { return refusal_; }

    // The handle every read of the file goes through.
    std::FILE* stream() const { return stream_; }

    // The folder the file really is in (a trusted link at the path
    // followed), and its name there: its new versions go beside it.
    const folder& place() const { return place_; }
    const std::string& name() const { return name_; }

    // Where the file really is, for messages.
    const std::string& real_path() const { return real_path_; }

    // Gives a new file this one's owner and group (as root; elsewhere the
    // group where allowed, or no group access), mode & 0777, access control
    // list and user attributes.
    bool give_attributes_to(std::FILE* file) const;

    // Gives a copy made elsewhere, the user's own, this one's mode & 0777
    // (its group's part as the access list lets the group) and write
    // permission for its owner; never an owner, a group or a set-ID bit.
    bool give_mode_to_copy(std::FILE* file) const;

    // Whether `owner` (a user ID; on Windows unused) owns this file.
    bool owned_by(std::uint64_t owner) const;

    enum class outcome { replaced, changed, failed };

    // Renames the complete file `new_name`, beside it in place(), over this
    // one when the folder still holds it under its name, unchanged since
    // open (else changed); syncs the folder.
    outcome replace_with(const std::string& new_name);

private:
    std::FILE* stream_ = nullptr;
    folder place_;
    std::string name_, real_path_;
    const char* refusal_ = "";
    friend class folder;
    friend class new_file;
    std::uint64_t seen_[5] = {}; // the file as opened: device, inode, size, modification time
    [[maybe_unused]] made_for_source made_; // POSIX: what is made for it gets
    [[maybe_unused]] std::uint32_t attributes_ = 0; // Windows: its attributes (hidden, system, archive), given to its replacement
};

// While one lives, the file `name` inside `place` is removed however the
// process ends: by a stop, a failure, or a line that cannot be written. For
// a new file written in many steps, or ahead of its turn on a worker, for
// which a stop should not wait. Any thread may make one, and hundreds may
// live at once. For a file already made: make one right after creating it,
// inside a stop_deferral, so that no stop falls between the two. For a file
// about to be made (`made` false): make one first, then create the file and
// call made() (once it is created, or written and closed); a stop meanwhile
// waits for it. End it inside the
// deferral that renames the file, or once the file is complete or gone. A
// thread that makes, ends or calls made() on one while a stop is removing
// the files waits there for the process to end.
class removed_on_exit {
public:
    removed_on_exit(const folder& place, const std::string& name, bool made = true);
    ~removed_on_exit();
    removed_on_exit(const removed_on_exit&) = delete;
    removed_on_exit& operator=(const removed_on_exit&) = delete;

    // The file is made (or could not be): a stop removes it from now on.
    void made() const;

private:
    std::string name_;
    int slot_;
};

// The most new files the program has written aside and not yet put in
// place at once, on every thread together: the page pipeline keeps within
// it; the table of files a stop removes holds more.
constexpr std::size_t most_files_in_flight = 768;

// A new file written whole before it takes its place: an image written
// aside, on any thread, then put in place on the thread that converts.
// Where the system can make a file without a name (Linux's O_TMPFILE), it
// has none until it is put in place, so that a kill leaves nothing of it
// and making it changes no folder; elsewhere it is `temporary` inside the
// folder, which a stop removes (removed_on_exit) and the next run replaces.
// One not put in place is removed (or, unnamed, simply gone) as it ends.
class new_file {
public:
    new_file() = default;
    ~new_file() { discard(); }
    new_file(const new_file&) = delete;
    new_file& operator=(const new_file&) = delete;

    enum class outcome { written, not_created, not_written };

    // Writes the `size` bytes at `bytes` as the new file, inside `place`, as
    // create_made_for makes one (its owner, who may read it): in one write,
    // with no stream. A file not written whole is gone again.
    outcome write(const folder& place, const std::string& temporary, const replaced_file& source,
                  const std::uint8_t* bytes, std::size_t size);

    // Puts the file written as `name` inside its folder: replacing a file
    // there, or only where nothing stands. False when it cannot; the new
    // file then waits still, to be put in place or discarded.
    bool place_as(const std::string& name, bool replacing);

    // Forgets the file written, removing it.
    void discard();

private:
    // The system's own: true, with `written`, where the file is made
    // without a name; false, nothing made, where it cannot be.
    bool write_unnamed(const replaced_file& source, const std::uint8_t* bytes, std::size_t size, outcome& written);
    // The system's own: true, with `placed`, for a file without a name.
    bool place_unnamed(const std::string& name, bool replacing, bool& placed);
    void forget_unnamed(); // a file without a name closed, and so gone

    const folder* place_ = nullptr;
    std::string temporary_;
    int unnamed_ = -1; // POSIX: the file without a name, open
    std::optional<removed_on_exit> removal_; // the file named `temporary_`, while it waits
};

} // namespace platform
