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
    // sees every name escaped; `utf8` when what they reach shows UTF-8.
    using writer = void (*)(const char* text, std::size_t size);
    console(writer write, bool terminal, bool utf8 = true) : write_(write), terminal_(terminal), utf8_(utf8) {}

    // Prints one message, printf-style: names and numbers are always
    // arguments, never part of `format`, and "%s" is the only conversion.
    // When the line goes to a terminal, each control character inside an
    // argument (0x01-0x1F, 0x7F, and U+0080-U+009F in UTF-8) shows as a
    // backslash and three octal digits ("\033", "\012"), so that no name can
    // move the cursor, recolour the terminal or start a line of its own; into
    // a pipe or a file every byte is written as it is. The format's own text
    // is never changed.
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
