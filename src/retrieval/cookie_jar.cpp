/*
 * Turns Set-Cookie values into a bounded list in memory and builds the Cookie value of a later
 * request from that list. TakeFrom passes each Set-Cookie line of a header to Take, which parses
 * it, checks its scope against the answering URL and hands what passes to Store. Store replaces,
 * deletes or appends, so the vector runs from the least to the most recently set and eviction
 * takes its front. CookieLine filters the same list by time, scheme, host and path without
 * changing it. The caller gives the time for taking and for sending; no clock is read here.
 */
#include "retrieval/cookie_jar.h"

#include <algorithm>
#include <array>
#include <limits>

#include "dates/cookie_date.h"
#include "platform/text.h"
#include "retrieval/header_fields.h"
#include "retrieval/web_address.h"

namespace {

using sv = std::string_view;

// An attribute longer than this is passed over, as browsers do.
constexpr std::size_t kMaxAttribute = 1024;

sv Trimmed(sv text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool HasControl(sv text) {
    return std::ranges::any_of(text, [](char c) {
        // Through unsigned char, bytes from 0x80 up stay large; as a signed char they would be
        // negative and count as controls.
        unsigned char u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

// RFC 6265, 5.1.3: the host is the domain, or a name under it (never for an
// IP address).
bool DomainMatch(sv strHost, sv strDomain) {
    if (strHost == strDomain) return true;
    return !IsAddressLiteral(strHost) && HostInDomain(strHost, strDomain);
}

// RFC 6265, 5.1.4: the directory of the request's path.
std::string DefaultPath(const std::string& strPath) {
    std::size_t nSlash = strPath.rfind('/');
    // Past this line the path starts with '/' and has a later one, so nSlash is a real position:
    // "/a/" gives "/a".
    if (strPath.empty() || strPath[0] != '/' || nSlash == 0) return "/";
    return strPath.substr(0, nSlash);
}

bool PathMatch(sv strRequestPath, sv strCookiePath) {
    if (strRequestPath == strCookiePath) return true;
    if (!strRequestPath.starts_with(strCookiePath)) return false;
    // The request path is longer than the cookie path here, so the index is in range. "/a" matches
    // "/a/b" but not "/ab"; "/a/" matches "/a/b" through its own slash.
    return strCookiePath.ends_with('/') || strRequestPath[strCookiePath.size()] == '/';
}

// A Max-Age value: digits, or '-' and digits; false for anything else.
bool ReadMaxAge(sv value, std::int64_t* pnSeconds) {
    bool bNegative = !value.empty() && value.front() == '-';
    if (bNegative) value.remove_prefix(1);
    if (value.empty()) return false;
    std::int64_t nSeconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        // Further digits are checked but no longer added once the value reaches a tenth of the
        // maximum, so the product cannot overflow and a very long number stays a very large one.
        if (nSeconds < std::numeric_limits<std::int64_t>::max() / 10)
            nSeconds = nSeconds * 10 + (c - '0');
    }
    *pnSeconds = bNegative ? -nSeconds : nSeconds;
    return true;
}

}  // namespace

// Some entries of the public suffix list (publicsuffix.org), the ones links
// end in most: every top-level domain (one label), the second-level
// registries of the country domains ("co.uk", "com.au", "ac.jp": one of the
// usual category labels before two letters), and the hosting platforms
// whose customers get names of their own under the platform's domain.
bool CCookieJar::PublicSuffix(std::string_view strDomain) {
    std::size_t nDot = strDomain.find('.');
    // The empty string has no dot either and counts as a suffix.
    if (nDot == sv::npos) return true;
    static constexpr std::array<sv, 13> kCategories = {
        "ac", "co", "com", "edu", "go", "gob", "gouv", "gov", "mil", "ne", "net", "or", "org",
    };
    sv first = strDomain.substr(0, nDot);
    sv rest = strDomain.substr(nDot + 1);
    // "co.uk" splits into "co" and "uk" and is a suffix; "example.uk" fails on its first label,
    // and "a.co.uk" on "co.uk" not being two letters.
    if (rest.size() == 2 && rest.find('.') == sv::npos &&
        std::ranges::all_of(rest, [](char c) { return c >= 'a' && c <= 'z'; }) &&
        std::ranges::find(kCategories, first) != kCategories.end())
        return true;
    static constexpr std::array<sv, 17> kPlatforms = {
        "appspot.com", "azurewebsites.net", "blogspot.com",  "cloudfront.net",   "firebaseapp.com",
        "github.io",   "gitlab.io",         "herokuapp.com", "ltd.uk",           "me.uk",
        "netlify.app", "pages.dev",         "plc.uk",        "s3.amazonaws.com", "vercel.app",
        "web.app",     "workers.dev",
    };
    // Only the whole name matches: "github.io" is refused, while "me.github.io" may have cookies
    // of its own.
    return std::ranges::find(kPlatforms, strDomain) != kPlatforms.end();
}

void CCookieJar::TakeFrom(const std::string& strURL, std::string_view strHeader, time64 tNow) {
    for (const std::string& strLine : HeaderFieldLines(strHeader, "Set-Cookie"))
        Take(strURL, strLine, tNow);
}

void CCookieJar::Take(const std::string& strURL, std::string_view strSetCookie, time64 tNow) {
    CWebAddress address;
    if (!ParseWebAddress(strURL, &address)) return;
    const bool bHttps = address.strScheme == "https";
    if (!bHttps && address.strScheme != "http") return;

    std::size_t nSemicolon = strSetCookie.find(';');
    sv pair = strSetCookie.substr(0, nSemicolon);
    sv attributes = nSemicolon == sv::npos ? sv() : strSetCookie.substr(nSemicolon + 1);
    // Only the first '=' splits, so "a=b=c" is the name "a" with the value "b=c".
    std::size_t nEquals = pair.find('=');
    if (nEquals == sv::npos) return;
    CCookie cookie;
    sv name = Trimmed(pair.substr(0, nEquals));
    sv value = Trimmed(pair.substr(nEquals + 1));
    if (name.empty() || HasControl(name) || HasControl(value)) return;
    if (name.size() + value.size() > kMaxCookieBytes) return;
    cookie.strName.assign(name);
    cookie.strValue.assign(value);

    bool bDomain = false, bMaxAge = false, bExpires = false;
    std::string strDomain;
    time64 tExpires = 0, tMaxAge = 0;
    while (!attributes.empty()) {
        nSemicolon = attributes.find(';');
        sv attribute = attributes.substr(0, nSemicolon);
        // The rest is moved on before anything can skip the attribute, so each continue below
        // still makes progress.
        attributes = nSemicolon == sv::npos ? sv() : attributes.substr(nSemicolon + 1);
        if (attribute.size() > kMaxAttribute) continue;
        nEquals = attribute.find('=');
        sv attrName = Trimmed(attribute.substr(0, nEquals));
        sv attrValue = nEquals == sv::npos ? sv() : Trimmed(attribute.substr(nEquals + 1));
        if (EqualNoCase(attrName, "Expires")) {
            time64 t;
            // An unreadable date leaves an earlier Expires in force; among readable ones the last
            // wins. Max-Age works the same way.
            if (ParseCookieDate(attrValue, &t)) {
                bExpires = true;
                tExpires = t;
            }
        } else if (EqualNoCase(attrName, "Max-Age")) {
            std::int64_t nSeconds;
            if (ReadMaxAge(attrValue, &nSeconds)) {
                bMaxAge = true;
                // Not after now deletes; a later time is read in full, without overflow.
                constexpr time64 tLatest = std::numeric_limits<time64>::max();
                // The lowest time is not after any now, so Store deletes. The tNow > 0 test keeps
                // tLatest - tNow from overflowing for a negative now, where the sum cannot
                // overflow anyway.
                if (nSeconds <= 0)
                    tMaxAge = std::numeric_limits<time64>::min();
                else if (tNow > 0 && nSeconds > tLatest - tNow)
                    tMaxAge = tLatest;
                else
                    tMaxAge = tNow + nSeconds;
            }
        } else if (EqualNoCase(attrName, "Domain")) {
            // An empty Domain is passed over and does not undo an earlier one.
            if (attrValue.empty()) continue;
            if (attrValue.front() == '.') attrValue.remove_prefix(1);
            bDomain = true;
            strDomain = LowerAscii(attrValue);
        } else if (EqualNoCase(attrName, "Path")) {
            // A Path that cannot be used clears an earlier good one, so the default below applies.
            if (attrValue.empty() || attrValue.front() != '/')
                cookie.strPath.clear();
            else
                cookie.strPath.assign(attrValue);
        } else if (EqualNoCase(attrName, "Secure")) {
            cookie.bSecure = true;
        }
    }
    if (cookie.strPath.empty()) cookie.strPath = DefaultPath(address.strPath);
    if (bMaxAge || bExpires) {
        cookie.bExpires = true;
        cookie.tExpires = bMaxAge ? tMaxAge : tExpires;
    }

    // This comes before the domain match, which "me.github.io" would pass for "github.io".
    if (bDomain && PublicSuffix(strDomain)) {
        if (strDomain != address.strHost) return;
        bDomain = false;  // the host itself: host-only
    }
    if (bDomain) {
        if (!DomainMatch(address.strHost, strDomain)) return;
        cookie.bHostOnly = false;
        cookie.strDomain = strDomain;
    } else {
        cookie.strDomain = address.strHost;
    }
    // Checked after the loop because Secure may stand anywhere among the attributes. A refused
    // cookie never reaches Store, so it deletes nothing either.
    if (cookie.bSecure && !bHttps) return;
    Store(std::move(cookie), tNow);
}

void CCookieJar::Store(CCookie cookie, time64 tNow) {
    auto same = std::ranges::find_if(m_cookies, [&](const CCookie& old) {
        return old.strName == cookie.strName && old.strDomain == cookie.strDomain &&
               old.strPath == cookie.strPath;
    });
    // The same comparison as in CookieLine: a cookie expiring exactly now is already gone.
    if (cookie.bExpires && cookie.tExpires <= tNow) {
        if (same != m_cookies.end()) m_cookies.erase(same);
        return;
    }
    if (same != m_cookies.end()) {
        // The replacement moves to the back for eviction but keeps its number, and so its place
        // among equal paths in CookieLine.
        cookie.nCreated = same->nCreated;
        m_cookies.erase(same);
    } else {
        cookie.nCreated = m_nNextCreated++;
    }
    // The jar is kept in the order cookies were last set: the oldest go first.
    m_cookies.push_back(std::move(cookie));
    // The cookie just added always survives: alone it holds at most kMaxCookieBytes, half of
    // kMaxBytes. Three cookies of 4000 bytes make 12000, over 8192, so the first goes and 8000
    // stay.
    while (m_cookies.size() > kMaxCookies || Bytes() > kMaxBytes)
        m_cookies.erase(m_cookies.begin());
}

std::size_t CCookieJar::Bytes() const {
    std::size_t nBytes = 0;
    for (const CCookie& cookie : m_cookies)
        nBytes += cookie.strName.size() + cookie.strValue.size();
    return nBytes;
}

std::string CCookieJar::CookieLine(const std::string& strURL, time64 tNow) const {
    CWebAddress address;
    if (!ParseWebAddress(strURL, &address)) return {};
    const bool bHttps = address.strScheme == "https";
    if (!bHttps && address.strScheme != "http") return {};
    // Pointers into m_cookies hold because nothing here changes the vector.
    std::vector<const CCookie*> sent;
    for (const CCookie& cookie : m_cookies) {
        if (cookie.bExpires && cookie.tExpires <= tNow) continue;
        if (cookie.bSecure && !bHttps) continue;
        if (cookie.bHostOnly ? address.strHost != cookie.strDomain
                             : !DomainMatch(address.strHost, cookie.strDomain))
            continue;
        if (!PathMatch(address.strPath, cookie.strPath)) continue;
        sent.push_back(&cookie);
    }
    std::ranges::sort(sent, [](const CCookie* a, const CCookie* b) {
        // No two cookies share a nCreated, so the order is fully determined though the sort is not
        // stable.
        if (a->strPath.size() != b->strPath.size()) return a->strPath.size() > b->strPath.size();
        return a->nCreated < b->nCreated;
    });
    std::string strLine;
    for (const CCookie* pCookie : sent) {
        // A cookie adds at least a name and '=', so an empty line means that none was written yet.
        if (!strLine.empty()) strLine += "; ";
        strLine += pCookie->strName;
        strLine += '=';
        strLine += pCookie->strValue;
    }
    return strLine;
}
