/*
 * Collects reported lines in one shared string until a caller takes them.
 */
#include "web/page_console.h"

namespace {

std::string& console_text()
{
    static std::string text;
    return text;
}

void keep_line(const char* text, std::size_t size)
{
    console_text().append(text, size);
}

} // namespace

const console& page_console()
{
    static const console out(keep_line, false);
    return out;
}

std::string take_console_text()
{
    std::string text;
    // Swapping with an empty string clears the store, so no text is returned twice.
    text.swap(console_text());
    return text;
}
