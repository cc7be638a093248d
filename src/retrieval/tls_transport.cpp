#include "retrieval/tls_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/socket_layer.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "retrieval/route.h"
#include "retrieval/issuer_fetch.h"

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

// Sessions to resume, by the origin's server key (TlsSessionKey): a second link to a server
// skips the full handshake (and its certificate is the one verified before).
// Bounded; emptied when the trust changes.
constexpr std::size_t kMaxSessions = 1024;
std::unordered_map<std::string, SSL_SESSION*>& Sessions() {
    static auto* s_pSessions = new std::unordered_map<std::string, SSL_SESSION*>;
    return *s_pSessions;
}
int g_nSessionKey = -1;  // the SSL's ex_data slot for its session key
int g_nPeerCheck = -1;   // the SSL's ex_data slot for its CPeerCheck

void ForgetSessions() {
    for (auto& [strKey, pSession] : Sessions())
        SSL_SESSION_free(pSession);
    Sessions().clear();
}

// A new session of a verified handshake of the context in use (TLS 1.3 sends
// them after it).
int OnNewSession(SSL* pSsl, SSL_SESSION* pSession) {
    auto* pKey = static_cast<const std::string*>(SSL_get_ex_data(pSsl, g_nSessionKey));
    if (pKey == nullptr || SSL_get_verify_result(pSsl) != X509_V_OK ||
        SSL_get_SSL_CTX(pSsl) != g_pContext)
        return 0;
    auto& sessions = Sessions();
    if (sessions.size() >= kMaxSessions && sessions.count(*pKey) == 0) ForgetSessions();
    SSL_SESSION*& pHeld = sessions[*pKey];
    if (pHeld != nullptr) SSL_SESSION_free(pHeld);
    pHeld = pSession;
    return 1;  // the cache keeps the reference
}

// The session of a connection that did not end cleanly is not offered again.
void ForgetSession(const std::string& strKey, const SSL_SESSION* pSession) {
    auto it = Sessions().find(strKey);
    if (it == Sessions().end() || it->second != pSession) return;
    SSL_SESSION_free(it->second);
    Sessions().erase(it);
}

std::string OpenSslReason(unsigned long nError) {
    const char* pszReason = ERR_reason_error_string(nError);
    if (pszReason != nullptr) return pszReason;
    char szText[256];
    ERR_error_string_n(nError, szText, sizeof szText);
    return szText;
}

int VerifyPeer(X509_STORE_CTX* pCtx, void*);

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
    if (g_nPeerCheck < 0)
        g_nPeerCheck = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    SSL_CTX_set_cert_verify_callback(pCtx, VerifyPeer, nullptr);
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

// ------------------------------------------------- the page's words

// What a person can do about a chain that is not trusted.
constexpr const char* kTrustHint = " — set CAFile= or --cafile for a private authority";

// A certificate's time as the program writes a day: "Sat Feb 01 2020", in
// local time; empty when it cannot be read.
std::string DayOf(const ASN1_TIME* pTime) {
    std::tm tm{};
    if (pTime == nullptr || ASN1_TIME_to_tm(pTime, &tm) != 1) return {};
    std::string str = DateText(static_cast<time64>(timegm(&tm)));  // "Sat Feb 01 00:00:00 2020\n"
    if (!str.empty() && str.back() == '\n') str.pop_back();
    if (str.size() < 21) return {};
    return str.substr(0, 11) + str.substr(20);
}

// A name of a certificate as it may be shown: host-name characters only, and
// not over-long; empty when it holds anything else.
std::string ShownName(std::string_view name) {
    constexpr std::size_t kMaxName = 64;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' ||
                   c == '_' || c == '*' || c == ':';
        }))
        return {};
    if (name.size() <= kMaxName) return std::string(name);
    return std::string(name.substr(0, kMaxName - 1)) + "…";
}

