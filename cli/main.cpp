// vexapage [OPTION]... [PATH]...: converts the .tr2 sources it is pointed
// at, or every one in the current folder. The environment is not read.
#include "cli/batch_driver.h"
#include "cli/command_line.h"
#include "platform/platform.h"

#include <new>

int main(int argc, char** argv)
{
    // Any allocation that fails, from the first, ends the run with the memory message.
    std::set_new_handler(platform::out_of_memory);
    options chosen;
    if (!parse_command_line(platform::arguments(argc, argv), chosen))
        platform::end_process(usage_error_status);
    if (chosen.help)
        platform::end_process(show_usage());
    if (chosen.version)
        platform::end_process(show_version());
    platform::end_process(run_batch(chosen));
}
