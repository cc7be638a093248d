/*
 * Checks how web addresses are cut into parts and put back together, and how the proxy settings
 * decide the route to an address. Most tests walk a table of addresses with expected results,
 * naming the current row in any failure message. The parsing tests need no shared state. The proxy
 * tests read and write the global theApp, so their fixture saves its settings before each test and
 * restores them afterwards.
 */
#include "retrieval/protection_space.h"
#include "retrieval/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anchors/anchor.h"
#include "app/main_app.h"

namespace {

// The rows below fill these fields by position, so reordering the fields means reordering every
// row. A nullptr and an empty string are different expectations here.
struct ParseCase {
    const char* pszURL;
    // nullptr where the part is absent.
    const char* pszScheme;
    const char* pszHost;
    const char* pszPath;
    // Text that is neither host nor path: what follows "mailto:", or the whole of "dir/x:y", where
    // a slash before the colon rules out a scheme.
    const char* pszRest;
    const char* pszFragment;
};

std::string Show(const char* psz) {
    if (psz == nullptr) return "-";
    std::string str = "\"";
    str += psz;
    str += '"';
    return str;
}

TEST(URLTest, ParseURLCutsTheParts) {
    // The fragment is split off before the scheme is sought: "x#y:z" has no scheme, although it
    // holds a colon. A second '#' ends the fragment, so "p#a#b" yields "a". With two colons the
    // middle piece lands in no part: "news:comp.lang:c" gives the scheme "news" and the rest "c".
    const std::vector<ParseCase> cases = {
        {"http://www.example.com:8080/docs/index.html?lang=en#intro", "http",
         "www.example.com:8080", "docs/index.html?lang=en", nullptr, "intro"},
        {"http://host", "http", "host", nullptr, nullptr, nullptr},
        {"http://host/", "http", "host", "", nullptr, nullptr},
        {"http://host/a?b=c:d&e=/f", "http", "host", "a?b=c:d&e=/f", nullptr, nullptr},
        {"http://host#frag/x", "http", "host", nullptr, nullptr, "frag/x"},
        {"http://host/p#a#b", "http", "host", "p", nullptr, "a"},
        {"http://", "http", "", nullptr, nullptr, nullptr},
        {"mailto:user@example.com", "mailto", nullptr, nullptr, "user@example.com", nullptr},
        {"news:comp.lang:c", "news", nullptr, nullptr, "c", nullptr},
        {"a:b:c/d", "a", nullptr, nullptr, "c/d", nullptr},
        {"http:", "http", nullptr, nullptr, nullptr, nullptr},
        {"www.example.com/path", nullptr, nullptr, nullptr, "www.example.com/path", nullptr},
        {"dir/x:y", nullptr, nullptr, nullptr, "dir/x:y", nullptr},
        {"//host/p", nullptr, "host", "p", nullptr, nullptr},
        {"/local/file.html", nullptr, nullptr, "local/file.html", nullptr, nullptr},
        {"#top", nullptr, nullptr, nullptr, nullptr, "top"},
        {"x#y:z", nullptr, nullptr, nullptr, "x", "y:z"},
        {"", nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.pszURL);
        // ParseURL takes a writable buffer, so each row gets its own copy; a string literal must
        // not be modified. The copy stays alive until the parts have been compared.
        std::string strCopy = c.pszURL;
        URLParts parts;
        ParseURL(strCopy.data(), &parts);
        EXPECT_EQ(Show(parts.pszScheme), Show(c.pszScheme));
        EXPECT_EQ(Show(parts.pszHost), Show(c.pszHost));
        EXPECT_EQ(Show(parts.pszPath), Show(c.pszPath));
        EXPECT_EQ(Show(parts.pszRest), Show(c.pszRest));
        EXPECT_EQ(Show(parts.pszFragment), Show(c.pszFragment));
    }
}

struct SplitCase {
    const char* pszURL;
    const char* pszScheme;  // 0x10
    const char* pszHost;    // 0x08
    const char* pszPath;    // 0x05
};

TEST(URLTest, SplitURLRebuildsChosenParts) {
    const std::vector<SplitCase> cases = {
        {"http://www.example.com:8080/docs/index.html?lang=en#intro", "http",
         "www.example.com:8080", "/docs/index.html?lang=en"},
        {"http://host", "http", "host", "/"},
        {"http://host/", "http", "host", "/"},
        {"http://host#frag", "http", "host", "/"},
        {"HTTP://Host/X", "HTTP", "Host", "/X"},
        {"mailto:user@example.com", "mailto", "", "user@example.com"},
        {"a:b:c/d", "a", "", "c/d"},
        {"www.example.com/path", "", "", "www.example.com/path"},
        {"//host/p", "", "host", "/p"},
        {"/local", "", "", "/local"},
        {"", "", "", "/"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.pszURL);
        EXPECT_EQ(SplitURL(c.pszURL, URL_SCHEME), c.pszScheme);
        EXPECT_EQ(SplitURL(c.pszURL, URL_HOST), c.pszHost);
        EXPECT_EQ(SplitURL(c.pszURL, URL_PATH | URL_SEPARATORS), c.pszPath);
    }
    // 0x1D is 0x10, 0x08 and 0x05 together, thus scheme, host and path with separators. The
    // fragment is not asked for and drops out.
    EXPECT_EQ(SplitURL("http://h:1/p?q#f", 0x1D), "http://h:1/p?q");
    // Without URL_SEPARATORS the path loses its leading slash: "p", not "/p".
    EXPECT_EQ(SplitURL("http://h/p", URL_PATH), "p");
    // A zero byte is part of the address, in the host as in the path.
    using namespace std::string_literals;
    const std::string strZero = "http://h:1\0.x.example/p\0q\1#f"s;
    EXPECT_EQ(SplitURL(strZero, URL_HOST), "h:1\0.x.example"s);
    EXPECT_EQ(SplitURL(strZero, URL_PATH | URL_SEPARATORS), "/p\0q\1"s);
}

// The user info (a user name, a password) before the last '@' of the host
// part (one after a '?' is a query's) is no part of the host.
TEST(URLTest, UserInfoIsCutFromTheHost) {
    struct Case {
        const char* pszURL;
        const char* pszUserInfo;  // nullptr: none
        const char* pszHost;
        const char* pszWithout;
    };
    const std::vector<Case> cases = {
        {"https://u:p@h:8443/x", "u:p", "h:8443", "https://h:8443/x"},
        {"http://ann@H/x?q#f", "ann", "H", "http://H/x?q#f"},
        {"http://a@b:c@h/", "a@b:c", "h", "http://h/"},
        {"http://@h", "", "h", "http://h"},
        {"http://u:p@[::1]:81/", "u:p", "[::1]:81", "http://[::1]:81/"},
        {"http:x://u@h/", "u", "h", "http:x://h/"},  // between the colons stays
        {"http://h/x@y", nullptr, "h", "http://h/x@y"},
        {"http://h#u@x", nullptr, "h", "http://h#u@x"},
        {"http://h?to=u@x/", nullptr, "h?to=u@x", "http://h?to=u@x/"},  // a query's @
        {"http://u@h?to=v@x", "u", "h?to=v@x", "http://h?to=v@x"},
        {"mailto:user@example.com", nullptr, "", "mailto:user@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszURL);
        std::string strCopy = c.pszURL;
        URLParts parts;
        ParseURL(strCopy.data(), &parts);
        EXPECT_EQ(Show(parts.pszUserInfo), Show(c.pszUserInfo));
        EXPECT_EQ(SplitURL(c.pszURL, URL_HOST), c.pszHost);
        // Works from the table's address, not from strCopy, which ParseURL was free to change.
        EXPECT_EQ(WithoutUserInfo(c.pszURL), c.pszWithout);
    }
    // User info and the final slash go, the host is lower-cased and the port stays.
    EXPECT_EQ(ProtectionSpaceOf("http://Ann:Pw@Example.COM:81/"), "http://example.com:81");
    using namespace std::string_literals;
    // A zero byte inside the user info does not hide the '@' behind it, and the one in the path is
    // kept.
    EXPECT_EQ(WithoutUserInfo("http://u\0p@h/\0x"s), "http://h/\0x"s);
}

// Proxy settings are the application's; each test sets its own and puts the
// old ones back.
class ProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_strServer = theApp.m_strProxyServer;
        m_nPort = theApp.m_nProxyPort;
        m_strNoProxy = theApp.m_strNoProxy;
    }
    // GoogleTest runs this even after a failed assertion in the test body, so changed settings do
    // not leak into later tests. A further setting changed by a test needs saving in SetUp and
    // restoring here.
    void TearDown() override {
        theApp.m_strProxyServer = m_strServer;
        theApp.m_nProxyPort = m_nPort;
        theApp.m_strNoProxy = m_strNoProxy;
    }
    void SetProxy(const char* pszServer, int nPort, const char* pszNoProxy) {
        theApp.m_strProxyServer = pszServer;
        theApp.m_nProxyPort = nPort;
        theApp.m_strNoProxy = pszNoProxy;
    }

