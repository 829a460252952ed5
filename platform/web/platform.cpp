// The platform layer of the page's WebAssembly build: the conversion and
// the packing over memory need only the console, whose lines are kept for
// the page to show (page_console.h). Files are the browser's business.
#include "platform/web/page_console.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::string& console_text()
{
    static std::string text;
    return text;
}

} // namespace

std::string take_console_text()
{
    std::string text;
    text.swap(console_text());
    return text;
}

void write_console(const char* text, std::size_t size)
{
    console_text().append(text, size);
}

void write_error(const char* text, std::size_t size)
{
    console_text().append(text, size);
}

// The page shows the lines as text: no terminal reads them.
bool output_is_terminal()
{
    return false;
}

bool errors_are_terminal()
{
    return false;
}

void hold_window_open() {}

} // namespace platform
