/*
 * Plays network connections with timers on one window, so connects and answers reach the client
 * through the message loop. Make creates a transport that enters itself in m_live under its id.
 * Connect and a complete request header each set a timer, and the owner's OnTimer finds the
 * transport by the timer id and lets it notify its event sink. Transports write straight into the
 * owner's logs and counters, so the owner must outlive them.
 */
#include "support/scripted_transport.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Timer ids: two per transport (connect, answer).
namespace {
// A timer's id is the transport's id * 2 plus one of these: transport 3 has timers 6 and 7, and
// halving either gives 3 again.
constexpr UINT_PTR kConnect = 0;
constexpr UINT_PTR kAnswer = 1;
}  // namespace

class CScriptedTransports::CTransportImpl final : public CTransport {
  public:
    CTransportImpl(CScriptedTransports& owner, int nId, std::string strOrigin)
        : m_owner(owner), m_nId(nId), m_strOrigin(std::move(strOrigin)) {
        m_owner.m_live[m_nId] = this;
    }
    ~CTransportImpl() override {
        m_owner.m_live.erase(m_nId);
        m_owner.m_wnd.KillTimer(static_cast<UINT_PTR>(m_nId) * 2 + kConnect);
        m_owner.m_wnd.KillTimer(static_cast<UINT_PTR>(m_nId) * 2 + kAnswer);
        // Only Connect raises the counts, so a transport that never got that far must not lower
        // them.
        if (m_bOpen) {
            --m_owner.m_nOpen;
            --m_owner.m_mapOpen[m_strHost];
            --m_owner.m_mapOpenPerOrigin[m_strOrigin];
        }
    }

    BOOL Create() override {
        if (!m_owner.m_createFailure) return TRUE;
        m_failure = m_owner.m_createFailure;
        WSASetLastError(WinSockCode(m_failure));
        return FALSE;
    }
    BOOL Connect(const std::string& strHost, UINT nPort) override {
        m_strHost = strHost + ":" + std::to_string(nPort);
        m_owner.m_connections.push_back(m_strHost);
        m_bOpen = true;
        // Counted from the start of the connect, not its completion: with two open to a host, a
        // third makes the peak 3 before its timer fires.
        int nOpen = ++m_owner.m_mapOpen[m_strHost];
        m_owner.m_mapMostPerHost[m_strHost] = std::max(m_owner.m_mapMostPerHost[m_strHost], nOpen);
        int nOrigin = ++m_owner.m_mapOpenPerOrigin[m_strOrigin];
        m_owner.m_mapMostPerOrigin[m_strOrigin] =
            std::max(m_owner.m_mapMostPerOrigin[m_strOrigin], nOrigin);
        m_owner.m_nMostInFlight = std::max(m_owner.m_nMostInFlight, ++m_owner.m_nOpen);
        m_owner.m_wnd.SetTimer(static_cast<UINT_PTR>(m_nId) * 2 + kConnect, 1);
        // Looks like a non-blocking Winsock connect under way; the outcome comes later through
        // OnConnect.
        WSASetLastError(WSAEWOULDBLOCK);
        return FALSE;
    }
    int Send(const void* pBuf, int nLen) override {
        m_strRequest.append(static_cast<const char*>(pBuf), static_cast<std::size_t>(nLen));
        // The header may arrive over several calls, so it is gathered up to the blank line.
        // m_bAsked lets one transport ask only once.
        if (m_strRequest.find("\r\n\r\n") != std::string::npos && !m_bAsked) {
            m_bAsked = true;
            m_owner.m_requests.push_back(m_strRequest);
            // For "GET /a HTTP/1.0" the start is 4 and the next space is at 6, which gives "/a".
            auto posStart = m_strRequest.find(' ') + 1;
            m_strTarget =
                m_strRequest.substr(posStart, m_strRequest.find(' ', posStart) - posStart);
            auto it = m_owner.m_scripts.find(m_strTarget);
            int nDelay = 0;
            if (it != m_owner.m_scripts.end() && !it->second.empty()) {
                // The count is kept by the owner, so it runs across connections: with two answers,
                // three requests take indexes 0, 1, 1. A target without answers leaves
                // m_strPending empty, and the client sees just the close.
                std::size_t n = m_owner.m_mapAsked[m_strTarget]++;
                const CScript& script = it->second[std::min(n, it->second.size() - 1)];
                m_strPending = script.strAnswer;
                nDelay = script.nDelayMs;
            }
            m_owner.m_wnd.SetTimer(static_cast<UINT_PTR>(m_nId) * 2 + kAnswer,
                                   static_cast<UINT>(std::max(nDelay, 1)));
        }
        return nLen;
    }
    int Receive(void* pBuf, int nLen, int nFlags) override {
        if (!m_bAnswered) {
            WSASetLastError(WSAEWOULDBLOCK);
            return -1;
        }
        // A 20-byte answer read into 8 bytes gives 8, 8, 4 and then 0, which stands for the close.
        // OnReceive comes once per answer, so the reader must go on until that 0.
        int n = std::min<int>(nLen, static_cast<int>(m_strPending.size()));
        std::memcpy(pBuf, m_strPending.data(), static_cast<std::size_t>(n));
        if ((nFlags & MSG_PEEK_FLAG) == 0) m_strPending.erase(0, static_cast<std::size_t>(n));
        return n;
    }
    BOOL ShutDown(int) override { return TRUE; }
    const CNetFailure& Failure() const override { return m_failure; }

