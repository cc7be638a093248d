/*
 * Checks that EncodeRequestTarget percent-encodes blanks, control characters and bytes from 0x7F
 * up, and passes on other characters as they are. As % is among those, text encoded once stays the
 * same when encoded again.
 */
#include "retrieval/request_target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EncodeRequestTargetTest, OnlyWhatMayNotStandInARequestLineIsEncoded) {
    // The NUL row gives its length, 6, because a plain literal would end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"/plain/path.html?q=1&r=2#x", "/plain/path.html?q=1&r=2#x"},
        {"/a b", "/a%20b"},
        {"/already%20encoded%2F", "/already%20encoded%2F"},
        {"/100%", "/100%"},  // a lone % is not ours to judge
        {"/tab\there", "/tab%09here"},
        {std::string("/nul\0x", 6), "/nul%00x"},
        {"/cr\r\nlf", "/cr%0D%0Alf"},
        {"/del\x7F", "/del%7F"},
        {"/\xC3\xBC\xFF", "/%C3%BC%FF"},  // UTF-8 and any byte above 0x7F
        {"/~!$&'()*+,;=:@[]{}|\\^`\"<>", "/~!$&'()*+,;=:@[]{}|\\^`\"<>"},
        {"", ""},
    };
    for (const auto& [strIn, strOut] : cases) {
        SCOPED_TRACE(strIn);
        EXPECT_EQ(EncodeRequestTarget(strIn), strOut);
    }
}

}  // namespace
