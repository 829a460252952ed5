// Which character set the environment's locale names. The program never
// sets a locale of its own (its messages and names are bytes, the same in
// every locale); it only asks whether the terminal shows UTF-8.
#pragma once

namespace platform {

// The first of LC_ALL, LC_CTYPE and LANG that is set and not empty names the
// locale, as the C library chooses one. It is a UTF-8 locale when its codeset
// is "UTF-8" or "utf8" in any letter case: the part after the '.' and before
// any '@' ("C.UTF-8", "en_GB.utf8@euro"), or the whole name when it has no
// '.' ("UTF-8"). Nothing set, "C", "POSIX" and other codesets are not. Each
// value may be nullptr, for unset.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

} // namespace platform
