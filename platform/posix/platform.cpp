// POSIX implementation of the operating-system layer.
#include "platform/platform.h"

#include "format/ascii.h"
#include "platform/file_io.h"
#include "platform/posix/folder_listing.h"
#include "platform/posix/locale.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

namespace platform {

const char path_separator[] = "/";
const char path_separators[] = "/";
const char* const native_help_switch = nullptr;
const char documentation_hint[] = "man vexapage, or the README";

std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool is_native_option(const std::string&)
{
    return false;
}

bool is_native_help_switch(const std::string&)
{
    return false;
}

bool search_folder(const std::string& folder, const char* wildcard, std::vector<std::string>& names)
{
    return list_folder(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), wildcard, names);
}

bool current_directory(std::string& path)
{
    std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), std::free);
    if (!cwd) {
        // The C library's buffer for it not had: a shortage like any other,
        // handled as operator new's are.
        if (errno == ENOMEM)
            if (const std::new_handler handler = std::get_new_handler())
                handler();
        return false;
    }
    path = cwd.get();
    return true;
}

std::string absolute_path(const std::string& path)
{
    std::string joined = path;
    std::string current;
    if (path.empty() || path[0] != '/') {
        if (!current_directory(current))
            return path;
        joined = current + "/" + path;
    }
    // Component by component: "." goes, ".." takes the one before it away
    // (never above the root), and repeated separators become one.
    std::vector<std::string> parts;
    for (std::string::size_type start = 0; start <= joined.size();) {
        std::string::size_type end = joined.find('/', start);
        if (end == std::string::npos)
            end = joined.size();
        const std::string part = joined.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

std::string folder_name_as_made(std::string name)
{
    return name;
}

void make_folder(const std::string& path)
{
    // Never writable by all, whatever the umask: a folder others may fill is
    // refused as a place for images.
    mkdir(path.c_str(), 0775);
}

entry_kind kind_of(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return entry_kind::missing;
    if (S_ISREG(info.st_mode))
        return entry_kind::file;
    return S_ISDIR(info.st_mode) ? entry_kind::folder : entry_kind::other;
}

unsigned long process_id()
{
    return static_cast<unsigned long>(getpid());
}

bool identify(const std::string& path, file_identity& identity)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return true;
}

namespace {

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : stop_signals)
        sigaddset(&set, signal_number);
    return set;
}

// The files removed however the process ends (see removed_on_exit): each
// a folder's descriptor and a name inside it, so that a folder swapped for
// a link meanwhile sends no removal elsewhere. Workers add and drop theirs
// while the handler may sweep them on the main thread, so a slot's name is
// written only while the slot is idle, and a thread that changes a slot's
// state while a sweep runs waits there for the end (waits_out_a_stop): the
// sweep reads each name under no writer, and a name, its removed_on_exit's,
// outlives its slot's use. A file being made when the sweep comes is waited
// for, so that it is removed once it is there.
struct file_to_remove {
    enum { idle, making, made };
    std::atomic<bool> claimed{false}; // owned by a removed_on_exit
    std::atomic<int> state{idle};
    pthread_t owner{};                // the thread that makes the file
    int folder = -1;
    const char* name = nullptr;       // the removed_on_exit's own, alive while the slot is not idle
};
constexpr std::size_t most_files_to_remove = 1024;
static_assert(most_files_to_remove >= most_files_in_flight + 16, "room for every new file in flight, and a pack's");
file_to_remove files_to_remove[most_files_to_remove];
std::atomic<bool> stop_sweeping{false}; // a stop has begun removing them
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The longest a sweep waits for a file being made: far above a create's
// time, short of a hung network file system's.
constexpr int most_waits_for_making = 2000; // of a millisecond each

// Only async-signal-safe calls: also run from the handler.
void remove_unfinished_files()
{
    stop_sweeping.store(true);
    for (auto& file : files_to_remove) {
        // A file this thread is making was interrupted before or after its
        // creation: it is removed if it is there.
        const bool own = file.state.load() == file_to_remove::making && pthread_equal(file.owner, pthread_self());
        const timespec millisecond{0, 1000000};
        for (int waits = 0; !own && file.state.load() == file_to_remove::making && waits < most_waits_for_making; ++waits)
            nanosleep(&millisecond, nullptr);
        if (own || file.state.load() == file_to_remove::made)
            unlinkat(file.folder, file.name, 0);
    }
}

