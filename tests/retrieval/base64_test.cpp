#include "retrieval/base64.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

struct Case {
    std::string strIn;
    const char* pszOut;
};

// RFC 4648 section 10, the credential of an empty user name and password,
// and bytes with the high bit set (no sign extension may leak into the index).
const std::array<Case, 11> kCases = {{
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {":", "Og=="},
    {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
    {"\xff\xff\xff", "////"},
    {std::string("\xfb\xef\x00", 3), "++8A"},
}};

TEST(Base64Test, EncodesAsRfc4648) {
    for (const auto& [strIn, pszOut] : kCases) {
        SCOPED_TRACE(pszOut);
        EXPECT_EQ(Base64Encode(strIn), pszOut);
    }
}

// The buffer form writes exactly the text and a NUL into a buffer of the
// documented size (length * 4 / 3 + 4) and reports the text's length.
TEST(Base64Test, BufferFormStaysInsideTheDocumentedSize) {
    for (const auto& [strIn, pszOut] : kCases) {
        SCOPED_TRACE(pszOut);
        const int nLength = static_cast<int>(strIn.size());
        const std::size_t nSize = static_cast<std::size_t>(nLength * 4 / 3 + 4);
        std::string buffer(nSize + 8, '#');
        const int nWritten = Base64Encode(strIn.data(), nLength, buffer.data());
        EXPECT_EQ(nWritten, static_cast<int>(std::string(pszOut).size()));
        EXPECT_STREQ(buffer.c_str(), pszOut);
        EXPECT_EQ(buffer.substr(nSize), std::string(8, '#'));
    }
}

}  // namespace
