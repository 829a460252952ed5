// Console messages and process exit. Kept in their own file so that a test
// harness can link its own versions and watch a run end without ending itself.
#include "platform/platform.h"

#include <cstdlib>

namespace platform {

namespace {

// Formats one message and hands it to `write`. Short lines are formatted on
// the stack: the out-of-memory message must get out without asking for memory.
void format_and_write(void (*write)(const char*, std::size_t), const char* format, const char* text)
{
    char line[1024];
    const int length = std::snprintf(line, sizeof line, format, text);
    if (length < 0)
        return;
    const auto size = static_cast<std::size_t>(length);
    if (size < sizeof line) {
        write(line, size);
        return;
    }
    std::string long_line(size, '\0');
    std::snprintf(&long_line[0], size + 1, format, text);
    write(long_line.data(), size);
}

} // namespace

void report(const char* format, const char* text)
{
    format_and_write(write_console, format, text);
}

void report_error(const char* format, const char* text)
{
    format_and_write(write_error, format, text);
}

void end_process(int status)
{
    hold_window_open();
    std::exit(status);
}

} // namespace platform
