// Which locale the environment names, and whether it is a UTF-8 one: the
// rule text_is_utf8 reads LC_ALL, LC_CTYPE and LANG by.
#include "platform/posix/locale.h"

#include <gtest/gtest.h>

namespace {

TEST(Locale, FirstSetVariableNamesItsCodeset)
{
    const char* const unset = nullptr;
    const struct {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool utf8;
    } cases[] = {
        {unset, unset, unset, false}, // the C locale
        {unset, unset, "C.UTF-8", true},
        {unset, unset, "en_GB.UTF-8", true},
        {unset, unset, "en_US.utf8", true},
        {unset, unset, "de_DE.Utf-8@euro", true},
        {unset, unset, "C.UTF8", true},
        {unset, unset, "UTF-8", true}, // a codeset alone, as some systems set LC_CTYPE
        {unset, unset, "C", false},
        {unset, unset, "POSIX", false},
        {unset, unset, "en_US", false},
        {unset, unset, "de_DE.ISO-8859-1", false},
        {unset, unset, "en_US.UTF-16", false},
        {unset, unset, "en_US.utf88", false},
        {unset, unset, "utf8_XX.ISO-8859-15", false}, // the codeset counts, not the rest of the name
        {unset, unset, "en_US@utf8", false},          // nor a modifier
        {"C", unset, "C.UTF-8", false},               // LC_ALL wins
        {"C.UTF-8", "C", "C", true},
        {unset, "C", "en_GB.UTF-8", false},            // then LC_CTYPE
        {unset, "en_GB.UTF-8", "C", true},
        {"", "", "C.UTF-8", true},                     // set but empty counts as unset
        {"", "POSIX", "C.UTF-8", false},
        {"", "", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::locale_is_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
            << "LC_ALL=" << (c.lc_all ? c.lc_all : "(unset)") << " LC_CTYPE=" << (c.lc_ctype ? c.lc_ctype : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
}

} // namespace
