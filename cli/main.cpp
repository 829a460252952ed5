// vexapage [OPTION]... [PATH]...: converts the .tr2 sources it is pointed
// at, or every one in the current folder. Of the environment only the
// locale's character set is read, to know whether "×" shows.
#include "cli/batch_driver.h"
#include "cli/command_line.h"
#include "platform/platform.h"
#include "run/console.h"

#include <new>

int main(int argc, char** argv)
{
    // Any allocation that fails, from the first, ends the run with the memory message.
    std::set_new_handler(platform::out_of_memory);
    const console out(platform::write_console, platform::output_is_terminal(), platform::text_is_utf8());
    const console errors(platform::write_error, platform::errors_are_terminal(), platform::text_is_utf8());
    options chosen;
    if (!parse_command_line(platform::arguments(argc, argv), chosen, errors))
        platform::end_process(usage_error_status);
    if (chosen.json)
        std::set_new_handler(platform::out_of_memory_on_errors);
    if (chosen.help)
        platform::end_process(show_usage(out));
    if (chosen.version)
        platform::end_process(show_version(out));
    platform::end_process(run_batch(chosen, out, errors));
}
