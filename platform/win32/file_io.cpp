// Windows implementation of the safe file layer (the contract is in
// file_io.h). Every call is a wide one on a full "\\?\" path.
#include "platform/file_io.h"

#include "platform/platform.h"
#include "platform/win32/wide_path.h"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

constexpr DWORD share_read_write = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::wstring without_trailing_separators(std::wstring path)
{
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') && path[path.size() - 2] != L':')
        path.pop_back();
    return path;
}

// The owner checks live in ADVAPI32. It is loaded by its full path in the
// system folder the first time a link is judged, so that the exe imports
// nothing beyond KERNEL32 and msvcrt and no planted DLL can stand in for it.
struct security_calls {
    decltype(&GetSecurityInfo) get_security_info = nullptr;
    decltype(&IsWellKnownSid) is_well_known_sid = nullptr;
    decltype(&OpenProcessToken) open_process_token = nullptr;
    decltype(&GetTokenInformation) get_token_information = nullptr;
    decltype(&EqualSid) equal_sid = nullptr;
    decltype(&SetSecurityInfo) set_security_info = nullptr;
    decltype(&GetSecurityDescriptorControl) get_security_descriptor_control = nullptr;

    bool complete() const
    {
        return get_security_info && is_well_known_sid && open_process_token && get_token_information && equal_sid;
    }
};

