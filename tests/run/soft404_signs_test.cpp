// Soft 404s: titles that say "not found", and a link's answer that is the
// host's answer to a random path; with the real articles, the honest hosts
// and the home pages that are none.
#include "run/soft404_signs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retrieval/page_text.h"
#include "run/phrases.h"
#include "support/page_corpus.h"

namespace {

// The title has to amount to a "not found" message, apart from a site's name beside it; containing
// the words is not enough. So "Error 404: Page not found" counts, while "404 Not Found: what it
// means and how to fix it" does not.
TEST(Soft404SignsTest, TitlesThatSayNotFound) {
    // Titles outside ASCII are written as UTF-8 bytes. Where a letter that is also a hex digit
    // follows an escape, the literal is split, as in "\xA9" "e"; otherwise the compiler would read
    // the "e" as part of the escape.
    struct {
        const char* pszTitle;
        bool bNotFound;
    } const cases[] = {
        {"404", true},
        {"404 Not Found", true},
        {"Not Found", true},
        {"Error 404", true},
        {"404 Error", true},
        {"HTTP 404", true},
        {"Error 404 (Not Found)!!", true},
        {"Page not found | Example News", true},
        {"Example News | Page Not Found", true},
        {"Page not found \xE2\x80\x93 My WordPress Blog", true},
        {"Oops! That page can\xE2\x80\x99t be found.", true},
        {"Sorry, this page does not exist", true},
        {"Error 404: Page not found", true},
        {"404: Not found|Example", true},
        {"404 Page", true},
        {"The page cannot be found", true},
        {"Seite nicht gefunden - Beispiel GmbH", true},
        {"Fehler 404 \xE2\x80\x94 Seite nicht gefunden", true},
        {"Page introuvable", true},
        {"Erreur 404 - Page non trouv\xC3\xA9"
         "e",
         true},
        {"P\xC3\xA1gina no encontrada", true},
        {"Pagina non trovata", true},
        {"P\xC3\xA1gina n\xC3\xA3o encontrada", true},
        {"Pagina niet gevonden", true},
        {"\xD0\xA1\xD1\x82\xD1\x80\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x86\xD0\xB0 \xD0\xBD\xD0\xB5 "
         "\xD0\xBD\xD0\xB0\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xB0",  // Страница не найдена
         true},
        {"\xE3\x83\x9A\xE3\x83\xBC\xE3\x82\xB8\xE3\x81\x8C\xE8\xA6\x8B\xE3\x81\xA4\xE3\x81\x8B"
         "\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xEF\xBD\x9C\xE4\xBE\x8B",  // ページが見つかりません｜例
         true},
        {"404 \xE9\xA1\xB5\xE9\x9D\xA2\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8",  // 404 页面不存在
         true},
        // None: a 404 among other words, a title that only talks about errors.
        {"Model 404 review", false},
        {"Peugeot 404 - Wikipedia", false},
        {"404 Day sale: 40% off", false},
        {"404 Not Found: what it means and how to fix it", false},
        {"How to fix a 404 error | Web Hosting Blog", false},
        {"Error handling in Go", false},
        {"Lost and not found", false},
        {"Code 404", false},
        {"Error", false},
        {"\xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0\xE5\xB7\xA5\xE4\xBD\x9C\xE6\x80\x8E\xE4\xB9\x88"
         "\xE5\x8A\x9E",  // 找不到工作怎么办: "cannot find a job, what now"
         false},
        {"", false},
    };
    for (const auto& [pszTitle, bNotFound] : cases)
        EXPECT_EQ(TitleSaysNotFound(pszTitle), bNotFound) << pszTitle;
}

// Turns a page's source into the summary that SameAsProbe compares. An empty strFinalURL stands
// for no redirect, and the final address is then the link's own.
CPageSummary Summary(const std::string& strURL, const std::string& strPage, int nStatus = 200,
                     const std::string& strFinalURL = {}) {
    // The text must be kept, because the word count below is taken from it.
    CPageText text(CTextFingerprinter::KeepText::yes);
    text.Parse(strPage);
    // Finish comes after the whole page has been parsed and before the title, fingerprint and text
    // are read.
    text.Finish();
    // The values go to the summary's fields by position, so their order here must follow the order
    // of declaration in CPageSummary.
    return {nStatus,
            strURL,
            strFinalURL.empty() ? strURL : strFinalURL,
            text.Title(),
            text.Fingerprint(),
            CountWords(text.Text())};
}

const std::string kProbe = "https://news.example/linkpeek-check-0123456789abcdef";

// A site that answers every path with its "not found" page, naming the path.
TEST(Soft404SignsTest, TheSamePageAsTheProbe) {
    // The corpus builds its pages from the seed, so a failure can be repeated from the number in
    // the trace.
    for (std::uint32_t nSeed = 1; nSeed <= 10; ++nSeed) {
        SCOPED_TRACE(nSeed);
        CPageCorpus corpus(nSeed);
        CPageSummary probe =
            Summary(kProbe, corpus.NotFoundPage("/linkpeek-check-0123456789abcdef"));
        // This page names its own path and the probe's page names another, so the two texts are
        // not identical. The comparison has to allow for that small difference.
        CPageSummary gone =
            Summary("https://news.example/news/old-story", corpus.NotFoundPage("/news/old-story"));
        CPageSummary article = Summary("https://news.example/news/story", corpus.Page());
        EXPECT_TRUE(SameAsProbe(gone, probe));
        EXPECT_FALSE(SameAsProbe(article, probe));  // a real article beside it
        // A host that answers the probe honestly is not compared.
        CPageSummary honest = probe;
        // Only the status changes; the text still matches the probe's. The false below therefore
        // comes from the 404 alone.
        honest.nStatus = 404;
        EXPECT_FALSE(SameAsProbe(gone, honest));
        EXPECT_TRUE(HostAnswersHonestly(404));
        EXPECT_TRUE(HostAnswersHonestly(410));
        EXPECT_FALSE(HostAnswersHonestly(200));
        // The site's home page is never its "not found" page, even when the
        // site answers a random path with its home page.
        CPageSummary home = Summary("https://news.example/", corpus.Page());
        // A site that sends its home page for a random path. The next two checks compare pages
        // from the same corpus with it and differ in the link's address: "/" must not match and
        // "/old" must, so it is the address that spares the home page.
        CPageSummary homeAsProbe = Summary(kProbe, corpus.Page());
        EXPECT_FALSE(SameAsProbe(home, homeAsProbe));
        EXPECT_TRUE(SameAsProbe(Summary("https://news.example/old", corpus.Page()), homeAsProbe));
    }
}

// An app that builds every page with a script answers every path with the
// same shell: nothing to tell a page that is gone from one that is there.
TEST(Soft404SignsTest, AnEmptyShellSaysNothing) {
    // Link and probe get the very same page here, so the false result comes from how little it
    // says: the body has just five words, all of them inside noscript.
    const std::string kShell =
        "<html><head><title>Example App</title><script src=\"/app.js\"></script></head>"
        "<body><div id=\"root\"></div><noscript>You need to enable JavaScript.</noscript>"
        "</body></html>";
    EXPECT_FALSE(
        SameAsProbe(Summary("https://app.example/orders/17", kShell), Summary(kProbe, kShell)));
    // The counterpart of the shell: again one page for both, but with 20 words in its body, which
    // is enough to compare. Its title does not say "not found", so the match rests on the text.
    const std::string kTemplate =
        "<html><head><title>Example App</title></head><body><h1>We looked everywhere</h1>"
        "<p>The page you asked for is not here any more. Try the search or the home page.</p>"
        "</body></html>";
    EXPECT_TRUE(SameAsProbe(Summary("https://app.example/orders/17", kTemplate),
                            Summary(kProbe, kTemplate)));
}

TEST(Soft404SignsTest, WhereTheRedirectsEnd) {
    const std::string kPage = "<title>x</title>";  // too short to compare by text
    // With too little text, the final addresses decide, once each has its own path taken out. For
    // the link "/a/old?id=3" the end "/404?from=%2Fa%2Fold%3Fid%3D3" leaves "/404?from=", and the
    // probe's end leaves the same, so they match. The path may be percent-encoded or as written.
    struct {
        const char* pszName;
        const char* pszLink;
        const char* pszLinkFinal;
        const char* pszProbe;
        const char* pszProbeFinal;
        bool bSame;
    } const cases[] = {
        {"both to one page", "http://s.example/a/old", "https://s.example/gone",
         "http://s.example/linkpeek-check-1", "https://s.example/gone", true},
        {"both home", "http://s.example/a/old", "https://s.example/",
         "http://s.example/linkpeek-check-1", "https://s.example/", true},
        {"naming their paths", "http://s.example/a/old?id=3",
         "https://s.example/404?from=%2Fa%2Fold%3Fid%3D3", "http://s.example/linkpeek-check-1",
         "https://s.example/404?from=%2Flinkpeek-check-1", true},
        {"naming them as written", "http://s.example/a/old", "http://s.example/missing/a/old",
         "http://s.example/linkpeek-check-1", "http://s.example/missing/linkpeek-check-1", true},
        // None.
        {"to different pages", "http://s.example/a/old", "https://s.example/a/new",
         "http://s.example/linkpeek-check-1", "https://s.example/gone", false},
        {"only the link moved", "http://s.example/a/old", "https://s.example/gone",
         "http://s.example/linkpeek-check-1", "http://s.example/linkpeek-check-1", false},
        {"the link upgraded to https", "http://s.example/a/old", "https://s.example/a/old",
         "http://s.example/linkpeek-check-1", "https://s.example/a/old", false},
        {"the link given a slash", "http://s.example/a/old", "http://s.example/a/old/",
         "http://s.example/linkpeek-check-1", "http://s.example/a/old/", false},
        {"both to sign in", "http://s.example/a/old", "https://s.example/login?next=%2Fa%2Fold",
         "http://s.example/linkpeek-check-1", "https://s.example/login?next=%2Flinkpeek-check-1",
         false},
        {"the home page itself", "http://s.example/", "https://s.example/en/",
         "http://s.example/linkpeek-check-1", "https://s.example/en/", false},
    };
    // Several rows that expect false have equal ends, so equality is not enough. A link that only
    // gained https or a slash still leads to its own page, a sign-in page says nothing about the
    // link, and a link to the home page is never a match.
    for (const auto& [pszName, pszLink, pszLinkFinal, pszProbe, pszProbeFinal, bSame] : cases) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(SameAsProbe(Summary(pszLink, kPage, 200, pszLinkFinal),
                              Summary(pszProbe, kPage, 200, pszProbeFinal)),
                  bSame);
    }
}

