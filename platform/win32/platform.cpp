// Windows implementation of the operating-system layer. Every file-system
// call is a wide (W) one on a full "\\?\" path (wide_path.h), so names
// in any script and paths of any length work on every Windows version,
// whatever the code page or the system's long-path setting.
#include "platform/win32/console_text.h"
#include "format/ascii.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/win32/wide_path.h"

#include <windows.h>

#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sstream>
#include <system_error>
#include <vector>

// msvcrt's own parser of the wide command line, the one a wmain program is
// given its arguments by; asked to, it expands wildcards in them as cmd does
// not. Declared here since the C runtime's headers keep it to themselves.
extern "C" {
struct startup_information {
    int new_mode;
};
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand_wildcards,
                           startup_information* information);
}

namespace platform {

const char path_separator[] = "\\";
const char path_separators[] = "\\/:";
const char* const native_help_switch = "/?";
const char documentation_hint[] = "README.txt beside vexapage.exe";

std::wstring utf16_text(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    std::wstring text(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &text[0], static_cast<int>(text.size()));
    return text;
}

std::string utf8_text(const wchar_t* utf16, std::size_t size)
{
    if (size == 0)
        return {};
    const int length = static_cast<int>(size);
    std::string text(WideCharToMultiByte(CP_UTF8, 0, utf16, length, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, length, &text[0], static_cast<int>(text.size()), nullptr, nullptr);
    return text;
}

namespace {

bool starts_with(const std::wstring& text, const wchar_t* start)
{
    return text.compare(0, std::wcslen(start), start) == 0;
}

// The system's own resolution of the current folder, "." and "..", and "/"
// as a separator; asked again with the size it names until it fits. Empty
// when it refuses the path.
std::wstring full_path(const std::wstring& path)
{
    if (path.empty())
        return path;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (length == 0)
            return {};
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.assign(length, L'\0'); // too small: `length` counts the terminating zero
    }
}

} // namespace

std::wstring extended_path(const std::string& path)
{
    const std::wstring wide = utf16_text(path);
    if (starts_with(wide, L"\\\\?\\"))
        return wide; // already in full form: nothing in it may be changed
    const std::wstring full = full_path(wide);
    if (full.empty() || starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\"))
        return full; // a device, or already in full form
    if (starts_with(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string printed_path(const std::wstring& path)
{
    if (starts_with(path, L"\\\\?\\UNC\\"))
        return "\\\\" + utf8_text(path.substr(8));
    if (starts_with(path, L"\\\\?\\"))
        return utf8_text(path.substr(4));
    return utf8_text(path);
}

std::vector<std::string> arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** words = nullptr;
    wchar_t** environment = nullptr;
    startup_information information{0};
    __wgetmainargs(&count, &words, &environment, 1, &information);
    if (count < 1 || !words) // not expected; the narrow words are all there is
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i)
        result.push_back(utf8_text(words[i], std::wcslen(words[i])));
    return mended_arguments(result);
}

std::vector<std::string> mended_arguments(const std::vector<std::string>& words)
{
    std::vector<std::string> result;
    for (const std::string& word : words) {
        const std::string::size_type quote = word.find('"');
        if (quote == std::string::npos) {
            result.push_back(word);
            continue;
        }
        result.push_back(word.substr(0, quote) + "\\");
        // What follows the quote, split as cmd separates words, each mended in turn.
        std::vector<std::string> after;
        std::istringstream rest(word.substr(quote + 1));
        for (std::string piece; rest >> piece;)
            after.push_back(piece);
        for (std::string& mended : mended_arguments(after))
            result.push_back(std::move(mended));
    }
    return result;
}

bool is_native_help_switch(const std::string& word)
{
    const std::string lower = ascii_lower(word);
    return lower == "/?" || lower == "/h" || lower == "/help" || lower == "-?";
}

bool is_native_option(const std::string& word)
{
    return !word.empty() && word[0] == '/' && kind_of(word) == entry_kind::missing;
}

bool search_folder(const std::string& folder, const char* wildcard, std::vector<std::string>& names)
{
    std::string pattern = folder;
    if (!pattern.empty() && std::string(path_separators).find(pattern.back()) == std::string::npos)
        pattern += path_separator;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(extended_path(pattern + wildcard).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND; // nothing matches: not a failure
    do
        names.push_back(utf8_text(found.cFileName, std::wcslen(found.cFileName)));
    while (FindNextFileW(search, &found));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return complete;
}

bool current_directory(std::string& path)
{
    // Asks again with the size the system names until the answer fits.
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), &folder[0]);
        if (length == 0)
            return false;
        if (length < folder.size()) {
            folder.resize(length);
            path = printed_path(folder);
            return true;
        }
        folder.assign(length, L'\0'); // too small: `length` counts the terminating zero
    }
}

std::string absolute_path(const std::string& path)
{
    const std::wstring full = full_path(utf16_text(path));
    return full.empty() ? path : printed_path(full);
}

std::string folder_name_as_made(std::string name)
{
    // The system drops trailing dots and spaces from a name it makes ("foo ."
    // makes "foo"): the path we print and write under must be the real one.
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    return name;
}

void make_folder(const std::string& path)
{
    CreateDirectoryW(extended_path(path).c_str(), nullptr);
}

namespace {

// A handle on what `path` names, links followed, for asking about it: no
// access is asked for, and backup semantics lets a folder be opened too.
HANDLE open_entry(const std::wstring& path)
{
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

entry_kind kind_of(const std::string& path)
{
    const std::wstring wide = extended_path(path);
    if (starts_with(wide, L"\\\\.\\")) // a device name ("CON", "NUL.tr2" on older Windows)
        return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES ? entry_kind::missing : entry_kind::other;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return entry_kind::missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link, or a junction: what it leads to counts, and a dangling one is missing.
        HANDLE handle = open_entry(wide);
        if (handle == INVALID_HANDLE_VALUE)
            return entry_kind::missing;
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = GetFileInformationByHandle(handle, &info) != 0;
        CloseHandle(handle);
        if (!known)
            return entry_kind::other;
        attributes = info.dwFileAttributes;
    }
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? entry_kind::folder : entry_kind::file;
}

bool identify(const std::string& path, file_identity& identity)
{
    HANDLE handle = open_entry(extended_path(path));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (known)
        identity = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    return known;
}

namespace {

// How a stop works. The console handler runs on a thread of its own. It
// first marks the stop as asked for, then takes the lock that the main thread
// holds while a stop_deferral lives, and ends the process holding it. The
// main thread, making its outermost deferral, takes the lock and then looks
// at the mark: when it is set, it ends the process itself, so its next image
// never starts. Whichever of the two gets the lock, a stop waits for the
// image in hand at most, however the system hands the lock over.
CRITICAL_SECTION deferral_lock;
bool stops_deferred = false;          // set once, before the handler is installed
int deferral_depth = 0;               // only touched by the thread holding the lock
std::atomic<bool> stop_asked{false};
std::atomic<bool> ending{false};      // end_process has begun: nothing more is written

// The new files a stop removes (see removed_on_exit), as full wide paths.
// Workers add and drop theirs while the handler's thread may sweep them, so
// a slot's path is written only while the slot is idle, and a thread that
// changes a slot's state while a sweep runs waits there for the end
// (waits_out_a_stop): the sweep reads each path under no writer. A file
// being made when the sweep comes is waited for, so that it is removed once
// it is there. Each path is the slot's own and never destroyed: the removal
// at exit runs after the static destructors.
struct file_to_remove {
    enum { idle, making, made };
    std::atomic<bool> claimed{false}; // owned by a removed_on_exit
    std::atomic<int> state{idle};
    DWORD owner = 0;                  // the thread that makes the file
    std::wstring* path = nullptr;
};
constexpr std::size_t most_files_to_remove = 1024;
static_assert(most_files_to_remove >= most_files_in_flight + 16, "room for every new file in flight, and a pack's");
file_to_remove files_to_remove[most_files_to_remove];
std::atomic<bool> stop_sweeping{false}; // a stop has begun removing them

// The longest a sweep waits for a file being made: far above a create's
// time, short of a hung network share's.
constexpr int most_waits_for_making = 2000; // of a millisecond each

// The status cmd shows for a program stopped by Ctrl-C (-1073741510). Every
// line is already out; nothing else needs closing. A new file still open is
// only marked for removal here, and goes when the process's handles close.
void remove_unfinished_files()
{
    stop_sweeping.store(true);
    for (auto& file : files_to_remove) {
        const bool own = file.state.load() == file_to_remove::making && file.owner == GetCurrentThreadId();
        for (int waits = 0; !own && file.state.load() == file_to_remove::making && waits < most_waits_for_making; ++waits)
            Sleep(1);
        if (own || file.state.load() == file_to_remove::made)
            DeleteFileW(file.path->c_str());
    }
}

// A thread that finds a stop sweeping the files goes no further: the
// process is ending, and its slot must not change under the sweep.
void waits_out_a_stop()
{
    if (stop_sweeping.load())
        Sleep(INFINITE);
}

[[noreturn]] void end_stopped()
{
    remove_unfinished_files();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT)); // not reached
}

BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    stop_asked = true;
    // While the window is held open at the end, the main thread may still
    // hold the lock (a failure inside a deferral); no file is being written.
    if (!ending)
        EnterCriticalSection(&deferral_lock); // never released: the process ends holding it
    end_stopped();
}

} // namespace

