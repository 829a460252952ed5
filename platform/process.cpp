// The end of the process and the memory it runs out of, apart from the rest
// of the platform layer so that the program alone sets how a run ends.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace platform {

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id main_thread = std::this_thread::get_id();

// How many shortage_throws scopes live: read and changed on the main thread alone.
int throwing_scopes = 0;

} // namespace

shortage_throws::shortage_throws()
{
    ++throwing_scopes;
}

shortage_throws::~shortage_throws()
{
    --throwing_scopes;
}

namespace {

[[noreturn]] void out_of_memory_on(void (*write)(const char*, std::size_t))
{
    if (std::this_thread::get_id() != main_thread || throwing_scopes > 0)
        throw std::bad_alloc();
    std::set_new_handler(nullptr); // should the message itself need memory, no loop
    write(memory_message, std::strlen(memory_message));
    end_process(1); // no run goes on without memory
}

} // namespace

void out_of_memory()
{
    out_of_memory_on(write_console);
}

void out_of_memory_on_errors()
{
    out_of_memory_on(write_error);
}

void end_process(int status)
{
    hold_window_open();
    std::exit(status);
}

} // namespace platform