// The names a certificate is for: its DNS and IP names, else its common
// name; four at most, else three and how many more.
std::string NamesOf(X509* pCert) {
    std::vector<std::string> names;
    if (pCert == nullptr) return {};
    auto* pNames = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(pCert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; pNames != nullptr && i < sk_GENERAL_NAME_num(pNames); ++i) {
        const GENERAL_NAME* pName = sk_GENERAL_NAME_value(pNames, i);
        std::string str;
        if (pName->type == GEN_DNS) {
            const ASN1_IA5STRING* pText = pName->d.dNSName;
            str = ShownName(std::string_view(reinterpret_cast<const char*>(pText->data),
                                             static_cast<std::size_t>(pText->length)));
        } else if (pName->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* pAddress = pName->d.iPAddress;
            char szText[INET6_ADDRSTRLEN] = "";
            const int nFamily = pAddress->length == 4    ? AF_INET
                                : pAddress->length == 16 ? AF_INET6
                                                         : 0;
            if (nFamily != 0 && inet_ntop(nFamily, pAddress->data, szText, sizeof szText))
                str = szText;
        }
        if (!str.empty()) names.push_back(str);
    }
    GENERAL_NAMES_free(pNames);
    if (names.empty()) {
        const X509_NAME* pSubject = X509_get_subject_name(pCert);
        const int nAt = X509_NAME_get_index_by_NID(pSubject, NID_commonName, -1);
        const X509_NAME_ENTRY* pEntry = nAt >= 0 ? X509_NAME_get_entry(pSubject, nAt) : nullptr;
        const ASN1_STRING* pText = pEntry ? X509_NAME_ENTRY_get_data(pEntry) : nullptr;
        if (pText != nullptr) {
            std::string str = ShownName(
                std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(pText)),
                                 static_cast<std::size_t>(ASN1_STRING_length(pText))));
            if (!str.empty()) names.push_back(str);
        }
    }
    constexpr std::size_t kShown = 4;
    std::string strNames;
    const std::size_t nShown = names.size() <= kShown ? names.size() : kShown - 1;
    for (std::size_t i = 0; i < nShown; ++i)
        strNames += (i == 0 ? "" : ", ") + names[i];
    if (nShown < names.size())
        strNames += ", and " + std::to_string(names.size() - nShown) + " more";
    return strNames;
}

bool IsIssuerMissing(long nError) {
    return nError == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
           nError == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
           nError == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

// The page's words for a chain refused with nError at pCert (the leaf pLeaf).
std::string TrustFailure(long nError, X509* pCert, X509* pLeaf) {
    if (pCert == nullptr) pCert = pLeaf;
    std::string str;
    switch (nError) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            str = NamesOf(pLeaf);
            return "Certificate is for another host" + (str.empty() ? str : " (" + str + ")");
        case X509_V_ERR_CERT_HAS_EXPIRED:
            str = pCert ? DayOf(X509_get0_notAfter(pCert)) : "";
            return "Certificate expired" + (str.empty() ? str : " (on " + str + ")");
        case X509_V_ERR_CERT_NOT_YET_VALID:
            str = pCert ? DayOf(X509_get0_notBefore(pCert)) : "";
            return "Certificate not yet valid" + (str.empty() ? str : " (from " + str + ")");
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return std::string("Certificate not trusted (self-signed)") + kTrustHint;
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:  // a root nobody here trusts
            return std::string("Certificate not trusted (unknown issuer)") + kTrustHint;
        default:
            if (IsIssuerMissing(nError))
                return std::string("Certificate not trusted (unknown issuer)") + kTrustHint;
            return std::string("Certificate not trusted (") +
                   X509_verify_cert_error_string(nError) + ")";
    }
}

// ------------------------------------------- issuers fetched for chains

