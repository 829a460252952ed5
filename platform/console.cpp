// Console messages and process exit. Kept in their own file so that a test
// harness can link its own versions and watch a run end without ending itself.
#include "platform/platform.h"

#include <cstdlib>

namespace platform {

void report(const char* format, const char* text)
{
    std::printf(format, text);
}

void end_process(int status)
{
    std::exit(status);
}

} // namespace platform
