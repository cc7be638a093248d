// A server's answer, parsed and judged. The parse only reads the text (it is
// the same afterwards) and only its header: what follows the first empty line
// changes nothing. A field is only found on a header line that starts with its
// name, and its value ends where the parser says: a Location at a blank or a
// line break, a Last-Modified and the reason text at a line break, a field
// read by its whole line (ETag, Retry-After) at its line's end, without the
// blanks around it.
// The verdict: a retry at a new address goes to an address the redirect check
// accepted and that is not on the list; a wait is the one the Retry-After asks,
// within the time-out, once; an error lists a reason; every failure has one.
//
// Input: the answer up to its first NUL, as the retrieval hands it over, then
// (read from the end) flags for the judging context, the URL that answered and
// the time-out.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "anchors/references.h"
#include "dates/retry_after.h"
#include "fuzz_check.h"
#include "platform/clock.h"
#include "platform/net_failure.h"
#include "retrieval/reference.h"
#include "retrieval/retrieval.h"
#include "run/current_addresses.h"
#include "run/judge.h"

namespace {

constexpr time64 kNow = 807786303;

// The URLs that answer: paths, a query, a port, an IPv6 literal, https.
const char* const g_apszBases[] = {
    "http://www.example.com/dir/page.htm?q=1",
    "https://h.test:8443/",
    "http://[::1]/a/b/",
    "HTTP://User@Example.COM:81",
};

const CNetFailure g_failures[] = {{},
                                  CNetFailure::HostNotFound("h"),
                                  CNetFailure::FromErrno(ECONNREFUSED),
                                  CNetFailure::FromErrno(ECONNRESET),
                                  CNetFailure::FromErrno(ENOTSUP)};

using Fields =
    std::tuple<std::string, int, std::string, time64, std::string, std::string, BOOL, std::string,
               BOOL, std::string, std::string, std::int64_t, BOOL, std::string>;

Fields FieldsOf(const CAnswer& a) {
    return {a.m_strVersion,      a.m_nStatus,       a.m_strStatus,  a.m_tModified,
            a.m_strModified,     a.m_strLocation,   a.m_bChallenge, a.m_strRealm,
            a.m_bProxyChallenge, a.m_strProxyRealm, a.m_strETag,    a.m_nContentLength,
            a.m_bRetryAfter,     a.m_strRetryAfter};
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The header: the text before the first empty line (LF LF or CR LF CR LF).
std::string_view HeaderOf(std::string_view text) {
    std::size_t nEnd = std::min(text.find("\n\n"), text.find("\r\n\r\n"));
    return text.substr(0, nEnd);
}

// Where, after the status line, a line starts with pszName (any letter case);
// npos for none. From nFrom on.
std::size_t LineStarting(std::string_view header, const char* pszName, std::size_t nFrom = 0) {
    const std::size_t nName = std::strlen(pszName);
    for (std::size_t i = header.find('\n', nFrom); i != std::string_view::npos;
         i = header.find('\n', i + 1)) {
        std::string_view line = header.substr(i + 1, nName);
        if (line.size() != nName) return std::string_view::npos;
        bool bSame = true;
        for (std::size_t k = 0; k < nName && bSame; ++k)
            bSame = Upper(line[k]) == Upper(pszName[k]);
        if (bSame) return i + 1;
    }
    return std::string_view::npos;
}

// The value stands in the header after some line that starts with the name.
bool AfterLine(std::string_view header, const char* pszName, const std::string& strValue) {
    for (std::size_t i = LineStarting(header, pszName); i != std::string_view::npos;
         i = LineStarting(header, pszName, i)) {
        if (header.find(strValue, i + std::strlen(pszName)) != std::string_view::npos) return true;
    }
    return false;
}

bool Has(const std::string& str, const char* pszChars) {
    return str.find_first_of(pszChars) != std::string::npos;
}

// A field read by its whole line: the line's name is there, the value stays
// on one line and has no blanks around it.
void CheckLineField(std::string_view header, BOOL bFound, const std::string& strValue,
                    const char* pszName, const char* pszWhat) {
    if (!bFound && strValue.empty()) return;
    Require(bFound && LineStarting(header, pszName) != std::string_view::npos, pszWhat);
    Require(!Has(strValue, "\n"), pszWhat);
    Require(strValue.empty() || (strValue.front() != ' ' && strValue.front() != '\t' &&
                                 strValue.back() != ' ' && strValue.back() != '\t'),
            pszWhat);
    Require(strValue.empty() || header.find(strValue) != std::string_view::npos, pszWhat);
}

void CheckParse(std::string_view header, const CAnswer& a) {
    // The status line.
    if (a.m_nStatus == 0) {
        Require(a.m_strStatus == header, "without a code the reason is the whole header");
    } else {
        Require(!Has(a.m_strStatus, "\r\n"), "a reason text ends at a line break");
        Require(header.starts_with(a.m_strVersion + ' '), "the version is the first word");
    }

    Require(!Has(a.m_strLocation, " \r\n"), "a Location ends at a blank or a line break");
    Require(a.m_strLocation.empty() || AfterLine(header, "location:", a.m_strLocation),
            "a Location comes after a line that starts with its name");
    Require(!Has(a.m_strModified, "\r\n"), "a Last-Modified ends at a line break");
    Require(a.m_strModified.empty() || AfterLine(header, "last-modified:", a.m_strModified),
            "a Last-Modified comes after a line that starts with its name");
    Require(a.m_tModified == 0 || LineStarting(header, "last-modified:") != std::string_view::npos,
            "a date only from a Last-Modified line");
    Require(!a.m_bChallenge || LineStarting(header, "www-authenticate:") != std::string_view::npos,
            "a challenge only from a WWW-Authenticate line");
    Require(!a.m_bProxyChallenge ||
                LineStarting(header, "proxy-authenticate:") != std::string_view::npos,
            "a proxy challenge only from a Proxy-Authenticate line");

    CheckLineField(header, !a.m_strETag.empty(), a.m_strETag, "etag:", "an ETag line");
    CheckLineField(header, a.m_bRetryAfter, a.m_strRetryAfter,
                   "retry-after:", "a Retry-After line");
    Require(a.m_nContentLength >= -1, "a length is a size or -1");
    Require(a.m_nContentLength == -1 ||
                LineStarting(header, "content-length:") != std::string_view::npos,
            "a length only from a Content-Length line");
}

void CheckVerdict(const CAnswer& a, const CJudgeContext& context, const CVerdict& v) {
    using Next = CVerdict::Next;
    using Outcome = CLinkResult::Outcome;
    Require(v.bTimedOut == (a.m_bTimedOut != FALSE), "only a real time-out counts");
    const bool bRedirect = a.m_nStatus == 301 || a.m_nStatus == 302 || a.m_nStatus == 303 ||
                           a.m_nStatus == 307 || a.m_nStatus == 308;

    if (v.outcome == Outcome::moved) {
        Require(bRedirect && v.bEntry && v.entry.kind == CEntry::Kind::moved, "a move's entry");
        std::string strTarget, strWhy;
        Require(ResolveRedirect(context.strURL, a.m_strLocation, &strTarget, &strWhy),
                "a move goes where the redirect resolves");
        Require(v.entry.strText == strTarget && CheckRedirectTarget(strTarget, nullptr),
                "a move lists the checked target");
        Require(!Has(strTarget, "\r\n"), "a new address has no line break");
        const bool bOnList = context.pOnList != nullptr && context.pOnList->Contains(strTarget);
        Require((v.next == Next::retryAt) == !bOnList, "a retry at a new address not on the list");
    }
    if (v.next == Next::retryAt) {
        Require(v.outcome == Outcome::moved && !v.strRetryURL.empty() &&
                    v.strRetryURL == v.entry.strText,
                "a retry goes to the moved entry's address");
    }
    if (v.next == Next::retryLater) {
        Require(a.m_nStatus == 429 || a.m_nStatus == 503, "a wait only when asked to wait");
        Require(!context.bWaited, "one wait per link");
        Require(a.m_bRetryAfter && v.nWaitSeconds >= 0 && v.nWaitSeconds <= context.timeOut.count(),
                "a wait within the time-out");
        Require(v.nWaitSeconds == RetryAfterSeconds(a.m_strRetryAfter, context.tNow),
                "the wait the Retry-After asks");
    }
    if (v.next == Next::retryWithGet) Require(!context.bGetTried, "GET is tried once");
    if (v.outcome == Outcome::modified) {
        Require(a.m_tModified != 0 && v.bEntry, "modified only with a date");
    }
    if (v.outcome == Outcome::error && v.bEntry) {
        Require(v.entry.kind == CEntry::Kind::error && !v.entry.strText.empty(),
                "an error entry has a reason");
        Require(v.entry.bListed == (context.bNoDate != FALSE), "errors listed when asked");
    }
    if (v.bEntry && v.entry.kind == CEntry::Kind::error)
        Require(v.outcome == Outcome::error, "an error entry only for an error");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetClockForTesting([] { return kNow; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    const auto nFlags = provider.ConsumeIntegral<std::uint8_t>();
    const auto nChoice = provider.ConsumeIntegral<std::uint8_t>();
    const long nTimeOut = provider.ConsumeIntegralInRange<long>(0, 300);
    std::string strText = provider.ConsumeRemainingBytesAsString();
    strText.resize(std::strlen(strText.c_str()));

    const std::string strBefore = strText;
    const BOOL bTimedOut = (nFlags & 0x01) != 0;
    CAnswer answer;
    ParseResponse(strText.data(), bTimedOut, &answer);
    Require(strText == strBefore, "the text is the same after the parse");
    const std::string_view header = HeaderOf(strBefore);
    CheckParse(header, answer);

    std::string strHeader(header);
    CAnswer headerOnly;
    ParseResponse(strHeader.data(), bTimedOut, &headerOnly);
    Require(FieldsOf(headerOnly) == FieldsOf(answer), "the body changes nothing");

    // How the retrieval ended, as it fills it in after the parse.
    answer.m_end = static_cast<CAnswer::End>(nFlags >> 6);
    answer.m_failure = g_failures[nChoice % std::size(g_failures)];
    if ((nChoice & 0x80) != 0) answer.m_failure = CNetFailure::Tls("Certificate expired");
    Require(!FailureReason(answer).empty(), "every failure has a reason");
    const CEntry error = ErrorEntry(answer, (nFlags & 0x02) != 0);
    Require(error.kind == CEntry::Kind::error && !error.strText.empty(), "an error entry");

    CJudgeContext context;
    context.strURL = g_apszBases[(nChoice >> 3) % std::size(g_apszBases)];
    context.bNoDate = (nFlags & 0x02) != 0;
    context.bLastVisit = (nFlags & 0x04) != 0;
    context.tLastVisit = (nFlags & 0x04) != 0 ? kNow - 3600 : -1;
    context.tDate = kNow - 86400;
    context.bGetTried = (nFlags & 0x08) != 0;
    context.bWaited = (nFlags & 0x10) != 0;
    context.timeOut = std::chrono::seconds(nTimeOut);
    context.tNow = kNow;
    // The list holds the answering URL, and with the flag the redirect's target.
    CReferences refs;
    refs.m_anchors.push_back(std::make_unique<CAnchor>());
    refs.m_anchors.back()->SetURL(context.strURL);
    std::string strTarget;
    if ((nFlags & 0x20) != 0 &&
        ResolveRedirect(context.strURL, answer.m_strLocation, &strTarget, nullptr)) {
        refs.m_anchors.push_back(std::make_unique<CAnchor>());
        refs.m_anchors.back()->SetURL(strTarget);
    }
    const CCurrentAddresses onList(refs);
    context.pOnList = &onList;

    CheckVerdict(answer, context, Judge(answer, context));
    return 0;
}
