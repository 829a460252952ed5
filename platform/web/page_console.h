// The console of the page's WebAssembly build (platform/web/platform.cpp): lines
// are kept in memory for the page to show, not written anywhere.
#pragma once

#include <string>

namespace platform {

// The text of the lines reported since the last call, and none kept after it.
std::string take_console_text();

} // namespace platform
