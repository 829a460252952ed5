// vexapage: started in a folder, converts every *.tr2 source file in it.
// Only --help, -h (and /? on Windows) and --version are understood; any other
// arguments are ignored, and the environment is not read.
#include "batch/batch_driver.h"
#include "platform/platform.h"

#include <cstring>

int main(int argc, char** argv)
{
    const char* first = argc > 1 ? argv[1] : "";
    const auto is = [first](const char* word) { return word && std::strcmp(first, word) == 0; };
    if (is("--help") || is("-h") || is(platform::native_help_switch))
        return show_usage();
    if (is("--version"))
        return show_version();
    return run_batch();
}
