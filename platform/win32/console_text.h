// The Windows console: its text, and its window. Lines become UTF-16 for
// WriteConsoleW, so that every name shows as it is, whatever the console's
// code page; and a window opened for a double-click or a drop is held open
// at the end until a key is pressed, so that its last lines can be read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Converts `size` bytes in `code_page` (the process's active code page: UTF-8
// when the manifest's setting is honoured) to UTF-16 in `out`, which holds
// `capacity` units. Returns the units the text needs; when that is more than
// `capacity`, nothing is converted. Invalid bytes become U+FFFD.
std::size_t console_text(const char* bytes, std::size_t size, unsigned code_page, wchar_t* out, std::size_t capacity);

// Whether the console is the program's own, opened for it (a double-click,
// files dropped on it, cmd's start, another program's new console) and
// closed with it: the program is the only process attached to it
// (GetConsoleProcessList), and standard input and output are both that
// console. Typed at a prompt of cmd or PowerShell, run by a script in its
// window, or with either redirected, it never is. The title shows the
// progress only in a console of the program's own.
bool console_is_own(unsigned long attached_processes, bool input_is_console, bool output_is_console);

// Whether a run with a console of its own was started for a double-click or
// a drop, and so waits for a key at its end. `starters` are the executable
// names (as "cmd.exe") of the processes that started it, its parent first,
// as far as they still run; `under_wine` whether Windows is Wine;
// `below_cmd` whether cmd is among the processes above it, gone or not (its
// environment holds the PROMPT variable cmd sets).
//   - On Windows, Explorer starts a run for a double-click, a drop, a
//     shortcut or Open with: the parent is explorer.exe. cmd's start (at a
//     prompt or in a batch file), PowerShell, a scheduled task or any other
//     program that gives it a console of its own is the parent instead, and
//     a parent gone is such a program too (cmd /c start, say): nothing may
//     be there to press a key.
//   - Under Wine, a desktop's launcher runs `wine start` (start.exe, itself
//     started from outside Windows, or gone by then, without /wait), and
//     cmd's start runs start.exe too: start.exe is looked through, and the
//     first other starter decides as on Windows. None at all means a start
//     from outside Windows, a desktop's, unless cmd is above it: a batch
//     file's start without /wait, whose start.exe is gone by then.
bool started_for_a_click(const std::vector<std::wstring>& starters, bool under_wine, bool below_cmd);

// Whether a key event closes the held window: a key pressed, other than a
// modifier or lock key alone (Alt-Tab to another window must not close it).
bool closes_window(bool key_down, unsigned virtual_key);

} // namespace platform
