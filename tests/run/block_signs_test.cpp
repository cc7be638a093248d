// Bot walls: each mark, the statuses it counts on, and the refusals and
// pages that carry none.
#include "run/block_signs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds HTTP answers by hand and checks what FindBlockSign makes of them. A table row gives a
// status, header fields and a body; Header turns the first two into header text, and FindBlockSign
// gets the status, that text and the body as separate arguments. The result is an optional: rows
// with a mark compare its evidence text, control rows expect it empty. A second test covers the
// service name and where reading stops, in the header and in the body. The tests share no changing
// state, so their order does not matter.
std::string Header(int nStatus, const std::string& strFields) {
    // Each field in strFields brings its own line end, so the last CRLF here makes the blank line
    // that closes the header. With 403 and "x-dd-b: 1\r\n" the text is "HTTP/1.1 403
    // Whatever\r\nx-dd-b: 1\r\n\r\n". The reason phrase is the same for every status, so a sign
    // cannot come from it.
    return "HTTP/1.1 " + std::to_string(nStatus) + " Whatever\r\n" + strFields + "\r\n";
}

// One row of the table. The rows are filled and unpacked by position, so the order of the fields
// is part of the contract.
struct BlockCase {
    const char* pszName;
    int nStatus;
    std::string strFields;  // "Name: value\r\n" lines
    std::string strBody;
    // An empty string is not the same as nullptr here: it would still demand a sign.
    const char* pszEvidence;  // nullptr: no sign
};

// Used by two rows that differ in their Server field: with cloudflare the page is a sign, with
// Apache the same text is none.
const std::string kChallengePage =
    "<!DOCTYPE html><html><head><title>Just a moment...</title></head><body>"
    "<script src=\"/cdn-cgi/challenge-platform/h/b/orchestrate/chl_page/v1\"></script>"
    "</body></html>";