    std::string m_strServer;
    int m_nPort = 0;
    std::string m_strNoProxy;
};

TEST_F(ProxyTest, GetProxyURL) {
    // The old text shows that an empty server name clears the result instead of leaving it
    // untouched. A port alone does not make a proxy.
    std::string strPrefix = "stale";
    SetProxy("", 3128, "");
    theApp.GetProxyURL(strPrefix);
    EXPECT_EQ(strPrefix, "");
    SetProxy("proxy.local", 3128, "");
    theApp.GetProxyURL(strPrefix);
    EXPECT_EQ(strPrefix, "http://proxy.local:3128/");
}

TEST_F(ProxyTest, SetURLDropsLineBreaksAndChoosesTheRoute) {
    struct Case {
        const char* pszServer;
        const char* pszNoProxy;
        const char* pszHref;
        const char* pszURL;
        BOOL bViaProxy;
    };
    // Without a server the route is direct, whatever the exception list says. With one,
    // "LOCALHOST:8080" still matches the entry "localhost" despite its case and port, and
    // "wiki.intra" matches ".intra".
    const std::vector<Case> cases = {
        {"", "", "http://a.example/x\r\ny\n", "http://a.example/xy", FALSE},
        {"", "a.example", "http://a.example/", "http://a.example/", FALSE},
        {"proxy", "", "http://a.example/", "http://a.example/", TRUE},
        {"proxy", "", "mailto:me@a.example", "mailto:me@a.example", TRUE},
        {"proxy", "localhost,.intra", "http://LOCALHOST:8080/x", "http://LOCALHOST:8080/x", FALSE},
        {"proxy", "localhost,.intra", "http://wiki.intra/", "http://wiki.intra/", FALSE},
        {"proxy", "localhost,.intra", "http://www.example/", "http://www.example/", TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszServer) + " | " + c.pszNoProxy + " | " + c.pszHref);
        SetProxy(c.pszServer, 8080, c.pszNoProxy);
        CAnchor anchor;
        anchor.SetURL(c.pszHref);
        EXPECT_EQ(anchor.m_strURL, c.pszURL);
        std::string strProxyURL = "stale";
        EXPECT_EQ(theApp.ChooseRoute(anchor.m_strURL, &strProxyURL), c.bViaProxy);
        EXPECT_EQ(strProxyURL, c.bViaProxy ? std::string("http://proxy:8080/") + c.pszURL : "");
    }
}

