#include "retrieval/response_reader.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/text.h"
#include "retrieval/header_fields.h"

namespace {

using sv = std::string_view;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

sv Trimmed(sv text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The elements of a comma-separated list, trimmed; empty ones dropped.
std::vector<sv> ListOf(sv text) {
    std::vector<sv> items;
    while (!text.empty()) {
        std::size_t nComma = text.find(',');
        sv item = Trimmed(text.substr(0, nComma));
        if (!item.empty()) items.push_back(item);
        if (nComma == sv::npos) break;
        text.remove_prefix(nComma + 1);
    }
    return items;
}

}  // namespace

CResponseReader::CResponseReader(std::string_view strMethod, CLimits limits)
    : m_bHead(EqualNoCase(strMethod, "HEAD")), m_limits(limits) {}

CResponseReader::Step CResponseReader::Feed(std::string_view bytes, std::size_t* pnTaken) {
    const std::size_t nGiven = bytes.size();
    while (m_step == Step::more && !bytes.empty()) {
        switch (m_phase) {
            case Phase::header:
                ReadHeader(&bytes);
                break;
            case Phase::length:
                ReadLength(&bytes);
                break;
            case Phase::chunkSize:
            case Phase::chunkAfterSize:
            case Phase::chunkExtension:
            case Phase::chunkSizeLf:
            case Phase::chunkDataEnd:
            case Phase::chunkDataLf:
                ReadChunkLine(&bytes);
                break;
            case Phase::chunkData:
                ReadChunkData(&bytes);
                break;
            case Phase::trailerStart:
            case Phase::trailerEndLf:
            case Phase::trailerLine:
                ReadTrailers(&bytes);
                break;
            case Phase::close:
                ReadToClose(&bytes);
                break;
            case Phase::over:
                break;
        }
    }
    const std::size_t nTaken = nGiven - bytes.size();
    m_nTaken += nTaken;
    if (pnTaken != nullptr) *pnTaken = nTaken;
    return m_step;
}

CResponseReader::Step CResponseReader::End() {
    const bool bFirst = !m_bEnded;
    m_bEnded = true;
    if (m_step != Step::more || !bFirst) return m_step;
    switch (m_phase) {
        case Phase::header:
            if (m_nTaken == 0)
                Fail(Fault::nothing, "Connection closed before any answer");
            else
                Fail(Fault::cutHeader, "Connection closed inside the answer's header");
            break;
        case Phase::close:
            Finish(Step::done);
            break;
        default:
            Fail(Fault::cutBody, "Connection closed inside the body");
            break;
    }
    return m_step;
}

bool CResponseReader::Reusable() const {
    return m_step == Step::done && !m_bEnded && m_bKeepAlive && m_framing != Framing::close &&
           !m_bFramingDoubt;
}

std::string CResponseReader::FieldValue(std::string_view strName) const {
    std::string strValue;
    FindHeaderField(m_strHeader, strName, &strValue);
    return strValue;
}

std::string CResponseReader::TakeBody() {
    std::string strBody;
    strBody.swap(m_strBody);
    return strBody;
}

void CResponseReader::Finish(Step step) {
    m_step = step;
    m_phase = Phase::over;
}

void CResponseReader::Fail(Fault fault, const char* pszReason) {
    m_fault = fault;
    m_strReason = pszReason;
    Finish(Step::failed);
}

void CResponseReader::ReadHeader(std::string_view* pBytes) {
    // Only as much as the header may still hold is looked at; a separator
    // that ends in the new bytes may have begun in what came before.
    const std::size_t nRoom = m_limits.m_nMaxHeader - m_nHeaderBytes;
    const sv look = pBytes->substr(0, nRoom);
    const std::size_t nOld = m_strHeader.size();
    auto at = [&](std::size_t nPos) { return nPos < nOld ? m_strHeader[nPos] : look[nPos - nOld]; };
    std::size_t nEnd = sv::npos;  // within look, just past the separator
    for (std::size_t i = look.find('\n'); i != sv::npos; i = look.find('\n', i + 1)) {
        const std::size_t nPos = nOld + i;
        if ((nPos >= 1 && at(nPos - 1) == '\n') ||
            (nPos >= 3 && at(nPos - 1) == '\r' && at(nPos - 2) == '\n' && at(nPos - 3) == '\r')) {
            nEnd = i + 1;
            break;
        }
    }
    const std::size_t nTake = nEnd == sv::npos ? look.size() : nEnd;
    m_strHeader.append(look.substr(0, nTake));
    m_nHeaderBytes += nTake;
    pBytes->remove_prefix(nTake);
    if (nEnd != sv::npos) {
        OnHeaderEnd();
    } else if (m_nHeaderBytes >= m_limits.m_nMaxHeader) {
        Fail(Fault::headerTooLong, "Answer header too long");
    }
}

void CResponseReader::OnHeaderEnd() {
    // "HTTP/1.x", blanks, three digits.
    sv line(m_strHeader);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t i = 8;
    const bool bVersion =
        line.size() > i && line.substr(0, 7) == "HTTP/1." && IsDigit(line[7]) && line[i] == ' ';
    while (bVersion && i < line.size() && line[i] == ' ')
        ++i;
    if (!bVersion || line.size() < i + 3 || !IsDigit(line[i]) || !IsDigit(line[i + 1]) ||
        !IsDigit(line[i + 2]) || (line.size() > i + 3 && IsDigit(line[i + 3]))) {
        m_bHeaderDone = true;
        Fail(Fault::badStatusLine, "Not an HTTP/1.x answer");
        return;
    }
    m_bHttp11 = line[7] != '0';
    m_nStatus = (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
    if (m_nStatus >= 100 && m_nStatus < 200 && m_nStatus != 101) {
        // An interim answer: the final one follows, within the same bound.
        m_strHeader.clear();
        m_nStatus = 0;
        if (m_nHeaderBytes >= m_limits.m_nMaxHeader)
            Fail(Fault::headerTooLong, "Answer header too long");
        return;
    }
    m_bHeaderDone = true;
    FrameBody();
}

void CResponseReader::FrameBody() {
    std::string strValue;
    bool bClose = false;
    bool bKeepAlive = false;
    if (FindHeaderField(m_strHeader, "Connection", &strValue)) {
        for (sv token : ListOf(strValue)) {
            if (EqualNoCase(token, "close")) bClose = true;
            if (EqualNoCase(token, "keep-alive")) bKeepAlive = true;
        }
    }
    m_bKeepAlive = !bClose && (m_bHttp11 || bKeepAlive) && m_nStatus != 101;

    std::string strCodings;
    std::string strLength;
    const bool bCodings = FindHeaderField(m_strHeader, "Transfer-Encoding", &strCodings);
    const bool bLength = FindHeaderField(m_strHeader, "Content-Length", &strLength);
    // Either may be the one a server in between read: not safe to go on with.
    if (bCodings && (bLength || !m_bHttp11)) m_bFramingDoubt = true;

    if (m_bHead || m_nStatus < 200 || m_nStatus == 204 || m_nStatus == 304) {
        Finish(Step::done);
        return;
    }
    if (bCodings) {
        std::vector<sv> codings = ListOf(strCodings);
        std::size_t nChunked = 0;
        for (sv& coding : codings) {
            coding = Trimmed(coding.substr(0, coding.find(';')));
            if (EqualNoCase(coding, "chunked")) ++nChunked;
        }
        const bool bFinalChunked =
            m_bHttp11 && !codings.empty() && EqualNoCase(codings.back(), "chunked");
        if (bFinalChunked) {
            if (nChunked > 1) {
                Fail(Fault::badTransferCoding, "Chunked transfer coding applied twice");
                return;
            }
            codings.pop_back();
        }
        for (sv coding : codings) {
            if (!m_strCodings.empty()) m_strCodings += ", ";
            m_strCodings += LowerAscii(coding);
        }
        if (bFinalChunked) {
            m_framing = Framing::chunked;
            m_phase = Phase::chunkSize;
        } else {
            m_framing = Framing::close;
            m_phase = Phase::close;
        }
        return;
    }
    if (bLength) {
        std::int64_t nLength = -1;
        std::vector<sv> values = ListOf(strLength);
        if (values.empty()) {
            Fail(Fault::badLength, "Bad Content-Length");
            return;
        }
        for (sv value : values) {
            CLeadingNumber number = ReadLeadingNumber(value);
            if (!IsDigit(value.front()) || number.nEnd != value.size() || number.bOverflow ||
                number.nMagnitude >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                Fail(Fault::badLength, "Bad Content-Length");
                return;
            }
            const auto n = static_cast<std::int64_t>(number.nMagnitude);
            if (nLength != -1 && n != nLength) {
                Fail(Fault::badLength, "Content-Length values differ");
                return;
            }
            nLength = n;
        }
        m_framing = Framing::length;
        m_nLength = nLength;
        m_nLeft = static_cast<std::uint64_t>(nLength);
        if (m_nLeft == 0) {
            Finish(Step::done);
            return;
        }
        // Past both limits the rest is never read: stop once the keep limit is reached.
        m_bStopWhenKept =
            m_nLeft > m_limits.m_nKeep && m_nLeft - m_limits.m_nKeep > m_limits.m_nDrain;
        if (m_bStopWhenKept && m_limits.m_nKeep == 0) {
            m_bBodyCut = true;
            Finish(Step::stop);
            return;
        }
        m_phase = Phase::length;
        return;
    }
    m_framing = Framing::close;
    m_phase = Phase::close;
}

void CResponseReader::TakeBodyBytes(std::string_view bytes) {
    const std::uint64_t nRoom = m_limits.m_nKeep - m_nKept;
    const std::size_t nKeep =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), nRoom));
    m_strBody.append(bytes.substr(0, nKeep));
    m_nKept += nKeep;
    m_nBodyRead += bytes.size();
    if (bytes.size() > nKeep) m_bBodyCut = true;
}