void stop_cleanly_on_interrupt()
{
    std::atexit(remove_unfinished_files); // every other end of the process goes through exit
    InitializeCriticalSection(&deferral_lock);
    stops_deferred = true;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

stop_deferral::stop_deferral() : unwinding_(std::uncaught_exceptions())
{
    if (!stops_deferred)
        return;
    EnterCriticalSection(&deferral_lock);
    if (deferral_depth++ == 0 && stop_asked)
        end_stopped();
}

namespace {

int held_for_failure = 0; // deferrals a failure unwound, their lock still held

} // namespace

stop_deferral::~stop_deferral()
{
    if (!stops_deferred)
        return;
    if (std::uncaught_exceptions() > unwinding_) {
        ++held_for_failure;
        return;
    }
    --deferral_depth;
    LeaveCriticalSection(&deferral_lock);
}

void release_stop_held_for_failure()
{
    for (; held_for_failure > 0; --held_for_failure) {
        --deferral_depth;
        LeaveCriticalSection(&deferral_lock);
    }
}

removed_on_exit::removed_on_exit(const folder& place, const std::string& name, bool made) : name_(name), slot_(-1)
{
    for (std::size_t i = 0; i < most_files_to_remove && slot_ < 0; ++i) {
        bool free = false;
        if (files_to_remove[i].claimed.compare_exchange_strong(free, true))
            slot_ = static_cast<int>(i);
    }
    if (slot_ < 0)
        std::abort(); // a file would be left behind: the program never makes so many at once
    file_to_remove& file = files_to_remove[slot_];
    if (!file.path)
        file.path = new std::wstring;
    // The folder is held open, so that its path keeps reaching it.
    *file.path = extended_path(place.path() + "\\" + name);
    file.owner = GetCurrentThreadId();
    file.state.store(made ? file_to_remove::made : file_to_remove::making);
    if (!made && stop_sweeping.load()) { // too late to make it
        file.state.store(file_to_remove::idle);
        waits_out_a_stop();
    }
}

void removed_on_exit::made() const
{
    files_to_remove[slot_].state.store(file_to_remove::made);
    waits_out_a_stop(); // the sweep removes it
}

removed_on_exit::~removed_on_exit()
{
    files_to_remove[slot_].state.store(file_to_remove::idle);
    waits_out_a_stop();
    files_to_remove[slot_].claimed.store(false);
}

std::size_t console_text(const char* bytes, std::size_t size, unsigned code_page, wchar_t* out, std::size_t capacity)
{
    if (size == 0)
        return 0;
    const int needed = MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(size), nullptr, 0);
    if (needed <= 0)
        return 0;
    if (static_cast<std::size_t>(needed) <= capacity)
        MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(size), out, needed);
    return static_cast<std::size_t>(needed);
}

