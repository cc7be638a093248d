/*
 * Fetches one small file with a single HTTP/1.0 GET, through a transport that reports back by
 * events. Start builds the request and opens the connection; OnConnect and OnSend push the request
 * out, and OnReceive gathers the answer in m_strAnswer. After each piece Examine judges the whole
 * answer from its first byte, and a close makes it decide at once. Every end after the connection
 * was begun goes through End or the tail of Start, and m_bEnded then turns later events into
 * no-ops. End may delete the object, so its callers return without touching a member. One object
 * serves one fetch: the send offset and the answer are not reset.
 */
#include "retrieval/issuer_fetch.h"

#include <utility>

#include "platform/text.h"
#include "retrieval/proxy_settings.h"
#include "retrieval/request_target.h"
#include "retrieval/retrieval.h"
#include "retrieval/url.h"

namespace {

constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr int kPiece = 16 * 1024;

// Where the header ends (after its empty line); npos while it has not.
std::size_t HeaderEnd(const std::string& str) {
    // npos is the largest size_t, so the comparison below also works when only "\n\n" is there.
    // The nearer end wins: in "A\n\nB\r\n\r\n" the first search gives 8 and the second 3, so the
    // header is 3 bytes and the rest is body.
    std::size_t nEnd = std::string::npos;
    if (std::size_t n = str.find("\r\n\r\n"); n != std::string::npos) nEnd = n + 4;
    if (std::size_t n = str.find("\n\n"); n != std::string::npos && n + 2 < nEnd) nEnd = n + 2;
    return nEnd;
}

// The status of "HTTP/x.y NNN ...", or 0.
int StatusOf(std::string_view line) {
    if (line.substr(0, 5) != "HTTP/") return 0;
    std::size_t nSpace = line.find(' ');
    // Three characters must follow the space. "HTTP/1.1 200 OK" has its space at 8 and needs at
    // least 12 bytes; the digits at 9 to 11 make 200.
    if (nSpace == std::string_view::npos || line.size() < nSpace + 4) return 0;
    int nStatus = 0;
    for (std::size_t i = nSpace + 1; i < nSpace + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        nStatus = nStatus * 10 + (line[i] - '0');
    }
    return nStatus;
}

// The value of a header field (the first of its name), without the blanks
// around it; false when there is none.
bool FieldOf(std::string_view header, std::string_view name, std::string* pstrValue) {
    // The search starts at the first line end, which keeps the status line from being taken for a
    // field.
    std::size_t nLine = header.find('\n');
    while (nLine != std::string_view::npos && nLine + 1 < header.size()) {
        std::size_t nStart = nLine + 1;
        // nLine moves on before any test, so the continue below goes to the next line instead of
        // looping on this one.
        nLine = header.find('\n', nStart);
        std::string_view line = header.substr(
            nStart, (nLine == std::string_view::npos ? header.size() : nLine) - nStart);
        std::size_t nColon = line.find(':');
        if (nColon == std::string_view::npos || !EqualNoCase(line.substr(0, nColon), name))
            continue;
        std::string_view value = line.substr(nColon + 1);
        // "\r" counts as a blank because lines are split at "\n" alone: "Content-Length: 42\r"
        // gives "42".
        auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!value.empty() && isBlank(value.front()))
            value.remove_prefix(1);
        while (!value.empty() && isBlank(value.back()))
            value.remove_suffix(1);
        pstrValue->assign(value);
        return true;
    }
    return false;
}

}  // namespace

CIssuerFetch::CIssuerFetch(CTransportFactory& factory, std::function<void()> fnDone)
    : m_factory(factory), m_fnDone(std::move(fnDone)) {}

// The transport closes its connection, which also ends its notifications.
CIssuerFetch::~CIssuerFetch() = default;

