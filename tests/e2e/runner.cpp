#include "tests/e2e/runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace e2e {

std::string setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

bool windows_paths() { return setting("VEXAPAGE_TARGET", "") == "win32"; }
bool emulated() { return !windows_paths() && !setting("VEXAPAGE_EMULATOR", "").empty(); }
bool plain_run() { return !windows_paths() && setting("VEXAPAGE_LAUNCHER", "").empty(); }

bool root() { return geteuid() == 0; }

bool applies_here(platforms where) { return where != (windows_paths() ? platforms::linux_only : platforms::windows_only); }

namespace {

constexpr uid_t nobody = 65534;

// Wine or the emulator's and the launcher's words, then the program's path as one word.
std::vector<std::string> command_words(const std::string& program)
{
    std::vector<std::string> words;
    if (windows_paths())
        words.push_back(WINE_PROGRAM);
    std::istringstream launcher(setting("VEXAPAGE_EMULATOR", "") + " " + setting("VEXAPAGE_LAUNCHER", ""));
    for (std::string word; !windows_paths() && launcher >> word;)
        words.push_back(word);
    words.push_back(program);
    return words;
}

const std::string& program_path()
{
    static const std::string path = setting("VEXAPAGE_PROGRAM", windows_paths() ? VEXAPAGE_WIN32_EXE_PATH : VEXAPAGE_EXE_PATH);
    return path;
}

// When the tests run as root, a run that must meet the system's permission
// checks is made as nobody: its own copy of the program then sits in a
// folder that nobody can reach, whatever the folders above the build tree allow.
const std::string& unprivileged_program_path()
{
    struct program_copy {
        fs::path folder;
        std::string path;
        ~program_copy() { fs::remove_all(folder); }
    };
    static const program_copy copy = [] {
        std::string folder = (fs::temp_directory_path() / "vexapage-e2e-program-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            throw std::runtime_error("mkdtemp failed");
        const fs::path path = fs::path(folder) / fs::path(program_path()).filename();
        fs::copy_file(program_path(), path);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        return program_copy{folder, path.string()};
    }();
    return copy.path;
}

// Far more than any case takes: only a run that hangs meets it.
constexpr std::chrono::seconds run_time_limit{120};

std::string without_carriage_return(std::string line)
{
    if (!line.empty() && line.back() == '\r') // the Windows console's line ends
        line.pop_back();
    return line;
}

// chdir one component at a time, so that a folder deeper than the system's
// path limit can be reached too.
bool change_directory(const fs::path& dir)
{
    if (chdir(dir.c_str()) == 0)
        return true;
    if (chdir("/") != 0)
        return false;
    for (const fs::path& part : dir.relative_path())
        if (chdir(part.c_str()) != 0)
            return false;
    return true;
}

// Reads one of the program's streams into lines as they arrive.
struct stream_reader {
    int fd;
    std::vector<std::string>* lines;
    std::string pending;

    // False at the end of the stream.
    bool read_some(const std::function<bool(const std::string&)>& on_line)
    {
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::string::size_type end; (end = pending.find('\n')) != std::string::npos;) {
            lines->push_back(without_carriage_return(pending.substr(0, end)));
            pending.erase(0, end + 1);
            if (on_line && !on_line(lines->back()))
                return false;
        }
        return true;
    }

    void stop_reading()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    void finish()
    {
        if (!pending.empty())
            lines->push_back(without_carriage_return(pending));
        stop_reading();
    }
};

run_result run_once(const fs::path& dir, const run_options& options)
{
    const bool drop_root = options.unprivileged && root();
    std::vector<std::string> words = options.wrapper;
    for (const std::string& word : command_words(drop_root ? unprivileged_program_path() : program_path()))
        words.push_back(word);
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    // [0] is read here, [1] is the program's.
    int out[2], err[2];
    if (options.output == output_to::terminal) {
        if (openpty(&out[0], &out[1], nullptr, nullptr, nullptr) != 0 || openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
    } else if (pipe(out) != 0 || pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    } else if (fcntl(out[1], F_SETPIPE_SZ, options.pipe_bytes) < 0) {
        throw std::runtime_error("F_SETPIPE_SZ failed");
    }
    const bool under_wine = windows_paths();
    const pid_t child = fork();
    if (child == 0) {
        if (options.output == output_to::dev_full) {
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, STDOUT_FILENO);
            close(full);
        } else if (options.output == output_to::closed) {
            close(STDOUT_FILENO);
        } else {
            dup2(out[1], STDOUT_FILENO);
        }
        dup2(err[1], STDERR_FILENO);
        for (const int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        if (!change_directory(dir))
            _exit(126);
        // Whatever this process was started with, the program gets the
        // default actions, as from a shell.
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
            signal(signal_number, SIG_DFL);
        if (options.ignore_sigpipe)
            signal(SIGPIPE, SIG_IGN);
        // The lines expected are those of a UTF-8 locale, whatever this
        // process has (a row that wants another sets it with "env"); Wine
        // is left the locale it was started with.
        if (!under_wine)
            setenv("LC_ALL", "C.UTF-8", 1);
        const rlimit fsize{options.file_size, options.file_size};
        const rlimit as{options.address_space, options.address_space};
        setrlimit(RLIMIT_FSIZE, &fsize);
        setrlimit(RLIMIT_AS, &as);
        if (drop_root && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(125);
        exec_words(words);
    }
    close(out[1]);
    close(err[1]);
    run_result result;
    stream_reader output{out[0], &result.lines, {}}, errors{err[0], &result.errors, {}};
    const std::function<bool(const std::string&)> on_output = [&](const std::string& line) {
        return !options.on_line || options.on_line(line, child);
    };
    bool output_open = true, errors_open = true;
    const auto deadline = std::chrono::steady_clock::now() + run_time_limit;
    while (output_open || errors_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd streams[2] = {{output_open ? output.fd : -1, POLLIN, 0}, {errors_open ? errors.fd : -1, POLLIN, 0}};
        if (left.count() <= 0 || poll(streams, 2, static_cast<int>(left.count())) == 0) {
            kill(child, SIGKILL);
            result.timed_out = true;
            break;
        }
        if (output_open && streams[0].revents && !(output_open = output.read_some(on_output)))
            output.stop_reading(); // at its end, or closed early on purpose
        if (errors_open && streams[1].revents)
            errors_open = errors.read_some(nullptr);
    }
    output.finish();
    errors.finish();
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    return result;
}

// True when Wine itself gave up before the program ran: it failed, printing
// nothing on standard output and nothing of the program's own on standard
// error (every message of the program's names it). Seen, rarely, with Wine's
// server starting or stopping under a loaded machine.
bool wine_did_not_start(const run_result& result)
{
    return windows_paths() && !result.timed_out && result.signal == 0 && result.status != 0 && result.lines.empty() &&
           std::none_of(result.errors.begin(), result.errors.end(),
                        [](const std::string& line) { return line.find("vexapage") != std::string::npos; });
}

} // namespace

// Hands a folder and everything in it to nobody.
void give_to_nobody(const fs::path& dir)
{
    if (lchown(dir.c_str(), nobody, nobody) != 0)
        throw std::runtime_error("lchown failed");
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (lchown(item.path().c_str(), nobody, nobody) != 0)
            throw std::runtime_error("lchown failed");
}

// Runs the program once in `dir`; under Wine, again when Wine did not start it.
run_result run_in(const fs::path& dir, const run_options& options)
{
    run_result result = run_once(dir, options);
    for (int retry = 0; retry < 2 && wine_did_not_start(result); ++retry) {
        std::cerr << "Wine ended with status " << result.status << " before the program ran; standard error:";
        for (const std::string& line : result.errors)
            std::cerr << "\n  " << line;
        std::cerr << "\nStarting it again.\n";
        result = run_once(dir, options);
    }
    return result;
}

run_result pack_in(const fs::path& dir, run_options options)
{
    options.arguments.insert(options.arguments.begin(), "--pack");
    return run_in(dir, options);
}

pid_t only_child(pid_t wrapper)
{
    std::ifstream children("/proc/" + std::to_string(wrapper) + "/task/" + std::to_string(wrapper) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

void exec_words(const std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

} // namespace e2e
