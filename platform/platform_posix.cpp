// POSIX implementation of the operating-system layer.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace platform {

const char path_separator[] = "/";
const char* const native_help_switch = nullptr;

bool search_current_directory(const char* wildcard, std::vector<std::string>& names)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("."), closedir);
    if (!dir)
        return false;
    for (;;) {
        errno = 0; // readdir reports its failures only through errno
        const dirent* entry = readdir(dir.get());
        if (!entry)
            return errno == 0;
        if (fnmatch(wildcard, entry->d_name, FNM_CASEFOLD) == 0)
            names.emplace_back(entry->d_name);
    }
}

bool current_directory(std::string& path)
{
    std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), std::free);
    if (!cwd)
        return false;
    path = cwd.get();
    return true;
}

std::string folder_name_as_made(std::string name)
{
    return name;
}

void make_folder(const std::string& path)
{
    mkdir(path.c_str(), 0777);
}

bool identify(const std::string& path, file_identity& identity)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return true;
}

std::FILE* open_for_reading(const char* name)
{
    // What the entry is, found out before opening it: opening a FIFO waits
    // for a writer, and opening a device may already do something.
    struct stat info;
    if (stat(name, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    // Should it be swapped for a FIFO after the check, O_NONBLOCK keeps the
    // open from waiting, and fstat then refuses it.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::FILE* file = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
        file = fdopen(fd, "rb");
    if (!file)
        close(fd);
    return file;
}

namespace {

// The file an interrupt must remove: set before the file is created, cleared
// once it is complete. Lock-free, so the handler may read it.
std::atomic<const char*> file_being_written{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: unlink, signal, sigprocmask, raise.
extern "C" void on_stop_signal(int signal_number)
{
    if (const char* path = file_being_written.load())
        unlink(path);
    // Die of the same signal, so that the caller sees how the run ended.
    signal(signal_number, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal_number);
}

} // namespace

void stop_cleanly_on_interrupt()
{
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : stop_signals)
        sigaddset(&action.sa_mask, signal_number); // a second interrupt waits for the first
    for (const int signal_number : stop_signals) {
        struct sigaction previous;
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
}

output_file_guard::output_file_guard(const char* path)
{
    file_being_written.store(path);
}

output_file_guard::~output_file_guard()
{
    file_being_written.store(nullptr);
}

void write_console(const char* text, std::size_t size)
{
    std::fwrite(text, 1, size, stdout);
    std::fflush(stdout);
}

} // namespace platform
