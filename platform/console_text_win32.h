// The Windows console's text: narrow lines become UTF-16 for WriteConsoleW,
// so that every name shows as it is, whatever the console's code page.
#pragma once

#include <cstddef>

namespace platform {

// Converts `size` bytes in `code_page` (the process's active code page: UTF-8
// when the manifest's setting is honoured) to UTF-16 in `out`, which holds
// `capacity` units. Returns the units the text needs; when that is more than
// `capacity`, nothing is converted. Invalid bytes become U+FFFD.
std::size_t console_text(const char* bytes, std::size_t size, unsigned code_page, wchar_t* out, std::size_t capacity);

} // namespace platform
