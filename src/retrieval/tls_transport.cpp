#include "retrieval/tls_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/socket_layer.h"
#include "platform/trace.h"
#include "retrieval/route.h"

namespace {

// A proxy's answer to CONNECT whose header does not end within this is refused.
constexpr std::size_t kMaxTunnelHeader = 16 * 1024;
constexpr int kReadPiece = 16 * 1024;
// Larger than any bundle of certificates (the system's whole store is well
// under 1 MB); the rest is not read.
constexpr std::size_t kMaxCAFile = 16 * 1024 * 1024;
constexpr const char* kCAFileTooLarge = "larger than 16 MB";

// The shared context; never freed at exit (OpenSSL cleans itself up then).
SSL_CTX* g_pContext = nullptr;
std::string g_strCAFile;  // extra trusted certificates for the context; empty: none

// Sessions to resume, by the origin's server key: a second link to a server
// skips the full handshake (and its certificate is the one verified before).
// Bounded; emptied when the trust changes.
constexpr std::size_t kMaxSessions = 1024;
std::unordered_map<std::string, SSL_SESSION*>& Sessions() {
    static auto* s_pSessions = new std::unordered_map<std::string, SSL_SESSION*>;
    return *s_pSessions;
}
int g_nSessionKey = -1;  // the SSL's ex_data slot for its session key

void ForgetSessions() {
    for (auto& [strKey, pSession] : Sessions())
        SSL_SESSION_free(pSession);
    Sessions().clear();
}

// A new session of a verified handshake (TLS 1.3 sends them after it).
int OnNewSession(SSL* pSsl, SSL_SESSION* pSession) {
    auto* pKey = static_cast<const std::string*>(SSL_get_ex_data(pSsl, g_nSessionKey));
    if (pKey == nullptr || SSL_get_verify_result(pSsl) != X509_V_OK) return 0;
    auto& sessions = Sessions();
    if (sessions.size() >= kMaxSessions && sessions.count(*pKey) == 0) ForgetSessions();
    SSL_SESSION*& pHeld = sessions[*pKey];
    if (pHeld != nullptr) SSL_SESSION_free(pHeld);
    pHeld = pSession;
    return 1;  // the cache keeps the reference
}

std::string OpenSslReason(unsigned long nError) {
    const char* pszReason = ERR_reason_error_string(nError);
    if (pszReason != nullptr) return pszReason;
    char szText[256];
    ERR_error_string_n(nError, szText, sizeof szText);
    return szText;
}

SSL_CTX* MakeContext() {
    SSL_CTX* pCtx = SSL_CTX_new(TLS_client_method());
    if (pCtx == nullptr) return nullptr;
    SSL_CTX_set_verify(pCtx, SSL_VERIFY_PEER, nullptr);
    // A server that ends the connection without a TLS close still ends the
    // answer: HEAD answers have no body to cut short.
    SSL_CTX_set_options(pCtx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (g_nSessionKey < 0)
        g_nSessionKey = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    SSL_CTX_set_session_cache_mode(pCtx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(pCtx, OnNewSession);
    if (SSL_CTX_set_min_proto_version(pCtx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_paths(pCtx) != 1) {
        SSL_CTX_free(pCtx);
        return nullptr;
    }
    return pCtx;
}

// The whole of a regular file of at most kMaxCAFile bytes; false with the
// reason. Never waits on a FIFO nor reads a device without end.
bool ReadCAFile(const std::string& strFile, std::string* pstrText, std::string* pstrWhy) {
    const int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *pstrWhy = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0)
        *pstrWhy = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        *pstrWhy = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        *pstrWhy = "not a regular file";
    else if (st.st_size > static_cast<off_t>(kMaxCAFile))
        *pstrWhy = kCAFileTooLarge;
    while (pstrWhy->empty()) {
        char szBuffer[16 * 1024];
        const ssize_t n = read(fd, szBuffer, sizeof szBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *pstrWhy = std::strerror(errno);
        if (n <= 0) break;
        pstrText->append(szBuffer, static_cast<std::size_t>(n));
        if (pstrText->size() > kMaxCAFile) *pstrWhy = kCAFileTooLarge;  // grew while read
    }
    close(fd);
    return pstrWhy->empty();
}

// Adds the certificates of a PEM file to the context's trust store.
bool LoadCAFile(SSL_CTX* pCtx, const std::string& strFile, std::string* pstrError) {
    std::string strPrefix = "CA file \"" + strFile + "\": ";
    std::string strPem, strWhy;
    if (!ReadCAFile(strFile, &strPem, &strWhy)) {
        *pstrError = strPrefix + "cannot be read (" + strWhy + ")";
        return false;
    }
    BIO* pBio = BIO_new_mem_buf(strPem.data(), static_cast<int>(strPem.size()));
    X509_STORE* pStore = SSL_CTX_get_cert_store(pCtx);
    int nCerts = 0;
    ERR_clear_error();
    while (X509* pCert = PEM_read_bio_X509(pBio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(pStore, pCert);  // one already there is no harm
        X509_free(pCert);
        ++nCerts;
    }
    BIO_free(pBio);
    unsigned long nError = ERR_peek_last_error();
    ERR_clear_error();
    bool bAtEnd = nError == 0 || (ERR_GET_LIB(nError) == ERR_LIB_PEM &&
                                  ERR_GET_REASON(nError) == PEM_R_NO_START_LINE);
    if (!bAtEnd) {
        *pstrError = strPrefix + "damaged certificate (" + OpenSslReason(nError) + ")";
        return false;
    }
    if (nCerts == 0) {
        *pstrError = strPrefix + "holds no certificates";
        return false;
    }
    return true;
}

// Where the header that starts at nFrom ends (after its empty line, CR LF or
// a bare LF); npos while it has not ended.
std::size_t HeaderEnd(const std::string& str, std::size_t nFrom) {
    std::size_t nEnd = std::string::npos;
    if (std::size_t n = str.find("\r\n\r\n", nFrom); n != std::string::npos) nEnd = n + 4;
    if (std::size_t n = str.find("\n\n", nFrom); n != std::string::npos && n + 2 < nEnd)
        nEnd = n + 2;
    return nEnd;
}

// The status of a proxy's answer, "HTTP/x.y NNN reason"; 0 when its first
// line is not a status line. The reason without the blanks around it.
int TunnelStatus(std::string_view header, std::string* pstrReason) {
    std::string_view line = header.substr(0, header.find('\n'));
    if (line.substr(0, 5) != "HTTP/") return 0;
    std::size_t nSpace = line.find(' ');
    if (nSpace == std::string_view::npos) return 0;
    line.remove_prefix(nSpace);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '\r') return 0;
    int nStatus = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    line.remove_prefix(3);
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back()))
        line.remove_suffix(1);
    pstrReason->assign(line);
    return nStatus;
}

bool IsIpLiteral(const std::string& strHost) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, strHost.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, strHost.c_str(), buf) == 1;
}