// Rows come in contrasting pairs, so a loosened match shows up as a control that fails. X-DataDome
// counts on a 403 but not on a 404, "challenge" counts but "challenged-not" does not, and a cookie
// named datadome counts while mydatadome does not.
TEST(BlockSignsTest, MarksAndTheirControls) {
    const std::vector<BlockCase> cases = {
        {"status 999", 999, "", "", "status 999"},
        {"cf-mitigated", 403, "CF-Mitigated: challenge\r\nServer: cloudflare\r\n", "",
         "cf-mitigated: challenge"},
        {"cf-mitigated on a 429", 429, "cf-mitigated: challenge\r\n", "",
         "cf-mitigated: challenge"},
        {"cf-mitigated of another value", 403, "cf-mitigated: challenged-not\r\n", "", nullptr},
        {"Cloudflare's page", 503, "Server: cloudflare\r\n", kChallengePage,
         "Cloudflare challenge page"},
        {"Cloudflare's page, any case", 403, "server: CloudFlare\r\n",
         "<title>JUST A MOMENT...</title>", "Cloudflare challenge page"},
        {"Cloudflare's options", 403, "Server: cloudflare\r\n",
         "<form id=\"challenge-form\" action=\"/?__cf_chl_f_tk=x\" class=\"cf-chl-widget\">",
         "Cloudflare challenge page"},
        {"Cloudflare's refusal", 403, "Server: cloudflare\r\n",
         "<title>Attention Required! | Cloudflare</title>", "Cloudflare refusal page"},
        {"AWS WAF captcha", 405, "x-amzn-waf-action: captcha\r\n", "", "x-amzn-waf-action"},
        {"AWS WAF challenge", 202, "x-amzn-waf-action: challenge\r\n", "", "x-amzn-waf-action"},
        {"Vercel", 429, "x-vercel-mitigated: challenge\r\n", "", "x-vercel-mitigated: challenge"},
        {"DataDome header", 403, "X-DataDome: protected\r\n", "", "x-datadome"},
        {"DataDome block", 403, "x-dd-b: 1\r\n", "", "x-dd-b"},
        {"DataDome cookie", 403, "Set-Cookie: datadome=abc; Path=/\r\n", "", "datadome cookie"},
        {"DataDome page", 403, "", "<script>var dd={'host':'geo.captcha-delivery.com'}</script>",
         "DataDome captcha page"},
        {"Akamai", 403, "Server: AkamaiGHost\r\n",
         "<H1>Access Denied</H1>Reference #18.1f&#46;http&#58;&#47;&#47;errors&#46;edgesuite&#46;"
         "net/x <a href=\"https://errors.edgesuite.net/18.1f\">",
         "Akamai refusal page"},
        {"Imperva header", 403, "X-Iinfo: 10-1234-0 0NNN RT(1 2) q(0 -1 -1 0) r(0 -1)\r\n", "",
         "x-iinfo"},
        {"Imperva cookie", 403, "Set-Cookie: incap_ses_123_456=abc; path=/\r\n", "",
         "incap_ses cookie"},
        {"Imperva visitor cookie", 503, "Set-Cookie: visid_incap_456=abc\r\n", "",
         "visid_incap cookie"},
        {"Imperva page", 403, "", "Request unsuccessful. Incapsula incident ID: 1234-5678",
         "Incapsula incident page"},
        {"Sucuri header", 403, "X-Sucuri-ID: 11005\r\n", "", "x-sucuri-id"},
        {"Sucuri page", 403, "", "<title>Sucuri WebSite Firewall - Access Denied</title>",
         "Sucuri firewall page"},
        {"PerimeterX cookie", 403, "Set-Cookie: _pxhd=abc:def\r\n", "", "_px cookie"},
        {"PerimeterX page", 403, "", "<div id=\"px-captcha\"></div>", "PerimeterX challenge page"},
        {"PerimeterX hold", 403, "", "<p>Press &amp; Hold</p><p>Press & Hold to confirm</p>",
         "PerimeterX challenge page"},
        {"hCaptcha", 403, "", "<script src=\"https://hcaptcha.com/1/api.js\" async></script>",
         "hCaptcha challenge"},
        {"reCAPTCHA", 503, "",
         "<script src=\"https://www.google.com/recaptcha/api.js\"></script>"
         "<div class=\"g-recaptcha\"></div>",
         "reCAPTCHA challenge"},
        {"DDoS-Guard", 403, "Server: ddos-guard\r\n", "", "server: ddos-guard"},
        // Controls: no mark, or a mark where it says nothing.
        {"a plain 403", 403, "Server: nginx\r\nContent-Type: text/html\r\n",
         "<html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1></body></html>",
         nullptr},
        {"Cloudflare passing on the site's own 403", 403,
         "Server: cloudflare\r\nCF-RAY: 8a1b2c3d4e5f-FRA\r\n",
         "<html><title>Members only</title><p>Please sign in to read this.</p></html>", nullptr},
        {"a challenge text without Cloudflare", 403, "Server: Apache\r\n", kChallengePage, nullptr},
        {"DataDome on a real 404", 404, "X-DataDome: protected\r\n", "", nullptr},
        {"Imperva on a real 404", 404, "X-Iinfo: 1-2-3\r\n", "Incapsula incident ID", nullptr},
        {"Sucuri on a 200", 200, "X-Sucuri-ID: 11005\r\n", "", nullptr},
        {"a reCAPTCHA form on a 200", 200, "", "<div class=\"g-recaptcha\"></div>", nullptr},
        {"cf-mitigated on a 200", 200, "cf-mitigated: challenge\r\n", "", nullptr},
        {"a rate limit", 429, "Retry-After: 3600\r\n", "", nullptr},
        {"a mark in the body's header-like text", 403, "", "\r\nX-DataDome: protected\r\n",
         nullptr},
        {"a cookie of another name", 403, "Set-Cookie: px=1\r\nSet-Cookie: mydatadome=1\r\n", "",
         nullptr},
        {"ddos-guard as a word's start only", 403, "Server: ddos-guardian\r\n", "", nullptr},
    };
    // The names bind by position, not by name. Swapping pszName and pszEvidence in BlockCase would
    // still compile, as both are const char*.
    for (const auto& [pszName, nStatus, strFields, strBody, pszEvidence] : cases) {
        // All rows fail at the same source lines, so the trace is what tells which row it was.
        SCOPED_TRACE(pszName);
        std::optional<CBlockSign> sign =
            FindBlockSign(nStatus, Header(nStatus, strFields), strBody);
        // A fatal check: the first row with a wrong presence ends the test, and the rows after it
        // are not run. A wrong evidence text lets the loop go on.
        ASSERT_EQ(sign.has_value(), pszEvidence != nullptr);
        if (sign) {
            EXPECT_EQ(sign->strEvidence, pszEvidence);
        }
    }
}

TEST(BlockSignsTest, NamesTheService) {
    auto sign = FindBlockSign(403, Header(403, "x-dd-b: 2\r\n"), "");
    // Must be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(sign);
    EXPECT_EQ(sign->strService, "DataDome");
    // The whole answer may be given as the header: the body after it is not read.
    std::string strWhole = Header(403, "Server: nginx\r\n") + "X-DataDome: protected\r\n";
    // Header has already closed with its blank line, so the X-DataDome line appended to it lies in
    // the body part.
    EXPECT_FALSE(FindBlockSign(403, strWhole, ""));
    // A page mark past what the GET reads is not seen.
    std::string strLong(kMaxBlockSignBody, ' ');
    // The mark is 10 characters long and 10 spaces are cut off, so it ends exactly at
    // kMaxBlockSignBody. A mark of another length needs another cut.
    EXPECT_TRUE(FindBlockSign(403, Header(403, ""), strLong.substr(10) + "px-captcha"));
    // With the full padding the mark starts at offset kMaxBlockSignBody, wholly past the bound.
    EXPECT_FALSE(FindBlockSign(403, Header(403, ""), strLong + "px-captcha"));
}

}  // namespace
