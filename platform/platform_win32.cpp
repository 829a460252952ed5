// Windows implementation of the operating-system layer. Narrow (A) calls
// throughout: paths are byte strings in the system's narrow character set.
#include "platform/platform.h"

#include <windows.h>

namespace platform {

const char path_separator[] = "\\";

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

void make_folder(const std::string& path)
{
    CreateDirectoryA(path.c_str(), nullptr);
}

std::FILE* open_for_reading(const char* name)
{
    return std::fopen(name, "rb"); // fails on a folder here
}

} // namespace platform