// The first http caIssuers address of a certificate; empty when it has none.
// Other schemes (https, ldap) are passed over.
std::string CaIssuersURL(X509* pCert) {
    constexpr std::size_t kMaxURL = 2048;
    std::string strURL;
    auto* pAccess = static_cast<AUTHORITY_INFO_ACCESS*>(
        X509_get_ext_d2i(pCert, NID_info_access, nullptr, nullptr));
    for (int i = 0; pAccess != nullptr && i < sk_ACCESS_DESCRIPTION_num(pAccess) && strURL.empty();
         ++i) {
        const ACCESS_DESCRIPTION* pWay = sk_ACCESS_DESCRIPTION_value(pAccess, i);
        if (OBJ_obj2nid(pWay->method) != NID_ad_ca_issuers || pWay->location->type != GEN_URI)
            continue;
        const ASN1_IA5STRING* pText = pWay->location->d.uniformResourceIdentifier;
        std::string_view url(reinterpret_cast<const char*>(pText->data),
                             static_cast<std::size_t>(pText->length));
        if (url.size() > kMaxURL || !EqualNoCase(url.substr(0, 7), "http://") ||
            !std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
            continue;
        strURL.assign(url);
    }
    AUTHORITY_INFO_ACCESS_free(pAccess);
    return strURL;
}

// The certificates of a fetched body: one in DER, PEM (one or more), or a
// certs-only PKCS#7 bundle (DER or PEM). Owned by the caller.
std::vector<X509*> ReadCertificates(const std::string& strBody) {
    constexpr std::size_t kMaxCerts = 8;
    std::vector<X509*> certs;
    const auto* pData = reinterpret_cast<const unsigned char*>(strBody.data());
    const long nLength = static_cast<long>(strBody.size());
    auto takeBundle = [&](PKCS7* p7) {
        if (p7 != nullptr && PKCS7_type_is_signed(p7) && p7->d.sign != nullptr) {
            STACK_OF(X509)* pCerts = p7->d.sign->cert;
            for (int i = 0;
                 pCerts != nullptr && i < sk_X509_num(pCerts) && certs.size() < kMaxCerts; ++i) {
                X509* pCert = sk_X509_value(pCerts, i);
                X509_up_ref(pCert);
                certs.push_back(pCert);
            }
        }
        PKCS7_free(p7);
    };
    ERR_set_mark();
    const unsigned char* p = pData;
    if (X509* pCert = d2i_X509(nullptr, &p, nLength)) {
        if (p == pData + nLength)
            certs.push_back(pCert);
        else
            X509_free(pCert);
    }
    if (certs.empty()) {
        p = pData;
        takeBundle(d2i_PKCS7(nullptr, &p, nLength));
    }
    if (certs.empty()) {
        BIO* pBio = BIO_new_mem_buf(strBody.data(), static_cast<int>(strBody.size()));
        while (certs.size() < kMaxCerts)
            if (X509* pCert = PEM_read_bio_X509(pBio, nullptr, nullptr, nullptr))
                certs.push_back(pCert);
            else
                break;
        if (certs.empty()) {
            BIO_reset(pBio);
            takeBundle(PEM_read_bio_PKCS7(pBio, nullptr, nullptr, nullptr));
        }
        BIO_free(pBio);
    }
    ERR_pop_to_mark();
    return certs;
}

class CPeerCheck;

// One caIssuers address of the run: its fetch, then what it gave.
struct CIssuer {
    enum class State { fetching, fetched, failed };
    std::string strURL;
    State state = State::fetching;
    std::vector<X509*> certs;
    std::unique_ptr<CIssuerFetch> pFetch;
    std::vector<CPeerCheck*> waiters;

    CIssuer() = default;
    CIssuer(const CIssuer&) = delete;
    CIssuer& operator=(const CIssuer&) = delete;
    ~CIssuer() {
        for (X509* pCert : certs)
            X509_free(pCert);
    }
};

// The run's issuers, by address; bounded (beyond it nothing more is fetched).
constexpr std::size_t kMaxIssuers = 256;
std::unordered_map<std::string, std::shared_ptr<CIssuer>>& Issuers() {
    static auto* s_pIssuers = new std::unordered_map<std::string, std::shared_ptr<CIssuer>>;
    return *s_pIssuers;
}
CTlsTransport::IssuerFetch g_issuerFetch = CTlsTransport::IssuerFetch::on;
CProxySettings& IssuerRoute() {
    static auto* s_pProxy = new CProxySettings;
    return *s_pProxy;
}

void IssuerFetched(const std::shared_ptr<CIssuer>& pIssuer);

// The issuer of an address: known, or its fetch started now; nullptr when no
// more may be fetched.
std::shared_ptr<CIssuer> IssuerAt(const std::string& strURL) {
    auto& issuers = Issuers();
    auto it = issuers.find(strURL);
    if (it != issuers.end()) return it->second;
    if (issuers.size() >= kMaxIssuers) return nullptr;
    auto pIssuer = std::make_shared<CIssuer>();
    pIssuer->strURL = strURL;
    std::weak_ptr<CIssuer> pWeak = pIssuer;
    pIssuer->pFetch = std::make_unique<CIssuerFetch>(TcpTransports(), [pWeak] {
        if (auto pHeld = pWeak.lock()) IssuerFetched(pHeld);
    });
    Trace("TLS: fetching an issuer's certificate from %s", strURL.c_str());
    if (!pIssuer->pFetch->Start(strURL, IssuerRoute())) {
        Trace("TLS: issuer from %s: %s", strURL.c_str(), pIssuer->pFetch->Why().c_str());
        pIssuer->pFetch.reset();
        pIssuer->state = CIssuer::State::failed;
    }
    issuers.emplace(strURL, pIssuer);
    return pIssuer;
}

// The check of one connection's certificates in its handshake: the context's
// own verification, and when the chain is short, its completion with the
// issuers' certificates; why it failed when it did.
class CPeerCheck {
  public:
    // fnFetched: an issuer waited for has come (or failed); the handshake
    // may go on.
    explicit CPeerCheck(std::function<void()> fnFetched) : m_fnFetched(std::move(fnFetched)) {}
    ~CPeerCheck() {
        StopWaiting();
        Note(X509_V_OK, nullptr, nullptr);
    }
    CPeerCheck(const CPeerCheck&) = delete;
    CPeerCheck& operator=(const CPeerCheck&) = delete;

    // The context's verify callback for this connection: 1 verified (or
    // waiting, with the handshake suspended), 0 refused.
    int Verify(X509_STORE_CTX* pCtx, SSL* pSsl);
    bool Waiting() const { return m_pAwaited != nullptr; }
    // The page's words for the verify result nResult.
    std::string Reason(long nResult) const {
        return TrustFailure(m_nError == X509_V_OK ? nResult : m_nError, m_pCert, m_pLeaf);
    }
    // The issuer waited for has ended its fetch.
    void Fetched() {
        m_pAwaited.reset();
        m_fnFetched();
    }
    // No more waiting: the last connection to wait ends the fetch.
    void StopWaiting();

  private:
    void Note(int nError, X509* pCert, X509* pLeaf) {
        m_nError = nError;
        for (X509** pp : {&m_pCert, &m_pLeaf}) {
            if (*pp != nullptr) X509_free(*pp);
            *pp = nullptr;
        }
        if (pCert != nullptr && X509_up_ref(pCert) == 1) m_pCert = pCert;
        if (pLeaf != nullptr && X509_up_ref(pLeaf) == 1) m_pLeaf = pLeaf;
    }
    // The chain of pCtx verified again with extra untrusted certificates: its
    // result, where it stopped and the certificate at the top of what it built.
    static int VerifyWith(X509_STORE_CTX* pCtx, SSL* pSsl, const std::vector<X509*>& extra,
                          X509** ppAt, X509** ppTop);

    std::function<void()> m_fnFetched;
    std::shared_ptr<CIssuer> m_pAwaited;
    int m_nError = X509_V_OK;
    X509* m_pCert = nullptr;  // where the chain was refused
    X509* m_pLeaf = nullptr;
};

void CPeerCheck::StopWaiting() {
    std::shared_ptr<CIssuer> pIssuer = std::move(m_pAwaited);
    if (!pIssuer) return;
    auto& waiters = pIssuer->waiters;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), this), waiters.end());
    if (!waiters.empty() || pIssuer->state != CIssuer::State::fetching) return;
    // Every connection that waited has given up (its time-out): the fetch
    // ends, and counts as failed for the rest of the run.
    Trace("TLS: issuer from %s: given up", pIssuer->strURL.c_str());
    pIssuer->pFetch.reset();
    pIssuer->state = CIssuer::State::failed;
}

