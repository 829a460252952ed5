#include "run/console.h"

#include "run/failure.h"

#include <cstdarg>
#include <cstring>
#include <string>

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

// The names of one message, in order. No message has more than a few; the
// out-of-memory path prints constant text and never comes here.
struct name_list {
    static constexpr int most = 8;
    const char* names[most];
    int count = 0;
};

// Puts one message together: the format's own text as it is, each "%s" its
// next name, escaped when `terminal` says the line goes to one.
void compose(line_text& line, bool terminal, const char* format, const name_list& names)
{
    int next = 0;
    for (const char* at = format; *at != 0;) {
        const char* const conversion = std::strchr(at, '%');
        if (!conversion) {
            line.append(at, std::strlen(at));
            break;
        }
        line.append(at, static_cast<std::size_t>(conversion - at));
        if (conversion[1] == 's' && next < names.count)
            append_name(line, names.names[next++], terminal);
        else if (conversion[1] == '%')
            line.append("%", 1);
        else
            break; // no other conversion is written
        at = conversion + 2;
    }
}

void format_and_write(console::writer write, bool terminal, const char* format, const name_list& names)
{
    line_text line;
    compose(line, terminal, format, names);
    write(line.data(), line.size());
}

name_list names_of(const failure& what)
{
    name_list names;
    for (const std::string& name : what.names())
        if (names.count < name_list::most)
            names.names[names.count++] = name.c_str();
    return names;
}

} // namespace

void console::report(const char* format, ...) const
{
    std::va_list arguments;
    va_start(arguments, format);
    report_list(format, arguments);
    va_end(arguments);
}

void console::report_list(const char* format, std::va_list arguments) const
{
    name_list names;
    for (const char* at = std::strchr(format, '%'); at && names.count < name_list::most; at = std::strchr(at + 2, '%')) {
        if (at[1] == 's')
            names.names[names.count++] = va_arg(arguments, const char*);
        else if (at[1] != '%')
            break;
    }
    format_and_write(write_, terminal_, format, names);
}

void console::report(const failure& what) const
{
    format_and_write(write_, terminal_, what.format().c_str(), names_of(what));
}

void console::report_text(const char* text) const
{
    write_(text, std::strlen(text));
}

std::string message_text(const failure& what)
{
    line_text line;
    compose(line, false, what.format().c_str(), names_of(what));
    std::string text(line.data(), line.size());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string console::own_text(std::string text) const
{
    if (utf8_)
        return text;
    static const char multiplication_sign[] = "\u00d7"; // C3 97 in UTF-8
    for (std::string::size_type at = 0; (at = text.find(multiplication_sign, at)) != std::string::npos; ++at)
        text.replace(at, sizeof multiplication_sign - 1, "x");
    return text;
}
