// The operating-system layer. Everything the converter needs from the system
// beyond C stdio's reads and writes goes through these few functions; the
// POSIX and the Windows implementations sit beside this header.
//
// Paths are byte strings (UTF-8 on Linux by custom, and what the Windows
// layer converts from and to). A path handed to these calls may be relative
// to the current folder or absolute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Placed between a folder and a name in the paths we build ("/" or "\\").
extern const char path_separator[];

// The characters that end the folder part of a path ("/"; on Windows also
// "\\" and a drive's ":").
extern const char path_separators[];

// The word that asks for help in this platform's own spelling, for the help
// text ("/?" on Windows), or nullptr.
extern const char* const native_help_switch;

// Whether `word` asks for help in this platform's own spelling (Windows: "/?",
// "/h", "/help" in any letter case, and "-?"); never on POSIX.
bool is_native_help_switch(const std::string& word);

// Where the help text sends users for everything else.
extern const char documentation_hint[];

// The words the program was started with, after its own name.
std::vector<std::string> arguments(int argc, char** argv);

// Whether `word` is an option in this platform's own spelling that we do
// not know (Windows: "/x" where no such path exists); never on POSIX.
bool is_native_option(const std::string& word);

// Lists, once, the entries of `folder` ("" for the current folder) whose
// names match a wildcard such as "*.tr2" (letter case ignored); false when
// the folder cannot be searched.
bool search_folder(const std::string& folder, const char* wildcard, std::vector<std::string>& names);

// The absolute path of the current folder, however long; false when it cannot be had.
bool current_directory(std::string& path);

// `path` as an absolute path in the form users write, "." and ".." taken
// out by name; the path itself when the current folder cannot be had.
std::string absolute_path(const std::string& path);

// The name a folder really gets when made under `name`: Windows drops
// trailing dots and spaces; elsewhere it is `name` itself.
std::string folder_name_as_made(std::string name);

// Creates a folder (on POSIX never writable by all); one that already exists
// is simply kept. Failures surface later.
void make_folder(const std::string& path);

// What a path names, links followed.
enum class entry_kind { missing, file, folder, other };
entry_kind kind_of(const std::string& path);

// Which file or folder a path reaches, the same through every name for it
// (letter case, links): device or volume, and index within it.
using file_identity = std::pair<std::uint64_t, std::uint64_t>;

// The identity of what `path` names; false when nothing is there.
bool identify(const std::string& path, file_identity& identity);

// Opening, writing, replacing and publishing files: platform/file_io.h.

// From here on Ctrl-C, termination, hang-up and quit (on Windows Ctrl-C,
// Ctrl-Break and closing the console) end the process, but never while a
// stop_deferral lives. A write past a file-size limit fails like a full disk.
void stop_cleanly_on_interrupt();

// While one lives, a stop waits for it and takes effect once it is gone, so
// that the file being written is finished first. Once a stop is asked for,
// making one ends the process instead. One that a failure unwinds goes on
// holding a stop back until release_stop_held_for_failure(), so that the
// failure is reported before the stop takes effect.
class stop_deferral {
public:
    stop_deferral();
    ~stop_deferral();
    stop_deferral(const stop_deferral&) = delete;
    stop_deferral& operator=(const stop_deferral&) = delete;

private:
    int unwinding_; // exceptions in flight when it was made
};

// Lets a stop held back by a stop_deferral that a failure unwound take
// effect, once that failure is reported; nothing when none is held.
void release_stop_held_for_failure();

// New files removed however the process ends: removed_on_exit, in platform/file_io.h.

// Writes console text to standard output and flushes it. Text that cannot
// be written whole ends the process with status 1, saying why on standard error.
void write_console(const char* text, std::size_t size);

// Writes text to standard error; there is nowhere left to report its failure.
void write_error(const char* text, std::size_t size);

// Whether write_console's text reaches a terminal (a tty; on Windows a
// console) rather than a pipe or a file; found out once.
bool output_is_terminal();

// The same for write_error's text.
bool errors_are_terminal();

// Whether the program's lines show as UTF-8 where they go, so that our own
// text may hold characters beyond ASCII (console::own_text): on POSIX,
// whether the environment names a UTF-8 locale (posix/locale.h); on Windows
// always, since a console gets each line as UTF-16 and a pipe or a file the
// UTF-8 bytes themselves. Found out once.
bool text_is_utf8();

// How many processors this process may run on: its affinity mask, as nproc
// counts it; at least 1.
unsigned processor_count();

// This process's ID, for names no other running process uses.
unsigned long process_id();

// A thread of the program's own running `work`, waited for when it goes.
// It never takes a stop (the stop signals go to the thread that converts),
// and a failed allocation on it throws std::bad_alloc instead of ending the
// process.
class worker {
public:
    // Starts `work` on a stack of `stack_size` bytes of address space (or
    // the system's least, where that is more), memory given to it only as
    // it is used, in place of the size a thread gets by default (8 MiB on
    // Linux). Throws std::system_error when the system gives no thread, or
    // no room for its stack.
    worker(std::size_t stack_size, std::function<void()> work);
    // Waits for `work` to return.
    ~worker();
    worker(worker&& other) noexcept;
    worker& operator=(worker&&) = delete;

private:
    struct thread; // the system's handle, and the work it runs
    std::unique_ptr<thread> thread_;
};

// Whether the program has a console window of its own (Windows: started by a
// double-click, a drop, cmd's start or another program's new console, not
// typed at a prompt); never on POSIX.
bool runs_in_own_console();

// Shows `title` as the console window's title, where the program has a
// window of its own; nothing elsewhere.
void show_in_title(const std::string& title);

// Called by end_process before the process ends: on Windows, a console of
// the program's own opened for a double-click or a drop stays open until a
// key is pressed (win32/console_text.h says how that start is told from
// the others); nothing elsewhere.
void hold_window_open();

// Ends the process with `status`; nothing is closed or released first.
[[noreturn]] void end_process(int status);

// The line a run that runs out of memory ends with.
constexpr char memory_message[] = "Not enough memory for image data !\n";

// Prints memory_message and ends the process with status 1: the program's
// new-handler. On a worker thread, or inside a shortage_throws scope, it
// throws std::bad_alloc instead, for the thread that converts to report or
// to do without.
[[noreturn]] void out_of_memory();
// The same with the message on standard error, for a run whose standard
// output holds JSON alone.
[[noreturn]] void out_of_memory_on_errors();

// While one lives, a failed allocation on the thread that converts throws
// std::bad_alloc as on a worker, instead of ending the process: for memory
// the run can do without, such as more workers. Made on that thread alone.
class shortage_throws {
public:
    shortage_throws();
    ~shortage_throws();
    shortage_throws(const shortage_throws&) = delete;
    shortage_throws& operator=(const shortage_throws&) = delete;
};

} // namespace platform
