// Console messages and process exit. Kept in their own file so that a test
// harness can link its own versions and watch a run end without ending itself.
#include "platform/platform.h"

#include <cstdlib>

namespace platform {

void report(const char* format, const char* text)
{
    // Short lines are formatted on the stack: the out-of-memory message must
    // get out without asking for memory.
    char line[1024];
    const int length = std::snprintf(line, sizeof line, format, text);
    if (length < 0)
        return;
    const auto size = static_cast<std::size_t>(length);
    if (size < sizeof line) {
        write_console(line, size);
        return;
    }
    std::string long_line(size, '\0');
    std::snprintf(&long_line[0], size + 1, format, text);
    write_console(long_line.data(), size);
}

void end_process(int status)
{
    std::exit(status);
}

} // namespace platform