// The page's words for a handshake that failed with this verify result.
std::string VerifyFailure(long nResult) {
    switch (nResult) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "Certificate is for another host";
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "Certificate expired";
        default:
            return std::string("Certificate not trusted (") +
                   X509_verify_cert_error_string(nResult) + ")";
    }
}

}  // namespace

// One connection's TLS, with the proxy's tunnel before it: the layer of the
// transport's socket. The socket moves the bytes and tells the retrieval;
// this turns them into the tunnel's answer, the handshake and the plain text.
class CTlsTransport::CLayer final : public CSocketLayer {
  public:
    explicit CLayer(const CTransportTarget& target) : m_target(target) {
        // The origin's name as the certificate and SNI want it.
        m_strName = m_target.strOriginHost;
        if (m_strName.size() >= 2 && m_strName.front() == '[' && m_strName.back() == ']')
            m_strName = m_strName.substr(1, m_strName.size() - 2);
        if (!m_strName.empty() && m_strName.back() == '.') m_strName.pop_back();
    }
    ~CLayer() override {
        if (m_pSsl != nullptr) SSL_free(m_pSsl);  // frees both memory buffers
    }
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;

    // The host the connection goes to: on the direct route without an origin
    // name of its own, the name to check.
    void ConnectingTo(const std::string& strHost) {
        if (!m_strName.empty() || m_target.bTunnel) return;
        m_strName = strHost;
        if (m_strName.size() >= 2 && m_strName.front() == '[' && m_strName.back() == ']')
            m_strName = m_strName.substr(1, m_strName.size() - 2);
    }

