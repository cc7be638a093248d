// The client side of an HTTP/2 connection fed the server's bytes, in pieces,
// with the owner's moves between them (send what is queued, submit another
// request, cancel one). Every stream submitted ends exactly once (at the
// latest when the connection closes), a retry never carries a header, a body
// stays within its limit, a header is an HTTP/2 status line with a final code
// of three digits, field lines and the empty line, and ParseResponse reads
// that code; the streams in flight stay within the limit and the output
// within its bound.
//
// Input: the server's bytes, then (read from the end) the stream limit, the
// requests submitted at once, the body limit, the piece size and the moves.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "retrieval/h2_session.h"
#include "retrieval/retrieval.h"

namespace {

struct CState {
    std::map<std::int32_t, int> mapReported;  // submitted streams: times reported
    std::size_t nBodyLimit = 0;
};

void CheckHeader(const std::string& strHeader) {
    if (strHeader.empty()) return;
    Require(strHeader.starts_with("HTTP/2 ") && strHeader.ends_with("\r\n\r\n"),
            "a header is a status line, fields and the empty line");
    // Line breaks only as CR LF, each field line with its name and ": ".
    std::size_t nStart = 0;
    bool bFirst = true;
    for (std::size_t nEnd = strHeader.find("\r\n"); nEnd != std::string::npos;
         nStart = nEnd + 2, nEnd = strHeader.find("\r\n", nStart)) {
        std::string_view line(strHeader.data() + nStart, nEnd - nStart);
        Require(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
                "no stray line break or NUL in a line");
        if (!bFirst && !line.empty()) Require(line.find(": ") != std::string_view::npos, "a field");
        bFirst = false;
    }
    // The code as three digits, never an interim one; read as ParseResponse reads it.
    const std::string strCode = strHeader.substr(7, 3);
    Require(strCode.find_first_not_of("0123456789") == std::string::npos && strCode[0] != '1' &&
                (strHeader[10] == ' ' || strHeader[10] == '\r'),
            "a final status of three digits");
    std::string strText = strHeader;
    CAnswer answer;
    ParseResponse(strText.data(), FALSE, &answer);
    Require(answer.m_strVersion == "HTTP/2", "the version");
    Require(answer.m_nStatus == std::stoi(strCode), "the status read");
}

void Collect(CH2Session& session, CState& state) {
    for (const CH2Result& result : session.TakeResults()) {
        auto it = state.mapReported.find(result.nStream);
        Require(it != state.mapReported.end(), "only submitted streams end");
        Require(++it->second == 1, "a stream ends once");
        Require(result.strBody.size() <= state.nBodyLimit, "a body within its limit");
        if (result.end == CH2Result::End::retry) Require(result.strHeader.empty(), "a retry");
        CheckHeader(result.strHeader);
    }
}

void Check(const CH2Session& session, int nLimit) {
    Require(session.InFlight() <= nLimit && session.Room() <= nLimit, "within the stream limit");
    Require(session.Output().size() <= CH2Session::kOutputHigh + 64 * 1024, "the output's bound");
}

CH2Request Request(int nIndex, bool bGet, std::size_t nBodyLimit) {
    CH2Request request;
    request.strMethod = bGet ? "GET" : "HEAD";
    request.strAuthority = "h.test";
    request.strPath = "/" + std::to_string(nIndex);
    request.fields = {{"accept-encoding", "gzip"}};
    request.nBodyLimit = nBodyLimit;
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    const int nLimit = provider.ConsumeIntegralInRange<int>(1, 8);
    const int nFirst = provider.ConsumeIntegralInRange<int>(1, 8);
    CState state;
    state.nBodyLimit = provider.ConsumeIntegralInRange<std::size_t>(0, 256);
    const std::size_t nPiece = provider.ConsumeIntegralInRange<std::size_t>(1, 512);
    const std::uint32_t nMoves = provider.ConsumeIntegral<std::uint32_t>();
    const bool bGet = (nMoves & 0x80000000u) != 0;
    const std::string strServer = provider.ConsumeRemainingBytesAsString();

    CH2Session session(nLimit);
    Require(session.Start(), "the session starts");
    int nSubmitted = 0;
    auto Submit = [&] {
        std::int32_t nStream = session.Submit(Request(nSubmitted, bGet, state.nBodyLimit));
        if (nStream > 0) {
            Require(state.mapReported.emplace(nStream, 0).second, "a new stream id");
            ++nSubmitted;
        }
    };
    for (int i = 0; i < nFirst; ++i)
        Submit();
    session.Sent(session.Output().size());

    std::size_t nAt = 0;
    for (int nStep = 0; nAt < strServer.size(); ++nStep) {
        std::size_t nTake = std::min(nPiece, strServer.size() - nAt);
        if (!session.WantRead()) break;
        session.Receive(strServer.data() + nAt, nTake);
        nAt += nTake;
        Collect(session, state);
        Check(session, nLimit);
        switch ((nMoves >> (2 * (nStep % 15))) & 3) {
            case 1:
                session.Sent(session.Output().size());
                break;
            case 2:
                Submit();
                break;
            case 3:
                if (!state.mapReported.empty()) session.Cancel(state.mapReported.rbegin()->first);
                break;
            default:
                break;
        }
        Collect(session, state);
        Check(session, nLimit);
    }

    session.ConnectionClosed(0);
    Collect(session, state);
    for (const auto& [nStream, nTimes] : state.mapReported)
        Require(nTimes == 1, "every stream ends once the connection is closed");
    Require(session.InFlight() == 0 && session.Room() == 0, "nothing in flight after the close");
    Require(session.Submit(Request(0, bGet, 0)) == CH2Session::kNever, "no stream after the close");
    Require(!session.WantRead() && !session.WantWrite(), "nothing to do after the close");
    return 0;
}