void CResponseReader::ReadLength(std::string_view* pBytes) {
    std::uint64_t n = std::min<std::uint64_t>(pBytes->size(), m_nLeft);
    if (m_bStopWhenKept) n = std::min<std::uint64_t>(n, m_limits.m_nKeep - m_nKept);
    TakeBodyBytes(pBytes->substr(0, n));
    pBytes->remove_prefix(n);
    m_nLeft -= n;
    if (m_nLeft == 0) {
        Finish(Step::done);
    } else if (m_bStopWhenKept && m_nKept == m_limits.m_nKeep) {
        m_bBodyCut = true;
        Finish(Step::stop);
    }
}

void CResponseReader::ReadToClose(std::string_view* pBytes) {
    // Never reusable, so nothing past the keep limit is worth reading.
    const std::uint64_t n = std::min<std::uint64_t>(pBytes->size(), m_limits.m_nKeep - m_nKept);
    TakeBodyBytes(pBytes->substr(0, n));
    pBytes->remove_prefix(n);
    if (!pBytes->empty()) {
        m_bBodyCut = true;
        Finish(Step::stop);
    }
}

void CResponseReader::CheckChunkRoom() {
    if (m_nKept < m_limits.m_nKeep || m_nLeft == 0) return;
    const std::uint64_t nDrained = m_nBodyRead - m_nKept;
    if (nDrained + m_nLeft > m_limits.m_nDrain) {
        m_bBodyCut = true;
        Finish(Step::stop);
    }
}