    void Start() override;
    void FromPeer(const char* pData, std::size_t nLen) override;
    void PeerEnded(const CNetFailure& failure) override;
    void SendFailed(const CNetFailure& failure) override;
    void TakeOut(std::string* pOut) override;
    State GetState() const override;
    const CNetFailure& Failure() const override { return m_failure; }
    int Read(void* pBuf, int nLen, bool bPeek, CNetFailure* pFailure) override;
    int Write(const void* pBuf, int nLen, CNetFailure* pFailure) override;
    bool Readable() override;
    bool Ended() const override;
    void ShutDown() override;

  private:
    enum class Phase {
        idle,       // not connected yet
        tunnel,     // CONNECT sent, reading the proxy's answer
        handshake,  // TLS
        open,       // the request may go
        relay,      // the proxy's credential question, handed on as the answer
        failed,
    };

    void StartHandshake(const std::string& strEarly);
    void DriveHandshake();
    void CheckTunnel();
    void Relay();
    void Fail(CNetFailure failure);
    // The stream under the layer has ended.
    void WireEnded(const CNetFailure& failure);
    // Receive's TLS part: decrypted bytes, 0 at the end, or -1.
    int ReadTls(void* pBuf, int nLen, bool bPeek, CNetFailure* pFailure);
    // What a broken connection under the layer gives: its own failure, else a reset.
    CNetFailure Broken() const {
        return m_wireFailure ? m_wireFailure : CNetFailure::FromErrno(ECONNRESET);
    }

    CTransportTarget m_target;
    std::string m_strName;
    std::string m_strSessionKey;  // where its session is kept for the next link
    Phase m_phase = Phase::idle;
    SSL* m_pSsl = nullptr;
    BIO* m_pIn = nullptr;             // from the server, for OpenSSL to read
    BIO* m_pOut = nullptr;            // what OpenSSL wrote, for the server
    std::string m_strOut;             // the CONNECT line, before OpenSSL writes
    std::string m_strPlain;           // the proxy's answer: while tunnelling, and when relayed
    std::size_t m_nTunnelAnswer = 0;  // where in it the answer after the interim ones starts
    bool m_bWireEnded = false;
    CNetFailure m_wireFailure;  // how the stream under the layer ended; none for cleanly
    bool m_bTlsEnded = false;
    bool m_bShutSent = false;
    CNetFailure m_failure;
};

void CTlsTransport::CLayer::Start() {
    // The name goes into the CONNECT line and the handshake: nothing in it may
    // end a line or a word there.
    if (m_strName.empty() || std::any_of(m_strName.begin(), m_strName.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        })) {
        Fail(CNetFailure::Tls("TLS handshake failed (no usable host name)"));
        return;
    }
    if (!m_target.bTunnel) {
        StartHandshake({});
        return;
    }
    std::string strOrigin =
        m_strName.find(':') != std::string::npos ? "[" + m_strName + "]" : m_strName;
    strOrigin += ":" + std::to_string(m_target.nOriginPort != 0 ? m_target.nOriginPort : 443);
    m_strOut += "CONNECT " + strOrigin + " HTTP/1.0\r\nHost: " + strOrigin + "\r\n" +
                m_target.strTunnelAuth + "\r\n";
    m_phase = Phase::tunnel;
}

void CTlsTransport::CLayer::StartHandshake(const std::string& strEarly) {
    if (g_pContext == nullptr) {
        g_pContext = MakeContext();
        std::string strError;
        if (g_pContext != nullptr && !g_strCAFile.empty() &&
            !LoadCAFile(g_pContext, g_strCAFile, &strError))
            Trace("TLS: %s", strError.c_str());  // read well at Start; changed since
    }
    m_pSsl = g_pContext ? SSL_new(g_pContext) : nullptr;
    if (m_pSsl == nullptr) {
        Fail(CNetFailure::Tls("TLS handshake failed (" + OpenSslReason(ERR_get_error()) + ")",
                              ENOBUFS));
        return;
    }
    m_pIn = BIO_new(BIO_s_mem());
    m_pOut = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(m_pIn, -1);  // empty is "not yet", until the socket ends
    SSL_set_bio(m_pSsl, m_pIn, m_pOut);
    SSL_set_connect_state(m_pSsl);
    bool bSet = true;
    if (IsIpLiteral(m_strName)) {
        bSet = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_pSsl), m_strName.c_str()) == 1;
    } else {
        SSL_set_hostflags(m_pSsl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        bSet = SSL_set_tlsext_host_name(m_pSsl, m_strName.c_str()) == 1 &&
               SSL_set1_host(m_pSsl, m_strName.c_str()) == 1;
    }
    if (!bSet) {
        Fail(CNetFailure::Tls("TLS handshake failed (no usable host name)"));
        return;
    }
    m_strSessionKey = ServerKey("https", m_strName, m_target.nOriginPort);
    SSL_set_ex_data(m_pSsl, g_nSessionKey, &m_strSessionKey);
    auto itSession = Sessions().find(m_strSessionKey);
    if (itSession != Sessions().end()) SSL_set_session(m_pSsl, itSession->second);
    if (!strEarly.empty()) BIO_write(m_pIn, strEarly.data(), static_cast<int>(strEarly.size()));
    if (m_bWireEnded) BIO_set_mem_eof_return(m_pIn, 0);
    m_phase = Phase::handshake;
    DriveHandshake();
}

