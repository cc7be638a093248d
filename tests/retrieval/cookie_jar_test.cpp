// The cookies of one redirect chain: what is taken, what is sent where.
#include "retrieval/cookie_jar.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr time64 tNow = 1'800'000'000;

struct SendCase {
    const char* pszURL;
    const char* pszLine;
};

void ExpectLines(const CCookieJar& jar, const std::vector<SendCase>& cases, time64 t = tNow) {
    for (const auto& [pszURL, pszLine] : cases) {
        SCOPED_TRACE(pszURL);
        EXPECT_EQ(jar.CookieLine(pszURL, t), pszLine);
    }
}

TEST(CookieJarTest, HostOnlyAndDomainCookiesGoWhereABrowserSendsThem) {
    CCookieJar jar;
    jar.Take("http://www.example.com/a/b", "host=1", tNow);
    jar.Take("http://www.example.com/a/b",
             " dom = 2 ; Domain=.Example.COM; Path=/; HttpOnly; SameSite=Lax", tNow);
    ExpectLines(jar, {
                         {"http://www.example.com/a/c", "host=1; dom=2"},  // the directory /a
                         {"http://www.example.com/a", "host=1; dom=2"},
                         {"http://WWW.EXAMPLE.COM/a/x?q=1", "host=1; dom=2"},
                         {"http://www.example.com/ab", "dom=2"},  // not under /a, but under /
                         {"http://sub.example.com/a/", "dom=2"},  // host-only stays home
                         {"https://example.com/a/", "dom=2"},
                         {"http://badexample.com/a/", ""},
                         {"http://example.org/a/", ""},
                         {"ftp://www.example.com/a/", ""},
                     });
}

TEST(CookieJarTest, RefusesWhatAHostMayNotSet) {
    struct {
        const char* pszFrom;
        const char* pszCookie;
        const char* pszTo;  // where it would go if taken
    } const cases[] = {
        {"http://www.example.com/", "a=1; Domain=com", "http://other.com/"},
        {"http://shop.example.co.uk/", "a=1; Domain=co.uk", "http://other.co.uk/"},
        {"http://ann.github.io/", "a=1; Domain=github.io", "http://bob.github.io/"},
        {"http://www.example.com/", "a=1; Domain=other.com", "http://other.com/"},
        {"http://www.example.com/", "a=1; Domain=ww.example.com", "http://ww.example.com/"},
        {"http://192.0.2.1/", "a=1; Domain=2.1", "http://192.0.2.1/"},
        {"http://www.example.com/", "a=1; Secure", "https://www.example.com/"},
        {"http://www.example.com/", "novalue", "http://www.example.com/"},
        {"http://www.example.com/", "=1", "http://www.example.com/"},
        {"http://www.example.com/", "a=1\r\nX-Injected: yes", "http://www.example.com/"},
        {"http://www.example.com/", "a\x7F=1", "http://www.example.com/"},
        {"not a url", "a=1", "http://www.example.com/"},
    };
    for (const auto& [pszFrom, pszCookie, pszTo] : cases) {
        SCOPED_TRACE(std::string(pszFrom) + " " + pszCookie);
        CCookieJar jar;
        jar.Take(pszFrom, pszCookie, tNow);
        EXPECT_EQ(jar.Count(), 0u);
        EXPECT_EQ(jar.CookieLine(pszTo, tNow), "");
    }
    CCookieJar jar;
    jar.Take("http://www.example.com/", std::string_view("a=\0b", 4), tNow);
    EXPECT_EQ(jar.Count(), 0u);
    // The public suffix that is the host itself is a host-only cookie.
    jar.Take("http://github.io/", "a=1; Domain=github.io", tNow);
    ExpectLines(jar, {{"http://github.io/", "a=1"}, {"http://ann.github.io/", ""}});
}

