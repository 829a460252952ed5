// Paths the Windows program meets: image paths past 260 characters, a
// drive's root as the current folder, and quoted paths as cmd passes them.
// Then runs in a console window of their own, on a virtual screen: which of
// them wait for a key at the end, and what their title shows.
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"

#include <gtest/gtest.h>

#include "tests/test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

namespace e2e {

namespace {

// Past 260 characters the narrow Windows calls may refuse a path: then the
// image cannot be created and the run says so. Elsewhere it simply converts.
TEST(LongNames, ImagePathPastTwoHundredAndSixtyCharacters)
{
    TempFolder dir;
    const std::string stem(245, 'n');
    const std::vector<entry> entries = {{stem + ".tr2", source(1, 13)}};
    make_entries(dir.path(), entries);
    const run_result result = run_in(dir.path());
    const std::vector<std::string> saved = saving(stem, 0, 1);
    if (windows_paths() && result.status == 1) {
        EXPECT_EQ(result.lines, expected_output(saved + std::vector<std::string>{"Unable to create {dir}/" + stem + "/img000.bmp"}, dir.path()));
        EXPECT_FALSE(fs::exists(dir.path() / stem / "img000.bmp"));
        return;
    }
    EXPECT_EQ(result.lines, expected_output(saved, dir.path()));
    EXPECT_EQ(result.status, 0);
    expect_tree(dir.path(), entries, images(stem, 1));
}

// A folder of 150 characters holding a source of its own makes an image path
// of 326 characters, past the 260 of the narrow Windows calls: it converts
// on every system, without any long-path setting.
TEST(LongPaths, ImagePathOf326CharactersConverts)
{
    TempFolder top;
    const fs::path dir = top.path() / std::string(150, 'f');
    ASSERT_TRUE(fs::create_directory(dir));
    const std::size_t around_stem = shown("{dir}/", dir).size() + std::string("/img000.bmp").size();
    ASSERT_LT(around_stem, 326u - 4);
    const std::string stem(326 - around_stem, 's');
    const std::vector<entry> entries = {{stem + ".tr2", source(1, 17)}};
    make_entries(dir, entries);
    const run_result result = run_in(dir);
    const std::vector<std::string> saved = saving(stem, 0, 1);
    ASSERT_EQ(shown(saved[0], dir).size(), std::string("Saving : ").size() + 326);
    EXPECT_EQ(result.lines, expected_output(saved, dir));
    EXPECT_EQ(result.status, 0);
    expect_tree(dir, entries, images(stem, 1));
}

// At a drive's root the current folder ends in a separator already; Wine
// gives the Windows program one when a drive letter maps to the folder.
TEST(DriveRoot, NoDoubledSeparator)
{
    const std::string prefix = setting("WINEPREFIX", "");
    if (!windows_paths() || prefix.empty())
        GTEST_SKIP() << "a Windows drive root, made with Wine's drive letters";
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(1, 60)}};
    make_entries(dir.path(), entries);
    const fs::path drive = fs::path(prefix) / "dosdevices" / "q:";
    std::error_code ignored;
    fs::remove(drive, ignored);
    fs::create_directory_symlink(dir.path(), drive);
    const run_result result = run_in(dir.path());
    fs::remove(drive);
    EXPECT_EQ(result.lines, expected_output({"Saving : Q:\\a\\img000.bmp"}, dir.path()));
    EXPECT_EQ(result.status, 0);
    expect_tree(dir.path(), entries, images("a", 1));
}