namespace {

// A standard handle, and whether it is a console; found out once for each.
struct standard_handle {
    HANDLE handle;
    bool is_console;
};

standard_handle standard(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    DWORD mode;
    return {handle, handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0};
}

// Every standard stream that is not a console is fully buffered, and
// write_standard flushes each line whole, so that it goes in one write. The
// C runtime buffers files and pipes so already, but leaves a stream to a
// character device (NUL, a serial port) unbuffered, and then writes it one
// byte a call: a system call per byte, costly under Wine, where each is a
// round trip to its server.
standard_handle buffered(standard_handle standard, std::FILE* stream)
{
    if (!standard.is_console)
        std::setvbuf(stream, nullptr, _IOFBF, 4096);
    return standard;
}

const standard_handle& standard_output()
{
    static const standard_handle output = buffered(standard(STD_OUTPUT_HANDLE), stdout);
    return output;
}

const standard_handle& standard_error()
{
    static const standard_handle error = buffered(standard(STD_ERROR_HANDLE), stderr);
    return error;
}

// Writes text to a standard handle: UTF-16 through WriteConsoleW when it is
// a console, so that every name shows as it is; otherwise the UTF-8 bytes
// themselves through the C stream, as on other systems. False when not all
// of it could be written, the reason in `reason`.
bool write_standard(standard_handle to, std::FILE* stream, const char* text, std::size_t size, std::string& reason)
{
    if (!to.is_console) {
        if (std::fwrite(text, 1, size, stream) == size && std::fflush(stream) == 0)
            return true;
        // The C runtime names a pipe closed at its other end an invalid argument.
        const DWORD system_reason = GetLastError();
        const bool broken_pipe = system_reason == ERROR_NO_DATA || system_reason == ERROR_BROKEN_PIPE ||
                                 system_reason == ERROR_PIPE_NOT_CONNECTED;
        reason = broken_pipe ? "Broken pipe" : std::strerror(errno);
        return false;
    }
    wchar_t line[1024]; // on the stack: the out-of-memory message must get out
    std::size_t length = console_text(text, size, CP_UTF8, line, sizeof line / sizeof line[0]);
    const wchar_t* wide = line;
    std::vector<wchar_t> long_line;
    if (length > sizeof line / sizeof line[0]) {
        long_line.resize(length);
        length = console_text(text, size, CP_UTF8, long_line.data(), length);
        wide = long_line.data();
    }
    DWORD written = 0;
    if (WriteConsoleW(to.handle, wide, static_cast<DWORD>(length), &written, nullptr) && written == length)
        return true;
    wchar_t* message = nullptr;
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr)) {
        reason = utf8_text(message, std::wcslen(message));
        LocalFree(message);
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    if (reason.empty())
        reason = "the console refused it";
    return false;
}

} // namespace

