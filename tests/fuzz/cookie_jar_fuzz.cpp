// The cookies of a redirect chain from hostile Set-Cookie lines. Whatever
// the lines say: the jar stays within its bounds; the Cookie line never
// holds a control byte or a line end; a host that is none of the answering
// hosts' domains gets nothing; cookies taken from http answers only are the
// same over http and https (none is Secure); and the header's Set-Cookie
// fields taken whole give the same jar as the lines taken one by one.
//
// Input: Set-Cookie values, one a line; each is taken from the next of a
// few answering addresses in turn (the first byte picks where to start).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "retrieval/cookie_jar.h"

namespace {

constexpr time64 tNow = 1'800'000'000;

constexpr const char* kFrom[] = {
    "http://www.example.com/a/b",
    "http://example.com/",
    "http://sub.www.example.com/x/y/z?q",
    "http://192.0.2.1/p/",
};
constexpr const char* kTo[] = {
    "http://www.example.com/a/b/c",     "http://example.com/a", "http://sub.www.example.com/x/",
    "http://deep.sub.www.example.com/", "http://192.0.2.1/p/q", "http://example.com/",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    if (input.empty()) return 0;
    std::size_t nFrom = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);

    CCookieJar jar, whole;
    std::string strHeader = "HTTP/1.1 302 Found\r\n";
    std::vector<std::string_view> lines;
    while (!input.empty()) {
        std::size_t nEnd = input.find('\n');
        lines.push_back(input.substr(0, nEnd));
        input = nEnd == std::string_view::npos ? std::string_view() : input.substr(nEnd + 1);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const char* pszFrom = kFrom[(nFrom + i) % std::size(kFrom)];
        jar.Take(pszFrom, lines[i], tNow);
        Require(jar.Count() <= CCookieJar::kMaxCookies, "at most kMaxCookies");
    }
    // From one address, the lines that can stand in a header (no line end,
    // no NUL) as its Set-Cookie fields.
    const char* pszOne = kFrom[nFrom % std::size(kFrom)];
    auto fits = [](std::string_view line) {
        return line.find('\r') == std::string_view::npos &&
               line.find('\0') == std::string_view::npos;
    };
    for (std::string_view line : lines)
        if (fits(line)) strHeader += "Set-Cookie: " + std::string(line) + "\r\n";
    strHeader += "\r\n";

    for (const char* pszTo : kTo) {
        std::string strLine = jar.CookieLine(pszTo, tNow);
        for (char c : strLine) {
            unsigned char u = static_cast<unsigned char>(c);
            Require(u >= 0x20 || u == '\t', "no control byte in the Cookie line");
            Require(u != 0x7F, "no DEL in the Cookie line");
        }
        Require(strLine.size() <= CCookieJar::kMaxBytes + 3 * CCookieJar::kMaxCookies,
                "the Cookie line within the bytes bound");
        std::string strHttps = "https" + std::string(pszTo).substr(4);
        Require(jar.CookieLine(strHttps, tNow) == strLine, "no Secure cookie from http");
    }
    Require(jar.CookieLine("http://example.org/a/b", tNow).empty(), "nothing for another domain");
    Require(jar.CookieLine("http://www.example.com.evil.test/a/b", tNow).empty(),
            "nothing for a name that only starts the same");
    Require(jar.CookieLine("http://com/", tNow).empty(), "nothing for a public suffix");

    CCookieJar clean;
    for (std::string_view line : lines)
        if (fits(line)) clean.Take(pszOne, line, tNow);
    whole.TakeFrom(pszOne, strHeader, tNow);
    for (const char* pszTo : kTo)
        Require(whole.CookieLine(pszTo, tNow) == clean.CookieLine(pszTo, tNow),
                "the header's fields taken whole as one by one");
    return 0;
}
