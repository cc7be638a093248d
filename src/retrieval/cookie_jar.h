// CCookieJar: the cookies of one link's redirect chain. A Set-Cookie on an
// answer is sent back on the requests that follow in the same chain, as a
// browser would send it (RFC 6265, with the later draft's refusals); the jar
// goes with the link, so nothing is ever stored, traced or shown.
//
// Taking a cookie (Take, from the answer of strURL):
// - "name=value" before the first ';', both trimmed; a line without '=' or
//   with an empty name is no cookie, nor is one whose name or value holds a
//   control byte (but tab) or that is longer than kMaxCookieBytes.
// - Expires (a cookie date, GMT) and Max-Age (digits, or '-' and digits;
//   it wins over Expires): a time not after now deletes the cookie of that
//   name instead. Without either the cookie lasts the chain.
// - Domain: without one (or an empty one) the cookie is the host's only. A
//   leading '.' is dropped; a domain the host is not in (or an IP address
//   that is not the host) refuses the cookie, and so does a public suffix
//   (PublicSuffix below) unless it is the host itself (then host-only).
// - Path: one that does not start with '/' (or none) is the directory of
//   the request's path ("/a/b" for "/a/b/c", "/" for "/c").
// - Secure: sent over https only, and taken only from an https answer.
//   HttpOnly and SameSite mean nothing to a checker.
// - A cookie of the same name, domain and path replaces the one before, in
//   its place in the order.
// Sending (CookieLine, for a request to strURL): the cookies whose domain
// matches the host (the host itself for host-only ones), whose path is the
// request path or a directory of it, not expired, Secure ones over https;
// longer paths first, then in the order they were first set; "a=1; b=2".
// Bounded: at most kMaxCookies and kMaxBytes of names and values; the
// oldest go first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

class CCookieJar {
  public:
    static constexpr std::size_t kMaxCookies = 32;
    static constexpr std::size_t kMaxBytes = 8 * 1024;        // names and values together
    static constexpr std::size_t kMaxCookieBytes = 4 * 1024;  // one name and value

    // The Set-Cookie fields of the header of the answer from strURL.
    void TakeFrom(const std::string& strURL, std::string_view strHeader, time64 tNow);
    // One Set-Cookie value.
    void Take(const std::string& strURL, std::string_view strSetCookie, time64 tNow);
    // The Cookie field's value for a request to strURL at tNow; empty for none.
    std::string CookieLine(const std::string& strURL, time64 tNow) const;

    std::size_t Count() const { return m_cookies.size(); }
    void Clear() { m_cookies.clear(); }

    // Whether a lower-case domain is one under which anyone may register
    // names (a top-level domain, "co.uk", "github.io"): a cookie for it would
    // reach every site beneath it.
    static bool PublicSuffix(std::string_view strDomain);

  private:
    struct CCookie {
        std::string strName;
        std::string strValue;
        std::string strDomain;
        std::string strPath;
        bool bHostOnly = true;
        bool bSecure = false;
        bool bExpires = false;
        time64 tExpires = 0;
        std::uint64_t nCreated = 0;  // the order cookies were first set in
    };

    void Store(CCookie cookie, time64 tNow);
    std::size_t Bytes() const;

    std::vector<CCookie> m_cookies;
    std::uint64_t m_nNextCreated = 0;
};