void write_console(const char* text, std::size_t size)
{
    std::string reason;
    if (write_standard(standard_output(), stdout, text, size, reason))
        return;
    // The line is lost; so is the log a script relies on. Say so where it can
    // still be seen, and let the status tell the script.
    const std::string message = "vexapage: cannot write to standard output: " + reason + "\n";
    write_error(message.data(), message.size());
    remove_unfinished_files();
    std::_Exit(1);
}

void write_error(const char* text, std::size_t size)
{
    std::string reason;
    write_standard(standard_error(), stderr, text, size, reason);
}

bool output_is_terminal()
{
    return standard_output().is_console;
}

bool errors_are_terminal()
{
    return standard_error().is_console;
}

// A console is written through WriteConsoleW, a pipe or a file gets the
// UTF-8 bytes as they are (write_standard): either way UTF-8 shows.
bool text_is_utf8()
{
    return true;
}

bool console_is_own(unsigned long attached_processes, bool input_is_console, bool output_is_console)
{
    return attached_processes == 1 && input_is_console && output_is_console;
}

namespace {

// `name` is `expected`, in any letter case (executable names are ASCII here).
bool names_program(const std::wstring& name, const wchar_t* expected)
{
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    std::size_t i = 0;
    for (; i < name.size() && expected[i]; ++i)
        if (lower(name[i]) != expected[i])
            return false;
    return i == name.size() && !expected[i];
}

} // namespace

bool started_for_a_click(const std::vector<std::wstring>& starters, bool under_wine, bool below_cmd)
{
    for (const std::wstring& starter : starters)
        if (!(under_wine && names_program(starter, L"start.exe")))
            return names_program(starter, L"explorer.exe");
    return under_wine && !below_cmd;
}

bool closes_window(bool key_down, unsigned virtual_key)
{
    switch (virtual_key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LWIN: case VK_RWIN:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
        return false;
    default:
        return key_down;
    }
}

unsigned long process_id()
{
    return GetCurrentProcessId();
}

unsigned processor_count()
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        return 1;
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1)
        ++count;
    return count > 0 ? count : 1;
}

struct worker::thread {
    std::function<void()> work;
    HANDLE handle;

    static unsigned __stdcall run(void* started)
    {
        static_cast<thread*>(started)->work();
        return 0;
    }
};