// Refusals before the transport is made leave m_bEnded unset; once the connection has been tried,
// a failure marks the fetch as ended. The transport is made for the route's host and port, which
// are the proxy's when the route goes through one, while the Host line names strHostLine.
bool CIssuerFetch::Start(const std::string& strURL, const CProxySettings& proxy) {
    if (!EqualNoCase(SplitURL(strURL, URL_SCHEME), "http")) {
        m_strWhy = "not an http address";
        return false;
    }
    const CRoute route = RouteOf(strURL, proxy);
    if (route.bBadHost || route.strOrigin.empty() || route.nPort < 0 || route.nOriginPort < 0) {
        m_strWhy = "no usable host";
        return false;
    }
    std::string strTarget = EncodeRequestTarget(SplitURL(strURL, URL_PATH | URL_SEPARATORS));
    // A proxy needs the whole address in the request line, a server only the path.
    if (route.bViaProxy) strTarget = "http://" + route.strHostLine + strTarget;
    m_strRequest = "GET " + strTarget + " HTTP/1.0\r\nHost: " + route.strHostLine +
                   "\r\nAccept: application/pkix-cert, application/pkcs7-mime, */*\r\n"
                   "User-Agent: Linkpeek\r\n\r\n";

    CTransportTarget target;
    target.strHost = route.strHost;
    target.nPort = route.nPort;
    m_pTransport = m_factory.Make(target);
    // The listener is set before Create and Connect, so that an event raised during them finds it.
    // CTransportEvents is a private base, so this conversion works only inside the class.
    m_pTransport->SetEvents(this);
    // A failure met at once is told by the return value, never by fnDone.
    std::function<void()> fnDone = std::exchange(m_fnDone, nullptr);
    bool bGoesOn = m_pTransport->Create();
    if (bGoesOn) {
        // True means connected at once, so the request is sent from here. False with
        // WSAEWOULDBLOCK means the connection is under way and OnConnect will follow.
        if (m_pTransport->Connect(route.strHost, static_cast<UINT>(route.nPort)))
            OnConnect(0);
        else
            bGoesOn = WSAGetLastError() == WSAEWOULDBLOCK;
    }
    // When OnConnect has already ended the fetch, End has stored the reason, which must not be
    // overwritten here.
    if (!bGoesOn && !m_bEnded) m_strWhy = "cannot connect: " + m_pTransport->Failure().strReason;
    if (!bGoesOn || m_bEnded) {
        m_bEnded = true;
        m_bSucceeded = false;
        return false;
    }
    // Only now can End call back; while Start ran it found m_fnDone empty and just recorded the
    // result.
    m_fnDone = std::move(fnDone);
    return true;
}

void CIssuerFetch::End(bool bSucceeded, std::string strWhy) {
    m_bEnded = true;
    m_bSucceeded = bSucceeded;
    m_strWhy = std::move(strWhy);
    if (!m_fnDone) return;  // still in Start: its return value tells
    // The callback is moved to a local first: it may delete this object, and a std::function must
    // not be destroyed while it runs. The exchange also makes a second call impossible.
    std::function<void()> fnDone = std::exchange(m_fnDone, nullptr);
    fnDone();  // may delete this
}

void CIssuerFetch::OnConnect(int nErrorCode) {
    if (m_bEnded) return;
    if (nErrorCode != 0) {
        End(false, "cannot connect: " + m_pTransport->Failure().strReason);
        return;
    }
    OnSend(0);
}

// Sends from m_nSent on, since one Send may take only part: if 100 of 150 bytes went, the next
// starts at byte 100 with 50 left. When the socket is full it returns, and the next OnSend goes on
// from there. Once all is sent, a further event does nothing.
void CIssuerFetch::OnSend(int nErrorCode) {
    if (m_bEnded) return;
    if (nErrorCode != 0) {
        End(false, "connection broke: " + m_pTransport->Failure().strReason);
        return;
    }
    while (m_nSent < m_strRequest.size()) {
        int n = m_pTransport->Send(m_strRequest.data() + m_nSent,
                                   static_cast<int>(m_strRequest.size() - m_nSent));
        if (n > 0) {
            m_nSent += static_cast<std::size_t>(n);
            continue;
        }
        if (WSAGetLastError() == WSAEWOULDBLOCK) return;
        End(false, "connection broke: " + m_pTransport->Failure().strReason);
        return;
    }
}

