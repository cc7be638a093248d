// Parked and for-sale domains: the services on the way, in the page, and
// what the page says; the articles and the services' own pages that are none.
#include "run/parking_signs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retrieval/page_text.h"
#include "run/phrases.h"
#include "support/page_corpus.h"

namespace {

// A service's subdomains count, but only at a dot: "ww1.sedoparking.com" is Sedo, "notsedo.com"
// and "sedo.com.example.org" are none. For GoDaddy the path decides as well, and "/forsale" must
// be a whole segment, so "/forsalex" gives nothing.
TEST(ParkingSignsTest, ServicesByHost) {
    struct {
        const char* pszURL;
        // No service is the empty string here, not the nullptr that the frame cases below use.
        const char* pszService;
    } const cases[] = {
        {"https://sedo.com/search/details/?domain=example.com", "Sedo"},
        {"http://ww1.sedoparking.com/example.com", "Sedo"},
        {"https://www.HugeDomains.com/domain_profile.cfm?d=example", "HugeDomains"},
        {"http://parkingcrew.net/", "ParkingCrew"},
        {"https://dan.com/buy-domain/example.com", "Dan.com"},
        {"https://www.godaddy.com/forsale/example.com", "GoDaddy"},
        {"https://www.godaddy.com/forsale", "GoDaddy"},
        {"http://parkingpage.namecheap.com/?x", "Namecheap"},
        // None.
        {"https://www.godaddy.com/domains", ""},
        {"https://www.godaddy.com/forsalex", ""},
        {"https://www.namecheap.com/", ""},
        {"https://notsedo.com/", ""},
        {"https://sedo.com.example.org/", ""},
        {"not a url", ""},
    };
    for (const auto& [pszURL, pszService] : cases)
        EXPECT_EQ(ParkingServiceOf(pszURL), pszService) << pszURL;
}

// The addresses after the link's own are searched along the whole way: the first two hops here
// belong to no service, and the third one gives Bodis.
TEST(ParkingSignsTest, RedirectsOnTheWay) {
    auto sign = FindParkingRedirect(
        "http://expired-example.com/blog/post",
        {"https://expired-example.com/blog/post", "http://ww25.expired-example.com/?subid1=x",
         "https://www.bodis.com/lander?domain=expired-example.com"});
    // Stops the test on an empty result, since the next lines dereference it.
    ASSERT_TRUE(sign);
    EXPECT_EQ(sign->strService, "Bodis");
    EXPECT_EQ(sign->strEvidence, "redirected to a parking service (Bodis)");

    // A move within a site, and the service's own pages, are none.
    EXPECT_FALSE(FindParkingRedirect("http://example.com/a", {"https://example.com/b"}));
    // The link itself starts at a service, so even the hop to that service's other domain is no
    // sign.
    EXPECT_FALSE(FindParkingRedirect("https://sedo.com/us/about-us/",
                                     {"https://sedo.com/about/", "https://sedoparking.com/x"}));
    EXPECT_FALSE(FindParkingRedirect("https://www.godaddy.com/forsale/example.com",
                                     {"https://www.godaddy.com/forsale/example.com?x=1"}));
}

// The search works on the raw markup and takes the src of frames, iframes and scripts only; images
// and links that name a service are ordinary content.
TEST(ParkingSignsTest, FramesAndScriptsOfThePage) {
    struct {
        const char* pszName;
        // The rows vary what the attribute reader must cope with: upper-case tags, double, single
        // or no quotes, an address without a scheme, and a "src=" inside another attribute's
        // quoted value, which must not be taken for the real one.
        std::string strBody;
        // The unclosed tag expects Sedo although it stands among the rows without a sign: a body
        // cut off inside a tag is still read up to its end.
        const char* pszService;  // nullptr: none
    } const cases[] = {
        {"a frameset", "<frameset rows=\"100%\"><FRAME SRC=\"http://sedoparking.com/frmpark/x\">",
         "Sedo"},
        {"an iframe, single quotes", "<body><iframe width=100% src='https://dan.com/lander'>",
         "Dan.com"},
        {"a script, bare and protocol-relative",
         "<script async src=//www.parkingcrew.net/js/park.js></script>", "ParkingCrew"},
        {"a script after other attributes",
         "<script type=\"text/javascript\" data-x=\"src=http://a/\" src=\"http://above.com/p.js\">",
         "Above"},
        // None.
        {"an image from a service", "<img src=\"https://sedo.com/logo.png\">", nullptr},
        {"a link to a service", "<a href=\"https://dan.com/\">buy on dan.com</a>", nullptr},
        {"scripts elsewhere",
         "<script src=\"/js/app.js\"></script><script src=\"https://cdn.example.net/x.js\">",
         nullptr},
        {"an unclosed tag", "<script src=\"https://sedo.com", "Sedo"},
        {"src in a data attribute", "<iframe data-src=\"https://bodis.com/\" src=\"/ad\">",
         nullptr},
    };
    for (const auto& [pszName, strBody, pszService] : cases) {
        SCOPED_TRACE(pszName);
        auto sign = FindParkingFrame("http://example.com/", strBody);
        // Also guards the string building below: once this holds, a sign means that pszService is
        // not null.
        ASSERT_EQ(sign.has_value(), pszService != nullptr);
        if (sign) {
            EXPECT_EQ(sign->strService, pszService);
            EXPECT_EQ(sign->strEvidence,
                      std::string("the page comes from a parking service (") + pszService + ")");
        }
    }
    // The same script that would mark another site is no sign on the service's own page.
    EXPECT_FALSE(FindParkingFrame("https://sedo.com/", "<script src=\"https://sedo.com/a.js\">"));
}

struct PageRead {
    std::string strTitle;
    std::string strText;
};

// Sends the markup through the page parser, so the phrase tests see a title and text as the parser
// yields them. Finish comes after the last input and before the results are read; the strings
// returned outlive the local parser.
PageRead Read(const std::string& strPage) {
    CPageText text(CTextFingerprinter::KeepText::yes);
    text.Parse(strPage);
    text.Finish();
    return {text.Title(), text.Text()};
}

TEST(ParkingSignsTest, ForSaleWords) {
    struct {
        const char* pszName;
        // The phrase may stand in the title alone, and a no-break space separates words like a
        // plain one. The words must be whole and adjacent: "is not for sale" and "domainname"
        // break the match.
        std::string strPage;
        bool bParked;
    } const cases[] = {
        {"a sale lander",
         "<title>example.com</title><h1>This domain is for sale!</h1>"
         "<p>Make an offer today.</p>",
         true},
        {"in the title", "<title>Buy this domain - example.com</title>", true},
        {"a registrar's parked page",
         "<title>example.com</title><p>example.com is parked free, courtesy of a registrar.</p>",
         true},
        {"may be", "<p>This domain may be for sale. Click here to inquire.</p>", true},
        {"German", "<h1>Diese Domain steht zum Verkauf</h1>", true},
        {"typographic case", "<h1>THIS DOMAIN IS FOR&nbsp;SALE</h1>", true},
        // None.
        {"words apart", "<p>This domain is not for sale.</p>", false},
        {"a longer phrase's part", "<p>Buy this domainname generator's pro plan</p>", false},
        {"a shop", "<title>Cars for sale</title><p>Used cars for sale in your area.</p>", false},
    };
    for (const auto& [pszName, strPage, bParked] : cases) {
        SCOPED_TRACE(pszName);
        PageRead page = Read(strPage);
        auto sign = FindForSaleText(page.strTitle, page.strText);
        ASSERT_EQ(sign.has_value(), bParked);
        if (sign) {
            EXPECT_EQ(sign->strEvidence, "the page offers the domain for sale");
        }
    }
}

// A news article that quotes a parked page's words in passing is no parked
// page; the same words on a short page are.
TEST(ParkingSignsTest, AnArticleThatMentionsASaleInPassing) {
    std::string strArticle = CPageCorpus(7).Page();
    std::size_t nBody = strArticle.find("<p>");
    // Without a paragraph in the generated page, the insert below would throw on npos.
    ASSERT_NE(nBody, std::string::npos);
    strArticle.insert(nBody, "<p>The old site now only says \"This domain is for sale\".</p>");
    PageRead article = Read(strArticle);
    // Makes sure that the article is over the short-page limit; otherwise the check after it would
    // say nothing about length.
    EXPECT_GT(CountWords(article.strText), kMaxShortPageWords);
    EXPECT_FALSE(FindForSaleText(article.strTitle, article.strText));

    // The same sentence on a page of a few words is a sign, and the title holds no sale words, so
    // the text alone gives it.
    PageRead lander = Read(
        "<title>old-site.example</title><p>The old site now only says "
        "\"This domain is for sale\".</p>");
    EXPECT_TRUE(FindForSaleText(lander.strTitle, lander.strText));
}

// PhraseForm lower-cases, turns each run of blanks and punctuation into one space, and puts a
// space at both ends. Those outer spaces let a phrase match whole words even at the start or end
// of a text.
TEST(ParkingSignsTest, PhraseForms) {
    EXPECT_EQ(PhraseForm("This domain is FOR SALE!"), " this domain is for sale ");
    // The typographic apostrophe becomes a plain one and stays inside the word, while "--"
    // separates words.
    EXPECT_EQ(PhraseForm("  doesn\xE2\x80\x99t--Página\t"), " doesn't página ");
    EXPECT_EQ(PhraseForm(""), " ");
    // The multiplication sign lies among the accented capitals in Unicode but has no lower case,
    // so it must stay. The Cyrillic letters need two offsets: Ё moves by 0x50, А and Я by 0x20.
    EXPECT_EQ(PhraseForm("P\xC3\x81GINA \xC3\x97 \xD0\x81\xD0\x90\xD0\xAF"),  // PÁGINA × ЁАЯ
              " p\xC3\xA1gina \xC3\x97 \xD1\x91\xD0\xB0\xD1\x8F ");           // página × ёая
    EXPECT_TRUE(HasPhrase(PhraseForm("Oops: page not found."), "Page not found"));
    // The form " pages not found " does not contain " page not found ", as the space after "page"
    // is missing.
    EXPECT_FALSE(HasPhrase(PhraseForm("pages not found"), "page not found"));
    // A blank phrase has the form " ", which would be found in every text if it were not ruled
    // out.
    EXPECT_FALSE(HasPhrase(PhraseForm("anything"), "  "));
    EXPECT_EQ(CountWords(" one two\nthree\t "), 3u);
}

}  // namespace