    void OnTimer(UINT_PTR nKind) {
        if (nKind == kConnect) {
            auto it = m_owner.m_mapConnectFailure.find(m_strOrigin);
            if (it != m_owner.m_mapConnectFailure.end()) {
                // Stored before the event, since the sink may ask for Failure() inside it and the
                // transport may be gone afterwards.
                m_failure = it->second;
                if (m_pEvents) m_pEvents->OnConnect(WSAECONNABORTED);  // may delete this
                return;
            }
            if (m_pEvents) m_pEvents->OnConnect(0);  // may delete this
            return;
        }
        // Must come before OnReceive: a Receive called from within the event would otherwise
        // report WSAEWOULDBLOCK.
        m_bAnswered = true;
        m_owner.m_completed.push_back(m_strTarget);
        if (m_pEvents) m_pEvents->OnReceive(0);  // may delete this
    }

  private:
    CScriptedTransports& m_owner;
    const int m_nId;
    const std::string m_strOrigin;
    std::string m_strHost;
    std::string m_strRequest;
    std::string m_strTarget;
    std::string m_strPending;
    bool m_bOpen = false;
    bool m_bAsked = false;
    bool m_bAnswered = false;
    CNetFailure m_failure;
};

CScriptedTransports::CScriptedTransports() {
    m_wnd.fn = [this](UINT message, WPARAM wParam, LPARAM) {
        if (message == WM_TIMER) OnTimer(static_cast<UINT_PTR>(wParam));
    };
}

CScriptedTransports::~CScriptedTransports() = default;

void CScriptedTransports::Answer(const std::string& strTarget, std::string strAnswer,
                                 int nDelayMs) {
    m_scripts[strTarget].push_back({std::move(strAnswer), nDelayMs});
}

std::unique_ptr<CTransport> CScriptedTransports::Make(const CTransportTarget& target) {
    return std::make_unique<CTransportImpl>(
        *this, m_nNextId++, target.strOriginHost + ":" + std::to_string(target.nOriginPort));
}

void CScriptedTransports::OnTimer(UINT_PTR nID) {
    m_wnd.KillTimer(nID);  // timers repeat; each fires once here
    // A timer message may arrive after its transport was destroyed; ids are not reused, so the
    // lookup then finds nothing and the message is dropped.
    auto it = m_live.find(static_cast<int>(nID / 2));
    if (it != m_live.end()) it->second->OnTimer(nID % 2);
}
