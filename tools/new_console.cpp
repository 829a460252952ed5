// Starts a command in a console window of its own, as a mod manager or a
// launcher starts a console program (CreateProcess with CREATE_NEW_CONSOLE),
// waits for it and ends with its status. Windows only; the end-to-end cases
// and the Windows benchmark start vexapage.exe with it under Wine.
//   new_console COMMAND LINE...
#include <windows.h>

#include <cwchar>
#include <string>

int wmain()
{
    // The command line as given, less this program's own name (quoted or not).
    const wchar_t* line = GetCommandLineW();
    const bool quoted = *line == L'"';
    for (++line; *line && (quoted ? *line != L'"' : *line != L' ' && *line != L'\t'); ++line) {
    }
    if (quoted && *line)
        ++line;
    while (*line == L' ' || *line == L'\t')
        ++line;
    if (!*line)
        return 2;
    std::wstring command(line);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                        &startup, &started))
        return 127;
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return static_cast<int>(status);
}
