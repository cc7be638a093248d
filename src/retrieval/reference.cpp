/*
 * Turns the location of a redirect into an absolute address and decides whether it may be
 * followed. ResolveRedirect trims the text, ResolveReference combines it with the base, and
 * CheckRedirectTarget judges the result. SplitReference does the cutting for both of the latter;
 * its parts are views, so the strings they come from must outlive them. Scheme and host come out
 * in lower case, and a fragment is dropped on the way.
 */
#include "retrieval/reference.h"

#include <string_view>

namespace {

// Counted in bytes on the resolved address; one of exactly this length still passes.
constexpr std::size_t kMaxTarget = 8 * 1024;

inline bool IsAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool IsSchemeChar(char c) {
    return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
inline char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string Lower(std::string_view str) {
    std::string strOut(str);
    for (char& c : strOut)
        c = ToLower(c);
    return strOut;
}

// The parts of a URL or a reference; the fragment is not kept.
struct RefParts {
    // The flags tell a part that is missing from one that is empty: "/a?" has an empty query and
    // keeps its "?", while "/a" has none.
    bool bScheme = false;
    std::string_view scheme;
    bool bAuthority = false;
    std::string_view authority;
    std::string_view path;
    bool bQuery = false;
    std::string_view query;
};

// A scheme is a letter followed by letters, digits, '+', '-' or '.', then ':';
// anything else before a ':' is the start of a relative path.
RefParts SplitReference(std::string_view str) {
    RefParts parts;
    std::size_t i = 0;
    if (!str.empty() && IsAlpha(str[0])) {
        std::size_t j = 1;
        // In "a/b:c" the scan stops at the '/', so the later colon does not make "a/b" a scheme.
        while (j < str.size() && IsSchemeChar(str[j]))
            ++j;
        if (j < str.size() && str[j] == ':') {
            parts.bScheme = true;
            parts.scheme = str.substr(0, j);
            i = j + 1;
        }
    }
    if (str.substr(i, 2) == "//") {
        // A '?' or '#' ends the authority as well as a '/', so "//host?x" has the authority "host"
        // and an empty path.
        std::size_t nEnd = str.find_first_of("/?#", i + 2);
        if (nEnd == std::string_view::npos) nEnd = str.size();
        parts.bAuthority = true;
        parts.authority = str.substr(i + 2, nEnd - i - 2);
        i = nEnd;
    }
    std::size_t nPathEnd = str.find_first_of("?#", i);
    if (nPathEnd == std::string_view::npos) nPathEnd = str.size();
    parts.path = str.substr(i, nPathEnd - i);
    i = nPathEnd;
    // In "a#b?c" the path ended at the '#', so the '?' behind it belongs to the fragment and
    // starts no query.
    if (i < str.size() && str[i] == '?') {
        std::size_t nQueryEnd = str.find('#', i + 1);
        if (nQueryEnd == std::string_view::npos) nQueryEnd = str.size();
        parts.bQuery = true;
        parts.query = str.substr(i + 1, nQueryEnd - i - 1);
    }
    return parts;
}

// Where the host lies in an authority: after the user name, up to the port;
// an IPv6 literal with its brackets.
void FindHost(std::string_view authority, std::size_t* pnStart, std::size_t* pnEnd) {
    // The last '@' counts: in "a@b@host" the host is "host".
    std::size_t nAt = authority.rfind('@');
    std::size_t nStart = nAt == std::string_view::npos ? 0 : nAt + 1;
    std::size_t nEnd;
    if (nStart < authority.size() && authority[nStart] == '[') {
        // The colons inside the brackets belong to the address, so the end is the bracket and not
        // the first colon. Without a closing bracket the host runs to the end.
        nEnd = authority.find(']', nStart);
        nEnd = nEnd == std::string_view::npos ? authority.size() : nEnd + 1;
    } else {
        nEnd = authority.find(':', nStart);
        if (nEnd == std::string_view::npos) nEnd = authority.size();
    }
    *pnStart = nStart;
    *pnEnd = nEnd;
}

std::string LowerHost(std::string_view authority) {
    std::size_t nStart, nEnd;
    FindHost(authority, &nStart, &nEnd);
    std::string strOut(authority);
    // User name and password keep their case, since they may depend on it.
    for (std::size_t i = nStart; i < nEnd; ++i)
        strOut[i] = ToLower(strOut[i]);
    return strOut;
}

bool HasHost(const RefParts& parts) {
    if (!parts.bAuthority) return false;
    std::size_t nStart, nEnd;
    FindHost(parts.authority, &nStart, &nEnd);
    return nEnd > nStart;
}

// Takes the last segment, and the '/' before it, off the output.
void DropLastSegment(std::string* pstrOut) {
    // "/a/b" becomes "/a", and "/a" becomes empty. On an empty output nothing happens, so surplus
    // ".." segments cannot climb above the root.
    std::size_t nSlash = pstrOut->rfind('/');
    if (nSlash == std::string::npos) {
        pstrOut->clear();
    } else {
        pstrOut->erase(nSlash);
    }
}

// The "." and ".." segments of a path taken out, step by step as the RFC's
// input and output buffers do it.
std::string RemoveDotSegments(std::string_view in) {
    std::string strOut;
    strOut.reserve(in.size());
    // For "/a/b/../c" the output grows to "/a/b", then "/../c" cuts it to "/a" and leaves "/c",
    // which gives "/a/c". Each branch shortens the input or turns it into "/", which the last
    // branch consumes, so the loop ends.
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            // Three characters of the four are removed, so that the last '/' stays to begin the
            // next segment.
            in.remove_prefix(3);
            DropLastSegment(&strOut);
        } else if (in == "/..") {
            in = "/";
            DropLastSegment(&strOut);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 because a segment is moved together with the '/' in front of
            // it. From 0 it would find that '/' and move nothing, and the loop would never end.
            std::size_t nNext = in.find('/', 1);
            if (nNext == std::string_view::npos) nNext = in.size();
            strOut.append(in.substr(0, nNext));
            in.remove_prefix(nNext);
        }
    }
    return strOut;
}