// As Wine shows a Linux path to the Windows program: Z:\tmp\...
std::string windows_form(const fs::path& path)
{
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// cmd's completion of a folder ends in a backslash inside the quotes, which
// the C runtime reads as a literal quote: the words after it must still count.
TEST(QuotedPaths, FolderEndingInABackslashRunsFromABatchFile)
{
    if (!windows_paths())
        GTEST_SKIP() << "cmd and its batch files are Windows'";
    TempFolder dir;
    const std::vector<entry> entries = {{"My Textures/a.tr2", source(1, 61)}};
    make_entries(dir.path(), entries);
    const std::string batch = "@\"" + windows_form(VEXAPAGE_WIN32_EXE_PATH) + "\" \"" +
                              windows_form(dir.path() / "My Textures") + "\\\" --png\r\n";
    test_files::write_bytes(dir.path() / "run.bat", std::vector<std::uint8_t>(batch.begin(), batch.end()));
    const std::string command = std::string(WINE_PROGRAM) + " cmd /c '" + windows_form(dir.path() / "run.bat") + "' > '" +
                                (dir.path() / "out.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << test_files::read_text(dir.path() / "out.txt");
    fs::remove(dir.path() / "run.bat");
    fs::remove(dir.path() / "out.txt");
    expect_tree(dir.path(), entries, {"My Textures", "My Textures/a", "My Textures/a/img000.png"});
}

// Runs in a window of their own need a screen, and a Wine prefix whose
// desktop started on it: scripts/test.sh starts both and names them here.
struct desktop {
    std::string display = setting("VEXAPAGE_DESKTOP_DISPLAY", "");
    std::string prefix = setting("VEXAPAGE_DESKTOP_PREFIX", "");
    bool usable() const { return !display.empty() && !prefix.empty(); }
};

// While one lives, this case alone shows windows on the desktop: Wine hands
// keys to the window in front, which another case's window could become.
class desktop_taken {
public:
    explicit desktop_taken(const desktop& screen) : lock_(open((screen.prefix + "/.cases-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (lock_ < 0 || flock(lock_, LOCK_EX) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot lock the desktop for this case");
    }
    ~desktop_taken()
    {
        if (lock_ >= 0)
            close(lock_); // and the lock with it
    }
    desktop_taken(const desktop_taken&) = delete;
    desktop_taken& operator=(const desktop_taken&) = delete;

private:
    int lock_;
};

// Asks `done` every `step` until it holds, or `limit` has passed: whether it held.
bool holds_within(std::chrono::seconds limit, std::chrono::milliseconds step, const std::function<bool()>& done)
{
    for (const auto until = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(step)) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
    }
}

// The processes whose current folder is `dir` or inside it. Wine gives each
// program it starts in a console window of its own a session of its own, out
// of reach of its starter's process group; but it runs in the case's folder,
// which no other process uses.
std::vector<pid_t> processes_in(const fs::path& dir)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string folder = fs::read_symlink(process.path() / "cwd", error).string();
        if (!error && (folder == dir.string() || folder.rfind(dir.string() + "/", 0) == 0 ||
                       folder == dir.string() + " (deleted)"))
            found.push_back(std::atoi(process.path().filename().c_str()));
    }
    return found;
}

// A command started in `dir` on the desktop, in a process group of its own.
// Whatever still runs there when it goes is ended, so that a run that hangs
// leaves nothing behind.
class desktop_run {
public:
    desktop_run(const desktop& screen, const fs::path& dir, const std::vector<std::string>& words) : dir_(dir)
    {
        pid_ = fork();
        if (pid_ < 0)
            throw std::system_error(errno, std::generic_category(), "fork");
        if (pid_ == 0) {
            setpgid(0, 0);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            setenv("DISPLAY", screen.display.c_str(), 1);
            setenv("WINEPREFIX", screen.prefix.c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            exec_words(words);
        }
    }
    ~desktop_run()
    {
        if (!status_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const pid_t left : processes_in(dir_))
            kill(left, SIGKILL);
    }
    desktop_run(const desktop_run&) = delete;
    desktop_run& operator=(const desktop_run&) = delete;

    // Whether every program started in the case's folder has ended within `limit`.
    bool all_ended_within(std::chrono::seconds limit) const
    {
        return holds_within(limit, std::chrono::milliseconds(100), [this] { return processes_in(dir_).empty(); });
    }

    // Its exit status, once it has ended within `limit`; nothing while it runs.
    std::optional<int> ended_within(std::chrono::seconds limit)
    {
        holds_within(limit, std::chrono::milliseconds(100), [this] {
            int status = 0;
            if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return status_.has_value();
        });
        return status_;
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// What a command prints, given the desktop's screen.
std::string output_of(const desktop& screen, const std::string& command)
{
    std::string text;
    if (std::FILE* pipe = popen(("DISPLAY=" + screen.display + " " + command + " 2>/dev/null").c_str(), "r")) {
        char chunk[256];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            text.append(chunk, got);
        pclose(pipe);
    }
    return text;
}

// The X window titled `title` exactly, once one shows within `limit`: its id, or "".
std::string window_titled(const desktop& screen, const std::string& title, std::chrono::seconds limit)
{
    std::string ids;
    holds_within(limit, std::chrono::milliseconds(200), [&] {
        ids = output_of(screen, "xdotool search --name '^" + title + "$'");
        return !ids.empty();
    });
    return ids.substr(0, ids.find('\n'));
}

// The Windows program's helper that starts a command in a new console, as a
// mod manager or launcher does: built beside it.
std::string new_console_program()
{
    return windows_form(fs::path(VEXAPAGE_WIN32_EXE_PATH).parent_path() / "new_console.exe");
}

constexpr std::chrono::seconds run_limit{90}; // Wine starts slowly on a loaded machine

// The cases of runs in a window of their own: the Windows program, on the
// desktop, which each case has to itself.
class OwnWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!windows_paths() || !screen.usable())
            GTEST_SKIP() << "a console window of its own, under Wine on the screen scripts/test.sh starts";
        taken.emplace(screen); // or the case fails
    }