template <typename Function>
void look_up(HMODULE library, const char* name, Function& function)
{
    // Through void (*)(), the one cast from FARPROC that states no signature.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

security_calls load_security_calls()
{
    security_calls calls;
    wchar_t system_folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return calls;
    const HMODULE advapi = LoadLibraryW((std::wstring(system_folder, length) + L"\\advapi32.dll").c_str());
    if (!advapi)
        return calls;
    look_up(advapi, "GetSecurityInfo", calls.get_security_info);
    look_up(advapi, "IsWellKnownSid", calls.is_well_known_sid);
    look_up(advapi, "OpenProcessToken", calls.open_process_token);
    look_up(advapi, "GetTokenInformation", calls.get_token_information);
    look_up(advapi, "EqualSid", calls.equal_sid);
    look_up(advapi, "SetSecurityInfo", calls.set_security_info);
    look_up(advapi, "GetSecurityDescriptorControl", calls.get_security_descriptor_control);
    return calls;
}

// Whether the owner of what `handle` is open on is the user running the
// program, the system or the administrators; without the calls that tell,
// nobody is.
const security_calls& security()
{
    static const security_calls calls = load_security_calls();
    return calls;
}

bool owned_by_trusted_user(HANDLE handle)
{
    const security_calls& calls = security();
    if (!calls.complete())
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (calls.get_security_info(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool trusted = calls.is_well_known_sid(owner, WinLocalSystemSid) ||
                   calls.is_well_known_sid(owner, WinBuiltinAdministratorsSid);
    HANDLE token = nullptr;
    if (!trusted && calls.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        calls.get_token_information(token, TokenUser, nullptr, 0, &size);
        std::vector<std::uint8_t> user(size);
        if (size && calls.get_token_information(token, TokenUser, user.data(), size, &size))
            trusted = calls.equal_sid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != 0;
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return trusted;
}

// Whether a reparse point stands at `wide` that is not trusted.
bool is_foreign_link(const std::wstring& wide)
{
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    HANDLE link = CreateFileW(wide.c_str(), READ_CONTROL, share_read_write | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE)
        return true;
    const bool foreign = !owned_by_trusted_user(link);
    CloseHandle(link);
    return foreign;
}

open_status failure_of(DWORD reason)
{
    return reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND ? open_status::missing : open_status::failed;
}

// Opens `path` as CreateFileW does, a trusted link at its last part followed
// and any other refused; `flags` has FILE_FLAG_OPEN_REPARSE_POINT for a
// place where no link may stand at all.
HANDLE open_trusted(const std::wstring& path, DWORD access, DWORD sharing, DWORD disposition, DWORD flags,
                    open_status& status)
{
    status = open_status::opened;
    if (!(flags & FILE_FLAG_OPEN_REPARSE_POINT) && is_foreign_link(without_trailing_separators(path))) {
        status = open_status::foreign_link;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = CreateFileW(path.c_str(), access, sharing, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        status = failure_of(GetLastError());
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // Only disk files (a device name such as "CON.tr2" may reach the
    // device); where links are not followed, never a reparse point.
    const bool wanted_kind = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                             !((flags & FILE_FLAG_OPEN_REPARSE_POINT) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) &&
                             ((flags & FILE_FLAG_BACKUP_SEMANTICS) != 0) == ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    if (!wanted_kind) {
        CloseHandle(handle);
        status = open_status::failed;
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// A C stream over `handle`; nullptr, the handle closed, when none can be made.
std::FILE* stream_of(HANDLE handle, int flags, const char* mode)
{
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    std::FILE* file = descriptor < 0 ? nullptr : _fdopen(descriptor, mode);
    if (!file) {
        if (descriptor < 0)
            CloseHandle(handle);
        else
            _close(descriptor); // closes the handle too
    }
    return file;
}

HANDLE handle_of(std::FILE* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

std::FILE* create_stream(const std::wstring& wide, DWORD sharing, DWORD access = GENERIC_WRITE)
{
    HANDLE handle = CreateFileW(wide.c_str(), access, sharing, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::FILE* file = stream_of(handle, _O_WRONLY, "wb");
    if (!file && handle != INVALID_HANDLE_VALUE)
        DeleteFileW(wide.c_str());
    return file;
}

// The full "\\?\" path of what `handle` is open on, as UTF-8; `fallback` when the system cannot say.
std::string final_path(HANDLE handle, const std::string& fallback)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            return fallback;
        if (length < path.size()) {
            path.resize(length);
            return utf8_text(path);
        }
        path.assign(length + 1, L'\0');
    }
}

// What tells one file, unchanged, from any other: volume, file ID, size
// and last write time.
void fingerprint(const BY_HANDLE_FILE_INFORMATION& info, std::uint64_t (&seen)[5])
{
    const std::uint64_t now[5] = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
                                  std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
                                  std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime, 0};
    std::copy(now, now + 5, seen);
}

// What the path names now, links followed; false when nothing is there.
bool information_of(const std::string& path, BY_HANDLE_FILE_INFORMATION& info)
{
    HANDLE handle = CreateFileW(extended_path(path).c_str(), 0, share_read_write | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return known;
}

// The lock of a replaced file: one byte far past any data, so that reading
// the file, which a byte-range lock on its data would forbid, stays open to all.
OVERLAPPED lock_place()
{
    OVERLAPPED place = {};
    place.Offset = 0xFFFFFFFF;
    place.OffsetHigh = 0x3FFFFFFF;
    return place;
}

// Whether the lock of `handle` (exclusive or shared) could be had at once;
// false with `busy` set when another run holds it.
bool lock_now(HANDLE handle, bool exclusive, bool& busy)
{
    OVERLAPPED place = lock_place();
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(handle, flags, 0, 1, 0, &place))
        return true;
    busy = GetLastError() == ERROR_LOCK_VIOLATION;
    return false;
}

// The file inside a folder that stands for its lock while a run holds it.
constexpr char lock_file_name[] = "vexapage.lock";

// How long a run waiting for another's lock sleeps between two tries. It
// waits with the file closed: a handle held open meanwhile, even one that
// shares deletion, would keep the other run's rename from replacing it.
constexpr DWORD lock_poll_ms = 20;

// The system's reason for the last failure, as a line's end gives it.
std::string last_error_text()
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = length ? std::wstring(text, length) : L"the system refused it";
    LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.' || reason.back() == L' '))
        reason.pop_back();
    return utf8_text(reason);
}

// The folder part of a full path and its last part.
std::pair<std::string, std::string> split_last(const std::string& path)
{
    const std::string::size_type at = path.find_last_of("\\/");
    if (at == std::string::npos)
        return {"", path};
    return {path.substr(0, at + 1), path.substr(at + 1)};
}

} // namespace

bool link_is_trusted(const std::string& path)
{
    // Each part of the full path after its root ("\\?\C:\", or
    // "\\?\UNC\server\share\"), since a link at any of them could send
    // everything after it elsewhere.
    const std::wstring full = without_trailing_separators(extended_path(path));
    std::wstring::size_type root = 0;
    if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        const std::wstring::size_type server_end = full.find(L'\\', 8);
        const std::wstring::size_type share_end =
            server_end == std::wstring::npos ? std::wstring::npos : full.find(L'\\', server_end + 1);
        root = share_end == std::wstring::npos ? full.size() : share_end + 1;
    } else if (full.rfind(L"\\\\?\\", 0) == 0 && full.size() > 5 && full[5] == L':') {
        root = 7;
    }
    for (std::wstring::size_type end = full.find(L'\\', root);; end = full.find(L'\\', end + 1)) {
        if (is_foreign_link(full.substr(0, end)))
            return false;
        if (end == std::wstring::npos)
            return true;
    }
}

std::FILE* open_for_reading(const std::string& path)
{
    open_status status;
    return stream_of(open_trusted(extended_path(path), GENERIC_READ, share_read_write, OPEN_EXISTING, 0, status),
                     _O_RDONLY, "rb");
}

bool seek_to(std::FILE* file, std::uint64_t offset)
{
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* bytes, std::size_t size)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    for (std::size_t at = 0; at < size;) {
        // A synchronous handle reads at the offset given, one read at a time.
        OVERLAPPED where = {};
        const std::uint64_t from = offset + at;
        where.Offset = static_cast<DWORD>(from);
        where.OffsetHigh = static_cast<DWORD>(from >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - at, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handle, bytes + at, want, &got, &where) || got == 0)
            return false;
        at += got;
    }
    return true;
}

bool size_of(std::FILE* file, std::uint64_t& size)
{
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(handle_of(file), &bytes))
        return false;
    size = static_cast<std::uint64_t>(bytes.QuadPart);
    return true;
}

bool flush_to_disk(std::FILE* file)
{
    return std::fflush(file) == 0 && FlushFileBuffers(handle_of(file));
}

folder::~folder()
{
    if (lock_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(lock_)); // the lock file goes with it
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool folder::same_folder(const folder& other) const
{
    BY_HANDLE_FILE_INFORMATION mine, theirs;
    return handle_ != -1 && other.handle_ != -1 && GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &mine) &&
           GetFileInformationByHandle(reinterpret_cast<HANDLE>(other.handle_), &theirs) &&
           mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber && mine.nFileIndexHigh == theirs.nFileIndexHigh &&
           mine.nFileIndexLow == theirs.nFileIndexLow;
}

open_status folder::open(const std::string& path)
{
    // Held without FILE_SHARE_DELETE: while it is open the folder cannot be
    // moved or replaced, so its full path keeps reaching it.
    open_status status;
    HANDLE handle = open_trusted(extended_path(path.empty() ? "." : path), FILE_LIST_DIRECTORY | READ_CONTROL, share_read_write,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, status);
    if (handle == INVALID_HANDLE_VALUE)
        return status;
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    path_ = final_path(handle, utf8_text(extended_path(path.empty() ? "." : path)));
    return status;
}

const char* folder::distrust(const replaced_file*) const
{
    // Whom the folder belongs to; who else may write to it is its access
    // list's to say, which is not looked at here.
    if (handle_ == -1)
        return "it cannot be looked at";
    return owned_by_trusted_user(reinterpret_cast<HANDLE>(handle_)) ? nullptr : "it belongs to another user";
}

entry_kind folder::kind_of(const std::string& name) const
{
    const DWORD attributes =
        handle_ == -1 ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(extended_path(path_ + "\\" + name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return entry_kind::missing;
    return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? entry_kind::other
           : attributes & FILE_ATTRIBUTE_DIRECTORY   ? entry_kind::folder
                                                     : entry_kind::file;
}

bool folder::list(const char* wildcard, std::vector<std::string>& names) const
{
    // The folder is held, so its path still reaches it.
    return handle_ != -1 && search_folder(path_, wildcard, names);
}

const char* folder::distrust_kept_file(const std::string& name, const replaced_file&) const
{
    const entry_kind kind = kind_of(name);
    if (kind == entry_kind::missing)
        return nullptr;
    if (kind != entry_kind::file)
        return "is not a regular file";
    HANDLE handle = CreateFileW(extended_path(path_ + "\\" + name).c_str(), READ_CONTROL, share_read_write | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "cannot be looked at";
    BY_HANDLE_FILE_INFORMATION info;
    const char* reason = !owned_by_trusted_user(handle)                    ? "is another user's"
                         : !GetFileInformationByHandle(handle, &info)     ? "cannot be looked at"
                         : info.nNumberOfLinks > 1                        ? "has other hard links"
                                                                          : nullptr;
    CloseHandle(handle);
    return reason;
}

std::FILE* folder::open_for_reading(const std::string& name, std::string* why) const
{
    if (handle_ == -1)
        return nullptr;
    open_status status;
    HANDLE handle = open_trusted(extended_path(path_ + "\\" + name), GENERIC_READ, share_read_write, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, status);
    if (handle == INVALID_HANDLE_VALUE && why)
        *why = last_error_text();
    return stream_of(handle, _O_RDONLY, "rb");
}

bool folder::fingerprint_of(const std::string& name, file_fingerprint& seen) const
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (handle_ == -1 || !GetFileAttributesExW(extended_path(path_ + "\\" + name).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    const auto both = [](DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; };
    seen.values[0] = both(data.nFileSizeHigh, data.nFileSizeLow);
    seen.values[1] = both(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    seen.values[2] = both(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime);
    return true;
}

folder::read_outcome folder::read_file(const std::string& name, std::size_t expected, std::size_t limit,
                                      std::vector<std::uint8_t>& bytes, file_fingerprint* seen) const
{
    bytes.clear();
    if (seen && !fingerprint_of(name, *seen))
        *seen = {};
    switch (kind_of(name)) {
    case entry_kind::missing:
        return read_outcome::missing;
    case entry_kind::file:
        break;
    default:
        return read_outcome::other;
    }
    std::FILE* file = open_for_reading(name);
    if (!file)
        return read_outcome::unreadable;
    read_outcome outcome = read_outcome::whole;
    const std::size_t first = std::max(expected, std::size_t{1} << 16);
    for (std::size_t room = std::min(first, limit) + 1;; room = std::min(2 * room, limit + 1)) {
        const std::size_t at = bytes.size();
        bytes.resize(room);
        bytes.resize(at + std::fread(bytes.data() + at, 1, room - at, file));
        if (std::ferror(file))
            outcome = read_outcome::unreadable;
        else if (bytes.size() > limit)
            outcome = read_outcome::too_large;
        else if (bytes.size() == room)
            continue;
        break;
    }
    std::fclose(file);
    return outcome;
}

bool folder::makes_unnamed_files() const
{
    return false;
}

bool new_file::write_unnamed(const replaced_file&, const std::uint8_t*, std::size_t, outcome&)
{
    return false; // every new file has a name here
}

bool new_file::place_unnamed(const std::string&, bool, bool&)
{
    return false; // every new file has a name here
}

void new_file::forget_unnamed()
{
}


std::FILE* folder::create(const std::string& name) const
{
    return handle_ == -1 ? nullptr : create_stream(extended_path(path_ + "\\" + name), share_read_write);
}

std::FILE* folder::create_replacing_leftover(const std::string& name) const
{
    if (handle_ == -1)
        return nullptr;
    const std::wstring wide = extended_path(path_ + "\\" + name);
    DeleteFileW(wide.c_str()); // a leftover, or a link planted there: never written through
    // A new file may be removed by a stop while it is still open (removed_on_exit);
    // it is given its source's access rules, so it may change its own.
    return create_stream(wide, share_read_write | FILE_SHARE_DELETE, GENERIC_WRITE | READ_CONTROL | WRITE_DAC);
}

std::FILE* folder::create_made_for(const std::string& name, const replaced_file&) const
{
    if (handle_ == -1)
        return nullptr;
    const std::wstring wide = extended_path(path_ + "\\" + name);
    DeleteFileW(wide.c_str()); // a leftover, or a link planted there: never written through
    return create_stream(wide, share_read_write); // the folder's rules, as any new file
}

bool folder::publish(const std::string& temporary, const std::string& name) const
{
    // A rename that replaces nothing, written through: whole or not at all.
    return handle_ != -1 && MoveFileExW(extended_path(path_ + "\\" + temporary).c_str(),
                                        extended_path(path_ + "\\" + name).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool folder::remove(const std::string& name) const
{
    if (handle_ == -1)
        return false;
    if (DeleteFileW(extended_path(path_ + "\\" + name).c_str()))
        return true;
    const DWORD reason = GetLastError();
    return reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND;
}

bool folder::rename(const std::string& name, const std::string& new_name) const
{
    return handle_ != -1 && MoveFileExW(extended_path(path_ + "\\" + name).c_str(),
                                        extended_path(path_ + "\\" + new_name).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool folder::rename_without_replacing(const std::string& name, const std::string& new_name) const
{
    return handle_ != -1 &&
           MoveFileExW(extended_path(path_ + "\\" + name).c_str(), extended_path(path_ + "\\" + new_name).c_str(), 0) != 0;
}

void folder::sync() const
{
    // Renames here are written through (MOVEFILE_WRITE_THROUGH): nothing more to put on the disk.
}

bool folder::lock()
{
    // A folder cannot be locked here: a file inside it, opened unshared, is
    // its lock, and goes when the handle closes, however the process ends.
    // A run that finds it open waits, trying again now and then. A link
    // planted at its name is opened, and removed, as itself. Where it cannot
    // be made at all (a read-only folder), the runs go unserialized.
    if (handle_ == -1 || lock_ != -1)
        return lock_ != -1;
    const std::wstring wide = extended_path(path_ + "\\" + lock_file_name);
    // Refused access while it stands, it is being deleted as another run
    // lets it go, which takes a moment; for longer, it is no lock file this
    // run can have.
    constexpr int most_refusals = 100;
    for (int refusals = 0; refusals < most_refusals;) {
        HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE |
                                        FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            lock_ = reinterpret_cast<std::intptr_t>(handle);
            return true;
        }
        const DWORD reason = GetLastError();
        const DWORD standing = GetFileAttributesW(wide.c_str());
        if (reason == ERROR_ACCESS_DENIED && standing != INVALID_FILE_ATTRIBUTES && !(standing & FILE_ATTRIBUTE_DIRECTORY))
            ++refusals;
        else if (reason != ERROR_SHARING_VIOLATION) // held by another run: waited for
            return false;
        Sleep(lock_poll_ms);
    }
    return false;
}

void folder::unlock()
{
    if (lock_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(lock_));
    lock_ = -1;
}

bool folder::is_publishing_leftover(const std::string&, const std::string&) const
{
    return false; // files are published here by a rename, which leaves no second name
}

bool folder::remove_publishing_leftover(const std::string&, const std::string&) const
{
    return false;
}

void make_image_folder(const std::string& path, const std::string&)
{
    make_folder(path); // the folder's rules, as any new folder
}

replaced_file::~replaced_file()
{
    if (stream_)
        std::fclose(stream_); // the lock goes with it
}

open_status replaced_file::open(const std::string& path, purpose use, const replaced_file* held)
{
    // Each pass opens what the path names and locks it; while another run
    // holds the lock, the file is closed and tried again a little later;
    // when the run that held the lock replaced the file meanwhile, the path
    // names another file, and that one is taken next.
    const bool exclusive = use == purpose::replacing;
    int given_way = 0;
    for (int pass = 0;; ++pass) {
        open_status status;
        // Shared for deletion, so that the rename over it may succeed while it is open.
        HANDLE handle = open_trusted(extended_path(path), GENERIC_READ, share_read_write | FILE_SHARE_DELETE,
                                     OPEN_EXISTING, 0, status);
        if (handle == INVALID_HANDLE_VALUE)
            return status;
        BY_HANDLE_FILE_INFORMATION info, other;
        if (held && held->stream_ && GetFileInformationByHandle(handle, &info) &&
            GetFileInformationByHandle(handle_of(held->stream_), &other) &&
            info.dwVolumeSerialNumber == other.dwVolumeSerialNumber && info.nFileIndexHigh == other.nFileIndexHigh &&
            info.nFileIndexLow == other.nFileIndexLow) {
            CloseHandle(handle);
            return open_status::same_file;
        }
        bool busy = false;
        if (!lock_now(handle, exclusive, busy)) {
            CloseHandle(handle);
            // A file only read is read without the lock where the system has none to give.
            if (!busy && exclusive)
                return open_status::locked;
            if (busy) {
                Sleep(lock_poll_ms);
                continue;
            }
            handle = open_trusted(extended_path(path), GENERIC_READ, share_read_write | FILE_SHARE_DELETE, OPEN_EXISTING, 0,
                                  status);
            if (handle == INVALID_HANDLE_VALUE)
                return status;
        }
        BY_HANDLE_FILE_INFORMATION held_info, named;
        if (!GetFileInformationByHandle(handle, &held_info) || !information_of(path, named) ||
            held_info.dwVolumeSerialNumber != named.dwVolumeSerialNumber || held_info.nFileIndexHigh != named.nFileIndexHigh ||
            held_info.nFileIndexLow != named.nFileIndexLow) {
            CloseHandle(handle);
            if (pass >= 100)
                return open_status::locked;
            continue;
        }
        // The lock is had, but the run that held it may be between giving it
        // up and its rename (here it must give it up first): while its new
        // version stands beside the file, that run is let finish. One a
        // killed run left is waited for no longer than a few seconds.
        // Where the file really is, asked of the system once: a link at the path followed.
        const std::string real = final_path(handle, utf8_text(extended_path(path)));
        if (given_way < 100 && GetFileAttributesW(extended_path(real + ".new").c_str()) != INVALID_FILE_ATTRIBUTES) {
            CloseHandle(handle);
            ++given_way;
            Sleep(lock_poll_ms);
            continue;
        }
        const DWORD attributes = GetFileAttributesW(extended_path(path).c_str());
        real_path_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                         ? final_path(handle, path)
                         : path;
        if (exclusive && held_info.nNumberOfLinks > 1) {
            refusal_ = "it has other hard links";
            CloseHandle(handle);
            return open_status::not_allowed;
        }
        // Windows itself refuses to replace a read-only file; Wine does not.
        if (exclusive && (held_info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
            refusal_ = "it is read-only";
            CloseHandle(handle);
            return open_status::read_only;
        }
        // Its new versions are made beside the file itself, in the folder
        // that holds it, held so that it cannot be moved meanwhile.
        const auto [folder_part, name] = split_last(real);
        if (place_.open(folder_part) != open_status::opened) {
            CloseHandle(handle);
            return open_status::failed;
        }
        name_ = name;
        attributes_ = held_info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        fingerprint(held_info, seen_);
        stream_ = stream_of(handle, _O_RDONLY, "rb");
        return stream_ ? open_status::opened : open_status::failed;
    }
}

bool replaced_file::give_attributes_to(std::FILE* file) const
{
    // The source's own access rules, not those its folder passes on: its
    // list as it stands, protected from inheritance where the source's is.
    const security_calls& calls = security();
    if (!calls.get_security_info || !calls.set_security_info || !calls.get_security_descriptor_control)
        return true; // without the calls, the folder's rules, as Windows gives any new file
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (calls.get_security_info(handle_of(stream_), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return true; // a file system without access lists (FAT): nothing to give
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    calls.get_security_descriptor_control(descriptor, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                  : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD given = calls.set_security_info(handle_of(file), SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
    LocalFree(descriptor);
    return given == ERROR_SUCCESS;
}

bool replaced_file::give_mode_to_copy(std::FILE*) const
{
    return true; // the user's own copy: its folder's rules, no read-only attribute
}

bool made_by_trusted_user(std::FILE* file, const replaced_file&)
{
    return owned_by_trusted_user(handle_of(file));
}

bool replaced_file::owned_by(std::uint64_t) const
{
    return false; // Windows' owners are not user IDs: folders are judged by trusted owners alone
}

replaced_file::outcome replaced_file::replace_with(const std::string& new_name)
{
    const std::string full = place_.path() + "\\" + name_;
    BY_HANDLE_FILE_INFORMATION named;
    std::uint64_t now[5];
    if (!information_of(full, named))
        return outcome::changed;
    fingerprint(named, now);
    if (!std::equal(now, now + 5, seen_))
        return outcome::changed;
    // Written through: the rename is on the disk when this returns. Where
    // the system replaces no file that is open, the lock goes first; a run
    // waiting for it opens the file for a moment now and then, so a refused
    // rename is tried again for a while.
    const std::wstring from = extended_path(place_.path() + "\\" + new_name), to = extended_path(full);
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    bool moved = MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
    if (!moved) {
        std::fclose(stream_);
        stream_ = nullptr;
        for (int attempt = 0; !moved && attempt < 250; ++attempt) {
            moved = MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
            if (!moved)
                Sleep(lock_poll_ms / 4);
        }
    }
    if (!moved)
        return outcome::failed;
    // The new source keeps the attributes the old one had.
    if (attributes_ != 0)
        SetFileAttributesW(to.c_str(), attributes_);
    return outcome::replaced;
}

} // namespace platform
