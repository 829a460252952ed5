// Where a run's lines go: standard output for the program, the page's
// text for the page, a harness's own for a test. One console is made where
// the run starts and handed down in its run_context.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

class failure;

class console {
public:
    // Writes whole lines; `terminal` when they reach a terminal, which then
    // sees every name escaped; `utf8` when what they reach shows UTF-8,
    // which decides both our own text and what of a name is escaped.
    using writer = void (*)(const char* text, std::size_t size);
    console(writer write, bool terminal, bool utf8 = true) : write_(write), terminal_(terminal), utf8_(utf8) {}

    // Prints one message, printf-style: names and numbers are always
    // arguments, never part of `format`, and "%s" is the only conversion.
    // When the line goes to a terminal, an argument shows as `ls -b` shows
    // a name in the same locale, each byte escaped being a backslash and
    // three octal digits ("\033", "\012"), so that no name can move the
    // cursor, recolour the terminal, start a line of its own or read as
    // another name:
    //   - where the terminal shows UTF-8, each byte of a control character
    //     (0x01-0x1F, 0x7F, U+0080-U+009F), of a bidirectional control
    //     (U+202A-U+202E, U+2066-U+2069, which `ls -b` leaves, but which
    //     reorder what is shown), and every byte that is not part of valid
    //     UTF-8 (a stray continuation byte, a character cut short, an
    //     overlong form, a surrogate, a value past U+10FFFF: "\377\376");
    //     the rest of UTF-8 stays ("Моды");
    //   - where it does not, each control byte (0x01-0x1F, 0x7F) and every
    //     byte from 0x80 on ("\233", "\320\234").
    // Every other byte stays, backslashes too (Windows' folder separator).
    // Into a pipe or a file every byte is written as it is. The format's own
    // text is never changed.
    void report(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // The same with the names in `names`.
    void report_list(const char* format, std::va_list names) const __attribute__((format(printf, 2, 0)));

    // A failure's message, printed as report prints it.
    void report(const failure& what) const;

    // Prints constant text as it is, with no formatting and nothing escaped:
    // for text that holds no name (the banner, the help), or whose names are
    // escaped already (a JSON line).
    void report_text(const char* text) const;

    // Text of our own making, handed to a message as an argument ("512 ×
    // 512, not 256 × 256"), as this console can show it: where it does not
    // show UTF-8, each multiplication sign (U+00D7) becomes 'x'. Never for a
    // name, which every message gives byte for byte.
    std::string own_text(std::string text) const;

private:
    writer write_;
    bool terminal_;
    bool utf8_;
};

// A failure's message with its names in it as they are, less its final
// newline: for a place that escapes them itself, as JSON does.
std::string message_text(const failure& what);