// A thread that finds a stop sweeping the files goes no further: the
// process is ending, and its slot must not change under the sweep.
void waits_out_a_stop()
{
    if (!stop_sweeping.load())
        return;
    for (;;)
        pause();
}

// How a stop is held back: the main thread counts the deferrals that live,
// and the handler, finding one, only notes the signal, which the outermost
// deferral acts on as it ends. No system call a deferral: pages are saved
// by the thousand. Workers never take a stop signal (they block them all),
// and the handler is installed with SA_RESTART, so that what the main
// thread was doing inside the deferral (a write, a rename) goes on.
std::atomic<int> deferrals{0};  // changed by the main thread alone
std::atomic<int> held_stop{0};  // the stop signal that came meanwhile, or 0
static_assert(std::atomic<int>::is_always_lock_free);

// Ends the process as stopped by `signal_number`, removing the new files
// not finished. Only async-signal-safe calls.
[[noreturn]] void stop_now(int signal_number)
{
    remove_unfinished_files();
    // Die of the same signal, so that the caller sees how the run ended.
    signal(signal_number, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal_number);
    // Still here: as process 1 of a namespace the system drops a signal at
    // its default action. End as a shell reports a death by that signal.
    _exit(128 + signal_number);
}

// A stop inside a deferral waits for it; any other ends the process now,
// so no image is being written, and a new file that is, goes. SIGPIPE is
// never held back: it only comes of writing a line.
extern "C" void on_stop_signal(int signal_number)
{
    if (signal_number != SIGPIPE && deferrals.load() > 0) {
        held_stop.store(signal_number);
        return;
    }
    stop_now(signal_number);
}

// One deferral ends; the last to end acts on a stop held meanwhile.
void end_deferral()
{
    if (deferrals.fetch_sub(1) == 1)
        if (const int signal_number = held_stop.exchange(0))
            stop_now(signal_number);
}

} // namespace

void stop_cleanly_on_interrupt()
{
    // A write past a file-size limit then fails and is reported, instead of
    // killing the process and leaving a cut image.
    signal(SIGXFSZ, SIG_IGN);
    // Every other end of the process goes through exit.
    std::atexit(remove_unfinished_files);
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART; // a stop held back interrupts no call
    action.sa_mask = stop_signal_set(); // a second stop waits for the first
    sigaddset(&action.sa_mask, SIGPIPE);
    // SIGPIPE still ends the run as it always would, but through the handler,
    // so that no unfinished file stays. It is never held back: it only comes
    // of writing a line, and no image is open then.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction previous;
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
}

namespace {

int held_for_failure = 0; // deferrals a failure unwound, still counted

} // namespace

stop_deferral::stop_deferral() : unwinding_(std::uncaught_exceptions())
{
    deferrals.fetch_add(1);
}

stop_deferral::~stop_deferral()
{
    if (std::uncaught_exceptions() > unwinding_) {
        ++held_for_failure;
        return;
    }
    end_deferral();
}

void release_stop_held_for_failure()
{
    for (; held_for_failure > 0; --held_for_failure)
        end_deferral();
}

removed_on_exit::removed_on_exit(const folder& place, const std::string& name, bool made) : name_(name), slot_(-1)
{
    if (name.size() > NAME_MAX)
        return; // no file of that name can be made
    for (std::size_t i = 0; i < most_files_to_remove && slot_ < 0; ++i) {
        bool free = false;
        if (files_to_remove[i].claimed.compare_exchange_strong(free, true))
            slot_ = static_cast<int>(i);
    }
    if (slot_ < 0)
        std::abort(); // a file would be left behind: the program never makes so many at once
    file_to_remove& file = files_to_remove[slot_];
    file.owner = pthread_self();
    file.folder = static_cast<int>(place.handle());
    file.name = name_.c_str();
    file.state.store(made ? file_to_remove::made : file_to_remove::making);
    if (!made && stop_sweeping.load()) { // too late to make it
        file.state.store(file_to_remove::idle);
        waits_out_a_stop();
    }
}

