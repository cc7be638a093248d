#include "run/block_signs.h"

#include "platform/text.h"
#include "retrieval/header_fields.h"

namespace {

using sv = std::string_view;

enum class Look {
    action,  // a header field whose value starts with the text: the service acted
    field,   // a header field, whatever its value
    value,   // a header field whose value starts with the text
    cookie,  // a Set-Cookie whose name starts with the text
    page,    // the text in the body, with the Server field starting with pszServer
};

struct CBlockMark {
    const char* pszService;
    Look look;
    const char* pszName;    // the field, or the cookie name's start; unused for page
    const char* pszText;    // the value's start, or the body's text; nullptr for none
    const char* pszServer;  // page: the Server field's start it needs; nullptr for none
    const char* pszEvidence;
};

// The marks of the bot protections that sites put in front of their pages,
// first those that say the service acted, then headers, cookies and pages.
// Where each comes from:
// - Cloudflare documents cf-mitigated (its only value "challenge") on every
//   challenge page it serves, whatever the status; its challenge pages (the
//   "Just a moment..." interstitial) load their scripts from
//   /cdn-cgi/challenge-platform/ and name their options and forms cf-chl-;
//   a firewall refusal is the "Attention Required! | Cloudflare" page. All
//   of them with "Server: cloudflare".
// - AWS WAF documents x-amzn-waf-action on the answers of its CAPTCHA action
//   (value captcha, status 405) and its challenge action (value challenge,
//   status 202).
// - Vercel's firewall answers a challenged request with x-vercel-mitigated:
//   challenge (seen with 429 and 403).
// - DataDome's blocked answers carry x-datadome and x-dd-b, set its
//   datadome cookie, and load the captcha from captcha-delivery.com.
// - Akamai's refusal ("Access Denied", with a reference number) links its
//   error reference server errors.edgesuite.net.
// - Imperva (Incapsula) puts x-iinfo on the answers it passes, sets the
//   visid_incap_ and incap_ses_ cookies, and names an "Incapsula incident
//   ID" on its refusal page.
// - Sucuri's firewall puts x-sucuri-id on its answers and names the "Sucuri
//   WebSite Firewall" on its refusal page.
// - PerimeterX (HUMAN) sets cookies named _px (_px3, _pxhd, _pxvid), and
//   its refusal shows the px-captcha "Press & Hold" widget.
// - hCaptcha and reCAPTCHA challenges load their widgets from
//   hcaptcha.com/1/api.js and www.google.com/recaptcha/ (class h-captcha,
//   g-recaptcha).
// - DDoS-Guard answers with "Server: ddos-guard".
// Page texts are looked for in any ASCII letter case.
constexpr CBlockMark kMarks[] = {
    {"Cloudflare", Look::action, "cf-mitigated", "challenge", nullptr, "cf-mitigated: challenge"},
    {"AWS WAF", Look::action, "x-amzn-waf-action", nullptr, nullptr, "x-amzn-waf-action"},
    {"Vercel", Look::action, "x-vercel-mitigated", "challenge", nullptr,
     "x-vercel-mitigated: challenge"},
    {"DataDome", Look::field, "x-datadome", nullptr, nullptr, "x-datadome"},
    {"DataDome", Look::field, "x-dd-b", nullptr, nullptr, "x-dd-b"},
    {"Imperva", Look::field, "x-iinfo", nullptr, nullptr, "x-iinfo"},
    {"Sucuri", Look::field, "x-sucuri-id", nullptr, nullptr, "x-sucuri-id"},
    {"DDoS-Guard", Look::value, "server", "ddos-guard", nullptr, "server: ddos-guard"},
    {"DataDome", Look::cookie, "datadome", nullptr, nullptr, "datadome cookie"},
    {"Imperva", Look::cookie, "incap_ses_", nullptr, nullptr, "incap_ses cookie"},
    {"Imperva", Look::cookie, "visid_incap_", nullptr, nullptr, "visid_incap cookie"},
    {"PerimeterX", Look::cookie, "_px", nullptr, nullptr, "_px cookie"},
    {"Cloudflare", Look::page, nullptr, "Just a moment...", "cloudflare",
     "Cloudflare challenge page"},
    {"Cloudflare", Look::page, nullptr, "/cdn-cgi/challenge-platform/", "cloudflare",
     "Cloudflare challenge page"},
    {"Cloudflare", Look::page, nullptr, "cf-chl-", "cloudflare", "Cloudflare challenge page"},
    {"Cloudflare", Look::page, nullptr, "Attention Required! | Cloudflare", "cloudflare",
     "Cloudflare refusal page"},
    {"DataDome", Look::page, nullptr, "captcha-delivery.com", nullptr, "DataDome captcha page"},
    {"Akamai", Look::page, nullptr, "errors.edgesuite.net", nullptr, "Akamai refusal page"},
    {"Imperva", Look::page, nullptr, "Incapsula incident ID", nullptr, "Incapsula incident page"},
    {"Sucuri", Look::page, nullptr, "Sucuri WebSite Firewall", nullptr, "Sucuri firewall page"},
    {"PerimeterX", Look::page, nullptr, "px-captcha", nullptr, "PerimeterX challenge page"},
    {"PerimeterX", Look::page, nullptr, "Press & Hold", nullptr, "PerimeterX challenge page"},
    {"hCaptcha", Look::page, nullptr, "hcaptcha.com/1/api.js", nullptr, "hCaptcha challenge"},
    {"hCaptcha", Look::page, nullptr, "class=\"h-captcha\"", nullptr, "hCaptcha challenge"},
    {"reCAPTCHA", Look::page, nullptr, "www.google.com/recaptcha/", nullptr, "reCAPTCHA challenge"},
    {"reCAPTCHA", Look::page, nullptr, "class=\"g-recaptcha\"", nullptr, "reCAPTCHA challenge"},
};

// value starts with text (any letter case), as a whole word: "cloudflare"
// is the start of "cloudflare" and "cloudflare-nginx", not of "cloudflarex".
bool StartsWithWord(sv value, sv text) {
    if (value.size() < text.size() || !EqualNoCase(value.substr(0, text.size()), text))
        return false;
    if (value.size() == text.size()) return true;
    char c = value[text.size()];
    bool bWordChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return !bWordChar;
}

bool CookieNamed(sv header, sv prefix) {
    for (const std::string& strLine : HeaderFieldLines(header, "Set-Cookie")) {
        sv name = sv(strLine).substr(0, strLine.find('='));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

bool IsRefusal(int nStatus) {
    return nStatus == 403 || nStatus == 503;
}

// The services' own action headers: on an error answer, and on AWS WAF's 202.
bool ActionCounts(int nStatus) {
    return nStatus >= 400 || nStatus == 202;
}

}  // namespace

std::optional<CBlockSign> FindBlockSign(int nStatus, std::string_view strHeader,
                                        std::string_view strBody) {
    if (nStatus == 999) return CBlockSign{"", "status 999"};
    if (!ActionCounts(nStatus)) return std::nullopt;
    std::string strServer;
    FindHeaderField(strHeader, "Server", &strServer);
    std::string strLowerBody;  // made when a page mark is first looked for
    bool bLowered = false;
    for (const CBlockMark& mark : kMarks) {
        if (mark.look != Look::action && !IsRefusal(nStatus)) continue;
        bool bFound = false;
        std::string strValue;
        switch (mark.look) {
            case Look::action:
            case Look::field:
            case Look::value:
                bFound = FindHeaderField(strHeader, mark.pszName, &strValue) &&
                         (mark.pszText == nullptr || StartsWithWord(strValue, mark.pszText));
                break;
            case Look::cookie:
                bFound = CookieNamed(strHeader, mark.pszName);
                break;
            case Look::page:
                if (mark.pszServer != nullptr && !StartsWithWord(strServer, mark.pszServer)) break;
                if (!bLowered) {
                    strLowerBody = LowerAscii(strBody.substr(0, kMaxBlockSignBody));
                    bLowered = true;
                }
                bFound = strLowerBody.find(LowerAscii(mark.pszText)) != std::string::npos;
                break;
        }
        if (bFound) return CBlockSign{mark.pszService, mark.pszEvidence};
    }
    return std::nullopt;
}