// Console stops come on a thread of the system's own, never on a worker.
// The C runtime's own start, so that the thread has the runtime's state.
worker::worker(std::size_t stack_size, std::function<void()> work)
    : thread_(std::make_unique<thread>(thread{std::move(work), nullptr}))
{
    // The size as the stack's reservation, committed as it is used: without
    // the flag it would be committed at once, and the reservation stay what
    // the program's header says.
    const std::uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread::run,
                                                 thread_.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0)
        throw std::system_error(errno, std::generic_category(), "_beginthreadex");
    thread_->handle = reinterpret_cast<HANDLE>(handle);
}

worker::~worker()
{
    if (!thread_)
        return;
    WaitForSingleObject(thread_->handle, INFINITE);
    CloseHandle(thread_->handle);
}

worker::worker(worker&& other) noexcept = default;

namespace {

// When process `id` started; false when that cannot be told.
bool start_time_of(DWORD id, ULONGLONG& time)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process)
        return false;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    if (known)
        time = ULONGLONG{created.dwHighDateTime} << 32 | created.dwLowDateTime;
    return known;
}

// The executable names of the processes that started this one, its parent
// first, up to the first that is not start.exe (see started_for_a_click).
// A process that has ended may leave its number to a later one: a "parent"
// that started after its child is not the parent, and ends the list, as
// does one whose start cannot be told (another user's, a protected one).
std::vector<std::wstring> starters()
{
    std::vector<std::wstring> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return names;
    std::vector<PROCESSENTRY32W> processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        processes.push_back(entry);
    CloseHandle(snapshot);
    const auto find = [&](DWORD id) -> const PROCESSENTRY32W* {
        for (const PROCESSENTRY32W& process : processes)
            if (process.th32ProcessID == id)
                return &process;
        return nullptr;
    };
    DWORD child = GetCurrentProcessId();
    for (int depth = 0; depth < 8; ++depth) {
        const PROCESSENTRY32W* self = find(child);
        const PROCESSENTRY32W* parent = self && self->th32ParentProcessID != 0 ? find(self->th32ParentProcessID) : nullptr;
        ULONGLONG child_started = 0, parent_started = 0;
        if (!parent || !start_time_of(child, child_started) || !start_time_of(parent->th32ProcessID, parent_started) ||
            parent_started > child_started)
            break;
        names.emplace_back(parent->szExeFile);
        if (!names_program(names.back(), L"start.exe"))
            break;
        child = parent->th32ProcessID;
    }
    return names;
}

// cmd sets PROMPT in its environment, which everything it starts inherits.
// Asked under Wine only, where nothing else sets it.
bool started_by_cmd()
{
    return GetEnvironmentVariableW(L"PROMPT", nullptr, 0) != 0;
}

// Wine's ntdll exports its version; Windows' has no such function.
bool windows_is_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct console_window {
    bool own = false;        // a console of the program's own: progress in its title
    bool held_open = false;  // and started for a double-click or a drop: a key ends it
};

// Found out once, when the run begins (the title is asked for each image),
// while the processes that started it are likeliest still there.
const console_window& window()
{
    static const console_window found = [] {
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode;
        DWORD processes[2]; // the count is all we need: more do not fit, and are still counted
        const DWORD attached = GetConsoleProcessList(processes, 2);
        console_window window;
        window.own = console_is_own(attached, GetConsoleMode(input, &mode) != 0, GetConsoleMode(output, &mode) != 0);
        window.held_open = window.own && started_for_a_click(starters(), windows_is_wine(), started_by_cmd());
        return window;
    }();
    return found;
}

} // namespace

bool runs_in_own_console()
{
    return window().own;
}

void show_in_title(const std::string& title)
{
    if (runs_in_own_console())
        SetConsoleTitleW(utf16_text(title).c_str());
}

void hold_window_open()
{
    ending = true;
    if (!window().held_open)
        return;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    static const wchar_t prompt[] = L"\nPress any key to close this window.\n";
    DWORD count;
    WriteConsoleW(output, prompt, sizeof prompt / sizeof prompt[0] - 1, &count, nullptr);
    // Keys pressed while the pages were converting do not count. Ctrl-C and
    // closing the window still go to the console handler, and end at once.
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    while (ReadConsoleInputW(input, &record, 1, &count) && count == 1)
        if (record.EventType == KEY_EVENT &&
            closes_window(record.Event.KeyEvent.bKeyDown != 0, record.Event.KeyEvent.wVirtualKeyCode))
            return;
}

} // namespace platform