void CResponseReader::ReadChunkLine(std::string_view* pBytes) {
    while (!pBytes->empty() && m_step == Step::more) {
        const char c = pBytes->front();
        switch (m_phase) {
            case Phase::chunkSize: {
                if (++m_nLineBytes > kMaxChunkLine) {
                    Fail(Fault::badChunk, "Chunk line too long");
                    return;
                }
                const int nDigit = HexValue(c);
                if (nDigit < 0) {
                    if (m_nLineBytes == 1) {  // no digit before it
                        Fail(Fault::badChunk, "Bad chunk size");
                        return;
                    }
                    --m_nLineBytes;  // counted again in the next phase
                    m_phase = Phase::chunkAfterSize;
                    continue;
                }
                if (m_nLeft >
                    (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) >> 4)) {
                    Fail(Fault::badChunk, "Bad chunk size");
                    return;
                }
                m_nLeft = m_nLeft * 16 + static_cast<unsigned>(nDigit);
                break;
            }
            case Phase::chunkAfterSize:
            case Phase::chunkExtension:
            case Phase::chunkSizeLf:
                if (++m_nLineBytes > kMaxChunkLine) {
                    Fail(Fault::badChunk, "Chunk line too long");
                    return;
                }
                if (c == '\n') {
                    pBytes->remove_prefix(1);
                    m_nLineBytes = 0;
                    if (m_nLeft == 0) {
                        m_phase = Phase::trailerStart;
                    } else {
                        m_phase = Phase::chunkData;
                        CheckChunkRoom();
                    }
                    return;
                }
                if (m_phase == Phase::chunkAfterSize) {
                    if (c == ';') {
                        m_phase = Phase::chunkExtension;
                    } else if (c == '\r') {
                        m_phase = Phase::chunkSizeLf;
                    } else if (!IsBlank(c)) {
                        Fail(Fault::badChunk, "Bad chunk size");
                        return;
                    }
                } else if (m_phase == Phase::chunkSizeLf) {
                    Fail(Fault::badChunk, "Bad chunk size");
                    return;
                }
                break;  // an extension's bytes are dropped
            case Phase::chunkDataEnd:
            case Phase::chunkDataLf:
                if (c == '\n') {
                    pBytes->remove_prefix(1);
                    m_phase = Phase::chunkSize;
                    continue;
                }
                if (c != '\r' || m_phase == Phase::chunkDataLf) {
                    Fail(Fault::badChunk, "Chunk not followed by a line break");
                    return;
                }
                m_phase = Phase::chunkDataLf;
                break;
            default:
                return;
        }
        pBytes->remove_prefix(1);
    }
}

