/*
 * Judges from the text of two addresses whether a redirect led a link away from its page.
 * SuspectOf parses both, lets a plain http to https upgrade pass, then tests for the site's home
 * page and after that for a sign-in page. Both tests look at the link as well as the target, so a
 * link that already was such a page is not suspect for it. An address that does not parse gives
 * none or false, and nothing is kept between calls.
 */
#include "run/move_signs.h"

#include <string>

#include "platform/text.h"
#include "retrieval/web_address.h"

namespace {

using sv = std::string_view;

// What names a sign-in page, in the addresses of the sign-in pages of the
// common web frameworks and identity services: their login and session
// routes (Rails' /users/sign_in and /session/new, Django's
// /accounts/login/, WordPress's wp-login.php, ASP.NET's /Account/Login,
// MediaWiki's Special:UserLogin, Google's ServiceLogin), the OAuth and
// OpenID Connect authorization endpoints, single sign-on and SAML identity
// providers (/sso/, /idp/, /auth/), and the hosts such services run on
// (login., sso., auth.).
constexpr sv kSignInWords[] = {
    "login",        "log-in",    "log_in",       "logon",          "signin", "sign-in",
    "sign_in",      "auth",      "authenticate", "authentication", "sso",    "wp-login",
    "servicelogin", "userlogin", "idp",          "saml",
};
// Pairs whose parts are not sign-in words alone. They are searched for in a lower-cased path, so
// an entry must be lower case.
constexpr sv kSignInPaths[] = {
    "oauth/authorize", "oauth2/authorize", "connect/authorize", "session/new", "sessions/new",
};
constexpr sv kSignInHosts[] = {"login", "signin", "sso", "auth", "idp", "logon"};

bool IsSignInWord(sv word) {
    for (sv sign : kSignInWords)
        if (EqualNoCase(word, sign)) return true;
    return false;
}

// A path segment without its extension ("Login.aspx" is "Login").
sv Stem(sv segment) {
    // The first dot counts, so "login.aspx.bak" also gives "login"; a name that starts with a dot
    // stays whole.
    std::size_t nDot = segment.find('.');
    return nDot == 0 || nDot == sv::npos ? segment : segment.substr(0, nDot);
}

bool IsSignInAddress(const CWebAddress& address) {
    sv host = address.strHost;
    sv label = host.substr(0, host.find('.'));
    // A host without a dot is skipped: a machine called just "login" is no sign-in host by its
    // name.
    if (label.size() < host.size())
        for (sv sign : kSignInHosts)
            if (label == sign) return true;

    std::string strPath = LowerAscii(address.strPath);
    sv path = strPath;
    for (sv pair : kSignInPaths) {
        std::size_t n = path.find(pair);
        while (n != sv::npos) {
            std::size_t nEnd = n + pair.size();
            // The pair must fill whole segments. In "/oauth/authorize" it is found at 1 and ends
            // at 16, the path's end; in "/myoauth/authorize" a letter stands before it, so the
            // search goes on from the next byte.
            if (n > 0 && path[n - 1] == '/' && (nEnd == path.size() || path[nEnd] == '/'))
                return true;
            n = path.find(pair, n + 1);
        }
    }
    while (!path.empty()) {
        std::size_t nSlash = path.find('/');
        sv segment = path.substr(0, nSlash);
        if (!segment.empty() && IsSignInWord(Stem(segment))) return true;
        path = nSlash == sv::npos ? sv() : path.substr(nSlash + 1);
    }

    sv query = address.strQuery;
    while (!query.empty()) {
        std::size_t nAmp = query.find('&');
        sv param = query.substr(0, nAmp);
        // Cut off before the tests, so that the continue below still moves on to the next
        // parameter.
        query = nAmp == sv::npos ? sv() : query.substr(nAmp + 1);
        std::size_t nEq = param.find('=');
        // Without "=" nEq is npos and the whole parameter is the name, so a bare "?login" counts.
        if (IsSignInWord(param.substr(0, nEq))) return true;
        if (nEq == sv::npos) continue;
        sv value = param.substr(nEq + 1);
        while (true) {  // "Special:UserLogin"
            std::size_t nColon = value.find(':');
            // Tests each part between colons. "next=/login" does not match, because the slash
            // stays in the part.
            if (IsSignInWord(Stem(value.substr(0, nColon)))) return true;
            if (nColon == sv::npos) break;
            value.remove_prefix(nColon + 1);
        }
    }
    return false;
}

bool IsLanguageCode(sv segment) {
    auto letters = [](sv part, std::size_t nMin, std::size_t nMax) {
        if (part.size() < nMin || part.size() > nMax) return false;
        for (char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
        return true;
    };
    std::size_t nSep = segment.find_first_of("-_");
    if (nSep == sv::npos) return letters(segment, 2, 2);
    // "zh-hans-cn" fails: the split is at the first separator, and the second one is no letter.
    return letters(segment.substr(0, nSep), 2, 2) && letters(segment.substr(nSep + 1), 2, 4);
}

// "index.html", "default.aspx", "home", "home.php"
bool IsHomeFile(sv segment, bool bHomeWord) {
    sv stem = Stem(segment);
    if (EqualNoCase(stem, "index")) return true;
    // A stem shorter than its segment means an extension was cut: "default.aspx" counts, a plain
    // "default" does not.
    if (EqualNoCase(stem, "default")) return stem.size() < segment.size();
    return bHomeWord && EqualNoCase(stem, "home");
}

std::string SiteOf(const std::string& strHost) {
    return strHost.starts_with("www.") ? strHost.substr(4) : strHost;
}

}  // namespace

bool IsSiteRoot(std::string_view strPath) {
    if (strPath.empty() || strPath == "/") return true;
    if (strPath.front() != '/') return false;
    sv rest = strPath.substr(1);
    std::size_t nSlash = rest.find('/');
    sv first = rest.substr(0, nSlash);
    sv after = nSlash == sv::npos ? sv() : rest.substr(nSlash + 1);
    if (nSlash == sv::npos) return IsHomeFile(first, true) || IsLanguageCode(first);
    // At most one segment may follow the first, with no slash after it: "/en/index.html" is a
    // root, "/en/index.html/" is not.
    if (after.find('/') != sv::npos) return false;
    if (EqualNoCase(first, "home") && after.empty()) return true;
    // bHomeWord is false here, so "/en/home" is a page below the root.
    return IsLanguageCode(first) && (after.empty() || IsHomeFile(after, false));
}

bool IsSignInPage(std::string_view strURL) {
    CWebAddress address;
    return ParseWebAddress(strURL, &address) && IsSignInAddress(address);
}

bool IsSchemeUpgrade(std::string_view strFrom, std::string_view strTo) {
    CWebAddress from, to;
    if (!ParseWebAddress(strFrom, &from) || !ParseWebAddress(strTo, &to)) return false;
    return from.strScheme == "http" && to.strScheme == "https" && from.strHost == to.strHost &&
           from.PathAndQuery() == to.PathAndQuery();
}

SuspectMove SuspectOf(std::string_view strLinkURL, std::string_view strTarget) {
    CWebAddress link, target;
    if (!ParseWebAddress(strLinkURL, &link) || !ParseWebAddress(strTarget, &target))
        return SuspectMove::none;
    if (IsSchemeUpgrade(strLinkURL, strTarget)) return SuspectMove::none;
    // A link with a query is below the root: "/?p=123" is a page of its own.
    bool bLinkRoot = IsSiteRoot(link.strPath) && !link.bQuery;
    // A root on another host is no home-page move: "example.com/doc" to "login.example.com/" fails
    // the SiteOf comparison and is caught below as a login.
    if (!bLinkRoot && IsSiteRoot(target.strPath) && !target.bQuery &&
        SiteOf(link.strHost) == SiteOf(target.strHost))
        return SuspectMove::homePage;
    if (IsSignInAddress(target) && !IsSignInAddress(link)) return SuspectMove::login;
    return SuspectMove::none;
}

// Returns string literals, which the caller must not free.
const char* SuspectName(SuspectMove suspect) {
    switch (suspect) {
        case SuspectMove::homePage:
            return "home-page";
        case SuspectMove::login:
            return "login";
        case SuspectMove::none:
            break;
    }
    return "";
}

const char* SuspectText(SuspectMove suspect) {
    switch (suspect) {
        case SuspectMove::homePage:
            return "leads to the site's home page \u2014 probably removed";
        case SuspectMove::login:
            return "leads to a sign-in page";
        case SuspectMove::none:
            break;
    }
    return "";
}
