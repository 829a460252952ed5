// The operating-system layer. Everything the converter needs from the system
// beyond standard C++ file streams goes through these few functions; the
// POSIX and the Windows implementations sit beside this header.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Placed between a folder and a name in the paths we build ("/" or "\\").
extern const char path_separator[];

// Lists, once, the current directory's entries matching a wildcard such as
// "*.tr2" (letter case ignored); false when the directory cannot be searched.
bool search_current_directory(const char* wildcard, std::vector<std::string>& names);

// The absolute path of the current directory, however long; false when it cannot be had.
bool current_directory(std::string& path);

// Creates a folder; one that already exists is simply kept. Failures surface later.
void make_folder(const std::string& path);

// Opens a file for binary reading; nullptr when it cannot be opened or is a folder.
std::FILE* open_for_reading(const char* name);

// Prints one console message: `format` holds at most one "%s", filled with `text`.
void report(const char* format, const char* text = "");

// Ends the process at once with `status`; nothing is closed or released first.
[[noreturn]] void end_process(int status);

// A fatal condition: prints its message and ends the process with status 1.
[[noreturn]] inline void fail(const char* format, const char* text = "")
{
    report(format, text);
    end_process(1);
}

} // namespace platform
