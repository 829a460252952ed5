// The operating-system layer. Everything the converter needs from the system
// beyond standard C++ file streams goes through these few functions; the
// POSIX and the Windows implementations sit beside this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Placed between a folder and a name in the paths we build ("/" or "\\").
extern const char path_separator[];

// A word that asks for help on this platform besides --help and -h ("/?" on
// Windows), or nullptr.
extern const char* const native_help_switch;

// Lists, once, the current directory's entries matching a wildcard such as
// "*.tr2" (letter case ignored); false when the directory cannot be searched.
bool search_current_directory(const char* wildcard, std::vector<std::string>& names);

// The absolute path of the current directory, however long; false when it cannot be had.
bool current_directory(std::string& path);

// The name a folder really gets when made under `name`: Windows drops
// trailing dots and spaces; elsewhere it is `name` itself.
std::string folder_name_as_made(std::string name);

// Creates a folder; one that already exists is simply kept. Failures surface later.
void make_folder(const std::string& path);

// Which file or folder a path reaches, the same through every name for it
// (letter case, links): device or volume, and index within it.
using file_identity = std::pair<std::uint64_t, std::uint64_t>;

// The identity of what `path` names; false when nothing is there.
bool identify(const std::string& path, file_identity& identity);

// Opens a regular file (links followed) for binary reading, without ever
// blocking; nullptr when it cannot be opened or is anything else: a folder,
// FIFO, socket or device.
std::FILE* open_for_reading(const char* name);

// From here on, Ctrl-C, termination and hang-up (on Windows Ctrl-C, Ctrl-Break
// and closing the console) end the process as interrupted, never leaving the
// file under an output_file_guard cut.
void stop_cleanly_on_interrupt();

// Marks `path` as being written for its lifetime: an interrupt meanwhile
// removes the file (POSIX) or waits until it is finished (Windows) before the
// process ends. `path` must outlive the guard.
class output_file_guard {
public:
    explicit output_file_guard(const char* path);
    ~output_file_guard();
    output_file_guard(const output_file_guard&) = delete;
    output_file_guard& operator=(const output_file_guard&) = delete;
};

// Writes console text and flushes it, so each line is out when printed.
void write_console(const char* text, std::size_t size);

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