TEST_F(ProxyTest, IsNoProxyHostIsASubstringTestBothWays) {
    struct Case {
        const char* pszNoProxy;
        const char* pszHost;
        BOOL bExpected;
        const char* pszHostAfter;  // the host is lower-cased in place
    };
    const std::vector<Case> cases = {
        {"", "UPPER.example", FALSE, "UPPER.example"},
        {"example.com", "EXAMPLE.COM", TRUE, "example.com"},
        {"example.com", "www.example.com", TRUE, "www.example.com"},
        {"www.example.com,other", "example.com", TRUE, "example.com"},
        {"example.com", "example.org", FALSE, "example.org"},
        {"example.com", "example.com:9090", TRUE, "example.com:9090"},
        {"example.com:8080", "example.com:8080", TRUE, "example.com:8080"},
        {"example.com:8080,q", "example.com:9090", FALSE, "example.com:9090"},
        {"a,,b", "zzz", TRUE, "zzz"},
        {"a,b,", "zzz", TRUE, "zzz"},
        {" example.com", "www.example.com:80", FALSE, "www.example.com:80"},
        {" example.com", "example.com", TRUE, "example.com"},
        {"x", "", TRUE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszNoProxy) + " | " + c.pszHost);
        theApp.m_strNoProxy = c.pszNoProxy;
        // Needs a named, writable string, because the call changes the host it is given; the next
        // check but one reads that change.
        std::string strHost = c.pszHost;
        EXPECT_EQ(theApp.IsNoProxyHost(strHost), c.bExpected);
        EXPECT_EQ(strHost, c.pszHostAfter);
    }
}

}  // namespace