void CResponseReader::ReadChunkData(std::string_view* pBytes) {
    while (!pBytes->empty() && m_step == Step::more) {
        std::uint64_t n = std::min<std::uint64_t>(pBytes->size(), m_nLeft);
        if (m_nKept < m_limits.m_nKeep) n = std::min<std::uint64_t>(n, m_limits.m_nKeep - m_nKept);
        TakeBodyBytes(pBytes->substr(0, n));
        pBytes->remove_prefix(n);
        m_nLeft -= n;
        if (m_nLeft == 0) {
            m_phase = Phase::chunkDataEnd;
            return;
        }
        CheckChunkRoom();
    }
}

void CResponseReader::ReadTrailers(std::string_view* pBytes) {
    while (!pBytes->empty() && m_step == Step::more) {
        const char c = pBytes->front();
        pBytes->remove_prefix(1);
        if (++m_nTrailerBytes > m_limits.m_nMaxHeader) {
            Fail(Fault::trailersTooLong, "Trailer section too long");
            return;
        }
        switch (m_phase) {
            case Phase::trailerStart:
                if (c == '\n') {
                    Finish(Step::done);
                    return;
                }
                m_phase = c == '\r' ? Phase::trailerEndLf : Phase::trailerLine;
                break;
            case Phase::trailerEndLf:
                if (c == '\n') {
                    Finish(Step::done);
                    return;
                }
                m_phase = Phase::trailerLine;
                break;
            default:  // a trailer field, dropped
                if (c == '\n') m_phase = Phase::trailerStart;
                break;
        }
    }
}
