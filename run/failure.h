// The one error a run throws: a failure of the work in hand (the source
// being converted or packed, or the run before it starts on one), caught and
// reported once, where that work is caught.
#pragma once

#include <string>
#include <vector>

// A failure's message: its format, and the names it holds kept apart, so
// that the console escapes each name where it prints it, never the format.
class failure {
public:
    failure(std::string format, std::vector<std::string> names);

    // printf-style text whose only conversion is "%s", one per name.
    const std::string& format() const { return format_; }
    const std::vector<std::string>& names() const { return names_; }

private:
    std::string format_;
    std::vector<std::string> names_;
};

// Throws the failure whose message is `format` with the names that follow,
// one for each "%s": "Unable to read %s\n", path.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
