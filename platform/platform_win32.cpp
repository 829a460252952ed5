// Windows implementation of the operating-system layer. Narrow (A) calls
// throughout: paths are byte strings in the process's active code page, which
// the embedded manifest makes UTF-8 from Windows 10 version 1903 on.
#include "platform/console_text_win32.h"
#include "platform/platform.h"

#include <windows.h>

#include <io.h>

#include <vector>

namespace platform {

const char path_separator[] = "\\";
const char* const native_help_switch = "/?";

bool search_current_directory(const char* wildcard, std::vector<std::string>& names)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(wildcard, &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND; // nothing matches: not a failure
    do
        names.emplace_back(found.cFileName);
    while (FindNextFileA(search, &found));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return complete;
}

bool current_directory(std::string& path)
{
    // Asks again with the size the system names until the answer fits.
    DWORD size = MAX_PATH;
    for (;;) {
        path.assign(size, '\0');
        const DWORD length = GetCurrentDirectoryA(size, &path[0]);
        if (length == 0)
            return false;
        if (length < size) {
            path.resize(length);
            return true;
        }
        size = length; // too small: `length` counts the terminating zero
    }
}

std::string folder_name_as_made(std::string name)
{
    // CreateDirectoryA("foo .") makes "foo": the path we print and write
    // under must be the folder's real one.
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    return name;
}

void make_folder(const std::string& path)
{
    CreateDirectoryA(path.c_str(), nullptr);
}

bool identify(const std::string& path, file_identity& identity)
{
    // Backup semantics lets CreateFile open a folder; no access is asked for.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (known)
        identity = {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    return known;
}

std::FILE* open_for_reading(const char* name)
{
    std::FILE* file = std::fopen(name, "rb"); // fails on a folder here
    // A device name such as "CON.tr2" opens the device: only disk files are sources.
    if (file && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

namespace {

// Held while an image is written. The console handler runs on a thread of
// its own: taking this lock first, it ends the process only between images.
CRITICAL_SECTION output_lock;
bool output_lock_ready = false;

BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    EnterCriticalSection(&output_lock); // never released: the process ends holding it
    // Every line is already out; nothing else needs closing. The status is
    // the one cmd shows for a program stopped by Ctrl-C.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

void stop_cleanly_on_interrupt()
{
    InitializeCriticalSection(&output_lock);
    output_lock_ready = true;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

output_file_guard::output_file_guard(const char*)
{
    if (output_lock_ready)
        EnterCriticalSection(&output_lock);
}

output_file_guard::~output_file_guard()
{
    if (output_lock_ready)
        LeaveCriticalSection(&output_lock);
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

void write_console(const char* text, std::size_t size)
{
    // A console takes UTF-16 and shows every name; a file or pipe gets the
    // bytes themselves, as on other systems.
    static HANDLE const output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    static const bool is_console = output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode) != 0;
    if (!is_console) {
        std::fwrite(text, 1, size, stdout);
        std::fflush(stdout);
        return;
    }
    wchar_t line[1024]; // on the stack: the out-of-memory message must get out
    std::size_t length = console_text(text, size, GetACP(), line, sizeof line / sizeof line[0]);
    const wchar_t* wide = line;
    std::vector<wchar_t> long_line;
    if (length > sizeof line / sizeof line[0]) {
        long_line.resize(length);
        length = console_text(text, size, GetACP(), long_line.data(), length);
        wide = long_line.data();
    }
    DWORD written;
    WriteConsoleW(output, wide, static_cast<DWORD>(length), &written, nullptr);
}

} // namespace platform
