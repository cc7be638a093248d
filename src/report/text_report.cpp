/*
 * Collects a plain-text line for each link with a listed entry and writes them to a file
 * descriptor at the end. Link appends what ReportLine makes to m_strOut, and Finish hands the
 * whole text to WriteAll. Only a successful Start sets m_bStarted; Finish and Abandon clear it,
 * after which Link adds nothing.
 */
#include "report/text_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/file.h"
#include "report/json_sink.h"

namespace {

using Kind = CEntry::Kind;
using Basis = CEntry::Basis;

// An address as one field: blanks and control bytes, which would split or
// break the line, are percent-encoded as a browser would send them.
std::string Field(std::string_view str) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    strOut.reserve(str.size());
    for (char ch : str) {
        // Where char is signed, a byte from 0x80 up would be negative, pass the test below and
        // index kHex out of range. As unsigned it goes through unchanged, while a blank becomes
        // %20 and a tab %09.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) {
            strOut += '%';
            strOut += kHex[c >> 4];
            strOut += kHex[c & 0x0F];
        } else {
            strOut += ch;
        }
    }
    return strOut;
}

// A text in parentheses: control bytes (a line feed, a terminal's escape) become "?".
std::string Detail(std::string_view str) {
    std::string strOut(str);
    for (char& ch : strOut) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) ch = '?';
    }
    return strOut;
}

bool IsBlankText(const std::string& str) {
    return str.find_first_not_of(" \t\r\n") == std::string::npos;
}

// "2026-12-14": the day of a time, in local time.
std::string Day(time64 t) {
    const std::string str = IsoTime(t);
    return str.size() >= 10 ? str.substr(0, 10) : str;
}

// The last listed entry of a kind, or nullptr.
const CEntry* LastListed(const CLinkResult& link, Kind kind) {
    const CEntry* pFound = nullptr;
    for (const CEntry& entry : link.entries)
        if (entry.bListed && entry.kind == kind) pFound = &entry;
    return pFound;
}

std::string ErrorDetail(const CEntry& entry) {
    std::string str = ReasonOf(entry);
    // A first-failure time of 0 means unknown, so no day is shown for it. A full example: "404 Not
    // Found; failing since 2026-12-14, 3 runs in a row".
    if (!entry.bNewFailure && entry.nFailures > 1 && entry.tFailingSince > 0)
        str += "; failing since " + Day(entry.tFailingSince) + ", " +
               std::to_string(entry.nFailures) + " runs in a row";
    return str;
}

std::string ModifiedDetail(const CEntry& entry) {
    switch (entry.basis) {
        case Basis::etag:
            return "ETag changed";
        case Basis::size:
            return "size changed";
        case Basis::content:
            return "content changed";
        case Basis::lastModified:
            break;
    }
    // Only the lastModified basis gets here; a text of nothing but blanks counts as no date.
    return IsBlankText(entry.strText) ? std::string("no date") : entry.strText;
}

bool WriteAll(int fd, const std::string& str, std::string* pstrError) {
    std::size_t nDone = 0;
    // write may take only part of the text, so each round goes on from nDone. An interrupted call
    // is repeated, but a result of 0 is a failure, or the loop might never end. An empty text
    // succeeds without a call.
    while (nDone < str.size()) {
        const ssize_t n = ::write(fd, str.data() + nDone, str.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *pstrError = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string ReportLine(const CLinkResult& link) {
    const char* pszKind = nullptr;
    std::string strDetail;
    if (const CEntry* pError = LastListed(link, Kind::error)) {
        pszKind = "failed";
        strDetail = ErrorDetail(*pError);
    } else if (const CEntry* pModified = LastListed(link, Kind::modified)) {
        pszKind = "modified";
        strDetail = ModifiedDetail(*pModified);
    } else if (LastListed(link, Kind::moved) != nullptr) {
        pszKind = "moved";
        strDetail = link.bPermanentMove ? "permanent" : "temporary";
    } else {
        return {};
    }
    std::string strLine = pszKind;
    // Pads to the length of "modified", so that the addresses line up whatever the kind.
    strLine.resize(8, ' ');
    strLine += "  " + Field(link.strURL);
    if (!link.strMovedTo.empty()) strLine += " -> " + Field(link.strMovedTo);
    if (!strDetail.empty()) strLine += "  (" + Detail(strDetail) + ")";
    return strLine + "\n";
}

CTextReport::CTextReport(int fd) : m_fd(fd) {}

int CTextReport::Start(const CRunInfo&) {
    m_strOut.clear();
    m_strError.clear();
    // Asking for the descriptor's mode here refuses a closed or read-only one before the run, not
    // at Finish.
    const int nFlags = fcntl(m_fd, F_GETFL);
    if (nFlags < 0 || (nFlags & O_ACCMODE) == O_RDONLY) return CFile::invalidFile;
    m_bStarted = true;
    return 0;
}

void CTextReport::Link(const CLinkResult& link) {
    if (m_bStarted) m_strOut += ReportLine(link);
}

bool CTextReport::Finish(const CRunSummary&) {
    if (!m_bStarted) {
        if (m_strError.empty()) m_strError = "the report was never started";
        return false;
    }
    m_bStarted = false;
    std::string strOut;
    strOut.swap(m_strOut);
    return WriteAll(m_fd, strOut, &m_strError);
}

void CTextReport::Abandon() {
    m_bStarted = false;
    // Unlike clear(), the swap also lets go of the buffer's memory.
    std::string().swap(m_strOut);
}
