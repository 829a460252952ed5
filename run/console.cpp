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

// The length of the UTF-8 character that starts at `bytes`, 2 to 4, or 0
// where none does: a stray continuation byte, a lead byte without all its
// continuation bytes, an overlong form, a surrogate or a value past
// U+10FFFF. Reads no further than the first byte that is not a continuation
// byte, so never past the name's terminating 0.
std::size_t utf8_length(const unsigned char* bytes)
{
    const unsigned lead = bytes[0];
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((bytes[k] & 0xC0) != 0x80)
            return 0;
    const unsigned second = length > 1 ? bytes[1] : 0x80;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

char32_t code_point(const unsigned char* bytes, std::size_t length)
{
    char32_t value = bytes[0] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        value = (value << 6) | (bytes[k] & 0x3F);
    return value;
}

// Characters a terminal acts on rather than shows: the C1 controls, and
// the bidirectional embeddings, overrides and isolates, which reorder what
// follows them on the line ("gpj.exe" shown after U+202E as "exe.jpg").
bool acts_on_terminal(char32_t character)
{
    return (character >= 0x80 && character <= 0x9F) || (character >= 0x202A && character <= 0x202E) ||
           (character >= 0x2066 && character <= 0x2069);
}

void append_octal(line_text& line, unsigned char byte)
{
    const char escaped[4] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                             static_cast<char>('0' + (byte & 7))};
    line.append(escaped, sizeof escaped);
}

// How a name is put in a line: as it is (a pipe, a file), or escaped for a
// terminal that shows UTF-8, or for one that shows no byte past ASCII.
enum class escape { none, for_utf8, for_ascii };

// How many bytes from `bytes` on are the next character, and whether it is
// shown as it is on a terminal.
struct next_character {
    std::size_t length;
    bool shown;
};

next_character character_at(const unsigned char* bytes, escape how)
{
    if (bytes[0] < 0x80)
        return {1, !is_control(bytes[0])};
    if (how == escape::for_ascii)
        return {1, false};
    const std::size_t length = utf8_length(bytes);
    if (length == 0)
        return {1, false}; // a byte that is no part of a character: escaped alone, as ls -b does
    return {length, !acts_on_terminal(code_point(bytes, length))};
}

// Appends a name; for a terminal, as `ls -b` shows it in the same locale:
// each byte of a control character, of a byte that is not part of valid
// UTF-8 (of every byte past ASCII, where the terminal shows no UTF-8) and
// of a bidirectional control as a backslash and three octal digits. Every
// other byte stays: backslashes, which separate Windows' folders, and the
// rest of UTF-8.
void append_name(line_text& line, const char* name, escape how)
{
    if (how == escape::none) {
        line.append(name, std::strlen(name));
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    std::size_t from = 0, i = 0; // the bytes from `from` up to i are appended in one go
    while (bytes[i] != 0) {
        const next_character next = character_at(bytes + i, how);
        if (!next.shown) {
            line.append(name + from, i - from);
            for (std::size_t k = 0; k < next.length; ++k)
                append_octal(line, bytes[i + k]);
            from = i + next.length;
        }
        i += next.length;
    }
    line.append(name + from, i - from);
}

escape escape_for(bool terminal, bool utf8)
{
    return !terminal ? escape::none : utf8 ? escape::for_utf8 : escape::for_ascii;
}

// The names of one message, in order. No message has more than a few; the
// out-of-memory path prints constant text and never comes here.
struct name_list {
    static constexpr int most = 8;
    const char* names[most];
    int count = 0;
};

// Puts one message together: the format's own text as it is, each "%s" its
// next name, escaped as `how` says.
void compose(line_text& line, escape how, const char* format, const name_list& names)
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
            append_name(line, names.names[next++], how);
        else if (conversion[1] == '%')
            line.append("%", 1);
        else
            break; // no other conversion is written
        at = conversion + 2;
    }
}

void format_and_write(console::writer write, escape how, const char* format, const name_list& names)
{
    line_text line;
    compose(line, how, format, names);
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
    format_and_write(write_, escape_for(terminal_, utf8_), format, names);
}

void console::report(const failure& what) const
{
    format_and_write(write_, escape_for(terminal_, utf8_), what.format().c_str(), names_of(what));
}

void console::report_text(const char* text) const
{
    write_(text, std::strlen(text));
}

std::string message_text(const failure& what)
{
    line_text line;
    compose(line, escape::none, what.format().c_str(), names_of(what));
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
