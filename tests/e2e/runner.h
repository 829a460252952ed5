// How the end-to-end cases run the program: started with fork and exec in a
// given folder, its standard output and error read line by line as they
// arrive, under limits and as another user when a case asks, ended when it
// hangs, and started again when Wine gave up before the program ran.
//
// The program under test is chosen from the environment, so the same cases
// run against the Windows build under Wine or under valgrind:
//   VEXAPAGE_TARGET    "win32": the Windows program built beside these tests,
//                      run with Wine (which shows / as Z:\ in its paths)
//   VEXAPAGE_LAUNCHER  words placed before the program, such as
//                      "valgrind -q"; the program's own path is kept whole
//   VEXAPAGE_PROGRAM   a program to run in place of this build's, such as
//                      one built for another machine
//   VEXAPAGE_EMULATOR  words placed before the program that run it in the
//                      process started, such as "qemu-aarch64 -L /usr/aarch64-linux-gnu":
//                      its signals and standard streams are the program's, so
//                      the run counts as a plain one but for what the emulator
//                      itself brings (its own memory, its library folder)
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// An environment variable's value, or `fallback` when it is unset or empty.
std::string setting(const char* name, const char* fallback);

bool windows_paths(); // the Windows program, under Wine
bool emulated();      // a program for another machine, under its emulator
bool plain_run();     // the program itself, with nothing before it
bool root();

// Where a case applies: POSIX special files exist only on Linux, and
// Windows has rules of its own for folder names.
enum class platforms { both, linux_only, windows_only };

bool applies_here(platforms where);

// Hands a folder and everything in it to nobody, who runs the unprivileged runs.
void give_to_nobody(const fs::path& dir);

// Where the program's standard output goes. With `terminal`, standard output
// and standard error are each a pseudo-terminal of their own, read as the
// pipes are (the terminal's "\r\n" line ends read as "\n").
enum class output_to { pipe, dev_full, closed, terminal };

struct run_options {
    rlim_t file_size = RLIM_INFINITY;
    rlim_t address_space = RLIM_INFINITY;
    bool unprivileged = false; // as root, run as nobody
    std::vector<std::string> arguments;
    std::vector<std::string> wrapper; // words before the program and its launcher, such as "unshare"
    output_to output = output_to::pipe;
    bool ignore_sigpipe = false;
    // The standard output pipe's size. A small one keeps the program within
    // a few lines of what has been read: the cases that act on a line (a
    // stop, a second run, a pipe closed) would otherwise find the run ended,
    // its images made and written on every core far faster than lines are
    // read.
    int pipe_bytes = 4096;
    // Called with each line as it arrives, with the process id started;
    // returning false closes the reading end of the pipe.
    std::function<bool(const std::string& line, pid_t started)> on_line;
};

struct run_result {
    int status = -1;      // exit status, or -1 when the program did not exit normally
    int signal = 0;       // the signal that ended it, if one did
    bool timed_out = false;
    std::vector<std::string> lines;  // standard output
    std::vector<std::string> errors; // standard error
};

// Runs the program once in `dir`; under Wine, again when Wine did not start it.
run_result run_in(const fs::path& dir, const run_options& options = {});

// The same with --pack before the options' own arguments.
run_result pack_in(const fs::path& dir, run_options options = {});

// The process `wrapper` started: its only child.
pid_t only_child(pid_t wrapper);

// In a child process: becomes `words`, the program first (found on PATH as
// a shell would), or ends with status 127.
[[noreturn]] void exec_words(const std::vector<std::string>& words);

} // namespace e2e