int CPeerCheck::VerifyWith(X509_STORE_CTX* pCtx, SSL* pSsl, const std::vector<X509*>& extra,
                           X509** ppAt, X509** ppTop) {
    X509_STORE_CTX* pAgain = X509_STORE_CTX_new();
    STACK_OF(X509)* pUntrusted = X509_STORE_CTX_get0_untrusted(pCtx)
                                     ? sk_X509_dup(X509_STORE_CTX_get0_untrusted(pCtx))
                                     : sk_X509_new_null();
    int nError = X509_V_ERR_OUT_OF_MEM;
    *ppAt = *ppTop = nullptr;
    if (pAgain != nullptr && pUntrusted != nullptr) {
        for (X509* pCert : extra)
            sk_X509_push(pUntrusted, pCert);
        if (X509_STORE_CTX_init(pAgain, X509_STORE_CTX_get0_store(pCtx),
                                X509_STORE_CTX_get0_cert(pCtx), pUntrusted) == 1) {
            X509_STORE_CTX_set_ex_data(pAgain, SSL_get_ex_data_X509_STORE_CTX_idx(), pSsl);
            // The checks the handshake's own verification makes: the
            // server's purpose, the name, the security level.
            X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(pAgain),
                                   X509_STORE_CTX_get0_param(pCtx));
            const bool bOk = X509_verify_cert(pAgain) == 1;
            nError = bOk ? X509_V_OK : X509_STORE_CTX_get_error(pAgain);
            if (!bOk && nError == X509_V_OK) nError = X509_V_ERR_UNSPECIFIED;
            STACK_OF(X509)* pChain = X509_STORE_CTX_get0_chain(pAgain);
            if (X509* pTop = pChain ? sk_X509_value(pChain, sk_X509_num(pChain) - 1) : nullptr;
                pTop != nullptr && X509_up_ref(pTop) == 1)
                *ppTop = pTop;
            if (X509* pAt = X509_STORE_CTX_get_current_cert(pAgain);
                pAt != nullptr && X509_up_ref(pAt) == 1)
                *ppAt = pAt;
        }
    }
    sk_X509_free(pUntrusted);  // the certificates stay their owners'
    X509_STORE_CTX_free(pAgain);
    return nError;
}