    const desktop screen{};
    std::optional<desktop_taken> taken;
    const std::string exe = windows_form(VEXAPAGE_WIN32_EXE_PATH);
};

// Started by a script or by another program, the run has a window of its own
// but nobody to press a key: it must end by itself, with its status.
TEST_F(OwnWindow, StartedByAScriptOrAProgramEndsByItself)
{
    const std::vector<std::string> batch = {WINE_PROGRAM, "cmd", "/c", "run.bat"};
    const struct {
        const char* start;
        std::vector<std::string> words;
        std::string batch_line; // the batch file's start, for a batch run
    } cases[] = {
        {"a batch file's start \"\" /wait", batch, "@start \"\" /wait \"" + exe + "\" a.tr2\r\n"},
        {"a batch file's start \"\", which ends before the program", batch, "@start \"\" \"" + exe + "\" a.tr2\r\n"},
        {"a program's CREATE_NEW_CONSOLE", {WINE_PROGRAM, new_console_program(), exe, "a.tr2"}, ""},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        make_entries(dir.path(), {{"a.tr2", source(2, 73)}, {"run.bat", c.batch_line + "@echo after %errorlevel%> after.txt\r\n"}});
        desktop_run run(screen, dir.path(), c.words);
        EXPECT_EQ(run.ended_within(run_limit), std::optional<int>(0)) << c.start << " still waits, or failed";
        EXPECT_TRUE(run.all_ended_within(run_limit)) << c.start << ": the program still waits";
        EXPECT_TRUE(fs::exists(dir.path() / "a" / "img001.bmp")) << c.start;
        if (!c.batch_line.empty()) {
            EXPECT_EQ(test_files::read_text(dir.path() / "after.txt"), "after 0\r\n") << c.start;
        }
    }
}

// A desktop's start, as a double-click is under Wine, keeps the window until
// a key is pressed; its title then shows the last figure, converting or packing.
TEST_F(OwnWindow, DoubleClickWaitsForAKeyWithTheLastFigureInTheTitle)
{
    const struct {
        const char* run;
        std::vector<std::string> options;
        std::string title;
        const char* made;
    } cases[] = {
        {"a conversion", {}, "vexapage: 3 of 3 images", "a/img002.bmp"},
        {"a pack", {"--pack"}, "vexapage: packing 3 of 3 images", "a.tr2.orig"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        std::string edited;
        if (c.options.empty())
            make_entries(dir.path(), {{"a.tr2", source(3, 79)}});
        else
            edited_folder(dir, source(3, 79), 3, &edited);
        std::vector<std::string> words = {WINE_PROGRAM, "start", "/wait", exe};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back("a.tr2");
        desktop_run run(screen, dir.path(), words);
        const std::string window = window_titled(screen, c.title, run_limit);
        ASSERT_NE(window, "") << c.run << ": no window titled " << c.title;
        EXPECT_TRUE(fs::exists(dir.path() / c.made)) << c.run;
        EXPECT_EQ(run.ended_within(std::chrono::seconds(3)), std::nullopt) << c.run << " ended with no key pressed";
        // Keys pressed before the prompt do not count: pressed until one ends it.
        holds_within(run_limit, std::chrono::milliseconds(0), [&] {
            output_of(screen, "xdotool windowfocus " + window + " key --window " + window + " space");
            return run.ended_within(std::chrono::seconds(2)).has_value();
        });
        EXPECT_EQ(run.ended_within(std::chrono::seconds(0)), std::optional<int>(0)) << c.run << ": no key ended it";
        if (!edited.empty()) {
            EXPECT_EQ(test_files::read_text(dir.path() / "a.tr2"), edited);
        }
    }
}

} // namespace
} // namespace e2e