void CTlsTransport::CLayer::DriveHandshake() {
    ERR_clear_error();
    int nResult = SSL_do_handshake(m_pSsl);
    int nSslError = nResult == 1 ? SSL_ERROR_NONE : SSL_get_error(m_pSsl, nResult);
    if (nResult == 1) {
        m_phase = Phase::open;
        return;
    }
    if ((nSslError == SSL_ERROR_WANT_READ || nSslError == SSL_ERROR_WANT_WRITE) && !m_bWireEnded)
        return;  // more from the server first
    long nVerify = SSL_get_verify_result(m_pSsl);
    if (nVerify != X509_V_OK) {
        Fail(CNetFailure::Tls(VerifyFailure(nVerify)));
        return;
    }
    unsigned long nError = ERR_peek_error();
    std::string strWhy = nError != 0     ? OpenSslReason(nError)
                         : m_wireFailure ? "connection reset by the server"
                                         : "connection closed by the server";
    Fail(CNetFailure::Tls("TLS handshake failed (" + strWhy + ")", m_wireFailure.nErrno));
}

void CTlsTransport::CLayer::Fail(CNetFailure failure) {
    Trace("TLS to %s: %s", m_strName.c_str(), failure.strReason.c_str());
    m_phase = Phase::failed;
    m_failure = std::move(failure);
}

void CTlsTransport::CLayer::WireEnded(const CNetFailure& failure) {
    m_bWireEnded = true;
    m_wireFailure = failure;
    if (m_pIn != nullptr) BIO_set_mem_eof_return(m_pIn, 0);  // the server's stream has ended
}

void CTlsTransport::CLayer::FromPeer(const char* pData, std::size_t nLen) {
    if (m_phase == Phase::tunnel || m_phase == Phase::relay) {
        m_strPlain.append(pData, nLen);
        if (m_phase == Phase::tunnel) CheckTunnel();
        return;
    }
    if (m_pIn == nullptr) return;
    BIO_write(m_pIn, pData, static_cast<int>(nLen));
    if (m_phase == Phase::handshake) DriveHandshake();
}

void CTlsTransport::CLayer::PeerEnded(const CNetFailure& failure) {
    WireEnded(failure);
    if (m_phase == Phase::tunnel) {
        CheckTunnel();
    } else if (m_phase == Phase::handshake) {
        DriveHandshake();
    }
}

void CTlsTransport::CLayer::SendFailed(const CNetFailure& failure) {
    WireEnded(failure);
    if (m_phase == Phase::handshake)
        Fail(CNetFailure::Tls("TLS handshake failed (connection reset by the server)",
                              failure.nErrno));
    else if (m_phase == Phase::tunnel)
        Fail(failure);
}

void CTlsTransport::CLayer::TakeOut(std::string* pOut) {
    if (!m_strOut.empty()) pOut->append(std::exchange(m_strOut, {}));
    if (m_pOut == nullptr) return;
    char buf[kReadPiece];
    int n;
    while ((n = BIO_read(m_pOut, buf, sizeof buf)) > 0)
        pOut->append(buf, static_cast<std::size_t>(n));
}

CSocketLayer::State CTlsTransport::CLayer::GetState() const {
    switch (m_phase) {
        case Phase::open:
        case Phase::relay:
            return State::open;
        case Phase::failed:
            return State::failed;
        default:
            return State::opening;
    }
}