int CPeerCheck::Verify(X509_STORE_CTX* pCtx, SSL* pSsl) {
    if (X509_verify_cert(pCtx) == 1) {
        Note(X509_V_OK, nullptr, nullptr);
        return 1;
    }
    int nError = X509_STORE_CTX_get_error(pCtx);
    X509* pLeaf = X509_STORE_CTX_get0_cert(pCtx);
    X509* pAt = X509_STORE_CTX_get_current_cert(pCtx);
    X509* pTop = nullptr;
    if (STACK_OF(X509)* pChain = X509_STORE_CTX_get0_chain(pCtx))
        pTop = sk_X509_value(pChain, sk_X509_num(pChain) - 1);
    if (pAt != nullptr) X509_up_ref(pAt);
    if (pTop != nullptr) X509_up_ref(pTop);
    // A chain that stops short of a trusted root: the issuer's certificate
    // from where the last one it has says it lies, and again with that one,
    // a few times at most.
    constexpr std::size_t kMaxFetches = 3;
    std::vector<X509*> extra;
    std::vector<std::string> tried;
    int nResult = 0;
    while (g_issuerFetch == CTlsTransport::IssuerFetch::on && IsIssuerMissing(nError) &&
           pTop != nullptr && tried.size() < kMaxFetches) {
        const std::string strURL = CaIssuersURL(pTop);
        if (strURL.empty() || std::find(tried.begin(), tried.end(), strURL) != tried.end()) break;
        tried.push_back(strURL);
        std::shared_ptr<CIssuer> pIssuer = IssuerAt(strURL);
        if (!pIssuer || pIssuer->state == CIssuer::State::failed) break;
        if (pIssuer->state == CIssuer::State::fetching) {
            // The handshake waits; this is asked again once the fetch has ended.
            if (SSL_set_retry_verify(pSsl) == 1) {
                if (m_pAwaited != pIssuer) {
                    StopWaiting();
                    m_pAwaited = pIssuer;
                    pIssuer->waiters.push_back(this);
                }
                nResult = 1;
            }
            break;
        }
        extra.insert(extra.end(), pIssuer->certs.begin(), pIssuer->certs.end());
        for (X509* pCert : {pAt, pTop})
            if (pCert != nullptr) X509_free(pCert);
        nError = VerifyWith(pCtx, pSsl, extra, &pAt, &pTop);
        if (nError == X509_V_OK) {
            nResult = 1;
            break;
        }
    }
    if (nResult == 1 && !Waiting()) {
        X509_STORE_CTX_set_error(pCtx, X509_V_OK);
        Note(X509_V_OK, nullptr, nullptr);
    } else if (nResult == 0) {
        X509_STORE_CTX_set_error(pCtx, nError);
        Note(nError, pAt, pLeaf);
    }
    for (X509* pCert : {pAt, pTop})
        if (pCert != nullptr) X509_free(pCert);
    return nResult;
}

