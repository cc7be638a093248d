/*
 * Checks HostToAscii from both sides: a name with an ASCII form comes back through the out
 * parameter with true, and a name without one gives false. Input that is already ASCII comes back
 * unchanged, so "Example.COM" keeps its capitals while a non-ASCII name is mapped to lower case
 * first.
 */
#include "retrieval/idn.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostToAsciiTest, UnicodeNamesBecomePunycodeAndAsciiStaysAsWritten) {
    // Some literals are split after \xBC or \x9C because a hex escape takes in every hex digit
    // that follows, and the c of "cher" is one.
    const std::pair<const char*, const char*> cases[] = {
        {"b\xC3\xBC"
         "cher.example",
         "xn--bcher-kva.example"},
        {"B\xC3\x9C"
         "CHER.example",
         "xn--bcher-kva.example"},           // mapped to lower case
        {"fa\xC3\x9F.de", "xn--fa-hia.de"},  // ß kept, not "fass"
        {"\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "xn--r8jz45g.xn--zckzah"},
        {"www.m\xC3\xBCnchen.de", "www.xn--mnchen-3ya.de"},
        {"\xE2\x98\x83.example", "xn--n3h.example"},  // valid by the older rules only
        // ASCII, IP literals included, is left exactly as it is.
        {"Example.COM", "Example.COM"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"under_score.example", "under_score.example"},
        {"", ""},
    };
    for (const auto& [pszIn, pszOut] : cases) {
        SCOPED_TRACE(pszIn);
        std::string strAscii = "unset";
        EXPECT_TRUE(HostToAscii(pszIn, &strAscii));
        EXPECT_EQ(strAscii, pszOut);
    }
}

TEST(HostToAsciiTest, NamesWithoutAnAsciiFormFail) {
    const std::string strLong(64, 'a');  // one more than a label may hold
    const std::pair<std::string, const char*> cases[] = {
        {"\xFF\xFE.example", "not UTF-8"},
        {"b\xC3\xBC"
         "cher\xE2\x80\xAE.example",
         "a right-to-left override"},
        {"\xC3\xBC" + strLong + ".example", "a label too long"},
        {"\xC3\xBC.-bad-.example", "hyphens where no label may have them"},
    };
    for (const auto& [strIn, pszWhy] : cases) {
        SCOPED_TRACE(pszWhy);
        // A failed call must leave the output as it was, so no half-converted name reaches the
        // caller.
        std::string strAscii = "unset";
        EXPECT_FALSE(HostToAscii(strIn, &strAscii));
        EXPECT_EQ(strAscii, "unset");
    }
}

}  // namespace