TEST(Soft404SignsTest, TheProbesAddress) {
    std::string strPath = ProbePath();
    ASSERT_EQ(strPath.size(), std::string("/linkpeek-check-").size() + 16);
    EXPECT_TRUE(strPath.starts_with("/linkpeek-check-"));
    // "/linkpeek-check-" is 16 characters long, so the search starts at the first of the 16 digits
    // and covers just those.
    EXPECT_EQ(strPath.find_first_not_of("0123456789abcdef", 16), std::string::npos);
    // Each call makes a new path, so a site cannot have a page waiting under a known name.
    EXPECT_NE(ProbePath(), ProbePath());

    // The probe's address keeps the link's scheme, host and port and drops user, password, path,
    // query and fragment. The host is put in lower case, and port 80 is left out for http while
    // 8080 stays. Links that are not web addresses give an empty string.
    struct {
        const char* pszLink;
        const char* pszPrefix;  // empty: none
    } const cases[] = {
        {"https://ann:pw@Example.COM/a/b?c#d", "https://example.com/linkpeek-check-"},
        {"http://example.com:8080/a", "http://example.com:8080/linkpeek-check-"},
        {"http://example.com:80/a", "http://example.com/linkpeek-check-"},
        {"http://[2001:db8::1]:81/", "http://[2001:db8::1]:81/linkpeek-check-"},
        {"ftp://example.com/a", ""},
        {"no address", ""},
    };
    for (const auto& [pszLink, pszPrefix] : cases) {
        SCOPED_TRACE(pszLink);
        std::string strURL = ProbeURL(pszLink);
        // Tested apart because every string starts with the empty prefix, so the check below would
        // pass whatever ProbeURL returned.
        if (*pszPrefix == '\0') {
            EXPECT_EQ(strURL, "");
        } else {
            EXPECT_TRUE(strURL.starts_with(pszPrefix)) << strURL;
            // The length shows that nothing of the link's own path is left at the end. For the
            // first row the prefix has 35 characters, so the address must have 51.
            EXPECT_EQ(strURL.size(), std::string(pszPrefix).size() + 16);
        }
    }
}

}  // namespace