// An issuer's fetch has ended: what it gave, for every connection that waits.
void IssuerFetched(const std::shared_ptr<CIssuer>& pIssuer) {
    std::unique_ptr<CIssuerFetch> pFetch = std::move(pIssuer->pFetch);  // ended by this call
    if (pFetch && pFetch->Succeeded()) pIssuer->certs = ReadCertificates(pFetch->Body());
    pIssuer->state = pIssuer->certs.empty() ? CIssuer::State::failed : CIssuer::State::fetched;
    Trace("TLS: issuer from %s: %s", pIssuer->strURL.c_str(),
          !pFetch || !pFetch->Succeeded() ? (pFetch ? pFetch->Why().c_str() : "ended")
          : pIssuer->certs.empty()        ? "no certificate in what came"
                                          : "fetched");
    for (CPeerCheck* pWaiter : std::exchange(pIssuer->waiters, {}))
        pWaiter->Fetched();
}

// The context's verify callback: the check of the connection's layer.
int VerifyPeer(X509_STORE_CTX* pCtx, void*) {
    auto* pSsl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(pCtx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* pCheck =
        pSsl != nullptr ? static_cast<CPeerCheck*>(SSL_get_ex_data(pSsl, g_nPeerCheck)) : nullptr;
    if (pCheck == nullptr) return X509_verify_cert(pCtx) == 1 ? 1 : 0;
    return pCheck->Verify(pCtx, pSsl);
}

}  // namespace