TEST(CookieJarTest, SecurePathAndOrder) {
    CCookieJar jar;
    jar.Take("https://example.com/", "s=1; Secure", tNow);
    jar.Take("https://example.com/", "root=2; Path=/", tNow);
    jar.Take("https://example.com/", "docs=3; Path=/docs", tNow);
    jar.Take("https://example.com/", "deep=4; Path=/docs/api/", tNow);
    jar.Take("https://example.com/x/y", "bad=5; Path=relative", tNow);  // the default: /x
    ExpectLines(jar, {
                         {"https://example.com/docs/api/v1", "deep=4; docs=3; s=1; root=2"},
                         {"https://example.com/docs/api", "docs=3; s=1; root=2"},
                         {"https://example.com/docsx", "s=1; root=2"},
                         {"http://example.com/docs", "docs=3; root=2"},  // Secure: https only
                         {"https://example.com/x/z", "bad=5; s=1; root=2"},
                     });
    // A cookie set again keeps its place among those of its path length.
    jar.Take("https://example.com/", "s=new; Secure", tNow);
    ExpectLines(jar, {{"https://example.com/", "s=new; root=2"}});
}

TEST(CookieJarTest, ExpiryDeletesAndEnds) {
    CCookieJar jar;
    const char* pszURL = "http://example.com/";
    jar.Take(pszURL, "gone=1", tNow);
    jar.Take(pszURL, "short=2; Max-Age=60", tNow);
    jar.Take(pszURL, "dated=3; Expires=Fri, 01 Jan 2100 00:00:00 GMT", tNow);
    jar.Take(pszURL, "wins=4; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60", tNow);
    jar.Take(pszURL, "huge=5; Max-Age=99999999999999999999999", tNow);
    jar.Take(pszURL, "odd=6; Max-Age=1x; Expires=garbage", tNow);  // both passed over
    EXPECT_EQ(jar.CookieLine(pszURL, tNow), "gone=1; short=2; dated=3; wins=4; huge=5; odd=6");
    EXPECT_EQ(jar.CookieLine(pszURL, tNow + 61), "gone=1; dated=3; huge=5; odd=6");

    jar.Take(pszURL, "gone=; Max-Age=0", tNow);
    jar.Take(pszURL, "dated=; Expires=Sun, 06 Nov 1994 08:49:37 GMT", tNow);
    jar.Take(pszURL, "huge=; Max-Age=-1", tNow);
    jar.Take(pszURL, "never-set=; Max-Age=0", tNow);
    EXPECT_EQ(jar.CookieLine(pszURL, tNow), "short=2; wins=4; odd=6");
    EXPECT_EQ(jar.Count(), 3u);
}

TEST(CookieJarTest, TakesEverySetCookieOfAHeaderAndStaysBounded) {
    CCookieJar jar;
    jar.TakeFrom("http://example.com/",
                 "HTTP/1.1 302 Found\r\n"
                 "Set-Cookie: a=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT\r\n"
                 "Location: /next\r\n"
                 "set-cookie: b=2\r\n\r\n",
                 tNow);
    EXPECT_EQ(jar.CookieLine("http://example.com/next", tNow), "a=1; b=2");

    jar.Clear();
    for (int i = 0; i < 40; ++i)
        jar.Take("http://example.com/", "c" + std::to_string(i) + "=v", tNow);
    EXPECT_EQ(jar.Count(), CCookieJar::kMaxCookies);
    std::string strLine = jar.CookieLine("http://example.com/", tNow);
    EXPECT_EQ(strLine.find("c7="), std::string::npos);  // the oldest went
    EXPECT_NE(strLine.find("c8="), std::string::npos);
    EXPECT_NE(strLine.find("c39="), std::string::npos);

    jar.Clear();
    const std::string strBig(3 * 1024, 'x');
    for (const char* pszName : {"one", "two", "three"})
        jar.Take("http://example.com/", std::string(pszName) + "=" + strBig, tNow);
    EXPECT_EQ(jar.Count(), 2u);  // 9 KiB do not fit 8
    jar.Take("http://example.com/", "big=" + std::string(CCookieJar::kMaxCookieBytes, 'x'), tNow);
    EXPECT_EQ(jar.CookieLine("http://example.com/", tNow).find("big="), std::string::npos);
}

TEST(CookieJarTest, PublicSuffixes) {
    for (const char* psz : {"com", "uk", "co.uk", "com.au", "ac.jp", "github.io", "blogspot.com"})
        EXPECT_TRUE(CCookieJar::PublicSuffix(psz)) << psz;
    for (const char* psz : {"example.com", "example.co.uk", "bbc.co.uk", "co.example", "com.com"})
        EXPECT_FALSE(CCookieJar::PublicSuffix(psz)) << psz;
}

}  // namespace
