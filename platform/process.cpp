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

void out_of_memory()
{
    if (std::this_thread::get_id() != main_thread || throwing_scopes > 0)
        throw std::bad_alloc();
    std::set_new_handler(nullptr); // should the message itself need memory, no loop
    write_console(memory_message, std::strlen(memory_message));
    end_process(1); // no run goes on without memory
}

void end_process(int status)
{
    hold_window_open();
    std::exit(status);
}

} // namespace platform