// One connection's TLS, with the proxy's tunnel before it: the layer of the
// transport's socket. The socket moves the bytes and tells the retrieval;
// this turns them into the tunnel's answer, the handshake and the plain text.
class CTlsTransport::CLayer final : public CSocketLayer {
  public:
    explicit CLayer(const CTransportTarget& target)
        : m_target(target), m_check([this] { OnIssuerFetched(); }) {
        // The origin's name as the certificate and SNI want it.
        m_strName = m_target.strOriginHost;
        if (m_strName.size() >= 2 && m_strName.front() == '[' && m_strName.back() == ']')
            m_strName = m_strName.substr(1, m_strName.size() - 2);
        if (!m_strName.empty() && m_strName.back() == '.') m_strName.pop_back();
    }
    ~CLayer() override {
        m_check.StopWaiting();
        if (m_pSsl == nullptr) return;
        // OpenSSL keeps a session resumable only when the connection was
        // closed on purpose. An answer read to the server's close (every
        // HTTP/1.0 answer) was; a connection cut by an error was not, and
        // its session is not offered again.
        if (EndedCleanly())
            SSL_set_shutdown(m_pSsl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        else if (SSL_is_init_finished(m_pSsl))
            ForgetSession(m_strSessionKey, SSL_get_session(m_pSsl));
        SSL_free(m_pSsl);  // frees both memory buffers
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

    const std::string& Alpn() const { return m_strAlpn; }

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
    // The issuer's certificate the handshake waited for has come (or not).
    void OnIssuerFetched();
    // Read to the server's clean close, or closed by us, with nothing broken.
    bool EndedCleanly() const {
        return m_phase == Phase::open && !m_failure && !m_wireFailure &&
               (m_bTlsEnded || m_bShutSent);
    }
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
    CPeerCheck m_check;     // the certificates' check in the handshake
    std::string m_strAlpn;  // the protocol the server chose by ALPN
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
    if (!m_target.alpn.empty()) {
        std::string strWire;  // each protocol after its length
        for (const auto& strProtocol : m_target.alpn)
            if (!strProtocol.empty() && strProtocol.size() <= 255)
                strWire += static_cast<char>(strProtocol.size()) + strProtocol;
        if (!strWire.empty() &&
            SSL_set_alpn_protos(m_pSsl, reinterpret_cast<const unsigned char*>(strWire.data()),
                                static_cast<unsigned>(strWire.size())) != 0) {
            Fail(CNetFailure::Tls("TLS handshake failed (" + OpenSslReason(ERR_get_error()) + ")",
                                  ENOBUFS));
            return;
        }
    }
    m_strSessionKey = TlsSessionKey(m_strName, m_target.nOriginPort);
    SSL_set_ex_data(m_pSsl, g_nSessionKey, &m_strSessionKey);
    SSL_set_ex_data(m_pSsl, g_nPeerCheck, &m_check);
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
        const unsigned char* pProtocol = nullptr;
        unsigned nProtocol = 0;
        SSL_get0_alpn_selected(m_pSsl, &pProtocol, &nProtocol);
        if (pProtocol != nullptr)
            m_strAlpn.assign(reinterpret_cast<const char*>(pProtocol), nProtocol);
        return;
    }
    if (nSslError == SSL_ERROR_WANT_RETRY_VERIFY && m_check.Waiting())
        return;  // the chain's missing issuer is being fetched
    if ((nSslError == SSL_ERROR_WANT_READ || nSslError == SSL_ERROR_WANT_WRITE) && !m_bWireEnded)
        return;  // more from the server first
    long nVerify = SSL_get_verify_result(m_pSsl);
    if (nVerify != X509_V_OK) {
        Fail(CNetFailure::Tls(m_check.Reason(nVerify)));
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
    m_check.StopWaiting();
}

void CTlsTransport::CLayer::OnIssuerFetched() {
    if (m_phase != Phase::handshake) return;
    DriveHandshake();  // the check is asked again, with what came
    Nudge();           // what the handshake has for the server, and where it stands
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
    if (m_phase == Phase::handshake && !m_check.Waiting()) DriveHandshake();
}

void CTlsTransport::CLayer::PeerEnded(const CNetFailure& failure) {
    WireEnded(failure);
    if (m_phase == Phase::tunnel) {
        CheckTunnel();
    } else if (m_phase == Phase::handshake && !m_check.Waiting()) {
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
    if (m_pLayer != nullptr) m_pLayer->ConnectingTo(strHost);
    return CTcpTransport::Connect(strHost, nPort);
}

std::string CTlsTransport::AlpnSelected() const {
    return m_pLayer != nullptr ? m_pLayer->Alpn() : std::string();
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
    // Fetches in flight end with the last connection that waits for them.
    Issuers().clear();
    g_issuerFetch = IssuerFetch::on;
    IssuerRoute() = CProxySettings{};
    return true;
}

void CTlsTransport::SetIssuerFetch(IssuerFetch fetch, const CProxySettings& proxy) {
    g_issuerFetch = fetch;
    IssuerRoute() = proxy;
}

std::string TlsSessionKey(const std::string& strName, long nPort) {
    return ServerKey("https", strName, nPort);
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