void CTlsTransport::CLayer::CheckTunnel() {
    // Interim answers (1xx) before the final one are passed over; what they
    // and the final header hold together is bounded.
    for (;;) {
        std::size_t nEnd = HeaderEnd(m_strPlain, m_nTunnelAnswer);
        if (nEnd == std::string::npos ? m_strPlain.size() > kMaxTunnelHeader
                                      : nEnd > kMaxTunnelHeader) {
            Fail(CNetFailure::Tunnel("Proxy sent an over-long answer to CONNECT"));
            return;
        }
        const bool bCut = nEnd == std::string::npos;
        if (bCut) {
            if (!m_bWireEnded) return;  // more to come
            nEnd = m_strPlain.size();   // the proxy closed: its answer ends there
        }
        std::string strReason;
        int nStatus = TunnelStatus(
            std::string_view(m_strPlain).substr(m_nTunnelAnswer, nEnd - m_nTunnelAnswer),
            &strReason);
        if (nStatus >= 100 && nStatus < 200) {
            if (bCut) {
                nStatus = 0;  // the final answer never came
            } else {
                m_nTunnelAnswer = nEnd;
                continue;
            }
        }
        if (nStatus >= 200 && nStatus < 300) {
            std::string strEarly = m_strPlain.substr(nEnd);
            m_strPlain.clear();
            StartHandshake(strEarly);
            return;
        }
        if (nStatus == 407) {
            m_strPlain.erase(0, m_nTunnelAnswer);
            Relay();
            return;
        }
        // Nothing the proxy says for itself is the server's answer.
        if (nStatus >= 100) {
            std::string strWhat = std::to_string(nStatus);
            if (!strReason.empty()) strWhat += " " + strReason;
            Fail(CNetFailure::Tunnel("Proxy refused the tunnel (" + strWhat + ")"));
        } else if (!m_strPlain.empty()) {
            Fail(CNetFailure::Tunnel("Proxy sent an invalid answer to CONNECT"));
        } else {
            // Ended without a word: the connection's failure says how, if it knows.
            Fail(m_wireFailure ? m_wireFailure : CNetFailure::Tunnel("No answer from the proxy"));
        }
        return;
    }
}

void CTlsTransport::CLayer::Relay() {
    // Its credential question goes to the retrieval, as on the plain proxy route.
    Trace("TLS to %s: the proxy asks for credentials", m_strName.c_str());
    m_phase = Phase::relay;
}

void CTlsTransport::CLayer::ShutDown() {
    if (m_phase != Phase::open || m_bShutSent || m_bWireEnded) return;
    m_bShutSent = true;
    ERR_clear_error();
    SSL_shutdown(m_pSsl);  // our close_notify; the server's is not awaited
}

int CTlsTransport::CLayer::Write(const void* pBuf, int nLen, CNetFailure* pFailure) {
    if (m_phase == Phase::relay) return nLen;  // the request goes nowhere
    if (m_bShutSent || m_bWireEnded) {
        *pFailure = m_bShutSent ? CNetFailure::FromErrno(ESHUTDOWN) : Broken();
        return -1;
    }
    if (nLen == 0) return 0;
    ERR_clear_error();
    std::size_t nWritten = 0;
    int nResult = SSL_write_ex(m_pSsl, pBuf, static_cast<std::size_t>(nLen), &nWritten);
    int nSslError = nResult == 1 ? SSL_ERROR_NONE : SSL_get_error(m_pSsl, nResult);
    if (nResult == 1) return static_cast<int>(nWritten);
    if (nSslError != SSL_ERROR_WANT_READ && nSslError != SSL_ERROR_WANT_WRITE) *pFailure = Broken();
    return -1;
}

int CTlsTransport::CLayer::Read(void* pBuf, int nLen, bool bPeek, CNetFailure* pFailure) {
    if (m_phase != Phase::relay) return ReadTls(pBuf, nLen, bPeek, pFailure);
    if (!m_strPlain.empty()) {
        auto n = std::min(m_strPlain.size(), static_cast<std::size_t>(nLen));
        std::memcpy(pBuf, m_strPlain.data(), n);
        if (!bPeek) m_strPlain.erase(0, n);
        return static_cast<int>(n);
    }
    if (!m_bWireEnded) return -1;
    if (!m_wireFailure) return 0;
    *pFailure = m_wireFailure;
    return -1;
}

