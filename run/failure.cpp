#include "run/failure.h"

#include <cstdarg>
#include <cstring>
#include <utility>

failure::failure(std::string format, std::vector<std::string> names) : format_(std::move(format)), names_(std::move(names))
{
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
