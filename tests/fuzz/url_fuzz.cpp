// URL splitting: any text splits without a crash, and the parts put back
// together give the text less exactly what the splitter drops: between the
// first and the last colon of the scheme, and from a second '#' on. SplitURL
// gives the same parts, and what it rebuilds splits again into itself.
// WithoutUserInfo cuts the user info and its '@', and nothing else. The
// protection space of a credential keeps the URL's scheme.
#include <cstdint>
#include <cstring>
#include <string>

#include "anchors/anchor.h"
#include "fuzz_check.h"
#include "retrieval/protection_space.h"
#include "retrieval/url.h"

namespace {

constexpr int kWhole = URL_SCHEME | URL_HOST | URL_PATH | URL_SEPARATORS;

std::string Or(const char* psz) {
    return psz != nullptr ? psz : "";
}

// The text as the splitter keeps it, worked out on its own.
std::string Kept(const std::string& strText) {
    std::string str = strText;
    std::size_t nZone = str.find_first_of("/#");
    std::size_t nFirst = str.find(':');
    if (nFirst != std::string::npos && nFirst < nZone) {
        std::size_t nLast = str.rfind(':', nZone == std::string::npos ? nZone : nZone - 1);
        str.erase(nFirst, nLast - nFirst);
    }
    std::size_t nHash = str.find('#');
    if (nHash != std::string::npos) {
        std::size_t nSecond = str.find('#', nHash + 1);
        if (nSecond != std::string::npos) str.erase(nSecond);
    }
    return str;
}

std::string Rebuilt(const URLParts& parts) {
    std::string str;
    if (parts.pszScheme != nullptr) str += Or(parts.pszScheme) + ":";
    if (parts.pszHost != nullptr) {
        str += "//";
        if (parts.pszUserInfo != nullptr) str += Or(parts.pszUserInfo) + "@";
        str += Or(parts.pszHost);
    }
    if (parts.pszPath != nullptr) str += "/" + Or(parts.pszPath);
    if (parts.pszRest != nullptr) str += parts.pszRest;
    if (parts.pszFragment != nullptr) str += "#" + Or(parts.pszFragment);
    return str;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    // The splitter reads up to the first NUL, as the strings it is given end there.
    std::string strText(reinterpret_cast<const char*>(pData), nSize);
    strText.resize(std::strlen(strText.c_str()));

    std::string strCopy = strText;
    URLParts parts;
    ParseURL(strCopy.data(), &parts);
    Require(Rebuilt(parts) == Kept(strText), "the parts give the text less what is dropped");
    Require(parts.pszRest == nullptr || (parts.pszHost == nullptr && parts.pszPath == nullptr),
            "a rest only without host and path");
    Require(std::strpbrk(Or(parts.pszScheme).c_str(), ":/#") == nullptr, "a scheme has no : / #");
    Require(std::strpbrk(Or(parts.pszHost).c_str(), "/#") == nullptr, "a host has no / #");
    const std::string strHostPart = Or(parts.pszHost);
    Require(strHostPart.substr(0, strHostPart.find('?')).find('@') == std::string::npos,
            "a host has no @ before a ?");
    Require(parts.pszUserInfo == nullptr || parts.pszHost != nullptr,
            "user info only before a host");
    Require(std::strchr(Or(parts.pszPath).c_str(), '#') == nullptr, "a path has no #");

    Require(SplitURL(strText, URL_SCHEME) == Or(parts.pszScheme), "SplitURL's scheme");
    Require(SplitURL(strText, URL_HOST) == Or(parts.pszHost), "SplitURL's host");
    std::string strPath = parts.pszPath != nullptr   ? "/" + Or(parts.pszPath)
                          : parts.pszRest != nullptr ? Or(parts.pszRest)
                                                     : "/";
    Require(SplitURL(strText, URL_PATH | URL_SEPARATORS) == strPath, "SplitURL's path");
    // A credential's protection space names the URL's scheme; for a host name
    // of letters, digits, dots and hyphens the root address it writes lies in
    // that same space.
    std::string strScheme = Or(parts.pszScheme);
    for (char& c : strScheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string strSpace = ProtectionSpaceOf(strText);
    Require(strSpace.rfind(strScheme + "://", 0) == 0, "a protection space starts with its scheme");
    const std::string strRoot = strSpace.substr(strScheme.size() + 3);
    const std::size_t nColon = strRoot.rfind(':');
    const bool bPlainName =
        nColon != std::string::npos && nColon > 0 &&
        strRoot.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == nColon;
    if (bPlainName)
        Require(ProtectionSpaceOf(strSpace + "/") == strSpace, "a space's root lies in that space");

    const std::string strWhole = SplitURL(strText, kWhole);
    Require(SplitURL(strWhole, kWhole) == strWhole, "a rebuilt URL splits into itself");
    // Without its user info a URL is the same URL less those bytes and the '@'.
    const std::string strWithout = WithoutUserInfo(strText);
    Require(strWithout.size() +
                    (parts.pszUserInfo != nullptr ? std::strlen(parts.pszUserInfo) + 1 : 0) ==
                strText.size(),
            "only the user info and its @ are cut");
    Require(SplitURL(strWithout, kWhole) == strWhole, "the user info was no part of the rest");
    Require(WithoutUserInfo(strWithout) == strWithout, "no user info is left");

    // An anchor's address is the HREF without its line breaks.
    CAnchor anchor;
    anchor.SetURL(strText + "\r\n" + strText);
    Require(anchor.m_strURL.find_first_of("\r\n") == std::string::npos, "no line break in a URL");
    return 0;
}
