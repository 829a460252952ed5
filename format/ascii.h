// Letter case as names are compared without it: ASCII letters only, the same
// in every locale (extensions such as ".TR2" and ".PNG", and no more).
#pragma once

#include <algorithm>
#include <string>

inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return ascii_lower(c); });
    return text;
}
