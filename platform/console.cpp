// Console messages and process exit. Kept in their own file so that a test
// harness can link its own versions and watch a run end without ending itself.
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

namespace platform {

namespace {

// Formats one message and hands it to `write`. Short lines are formatted on
// the stack: the out-of-memory message must get out without asking for memory.
void format_and_write(void (*write)(const char*, std::size_t), const char* format, std::va_list arguments)
{
    char line[1024];
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
        write(line, static_cast<std::size_t>(length));
    } else if (length >= 0) {
        std::string long_line(static_cast<std::size_t>(length), '\0');
        std::vsnprintf(&long_line[0], long_line.size() + 1, format, again);
        write(long_line.data(), long_line.size());
    }
    va_end(again);
}

} // namespace

void report(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    format_and_write(write_console, format, arguments);
    va_end(arguments);
}

void report_error(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    format_and_write(write_error, format, arguments);
    va_end(arguments);
}

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id main_thread = std::this_thread::get_id();

} // namespace

void out_of_memory()
{
    if (std::this_thread::get_id() != main_thread)
        throw std::bad_alloc();
    std::set_new_handler(nullptr); // should the message itself need memory, no loop
    report("%s", "Not enough memory for image data !\n");
    end_process(1); // no run goes on without memory
}

namespace {

// How many failures_recoverable scopes live: the conversion runs on one
// thread, and only the driver makes them.
int recoverable_scopes = 0;

} // namespace

failures_recoverable::failures_recoverable()
{
    ++recoverable_scopes;
}

failures_recoverable::~failures_recoverable()
{
    --recoverable_scopes;
}

void end_on_failure()
{
    if (recoverable_scopes > 0)
        throw source_failure{};
    end_process(1);
}

void end_process(int status)
{
    hold_window_open();
    std::exit(status);
}

} // namespace platform