void CIssuerFetch::OnReceive(int nErrorCode) {
    if (m_bEnded) return;
    if (nErrorCode != 0) {
        End(false, "connection broke: " + m_pTransport->Failure().strReason);
        return;
    }
    char buffer[kPiece];
    // Reads until the socket has no more for now. The loop must stop when Examine returns true,
    // because the callback may have deleted this object.
    for (;;) {
        int n = m_pTransport->Receive(buffer, kPiece);
        // Zero bytes mean the other side closed in an orderly way, which can be the proper end of
        // a body without a length.
        if (n == 0) {
            Examine(true);
            return;
        }
        if (n < 0) {
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                End(false, "connection broke: " + m_pTransport->Failure().strReason);
            return;
        }
        m_strAnswer.append(buffer, static_cast<std::size_t>(n));
        if (Examine(false)) return;
    }
}

void CIssuerFetch::OnClose(int nErrorCode) {
    if (m_bEnded) return;
    if (nErrorCode != 0) {
        End(false, "connection broke: " + m_pTransport->Failure().strReason);
        return;
    }
    // With true, Examine ends the fetch on every path, so no event is waited for after a close.
    Examine(true);
}

// Being called after each piece, it also bounds the memory: an undecided answer holds at most 16
// KiB of header and 64 KiB of body, and one more piece of 16 KiB can come on top before the next
// check.
bool CIssuerFetch::Examine(bool bClosed) {
    const std::size_t nHeaderEnd = HeaderEnd(m_strAnswer);
    if (nHeaderEnd == std::string::npos || nHeaderEnd > kMaxHeader) {
        // Fails both when the header's end lies beyond 16 KiB and when more than 16 KiB came with
        // no end in sight. Exactly 16384 bytes without an end still wait.
        if (m_strAnswer.size() > kMaxHeader || nHeaderEnd != std::string::npos) {
            End(false, "over-long header");
            return true;
        }
        if (!bClosed) return false;
        End(false, m_strAnswer.empty() ? "no answer" : "answer cut short");
        return true;
    }
    const std::string_view header = std::string_view(m_strAnswer).substr(0, nHeaderEnd);
    const int nStatus = StatusOf(header.substr(0, header.find('\n')));
    if (nStatus != 200) {
        End(false, nStatus == 0 ? "not an HTTP answer" : "status " + std::to_string(nStatus));
        return true;
    }
    std::string strValue;
    if (FieldOf(header, "Transfer-Encoding", &strValue)) {
        End(false, "a transfer coding (" + strValue + ")");
        return true;
    }
    // -1 stands for no Content-Length: the body then runs until the close. A length of 0 is
    // different and succeeds at once with an empty body.
    long long nLength = -1;
    if (FieldOf(header, "Content-Length", &strValue)) {
        const CLeadingNumber number = ReadLeadingNumber(strValue);
        if (!number.bDigits || number.bNegative) {
            End(false, "a bad Content-Length");
            return true;
        }
        // A number too large to hold becomes 65537, one past the limit, so the check below refuses
        // it like any other length that is too large.
        nLength = number.bOverflow ? static_cast<long long>(kMaxBody) + 1
                                   : static_cast<long long>(number.Clamped(0, kMaxBody + 1));
    }
    const std::size_t nBody = m_strAnswer.size() - nHeaderEnd;
    // The declared length is tested as soon as the header is there, before the body has to come;
    // the second test covers answers that declare none or send more than they declared.
    if (nLength > static_cast<long long>(kMaxBody) || nBody > kMaxBody) {
        End(false, "larger than 64 KiB");
        return true;
    }
    // Ends without waiting for the close. Bytes past the declared length are dropped: with 100
    // declared and 120 received, the first 100 are the body.
    if (nLength >= 0 && nBody >= static_cast<std::size_t>(nLength)) {
        m_strBody = m_strAnswer.substr(nHeaderEnd, static_cast<std::size_t>(nLength));
        End(true, {});
        return true;
    }
    if (!bClosed) return false;
    if (nLength >= 0) {
        End(false, "body cut short");
        return true;
    }
    m_strBody = m_strAnswer.substr(nHeaderEnd);
    End(true, {});
    return true;
}
