// Console messages and process exit. Kept in their own file so that a test
// harness can link its own versions and watch a run end without ending itself.
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

namespace platform {

namespace {

// A line being put together. It is kept on the stack while it fits: the
// out-of-memory message must get out without asking for memory.
class line_text {
public:
    void append(const char* text, std::size_t size)
    {
        if (long_line_.empty() && used_ + size <= sizeof line_) {
            std::memcpy(line_ + used_, text, size);
            used_ += size;
            return;
        }
        if (long_line_.empty())
            long_line_.assign(line_, used_);
        long_line_.append(text, size);
    }

    const char* data() const { return long_line_.empty() ? line_ : long_line_.data(); }
    std::size_t size() const { return long_line_.empty() ? used_ : long_line_.size(); }

private:
    char line_[1024];
    std::size_t used_ = 0;
    std::string long_line_; // once the line outgrows line_
};

bool is_control(unsigned char byte)
{
    return (byte >= 0x01 && byte <= 0x1F) || byte == 0x7F;
}

// A C1 control in UTF-8: U+0080..U+009F, the bytes C2 80..C2 9F.
bool starts_c1_control(const unsigned char* bytes)
{
    return bytes[0] == 0xC2 && bytes[1] >= 0x80 && bytes[1] <= 0x9F;
}

void append_octal(line_text& line, unsigned char byte)
{
    const char escaped[4] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                             static_cast<char>('0' + (byte & 7))};
    line.append(escaped, sizeof escaped);
}

// Appends a name; for a terminal, each control character in it as a
// backslash and three octal digits (a C1 control's two bytes each so), as
// `ls -b` shows them. Every other byte stays: backslashes, which separate
// Windows' folders, and the rest of UTF-8.
void append_name(line_text& line, const char* name, bool escaped)
{
    if (!escaped) {
        line.append(name, std::strlen(name));
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    std::size_t from = 0, i = 0; // the bytes from `from` up to i are appended in one go
    for (; bytes[i] != 0; ++i) {
        const bool c1 = starts_c1_control(bytes + i); // reads at most the terminating 0
        if (!c1 && !is_control(bytes[i]))
            continue;
        line.append(name + from, i - from);
        append_octal(line, bytes[i]);
        if (c1)
            append_octal(line, bytes[++i]);
        from = i + 1;
    }
    line.append(name + from, i - from);
}

// Appends what printf makes of `format`, for a conversion other than "%s".
void append_printed(line_text& line, const char* format, std::va_list arguments)
{
    char printed[1024];
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(printed, sizeof printed, format, arguments);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof printed) {
        line.append(printed, static_cast<std::size_t>(length));
    } else if (length >= 0) {
        std::string long_printed(static_cast<std::size_t>(length), '\0');
        std::vsnprintf(&long_printed[0], long_printed.size() + 1, format, again);
        line.append(long_printed.data(), long_printed.size());
    }
    va_end(again);
}

// Formats one message and hands it to `write`: the format's own text as it
// is, each "%s" argument escaped when `terminal` says the line goes to one.
void format_and_write(void (*write)(const char*, std::size_t), bool terminal, const char* format, std::va_list arguments)
{
    line_text line;
    for (const char* at = format; *at != 0;) {
        const char* const conversion = std::strchr(at, '%');
        if (!conversion) {
            line.append(at, std::strlen(at));
            break;
        }
        line.append(at, static_cast<std::size_t>(conversion - at));
        if (conversion[1] == 's') {
            append_name(line, va_arg(arguments, const char*), terminal);
        } else if (conversion[1] == '%') {
            line.append("%", 1);
        } else {
            append_printed(line, conversion, arguments);
            break;
        }
        at = conversion + 2;
    }
    write(line.data(), line.size());
}

} // namespace

void report(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    format_and_write(write_console, output_is_terminal(), format, arguments);
    va_end(arguments);
}

void report_error(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    format_and_write(write_error, errors_are_terminal(), format, arguments);
    va_end(arguments);
}

void report_text(const char* text)
{
    write_console(text, std::strlen(text));
}

void fail(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    format_and_write(write_console, output_is_terminal(), format, arguments);
    va_end(arguments);
    end_on_failure();
}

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
    report_text("Not enough memory for image data !\n");
    end_process(1); // no run goes on without memory
}

namespace {

// How many failures_recoverable scopes live: the conversion runs on one
// thread, and only the driver makes them.
int recoverable_scopes = 0;

} // namespace

failures_recoverable::failures_recoverable()
{
    ++recoverable_scopes;
}

failures_recoverable::~failures_recoverable()
{
    --recoverable_scopes;
}

void end_on_failure()
{
    if (recoverable_scopes > 0)
        throw source_failure{};
    end_process(1);
}

void end_process(int status)
{
    hold_window_open();
    std::exit(status);
}

} // namespace platform
