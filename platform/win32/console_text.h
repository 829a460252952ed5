// The Windows console: its text, and its window. Lines become UTF-16 for
// WriteConsoleW, so that every name shows as it is, whatever the console's
// code page; and a window opened for the program alone is held open at the
// end until a key is pressed, so that its last lines can be read.
#pragma once

#include <cstddef>

namespace platform {

// Converts `size` bytes in `code_page` (the process's active code page: UTF-8
// when the manifest's setting is honoured) to UTF-16 in `out`, which holds
// `capacity` units. Returns the units the text needs; when that is more than
// `capacity`, nothing is converted. Invalid bytes become U+FFFD.
std::size_t console_text(const char* bytes, std::size_t size, unsigned code_page, wchar_t* out, std::size_t capacity);

// Whether the console is the program's own, opened for it by Explorer (a
// double-click, or files dropped on it) and closed with it: the program is
// the only process attached to it (GetConsoleProcessList), and standard
// input and output are both that console. Started from cmd, PowerShell or a
// script, or with either redirected, it never is: nothing may wait there.
bool console_is_own(unsigned long attached_processes, bool input_is_console, bool output_is_console);

// Whether a key event closes the held window: a key pressed, other than a
// modifier or lock key alone (Alt-Tab to another window must not close it).
bool closes_window(bool key_down, unsigned virtual_key);

} // namespace platform