void removed_on_exit::made() const
{
    if (slot_ < 0)
        return;
    files_to_remove[slot_].state.store(file_to_remove::made);
    waits_out_a_stop(); // the sweep removes it
}

removed_on_exit::~removed_on_exit()
{
    if (slot_ < 0)
        return;
    files_to_remove[slot_].state.store(file_to_remove::idle);
    waits_out_a_stop();
    files_to_remove[slot_].claimed.store(false);
}

void write_console(const char* text, std::size_t size)
{
    if (std::fwrite(text, 1, size, stdout) == size && std::fflush(stdout) == 0)
        return;
    const int reason = errno;
    // The line is lost; so is the log a script relies on. Say so where it can
    // still be seen, and let the status tell the script.
    char message[256];
    const int length = std::snprintf(message, sizeof message, "vexapage: cannot write to standard output: %s\n",
                                     std::strerror(reason));
    if (length > 0)
        write_error(message, std::min(static_cast<std::size_t>(length), sizeof message - 1));
    remove_unfinished_files();
    _exit(1);
}

void write_error(const char* text, std::size_t size)
{
    std::fwrite(text, 1, size, stderr);
    std::fflush(stderr);
}

bool output_is_terminal()
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

bool errors_are_terminal()
{
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    return terminal;
}

bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang)
{
    const char* named = nullptr;
    for (const char* value : {lc_all, lc_ctype, lang})
        if (!named && value && *value)
            named = value;
    if (!named)
        return false; // the "C" locale
    std::string codeset = named;
    codeset = codeset.substr(0, codeset.find('@'));
    if (codeset.find('.') != std::string::npos)
        codeset = codeset.substr(codeset.find('.') + 1);
    codeset = ascii_lower(codeset);
    return codeset == "utf-8" || codeset == "utf8";
}

bool text_is_utf8()
{
    static const bool utf8 = locale_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    return utf8;
}

struct worker::thread {
    std::function<void()> work;
    pthread_t id;

    static void* run(void* started)
    {
        static_cast<thread*>(started)->work();
        return nullptr;
    }
};

namespace {

// Gives back the signal mask it found when it goes.
class signals_blocked {
public:
    explicit signals_blocked(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, &previous_); }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

private:
    sigset_t previous_;
};

// Attributes of a thread, destroyed when they go.
class thread_attributes {
public:
    thread_attributes()
    {
        if (const int error = pthread_attr_init(&attributes_))
            throw std::system_error(error, std::generic_category(), "pthread_attr_init");
    }
    ~thread_attributes() { pthread_attr_destroy(&attributes_); }
    thread_attributes(const thread_attributes&) = delete;
    thread_attributes& operator=(const thread_attributes&) = delete;

    pthread_attr_t* get() { return &attributes_; }

private:
    pthread_attr_t attributes_;
};

} // namespace

worker::worker(std::size_t stack_size, std::function<void()> work)
    : thread_(std::make_unique<thread>(thread{std::move(work), {}}))
{
    thread_attributes attributes;
    // Without a size of its own a thread's stack takes RLIMIT_STACK's worth
    // of address space (8 MiB by default), whatever the thread runs.
    const std::size_t least = PTHREAD_STACK_MIN;
    if (const int error = pthread_attr_setstacksize(attributes.get(), std::max(stack_size, least)))
        throw std::system_error(error, std::generic_category(), "pthread_attr_setstacksize");
    // The new thread starts with the signals blocked, so that none ever runs
    // its handler there; this thread's own mask is given back at once.
    sigset_t set = stop_signal_set();
    sigaddset(&set, SIGPIPE);
    const signals_blocked blocked(set);
    if (const int error = pthread_create(&thread_->id, attributes.get(), thread::run, thread_.get()))
        throw std::system_error(error, std::generic_category(), "pthread_create");
}

worker::~worker()
{
    if (thread_)
        pthread_join(thread_->id, nullptr);
}

worker::worker(worker&& other) noexcept = default;

bool runs_in_own_console()
{
    return false;
}

void show_in_title(const std::string&)
{
}

void hold_window_open()
{
}

} // namespace platform