// A relative path put after the base's path up to its last '/'.
std::string Merge(const RefParts& base, std::string_view path) {
    if (base.bAuthority && base.path.empty()) return "/" + std::string(path);
    std::size_t nSlash = base.path.rfind('/');
    if (nSlash == std::string_view::npos) return std::string(path);
    // The base's last segment is replaced: "/a/b" with "c" gives "/a/c", while "/a/b/" with "c"
    // gives "/a/b/c".
    return std::string(base.path.substr(0, nSlash + 1)) + std::string(path);
}

}  // namespace

std::string ResolveReference(const std::string& strBase, const std::string& strRef) {
    const RefParts base = SplitReference(strBase);
    const RefParts ref = SplitReference(strRef);

    // The target's parts; those taken from the reference or the base are views
    // into them, a path that is built anew lives in strPath.
    RefParts target;
    std::string strPath;
    if (ref.bScheme) {
        // This copies the reference's path too, but the output below is built from strPath, which
        // has the dot segments removed.
        target = ref;
        strPath = RemoveDotSegments(ref.path);
    } else {
        if (ref.bAuthority) {
            target.bAuthority = true;
            target.authority = ref.authority;
            strPath = RemoveDotSegments(ref.path);
            target.bQuery = ref.bQuery;
            target.query = ref.query;
        } else {
            if (ref.path.empty()) {
                strPath = base.path;
                // With no path in the reference, its own query wins, even an empty one, and
                // otherwise the base's stays. From "/a?x", "?y" gives "/a?y" and an empty
                // reference gives "/a?x".
                target.bQuery = ref.bQuery || base.bQuery;
                target.query = ref.bQuery ? ref.query : base.query;
            } else {
                // The joined path is a temporary that lasts until this statement ends; that is
                // enough, as RemoveDotSegments returns a string of its own.
                strPath = RemoveDotSegments(ref.path.starts_with('/') ? std::string(ref.path)
                                                                      : Merge(base, ref.path));
                target.bQuery = ref.bQuery;
                target.query = ref.query;
            }
            target.bAuthority = base.bAuthority;
            target.authority = base.authority;
        }
        // "//other/x" thus takes the base's scheme but nothing else from it.
        target.bScheme = base.bScheme;
        target.scheme = base.scheme;
    }

    std::string strOut;
    const std::string strScheme = Lower(target.scheme);
    if (target.bScheme) strOut += strScheme + ":";
    if (target.bAuthority) strOut += "//" + LowerHost(target.authority);
    if (strPath.empty() && target.bQuery && (strScheme == "http" || strScheme == "https") &&
        HasHost(target)) {
        strPath = "/";
    }
    strOut += strPath;
    if (target.bQuery) {
        strOut += '?';
        strOut += target.query;
    }
    return strOut;
}

bool CheckRedirectTarget(const std::string& strResolved, std::string* pstrWhy) {
    std::string strWhy;
    const RefParts parts = SplitReference(strResolved);
    const std::string strScheme = Lower(parts.scheme);
    // The first reason that applies is the one reported. Empty text is tested first, since it
    // would otherwise be called not absolute.
    if (strResolved.empty()) {
        strWhy = "empty location";
    } else if (strResolved.size() > kMaxTarget) {
        strWhy = "longer than 8 KiB";
    } else if (!parts.bScheme) {
        strWhy = "not an absolute address";
    } else if (strScheme != "http" && strScheme != "https") {
        strWhy = strScheme + ": is not a web address";
    } else if (!HasHost(parts)) {
        strWhy = "no host";
    }
    // Written on success too, so a reason left from an earlier call is cleared.
    if (pstrWhy != nullptr) *pstrWhy = strWhy;
    return strWhy.empty();
}

bool ResolveRedirect(const std::string& strBase, const std::string& strLocation,
                     std::string* pstrTarget, std::string* pstrWhy) {
    const char* const pszBlanks = " \t\r\n";
    std::size_t nFirst = strLocation.find_first_not_of(pszBlanks);
    // Nothing but blanks is refused here. As an empty reference it would resolve to the base
    // itself, and the redirect would lead back to the same page.
    if (nFirst == std::string::npos) {
        pstrTarget->clear();
        if (pstrWhy != nullptr) *pstrWhy = "empty location";
        return false;
    }
    std::size_t nLast = strLocation.find_last_not_of(pszBlanks);
    *pstrTarget = ResolveReference(strBase, strLocation.substr(nFirst, nLast - nFirst + 1));
    // When the check fails, *pstrTarget still holds the resolved address, so the result must be
    // tested before it is used.
    return CheckRedirectTarget(*pstrTarget, pstrWhy);
}
