// Suspect moves: to the site's home page, to a sign-in page; the links that
// are those pages themselves, and the upgrades to https, are none.
#include "run/move_signs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MoveSignsTest, SuspectMoves) {
    using enum SuspectMove;
    struct {
        // A root with a query counts as a page of its own, so "/?p=123" moving to "/" is homePage,
        // while "/index.html" moving to "/" is none.
        const char* pszLink;
        const char* pszTarget;
        SuspectMove expected;
    } const cases[] = {
        {"https://example.com/news/2019/story", "https://example.com/", homePage},
        {"http://www.example.com/a", "https://example.com", homePage},
        {"https://example.com/a", "https://www.example.com/index.php", homePage},
        {"https://example.com/a", "https://example.com/Default.aspx", homePage},
        {"https://example.com/a", "https://example.com/home", homePage},
        {"https://example.com/en/products/x", "https://example.com/en/", homePage},
        {"https://example.com/p", "https://example.com/pt-BR", homePage},
        {"https://example.com/p", "https://example.com/zh-hans/index.html", homePage},
        {"https://example.com/?p=123", "https://example.com/", homePage},
        {"https://example.com/a", "https://example.com/login?next=%2Fa", login},
        {"https://example.com/a", "https://example.com/users/sign_in", login},
        {"https://example.com/a", "https://example.com/Account/Login.aspx?ReturnUrl=%2fa", login},
        {"https://blog.example/a", "https://blog.example/wp-login.php?redirect_to=x", login},
        {"https://docs.example/a", "https://accounts.google.com/ServiceLogin?continue=x", login},
        {"https://wiki.example/a", "https://wiki.example/index.php?title=Special:UserLogin", login},
        {"https://intra.example/a", "https://login.microsoftonline.com/common/oauth2/authorize",
         login},
        {"https://git.example/a", "https://git.example/session/new", login},
        {"https://app.example/a", "https://sso.example.org/", login},
        {"https://app.example/a", "https://id.example/idp/profile/SAML2/Redirect/SSO", login},
        {"https://app.example/a", "https://app.example/?action=login", login},
        // None.
        {"http://example.com/", "https://example.com/en/", none},  // the link is the home page
        {"http://example.com/index.html", "http://example.com/", none},
        {"http://example.com/en/", "http://example.com/", none},
        {"http://example.com/a", "http://other.example/", none},  // another site
        {"http://example.com/a", "http://example.com/b", none},
        {"http://example.com/a", "http://example.com/?ref=a", none},
        {"http://example.com/a", "http://example.com/products/", none},
        {"http://example.com/a", "http://example.com/author/ann", none},
        {"http://example.com/a", "http://example.com/blog/login-tips", none},
        {"http://example.com/a", "http://example.com/catalog?sort=authority", none},
        {"http://example.com/login", "https://example.com/login/", none},  // a sign-in page itself
        {"http://example.com/", "https://example.com/", none},
        {"http://example.com/login?next=x", "https://example.com/login?next=x", none},
        {"not an address", "https://example.com/", none},
    };
    // The names bind to the members by position. Both addresses have the same type, so swapping
    // them in the struct alone would compile and test the moves backwards.
    for (const auto& [pszLink, pszTarget, expected] : cases) {
        SCOPED_TRACE(std::string(pszLink) + " -> " + pszTarget);
        EXPECT_EQ(SuspectOf(pszLink, pszTarget), expected);
    }
    EXPECT_STREQ(SuspectName(homePage), "home-page");
    EXPECT_STREQ(SuspectName(login), "login");
    // No suspicion gives an empty string, not a null pointer; EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(SuspectName(none), "");
    EXPECT_STREQ(SuspectText(homePage), "leads to the site's home page \u2014 probably removed");
    EXPECT_STREQ(SuspectText(login), "leads to a sign-in page");
}

TEST(MoveSignsTest, UpgradesToHttps) {
    struct {
        const char* pszFrom;
        const char* pszTo;
        bool bUpgrade;
    } const cases[] = {
        {"http://example.com/a?b=1", "https://example.com/a?b=1", true},
        {"http://Example.COM/a", "https://example.com/a", true},
        {"http://example.com", "https://example.com/", true},
        {"http://example.com:8080/a", "https://example.com:8443/a", true},
        {"http://example.com/a#top", "https://example.com/a", true},
        {"http://example.com/a", "https://www.example.com/a", false},
        {"http://example.com/a", "https://example.com/a/", false},
        {"http://example.com/A", "https://example.com/a", false},
        {"http://example.com/a?b=1", "https://example.com/a", false},
        {"https://example.com/a", "http://example.com/a", false},
        {"https://example.com/a", "https://example.com/a", false},
    };
    for (const auto& [pszFrom, pszTo, bUpgrade] : cases)
        EXPECT_EQ(IsSchemeUpgrade(pszFrom, pszTo), bUpgrade) << pszFrom << " -> " << pszTo;
}

// IsSiteRoot takes a path, not a whole address, and the empty path counts as the root. A language
// part may stand alone or before an index page, as in "/de/index.html".
TEST(MoveSignsTest, SiteRoots) {
    for (const char* psz :
         {"/", "", "/index.html", "/INDEX.PHP", "/index", "/default.asp", "/home", "/home/",
          "/home.html", "/en", "/en/", "/en-us/", "/pt_BR/", "/zh-hans/", "/de/index.html"})
        EXPECT_TRUE(IsSiteRoot(psz)) << psz;
    // Near misses that keep the rule narrow: "/e/" is too short for a language, "/en-/" lacks its
    // region, "/default" needs an extension although "/index" does not, and "relative" has no
    // leading slash.
    for (const char* psz : {"/a", "/default", "/english/", "/en/a", "/en/home/x", "/home/about",
                            "/index/x", "/e/", "/en-/", "/en/index/", "relative"})
        EXPECT_FALSE(IsSiteRoot(psz)) << psz;
}

}  // namespace