int CTlsTransport::CLayer::ReadTls(void* pBuf, int nLen, bool bPeek, CNetFailure* pFailure) {
    if (m_bTlsEnded) {
        if (!m_failure) return 0;
        *pFailure = m_failure;
        return -1;
    }
    ERR_clear_error();
    std::size_t nRead = 0;
    int nResult = bPeek ? SSL_peek_ex(m_pSsl, pBuf, static_cast<std::size_t>(nLen), &nRead)
                        : SSL_read_ex(m_pSsl, pBuf, static_cast<std::size_t>(nLen), &nRead);
    int nSslError = nResult == 1 ? SSL_ERROR_NONE : SSL_get_error(m_pSsl, nResult);
    if (nResult == 1) return static_cast<int>(nRead);
    if (nSslError == SSL_ERROR_WANT_READ || nSslError == SSL_ERROR_WANT_WRITE) return -1;
    m_bTlsEnded = true;
    if (nSslError == SSL_ERROR_ZERO_RETURN) {
        m_failure = m_wireFailure;
    } else if (unsigned long nError = ERR_peek_error(); nError != 0) {
        m_failure = CNetFailure::Tls("TLS connection failed (" + OpenSslReason(nError) + ")",
                                     Broken().nErrno);
    } else {
        m_failure = Broken();
    }
    if (!m_failure) return 0;
    *pFailure = m_failure;
    return -1;
}

bool CTlsTransport::CLayer::Readable() {
    if (m_phase == Phase::relay) return !m_strPlain.empty();
    if (m_phase != Phase::open || m_bTlsEnded) return false;
    if (SSL_pending(m_pSsl) > 0) return true;
    if (BIO_ctrl_pending(m_pIn) == 0 && !m_bWireEnded) return false;
    // Let OpenSSL take in what has come; a record may hold no data (a session
    // ticket), or the close.
    char c;
    CNetFailure failure;
    return ReadTls(&c, 1, true, &failure) > 0;
}

bool CTlsTransport::CLayer::Ended() const {
    if (m_phase == Phase::relay) return m_bWireEnded && m_strPlain.empty();
    return m_bTlsEnded;
}

CTlsTransport::CTlsTransport(const CTransportTarget& target) : m_target(target) {}

CTlsTransport::~CTlsTransport() = default;

BOOL CTlsTransport::Create() {
    if (!CTcpTransport::Create()) return FALSE;
    auto pLayer = std::make_unique<CLayer>(m_target);
    m_pLayer = pLayer.get();
    return UseLayer(std::move(pLayer));
}

BOOL CTlsTransport::Connect(const std::string& strHost, UINT nPort) {
    // The layer is the socket's from here on.
    if (CLayer* pLayer = std::exchange(m_pLayer, nullptr)) pLayer->ConnectingTo(strHost);
    return CTcpTransport::Connect(strHost, nPort);
}

bool CTlsTransport::Configure(const std::string& strCAFile, std::string* pstrError) {
    if (!strCAFile.empty()) {
        // Read now, so a bad file is a message at Start; the context that
        // uses it (and the system's store, which takes a while to read) is
        // made by the first https link.
        SSL_CTX* pCheck = SSL_CTX_new(TLS_client_method());
        if (pCheck == nullptr) {
            *pstrError = "TLS cannot start (" + OpenSslReason(ERR_get_error()) + ")";
            return false;
        }
        bool bRead = LoadCAFile(pCheck, strCAFile, pstrError);
        SSL_CTX_free(pCheck);
        if (!bRead) return false;
    }
    // Transports made before keep the old context through their own reference.
    if (g_pContext != nullptr) SSL_CTX_free(g_pContext);
    g_pContext = nullptr;
    g_strCAFile = strCAFile;
    ForgetSessions();
    return true;
}

namespace {

class CNetFactory final : public CTransportFactory {
  public:
    std::unique_ptr<CTransport> Make(const CTransportTarget& target) override {
        if (target.bTls) return std::make_unique<CTlsTransport>(target);
        return TcpTransports().Make(target);
    }
};

}  // namespace

CTransportFactory& NetTransports() {
    static CNetFactory s_factory;
    return s_factory;
}
