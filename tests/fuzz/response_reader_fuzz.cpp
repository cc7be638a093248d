// An answer on a connection that may carry several, read by CResponseReader.
// The same bytes give the same answer whatever pieces they come in (zero-byte
// pieces included): step, fault, status, framing, header, kept body, whether
// the body was cut, whether the connection may be kept, and how much was
// taken. Nothing is taken once the answer is over. The header, the kept body
// and the body read stay within their limits; a fault has a reason and only
// a fault does; only a done answer leaves the connection reusable. The
// header handed over parses into the same answer fields as the whole text
// (when no interim answer came before it and it was not cut at its bound).
//
// Input: the answer, then (read from the end) flags (HEAD, the connection
// ends after the bytes, a small header bound), the keep and drain limits, a
// header bound and the seed of the cuts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>

#include "fuzz_check.h"
#include "retrieval/response_reader.h"
#include "retrieval/retrieval.h"

namespace {

using Step = CResponseReader::Step;
using Fault = CResponseReader::Fault;

struct CRead {
    Step step;
    Fault fault;
    std::string strReason;
    int nStatus;
    CResponseReader::Framing framing;
    std::string strHeader;
    std::string strBody;
    std::uint64_t nBodyRead;
    bool bCut;
    bool bReusable;
    std::uint64_t nTaken;
    bool operator==(const CRead& other) const {
        return std::tie(step, fault, strReason, nStatus, framing, strHeader, strBody, nBodyRead,
                        bCut, bReusable, nTaken) ==
               std::tie(other.step, other.fault, other.strReason, other.nStatus, other.framing,
                        other.strHeader, other.strBody, other.nBodyRead, other.bCut,
                        other.bReusable, other.nTaken);
    }
};

CRead ResultOf(const CResponseReader& reader) {
    return {reader.CurrentStep(), reader.GetFault(), reader.Reason(), reader.Status(),
            reader.GetFraming(),  reader.Header(),   reader.Body(),   reader.BodyRead(),
            reader.BodyCut(),     reader.Reusable(), reader.Taken()};
}

void CheckBounds(const CRead& r, const CResponseReader::CLimits& limits, std::size_t nInput) {
    Require(r.strHeader.size() <= limits.m_nMaxHeader, "the header within its bound");
    Require(r.strBody.size() <= limits.m_nKeep, "the kept body within its limit");
    Require(r.nBodyRead <= static_cast<std::uint64_t>(limits.m_nKeep) + limits.m_nDrain,
            "the body read within keep and drain");
    Require(r.nBodyRead >= r.strBody.size(), "what is kept was read");
    Require(r.nTaken <= nInput, "no more taken than given");
    Require(r.strReason.empty() == (r.fault == Fault::none), "a reason for a fault only");
    Require((r.fault != Fault::none) == (r.step == Step::failed), "a fault fails the answer");
    Require(!r.bReusable || r.step == Step::done, "only a done answer keeps the connection");
    Require(r.step != Step::stop || r.bCut, "a stop leaves body unread");
    Require(!r.bCut || r.step == Step::stop || r.nBodyRead > r.strBody.size(),
            "a cut body had more than was kept");
}

using Fields =
    std::tuple<std::string, int, std::string, time64, std::string, std::string, BOOL, std::string,
               BOOL, std::string, std::string, std::int64_t, BOOL, std::string>;

Fields ParsedFields(std::string strText) {
    CAnswer a;
    ParseResponse(strText.data(), FALSE, &a);
    return {a.m_strVersion,      a.m_nStatus,       a.m_strStatus,  a.m_tModified,
            a.m_strModified,     a.m_strLocation,   a.m_bChallenge, a.m_strRealm,
            a.m_bProxyChallenge, a.m_strProxyRealm, a.m_strETag,    a.m_nContentLength,
            a.m_bRetryAfter,     a.m_strRetryAfter};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    const auto nFlags = provider.ConsumeIntegral<std::uint8_t>();
    CResponseReader::CLimits limits;
    limits.m_nKeep = provider.ConsumeIntegralInRange<std::size_t>(0, 300);
    limits.m_nDrain = provider.ConsumeIntegralInRange<std::size_t>(0, 300);
    const auto nSmallHeader = provider.ConsumeIntegralInRange<std::size_t>(0, 600);
    if ((nFlags & 0x04) != 0) limits.m_nMaxHeader = nSmallHeader;
    const auto nSeed = provider.ConsumeIntegral<std::uint32_t>();
    const std::string strInput = provider.ConsumeRemainingBytesAsString();
    const char* pszMethod = (nFlags & 0x01) != 0 ? "HEAD" : "GET";
    const bool bEnd = (nFlags & 0x02) != 0;

    CResponseReader whole(pszMethod, limits);
    std::size_t nTaken = 0;
    whole.Feed(strInput, &nTaken);
    Require(nTaken == whole.Taken(), "Taken counts what Feed took");
    Require(whole.CurrentStep() != Step::more || nTaken == strInput.size(),
            "all is taken while more is wanted");
    if (bEnd) whole.End();
    const CRead expected = ResultOf(whole);
    CheckBounds(expected, limits, strInput.size());

    std::minstd_rand rng(nSeed);
    CResponseReader cut(pszMethod, limits);
    for (std::size_t nAt = 0; nAt < strInput.size();) {
        const std::size_t nPiece = rng() % 8 == 0 ? rng() % 200 : rng() % 5;
        const std::string_view piece = std::string_view(strInput).substr(nAt, nPiece);
        const bool bOver = cut.CurrentStep() != Step::more;
        cut.Feed(piece, &nTaken);
        Require(!bOver || nTaken == 0, "nothing taken once the answer is over");
        nAt += piece.size();
    }
    if (bEnd) cut.End();
    Require(ResultOf(cut) == expected, "the same answer in pieces as whole");

    // The header is judged as the whole answer would be, unless the answer
    // began with an interim one (passed over) or was cut at its bound.
    const Fields fields = ParsedFields(strInput);
    const int nFirst = std::get<1>(fields);
    if (whole.GetFault() != Fault::headerTooLong && (nFirst < 100 || nFirst > 199 || nFirst == 101))
        Require(ParsedFields(whole.Header()) == fields, "the header parses as the whole answer");

    // A next request's reader over what this one left.
    if (whole.CurrentStep() == Step::done && whole.Taken() < strInput.size()) {
        CResponseReader next(pszMethod, limits);
        next.Feed(std::string_view(strInput).substr(whole.Taken()));
        next.End();
        CheckBounds(ResultOf(next), limits, strInput.size() - whole.Taken());
    }
    return 0;
}
