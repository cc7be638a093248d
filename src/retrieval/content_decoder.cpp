#include "retrieval/content_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "platform/text.h"

namespace {

using sv = std::string_view;

constexpr std::size_t kStep = 64 * 1024;     // output asked of one inflate call
constexpr std::size_t kMaxSlice = 1u << 30;  // input given to one call (avail_in is 32 bits)
constexpr int kGzipOrZlib = 15 + 32;         // windowBits: either header, found by zlib
constexpr int kZlib = 15;
constexpr int kRawDeflate = -15;

sv Trimmed(sv text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A zlib stream header (RFC 1950): deflate with a window of at most 32 KiB,
// and the check bits right.
bool IsZlibHeader(unsigned char cmf, unsigned char flg) {
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

}  // namespace

class CContentDecoder::CInflater {
  public:
    explicit CInflater(int nWindowBits) { m_bReady = inflateInit2(&m_z, nWindowBits) == Z_OK; }
    ~CInflater() {
        if (m_bReady) inflateEnd(&m_z);
    }
    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;

    z_stream m_z{};
    bool m_bReady = false;
    bool m_bMemberEnd = false;  // a gzip member ended; another may follow
};

bool CContentDecoder::CodingOf(std::string_view strValue, Coding* pCoding, std::string* pstrWhy) {
    std::vector<sv> codings;
    while (!strValue.empty()) {
        std::size_t nComma = strValue.find(',');
        sv coding = Trimmed(strValue.substr(0, nComma));
        if (!coding.empty() && !EqualNoCase(coding, "identity")) codings.push_back(coding);
        if (nComma == sv::npos) break;
        strValue.remove_prefix(nComma + 1);
    }
    *pCoding = Coding::identity;
    if (codings.empty()) return true;
    if (codings.size() > 1) {
        std::string strList;
        for (sv coding : codings) {
            if (!strList.empty()) strList += ", ";
            strList += coding;
        }
        if (pstrWhy != nullptr) *pstrWhy = "More than one Content-Encoding (" + strList + ")";
        return false;
    }
    if (EqualNoCase(codings[0], "gzip") || EqualNoCase(codings[0], "x-gzip")) {
        *pCoding = Coding::gzip;
        return true;
    }
    if (EqualNoCase(codings[0], "deflate")) {
        *pCoding = Coding::deflate;
        return true;
    }
    if (pstrWhy != nullptr)
        *pstrWhy = "Unsupported Content-Encoding (" + std::string(codings[0]) + ")";
    return false;
}

CContentDecoder::CContentDecoder(Coding coding, std::size_t nLimit)
    : m_coding(coding), m_nLimit(nLimit) {}

CContentDecoder::~CContentDecoder() = default;

std::string CContentDecoder::TakeOutput() {
    std::string strOut;
    strOut.swap(m_strOut);
    return strOut;
}

void CContentDecoder::Fail(std::string strReason) {
    m_strReason = std::move(strReason);
    m_step = Step::failed;
}

void CContentDecoder::Reserve(std::size_t n) {
    const std::size_t nNeeded = m_strOut.size() + n;
    if (nNeeded <= m_strOut.capacity()) return;
    // Doubling as a string would, but never past what the limit lets it
    // hold. A fresh string is given the size exactly (reserve on a string
    // that holds something may round up to twice what it had).
    const std::size_t nMost = m_strOut.size() + static_cast<std::size_t>(m_nLimit - m_nProduced);
    std::string strMore;
    strMore.reserve(std::min(nMost, std::max(nNeeded, 2 * m_strOut.capacity())));
    strMore.append(m_strOut);
    m_strOut.swap(strMore);
}

CContentDecoder::Step CContentDecoder::Feed(std::string_view piece) {
    if (m_step != Step::more) return m_step;
    return m_coding == Coding::identity ? FeedIdentity(piece) : FeedCoded(piece);
}

CContentDecoder::Step CContentDecoder::FeedIdentity(std::string_view piece) {
    const std::size_t nRoom = static_cast<std::size_t>(m_nLimit - m_nProduced);
    const std::size_t nTake = std::min(piece.size(), nRoom);
    Reserve(nTake);
    m_strOut.append(piece.substr(0, nTake));
    m_nProduced += nTake;
    if (piece.size() > nTake) m_step = Step::cut;
    return m_step;
}

CContentDecoder::Step CContentDecoder::FeedCoded(std::string_view piece) {
    m_nFed += piece.size();
    if (!m_pInflater) {
        int nWindowBits = kGzipOrZlib;
        if (m_coding == Coding::deflate) {
            // The first two bytes tell a zlib stream from a bare one.
            const std::size_t nMore = std::min<std::size_t>(2 - m_strStart.size(), piece.size());
            m_strStart.append(piece.substr(0, nMore));
            piece.remove_prefix(nMore);
            if (m_strStart.size() < 2) return m_step;
            nWindowBits = IsZlibHeader(static_cast<unsigned char>(m_strStart[0]),
                                       static_cast<unsigned char>(m_strStart[1]))
                              ? kZlib
                              : kRawDeflate;
        }
        m_pInflater = std::make_unique<CInflater>(nWindowBits);
        if (!m_pInflater->m_bReady) {
            Fail("Out of memory");
            return m_step;
        }
    }
    z_stream& z = m_pInflater->m_z;
    std::string strStart;
    strStart.swap(m_strStart);
    bool bFull = false;  // the last call filled its output: more may wait inside zlib
    for (sv input : {sv(strStart), piece}) {
        for (;;) {
            if (z.avail_in == 0 && !input.empty()) {
                const sv slice = input.substr(0, kMaxSlice);
                input.remove_prefix(slice.size());
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
                z.avail_in = static_cast<uInt>(slice.size());
            }
            if (z.avail_in == 0 && !bFull) break;  // all taken, nothing held back
            if (m_pInflater->m_bMemberEnd) {
                if (z.avail_in == 0) break;
                // Another gzip member, or the end: what follows is not ours.
                if (m_coding != Coding::gzip || z.next_in[0] != 0x1f) {
                    m_step = Step::done;
                    return m_step;
                }
                inflateReset(&z);
                m_pInflater->m_bMemberEnd = false;
            }
            // At the limit, one byte more says whether the output goes on.
            unsigned char probe = 0;
            const std::size_t nRoom = static_cast<std::size_t>(m_nLimit - m_nProduced);
            const bool bProbe = nRoom == 0;
            const std::size_t nAsk = bProbe ? 1 : std::min(nRoom, kStep);
            const std::size_t nOld = m_strOut.size();
            if (bProbe) {
                z.next_out = &probe;
            } else {
                Reserve(nAsk);
                m_strOut.resize(nOld + nAsk);
                z.next_out = reinterpret_cast<Bytef*>(m_strOut.data() + nOld);
            }
            z.avail_out = static_cast<uInt>(nAsk);
            const int nResult = inflate(&z, Z_NO_FLUSH);
            const std::size_t nGot = nAsk - z.avail_out;
            bFull = z.avail_out == 0;
            if (bProbe) {
                if (nGot > 0) {
                    m_step = Step::cut;
                    return m_step;
                }
            } else {
                m_strOut.resize(nOld + nGot);
                m_nProduced += nGot;
            }
            switch (nResult) {
                case Z_OK:
                case Z_BUF_ERROR:  // no progress: it wants more input
                    break;
                case Z_STREAM_END:
                    if (m_coding != Coding::gzip) {
                        m_step = Step::done;
                        return m_step;
                    }
                    m_pInflater->m_bMemberEnd = true;
                    bFull = false;
                    break;
                case Z_NEED_DICT:
                    Fail("Compressed body needs a preset dictionary");
                    return m_step;
                case Z_MEM_ERROR:
                    Fail("Out of memory");
                    return m_step;
                default: {
                    std::string strReason =
                        m_coding == Coding::gzip ? "Corrupt gzip data" : "Corrupt deflate data";
                    if (z.msg != nullptr) strReason += std::string(" (") + z.msg + ")";
                    Fail(std::move(strReason));
                    return m_step;
                }
            }
        }
    }
    return m_step;
}

CContentDecoder::Step CContentDecoder::Finish() {
    if (m_step != Step::more) return m_step;
    if (m_coding == Coding::identity || m_nFed == 0 || (m_pInflater && m_pInflater->m_bMemberEnd)) {
        m_step = Step::done;
    } else {
        Fail("Compressed body cut short");
    }
    return m_step;
}
