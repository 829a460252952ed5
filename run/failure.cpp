#include "run/failure.h"

#include <cstdarg>
#include <cstring>
#include <utility>

failure::failure(std::string format, std::vector<std::string> names) : format_(std::move(format)), names_(std::move(names))
{
}

std::string failure::text() const
{
    std::string text;
    std::size_t name = 0;
    for (std::size_t i = 0; i < format_.size(); ++i) {
        if (format_[i] == '%' && i + 1 < format_.size()) {
            ++i;
            if (format_[i] == 's' && name < names_.size())
                text += names_[name++];
            else if (format_[i] == '%')
                text += '%';
            continue;
        }
        text += format_[i];
    }
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

void fail(const char* format, ...)
{
    std::vector<std::string> names;
    std::va_list arguments;
    va_start(arguments, format);
    for (const char* at = std::strchr(format, '%'); at; at = std::strchr(at + 2, '%')) {
        if (at[1] == 's')
            names.emplace_back(va_arg(arguments, const char*));
        else if (at[1] != '%')
            break; // no other conversion is written, nor a lone "%" at the end
    }
    va_end(arguments);
    throw failure(format, std::move(names));
}
