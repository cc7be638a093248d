/*
 * Runs DecodeCharRefs over a table of inputs and the exact UTF-8 text each must give: known named
 * and numeric references become characters in one pass, and whatever does not form a valid
 * reference comes back unchanged.
 */
#include "platform/char_refs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DecodeCharRefsTest, KnownReferencesAreDecodedAndTheRestStaysAsWritten) {
    // Escapes spell UTF-8 bytes: 233 is U+00E9, so C3 A9. The a&nbsp;b result is written as two
    // literals because a hex escape takes in every hex digit after it, and the b would become part
    // of \xA0.
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/p?a=1&amp;b=2&amp;c=3", "http://h/p?a=1&b=2&c=3"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"a&nbsp;b",
         "a\xC2\xA0"
         "b"},
        {"&#38;&#x26;&#X26;", "&&&"},
        {"&#0000000038;", "&"},
        {"&#233;&#x20AC;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // 128..159 as windows-1252 has them; its five undefined ones stay controls.
        {"&#x80;&#x85;&#X9f;&#128;&#150;", "\u20AC\u2026\u0178\u20AC\u2013"},
        {"&#x81;&#x8D;&#x8F;&#x90;&#x9D;", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"&#x7F;&#xA0;", "\x7F\xC2\xA0"},  // either side of them: as they are
        {"&amp;amp;", "&amp;"},            // decoded once only
        {"&&amp;", "&&"},
        // Not references: left exactly as written.
        {"&amp", "&amp"},
        {"a&b=c", "a&b=c"},
        {"caf&eacute;&copy;&Omega;&euro;&hellip;",
         "caf\xC3\xA9\xC2\xA9\xCE\xA9\xE2\x82\xAC\xE2\x80\xA6"},
        {"&Eacute;&eacute;", "\xC3\x89\xC3\xA9"},  // names are case-sensitive
        {"&unknown;", "&unknown;"},
        {"&AMP;", "&AMP;"},
        {"&;", "&;"},
        {"&#;&#x;", "&#;&#x;"},
        {"&#12a;", "&#12a;"},
        {"&#xZZ;", "&#xZZ;"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&a b;", "&a b;"},
        {"trailing&", "trailing&"},
        {"", ""},
    };
    // One loop runs all rows, so the trace has to name the input that failed.
    for (const auto& [pszIn, pszOut] : cases) {
        SCOPED_TRACE(pszIn);
        EXPECT_EQ(DecodeCharRefs(pszIn), pszOut);
    }
}

}  // namespace
