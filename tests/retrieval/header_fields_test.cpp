// Header fields by name, and the parts of a web address.
#include "retrieval/header_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retrieval/web_address.h"

namespace {

// One header with the awkward forms together: names in mixed case, a repeated field, a value
// continued on a line that starts with a tab, a name with a space before its colon, which does not
// count as a field, and a body line that looks like a field after the empty line.
const std::string kHeader =
    "HTTP/1.1 403 Forbidden\r\n"
    "Server: cloudflare\r\n"
    "set-cookie: a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT\r\n"
    "Vary: Accept\r\n"
    "Set-Cookie:b=2\r\n"
    "VARY:  Cookie \r\n"
    "X-Long: one\r\n"
    "\ttwo\r\n"
    "Content-Location: /x\r\n"
    "Set-Cookie : not-a-field\r\n"
    "\r\n"
    "Server: in the body\r\n";

// Repeated fields are joined with a comma, as the two Vary lines show, and a continued line with
// one space. A name must match as a whole, so "Location" does not find Content-Location.
TEST(HeaderFieldsTest, FindsFieldsByNameInAnyCase) {
    struct {
        const char* pszName;
        bool bFound;
        const char* pszValue;
    } const cases[] = {
        {"server", true, "cloudflare"},  // not the body's
        {"Vary", true, "Accept, Cookie"},
        {"x-long", true, "one two"},
        {"Location", false, ""},  // only Content-Location
        {"HTTP/1.1 403 Forbidden", false, ""},
        {"Retry-After", false, ""},
    };
    for (const auto& [pszName, bFound, pszValue] : cases) {
        SCOPED_TRACE(pszName);
        // Starts filled, so that a name not found must be seen to empty it.
        std::string strValue = "left over";
        EXPECT_EQ(FindHeaderField(kHeader, pszName, &strValue), bFound);
        EXPECT_EQ(strValue, pszValue);
    }
    // Cookies are kept as separate lines, because the date in Expires has a comma of its own and
    // joined values could not be split again.
    EXPECT_EQ(HeaderFieldLines(kHeader, "Set-Cookie"),
              (std::vector<std::string>{"a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT", "b=2"}));
    EXPECT_EQ(HeaderFieldLines("HTTP/1.0 200 OK\n\nSet-Cookie: c=3\n", "Set-Cookie").size(), 0u);
}

// The host starts after the last @, loses its brackets and is lower-cased. The fragment is
// dropped, and an empty path becomes "/". Without a port, http gives 80 and ftp 0; 99999 is beyond
// the largest port, 65535, so that address is refused.
TEST(HeaderFieldsTest, WebAddressParts) {
    struct {
        const char* pszURL;
        bool bRead;
        const char* pszScheme;
        const char* pszHost;
        long nPort;
        const char* pszPathAndQuery;
    } const cases[] = {
        {"https://ann:pw@Www.Example.COM:8443/docs/a.html?lang=en#intro", true, "https",
         "www.example.com", 8443, "/docs/a.html?lang=en"},
        {"HTTP://example.com", true, "http", "example.com", 80, "/"},
        {"http://example.com?q=1", true, "http", "example.com", 80, "/?q=1"},
        {"http://example.com/?", true, "http", "example.com", 80, "/?"},
        {"http://[2001:db8::1]:8080/x", true, "http", "2001:db8::1", 8080, "/x"},
        {"http://a@b@example.com/", true, "http", "example.com", 80, "/"},
        {"ftp://example.com/f", true, "ftp", "example.com", 0, "/f"},
        {"mailto:ann@example.com", false, "", "", 0, ""},
        {"/relative/path", false, "", "", 0, ""},
        {"http:///nohost", false, "", "", 0, ""},
        {"http://example.com:99999/", false, "", "", 0, ""},
        {"1http://example.com/", false, "", "", 0, ""},
    };
    for (const auto& [pszURL, bRead, pszScheme, pszHost, nPort, pszPathAndQuery] : cases) {
        SCOPED_TRACE(pszURL);
        CWebAddress address;
        ASSERT_EQ(ParseWebAddress(pszURL, &address), bRead);
        if (!bRead) continue;
        EXPECT_EQ(address.strScheme, pszScheme);
        EXPECT_EQ(address.strHost, pszHost);
        EXPECT_EQ(address.nPort, nPort);
        EXPECT_EQ(address.PathAndQuery(), pszPathAndQuery);
    }
    // A domain matches itself and names below it, but only at a dot: "badexample.com" merely ends
    // in the same letters.
    EXPECT_TRUE(HostInDomain("www.example.com", "example.com"));
    EXPECT_TRUE(HostInDomain("example.com", "example.com"));
    EXPECT_FALSE(HostInDomain("badexample.com", "example.com"));
    EXPECT_FALSE(HostInDomain("example.com", "www.example.com"));
    EXPECT_TRUE(IsAddressLiteral("192.0.2.1"));
    EXPECT_TRUE(IsAddressLiteral("2001:db8::1"));
    EXPECT_FALSE(IsAddressLiteral("1.2.3.example"));
}

}  // namespace
