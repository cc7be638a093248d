/*
 * Runs the TLS transport against real and scripted peers on the loopback: handshakes, certificate
 * checks, the tunnel through a proxy, fetching a missing issuer certificate, session resumption
 * and ALPN. CTlsPeers starts the servers once for a suite, and each test then installs a new event
 * loop, a scripted resolver and a fresh TLS context. A CRetrievalLike starts a transport, logs
 * every notification and answers as a retrieval would, while RunUntil turns the loop until the log
 * shows an end. The tests compare that log, the failure's reason and what the servers saw.
 * Configure must come before the connections that are to use its CA file, and it also drops what
 * an earlier run had remembered.
 */
#include "retrieval/tls_transport.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/event_loop.h"
#include "platform/resolver.h"
#include "retrieval/base64.h"
#include "retrieval/proxy_settings.h"
#include "support/run_until.h"
#include "support/scripted_resolver.h"
#include "support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

// Sent by each client unless a test changes it. Its size is also the expected result of Send, even
// where a proxy's refusal means that it goes nowhere.
const std::string kRequest = "HEAD / HTTP/1.0\r\nHost: localhost\r\n\r\n";

// A file that cannot be opened reads as empty text, with no error. Callers rely on that: a missing
// ports or pid file simply yields nothing to parse.
std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary, so the file is written out and closed
// when the statement ends and the next command can read it.
void WriteFile(const std::string& strPath, const std::string& strText) {
    std::ofstream(strPath, std::ios::binary) << strText;
}

// Runs a command of tests/integration/lib_tls.sh; false when it fails.
bool TlsLib(const std::string& strCommand) {
    // strCommand ends up inside the single quotes of bash -c and must not contain one itself. The
    // library is sourced first, and the && keeps the command from running when that fails.
    std::string strLine =
        "bash -c '. \"" LP_TEST_DATA "/integration/lib_tls.sh\" && " + strCommand + "'";
    return std::system(strLine.c_str()) == 0;
}

// The peers every test here shares, made once: the test's CA and its
// certificates, one nginx serving https with each of them, tinyproxy asking
// for Basic credentials, the TLS servers of tls_responder.py (which tell
// whether a handshake resumed a session: by name in Responder, see
// Handshakes), and the scripted http server the caIssuers addresses of the
// aia-* certificates name (as issuer.test, which the tests map to it). The
// machine's trust store plays no part: SSL_CERT_FILE and SSL_CERT_DIR name an
// empty file and an empty folder.
struct CTlsPeers {
    // Empty until the temporary folder exists, which Stop takes as the sign that there is nothing
    // to take down.
    std::string strDir;
    std::string strError;  // why they could not be made
    // Ports on the loopback, one for each certificate nginx serves; 0 until Make has read them.
    long nGood = 0, nExpired = 0, nOtherHost = 0, nSelfSigned = 0, nUntrusted = 0;
    long nProxy = 0;
    std::string strProxyAuth;  // the Proxy-Authorization line tinyproxy accepts
    bool bIPv6 = false;
    std::unique_ptr<CScriptedServer> pIssuers;  // serves what the caIssuers addresses name
    std::string strIssuerURL;                   // http://issuer.test:PORT/aia-int
    std::map<std::string, long> responder;      // tls_responder.py's servers by name

    std::string Path(const std::string& strName) const { return strDir + "/" + strName; }
    // An unknown name throws instead of returning port 0, so a misspelt server shows up at once.
    long Responder(const std::string& strName) const { return responder.at(strName); }

    // What tls_responder.py logged of the handshakes of one of its servers, in order.
    std::vector<nlohmann::json> Handshakes(const std::string& strName) const {
        // The log is read anew on each call and holds the handshakes of earlier tests too. A test
        // therefore notes the size before its own connections and drops that many from the front.
        std::vector<nlohmann::json> handshakes;
        std::istringstream lines(ReadFile(Path("responder.log")));
        for (std::string strLine; std::getline(lines, strLine);) {
            // With false as the last argument the parser returns a discarded value instead of
            // throwing, so a line that is no valid JSON is left out by the is_object test below.
            nlohmann::json record = nlohmann::json::parse(strLine, nullptr, false);
            if (record.is_object() && record.value("name", "") == strName)
                handshakes.push_back(record);
        }
        return handshakes;
    }

    // Starts everything in the order the parts need each other: the issuer server before the
    // certificates that carry its port, the certificates before the servers that load them. It
    // stops at the first failure and leaves the reason in strError; Stop can still be called then.
    bool Make() {
        // mkdtemp writes the name it made over the six X, so this has to be a writable array.
        char szTemplate[] = "/tmp/lp-tls-XXXXXX";
        if (mkdtemp(szTemplate) == nullptr) return Failed("no temporary folder");
        strDir = szTemplate;
        pIssuers = std::make_unique<CScriptedServer>();
        strIssuerURL = "http://issuer.test:" + std::to_string(pIssuers->Port()) + "/aia-int";
        if (!TlsLib("tls_make_certs " + strDir)) return Failed("tls_make_certs failed");
        if (!TlsLib("tls_make_aia_certs " + strDir + " " + strIssuerURL + " https" +
                    strIssuerURL.substr(4)))
            return Failed("tls_make_aia_certs failed");
        // StartResponder has already stored its own reason, so there is none to add here.
        if (!StartResponder()) return false;
        std::string strPortsFile = Path("ports");
        // All six are asked for in one call, one for each of the variables read below.
        if (!TlsLib("tls_free_port 6 >" + strPortsFile)) return Failed("no free ports");
        std::istringstream ports(ReadFile(strPortsFile));
        ports >> nGood >> nExpired >> nOtherHost >> nSelfSigned >> nUntrusted >> nProxy;
        // The last one read stands for all: if the file holds fewer than six numbers, nProxy is
        // still 0.
        if (nProxy == 0) return Failed("no free ports");
        std::string strSite = Path("site");
        std::string strCommand = "mkdir -p " + strSite + " && echo hello >" + strSite +
                                 "/index.html && tls_start_nginx " + strDir + " " + strSite;
        // Adds one "certificate:port" argument for each server, for example "good:5001". The names
        // are those of the certificate files.
        for (auto [pszCert, nPort] : {std::pair{"good", nGood},
                                      {"expired", nExpired},
                                      {"otherhost", nOtherHost},
                                      {"selfsigned", nSelfSigned},
                                      {"untrusted", nUntrusted}})
            strCommand += " " + std::string(pszCert) + ":" + std::to_string(nPort);
        if (!TlsLib(strCommand)) return Failed("nginx did not start");
        bIPv6 = TlsLib("tls_have_ipv6");
        WriteFile(Path("tinyproxy.conf"), "Port " + std::to_string(nProxy) +
                                              "\nListen 127.0.0.1\nTimeout 30\n"
                                              "Allow 127.0.0.1\nMaxClients 16\n"
                                              "BasicAuth user secret\nLogFile \"" +
                                              Path("tinyproxy.log") + "\"\nPidFile \"" +
                                              Path("tinyproxy.pid") + "\"\n");
        // A good exit status alone does not show that the proxy accepts connections yet, so the
        // port is waited for as well.
        if (std::system(("tinyproxy -c " + Path("tinyproxy.conf")).c_str()) != 0 ||
            !TlsLib("_tls_wait_port " + std::to_string(nProxy)))
            return Failed("tinyproxy did not start");
        // Has to match the BasicAuth line of the configuration above. The CR LF belongs to it,
        // because a target's strTunnelAuth is a complete header line.
        strProxyAuth = "Proxy-Authorization: Basic " + Base64Encode("user:secret") + "\r\n";
        WriteFile(Path("empty.pem"), "");
        TlsLib("mkdir -p " + Path("empty-certs"));
        setenv("SSL_CERT_FILE", Path("empty.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", Path("empty-certs").c_str(), 1);
        return true;
    }

    // Copes with peers that were only partly made: without a folder it does nothing, and a pid
    // file that was never written reads as empty and stops nobody.
    void Stop() {
        if (strDir.empty()) return;
        TlsLib("tls_stop_nginx " + strDir);
        for (const char* pszPidFile : {"tinyproxy.pid", "responder.pid"}) {
            std::istringstream pid(ReadFile(Path(pszPidFile)));
            pid_t nPid = 0;
            // The test for a positive number matters: kill with 0 or a negative number signals
            // whole process groups, the test's own among them.
            if (pid >> nPid && nPid > 0) kill(nPid, SIGTERM);
        }
        pIssuers.reset();
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
        // With KEEP set in the environment the folder stays, so the logs and certificates can be
        // looked at after a failed run.
        if (!std::getenv("KEEP")) TlsLib("rm -rf " + strDir);
    }

  private:
    // Returns false so that a failing step can end with "return Failed(...)". Each test's SetUp
    // shows the text.
    bool Failed(const std::string& strWhy) {
        strError = strWhy;
        return false;
    }

    // Starts one Python process for all the servers and learns their ports from a file it writes.
    // Each server is one argument of the form name:certificate:key, with its options after another
    // colon.
    bool StartResponder() {
        std::string strCommand = "python3 " LP_TEST_DATA "/integration/tls_responder.py " +
                                 Path("responder.ports") + " " + Path("responder.log");
        // The second text is the certificate's file name, followed by a colon and options where
        // the server needs them. Several servers share the certificate "good" and differ only in
        // their options.
        const std::pair<const char*, const char*> servers[] = {
            {"aia", "aia-leaf"},        // sends the leaf alone
            {"aiahttps", "aia-https"},  // the same, its issuer's address https
            {"tls12", "good:tls12,noticket"},
            {"tls13", "good:tls13"},
            {"reset", "good:tls13,reset"},
            {"h2", "good:alpn=h2"},
            {"notyet", "notyet"},
            {"manynames", "manynames"},
            {"cnonly", "cnonly"},
        };
        for (auto [pszName, pszCert] : servers) {
            std::string strCert = pszCert, strOptions;
            // Splits at the first colon and keeps it with the options: "good:tls12,noticket"
            // becomes "good" and ":tls12,noticket", which can then be put straight behind the
            // key's path. The options must be copied before resize cuts them off.
            if (auto nColon = strCert.find(':'); nColon != std::string::npos) {
                strOptions = strCert.substr(nColon);
                strCert.resize(nColon);
            }
            strCommand += std::string(" ") + pszName + ":" + Path(strCert + ".crt") + ":" +
                          Path(strCert + ".key") + strOptions;
        }
        strCommand += " >" + Path("responder.err") + " 2>&1 & echo $! >" + Path("responder.pid");
        // The server runs in the background, so this status cannot tell whether it came up. That
        // shows only when the ports file appears and can be read.
        if (std::system(strCommand.c_str()) != 0) return Failed("tls_responder.py did not start");
        // Waits at most 500 times 20 ms, ten seconds in all. If the file never comes, the read
        // below yields empty text, the parse gives no object and the start counts as failed.
        for (int i = 0; i < 500 && access(Path("responder.ports").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(20ms);
        nlohmann::json ports =
            nlohmann::json::parse(ReadFile(Path("responder.ports")), nullptr, false);
        if (!ports.is_object()) return Failed("tls_responder.py did not start");
        for (const auto& [strName, port] : ports.items())
            responder[strName] = port.get<long>();
        return true;
    }
};

// Listens to a transport the way a retrieval does: the request goes when the
// connection is made, each read notification reads until "not now" (or one
// piece), and the close ends it. Optionally deletes the transport inside
// one kind of notification.
class CRetrievalLike final : public CTransportEvents {
  public:
    // Owned here, and reset inside a notification when strDeleteOn says so. The log and the answer
    // belong to the client and outlive it.
    std::unique_ptr<CTransport> pTransport;
    std::string strRequest = kRequest;
    // A small value such as 7 leaves decrypted data waiting inside the transport between two
    // reads.
    int nPiece = 4096;             // bytes asked for by each Receive
    bool bReadOn = true;           // read on until "not now", or one piece per notification
    std::string strDeleteOn;       // "connect", "send", "receive" or "close"
    std::vector<std::string> log;  // "connect 0", "send 0", ...
    std::string strAnswer;
    // What Send returned in OnConnect; stays 0 when the connection was never made.
    int nSendResult = 0;
    bool bEof = false;
    int nReceiveError = 0;  // a Receive error other than "not now"

    // True only when the connection is under way, that is, Connect returned FALSE with
    // WSAEWOULDBLOCK. A connection made at once counts as a failed start too, because OnConnect
    // would not have been called for it. The listener is set before Connect so that no
    // notification can be missed.
    bool Start(const CTransportTarget& target, const std::string& strHost, long nPort) {
        pTransport = NetTransports().Make(target);
        pTransport->SetEvents(this);
        if (!pTransport->Create()) return false;
        BOOL bAtOnce = pTransport->Connect(strHost, static_cast<UINT>(nPort));
        return !bAtOnce && WSAGetLastError() == WSAEWOULDBLOCK;
    }
    // True after a close with any code or after a connect that failed; "connect 0" alone is not an
    // end. rfind with position 0 tests for the beginning of the text.
    bool Ended() const {
        for (const auto& str : log)
            if (str.rfind("close", 0) == 0 || (str.rfind("connect", 0) == 0 && str != "connect 0"))
                return true;
        return false;
    }
    // The log with repeats in a row taken as one: an answer may come in any
    // number of reads.
    std::vector<std::string> Steps() const {
        // For example "connect 0", "send 0", "receive 0", "receive 0", "close 0" becomes the four
        // steps of kWholeExchange. Only neighbours are merged, so a step that comes back later
        // still shows.
        std::vector<std::string> steps;
        for (const auto& str : log)
            if (steps.empty() || steps.back() != str) steps.push_back(str);
        return steps;
    }
    // The transport's own reason, in the page's words; empty for a failure
    // of the connection under it (or none).
    std::string Reason() const {
        if (!pTransport) return "(deleted)";
        const CNetFailure& failure = pTransport->Failure();
        const bool bOwn =
            failure.code == CNetFailure::Code::tls || failure.code == CNetFailure::Code::tunnel;
        return bOwn ? failure.strReason : "";
    }

    void OnConnect(int nError) override {
        // Note comes first because it may delete the transport; after a false result pTransport is
        // null and must not be used.
        if (Note("connect", nError) && nError == 0)
            nSendResult = pTransport->Send(strRequest.data(), static_cast<int>(strRequest.size()));
    }
    void OnSend(int nError) override { Note("send", nError); }
    void OnReceive(int nError) override {
        if (!Note("receive", nError)) return;
        std::vector<char> buf(static_cast<std::size_t>(nPiece));
        // The continue below jumps to the loop's condition and not to its top, so with bReadOn
        // false the loop ends after one piece. A result of 0 or less leaves the function in both
        // modes.
        do {
            int n = pTransport->Receive(buf.data(), nPiece);
            if (n > 0) {
                strAnswer.append(buf.data(), static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) bEof = true;
            // "Not now" is the normal end of reading everything there is. Only other errors are
            // kept.
            if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) nReceiveError = WSAGetLastError();
            return;
        } while (bReadOn);
    }
    void OnClose(int nError) override { Note("close", nError); }

  private:
    // False when the transport was deleted here.
    bool Note(const std::string& strName, int nError) {
        // Logged before the deletion, so the notification in which the transport went is still on
        // record.
        log.push_back(strName + " " + std::to_string(nError));
        if (strName != strDeleteOn) return true;
        // The transport is destroyed while its own call is on the stack. The caller has to return
        // at once, without touching it.
        pTransport.reset();
        return false;
    }
};

CTransportTarget Direct(const std::string& strName, long nPort) {
    CTransportTarget target;
    target.strHost = strName;
    target.nPort = nPort;
    target.bTls = true;
    target.strOriginHost = strName;
    target.nOriginPort = nPort;
    return target;
}

// Starts from the direct target and changes only the place to connect to, so the certificate is
// still checked against the server's name and not the proxy's. strAuth is a whole header line with
// its CR LF, or empty for none.
CTransportTarget Tunnel(long nProxyPort, const std::string& strName, long nPort,
                        const std::string& strAuth) {
    CTransportTarget target = Direct(strName, nPort);
    target.strHost = "127.0.0.1";
    target.nPort = nProxyPort;
    target.bTunnel = true;
    target.strTunnelAuth = strAuth;
    return target;
}

// The steps of an exchange that went well, with repeats merged by Steps(). A proxy's 407 handed on
// as the answer looks the same.
const std::vector<std::string> kWholeExchange = {"connect 0", "send 0", "receive 0", "close 0"};

// Common ground of all the tests here. The servers live as long as the suite, while the event
// loop, the resolver and the TLS context are renewed for each test, so nothing pending or
// remembered passes from one to the next.
class TlsTransportTest : public testing::Test {
  protected:
    // gtest runs this once for each suite. TlsIssuerTest inherits it and so makes a set of peers
    // of its own.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);  // the days in the reasons
        s_pPeers = new CTlsPeers;
        // The result is not looked at here; SetUp checks strError, so each test fails with the
        // reason.
        s_pPeers->Make();
    }
    static void TearDownTestSuite() {
        s_pPeers->Stop();
        delete s_pPeers;
        s_pPeers = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test's body, which would otherwise
        // use ports that were never assigned.
        ASSERT_TRUE(s_pPeers->strError.empty()) << "TLS peers: " << s_pPeers->strError;
        CEventLoop::Install(CEventLoop::CreatePollLoop());
        // "localhost" is fixed to the IPv4 loopback, so the tests do not depend on how the machine
        // resolves it.
        m_resolver.Map("localhost", {"127.0.0.1"}).Install();
        std::string strError;
        // Makes a new context for each test with the test's own CA as the only trusted one, which
        // also undoes whatever CA file the test before had set.
        ASSERT_TRUE(CTlsTransport::Configure(Peers().Path("ca.crt"), &strError)) << strError;
    }
    void TearDown() override {
        // m_resolver is a member of the fixture and is destroyed after this, so it must no longer
        // be the installed one.
        CResolver::Install(nullptr);
        CEventLoop::Install(CEventLoop::CreatePollLoop());
    }
    static const CTlsPeers& Peers() { return *s_pPeers; }

    // Runs one exchange to its end.
    static void Exchange(CRetrievalLike& client, const CTransportTarget& target,
                         const std::string& strHost, long nPort) {
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // to its own checks with whatever the client has logged.
        ASSERT_TRUE(client.Start(target, strHost, nPort));
        ASSERT_TRUE(RunUntil([&] { return client.Ended(); }, 10s))
            << testing::PrintToString(client.log);
    }

    CScriptedResolver m_resolver;
    static CTlsPeers* s_pPeers;
};

CTlsPeers* TlsTransportTest::s_pPeers = nullptr;

// The same certificate has to hold for a name and for addresses, which are checked in different
// ways. The skip comes last, so the hosts tried before it have been checked even where ::1 is
// missing.
TEST_F(TlsTransportTest, HeadOverTlsByNameAndByAddress) {
    std::vector<std::string> hosts = {"localhost", "127.0.0.1"};
    if (Peers().bIPv6) hosts.push_back("::1");
    for (const auto& strHost : hosts) {
        SCOPED_TRACE(strHost);
        CRetrievalLike client;
        Exchange(client, Direct(strHost, Peers().nGood), strHost, Peers().nGood);
        EXPECT_EQ(client.Steps(), kWholeExchange);
        EXPECT_EQ(client.nSendResult, static_cast<int>(kRequest.size()));
        EXPECT_EQ(client.strAnswer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << client.strAnswer;
        EXPECT_EQ(client.Reason(), "");
    }
    if (!Peers().bIPv6) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine: ::1 not tried";
}

// Each way a certificate can fail has its own sentence for the user. Only the two "not trusted"
// cases carry the hint about a CA file, since no CA file helps against a wrong name or a wrong
// date. Of the six names in "manynames" three are shown and the other three only counted.
TEST_F(TlsTransportTest, CertificateFailuresSayWhy) {
    struct Case {
        long nPort;
        const char* pszName;  // the origin's name, checked against the certificate
        std::string strReason;
    };
    const std::string strHint = " — set CAFile= or --cafile for a private authority";
    const Case cases[] = {
        {Peers().nOtherHost, "localhost", "Certificate is for another host (other.example)"},
        {Peers().nGood, "127.0.0.2",  // checked as an IP
         "Certificate is for another host (localhost, 127.0.0.1, ::1)"},
        {Peers().Responder("manynames"), "localhost",
         "Certificate is for another host (a.example, b.example, c.example, and 3 more)"},
        {Peers().Responder("cnonly"), "localhost",
         "Certificate is for another host (cn-only.example)"},
        {Peers().nExpired, "localhost", "Certificate expired (on Sat Feb 01 2020)"},
        {Peers().Responder("notyet"), "localhost",
         "Certificate not yet valid (from Mon Dec 01 2036)"},
        {Peers().nSelfSigned, "localhost", "Certificate not trusted (self-signed)" + strHint},
        // A chain that ends at a root nobody here trusts.
        {Peers().nUntrusted, "localhost", "Certificate not trusted (unknown issuer)" + strHint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strReason);
        CRetrievalLike client;
        CTransportTarget target = Direct(c.pszName, c.nPort);
        Exchange(client, target, "127.0.0.1", c.nPort);
        // The whole log is compared: a refused certificate gives this one notification, with no
        // "send" before it and no "close" after it.
        EXPECT_EQ(client.log,
                  std::vector<std::string>{"connect " + std::to_string(WSAECONNABORTED)});
        EXPECT_EQ(client.Reason(), c.strReason);
    }
}

TEST_F(TlsTransportTest, TrustComesFromTheCAFileOrTheDefaultStore) {
    struct Case {
        const char* pszWhat;
        std::string strCAFile;
        std::string strCertFile;  // SSL_CERT_FILE
        // Empty when the connection must succeed; the check of the first log entry below depends
        // on it as well.
        const char* pszReason;
    };
    const Case cases[] = {
        {"neither", "", Peers().Path("empty.pem"),
         "Certificate not trusted (unknown issuer) — set CAFile= or --cafile for a private "
         "authority"},
        {"CA file", Peers().Path("ca.crt"), Peers().Path("empty.pem"), ""},
        {"SSL_CERT_FILE", "", Peers().Path("ca.crt"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Set before Configure so that the new context finds it when no CA file is given.
        setenv("SSL_CERT_FILE", c.strCertFile.c_str(), 1);
        std::string strError;
        ASSERT_TRUE(CTlsTransport::Configure(c.strCAFile, &strError)) << strError;
        CRetrievalLike client;
        Exchange(client, Direct("localhost", Peers().nGood), "localhost", Peers().nGood);
        EXPECT_EQ(client.Reason(), c.pszReason);
        EXPECT_EQ(client.log.front(),
                  *c.pszReason ? "connect " + std::to_string(WSAECONNABORTED) : "connect 0");
    }
    // The environment belongs to the process and not to the test, so the empty store is put back
    // for those that follow.
    setenv("SSL_CERT_FILE", Peers().Path("empty.pem").c_str(), 1);
}

// Each unusable file must be refused with its name and a reason. The second half shows that a
// refused file does no harm to the context in use, and that a file with several certificates is
// read to its end.
TEST_F(TlsTransportTest, CAFileThatCannotServeIsAClearMessage) {
    std::string strPem = ReadFile(Peers().Path("ca.crt"));
    WriteFile(Peers().Path("nocert.pem"), "just some text\n");
    // Four characters are exchanged and the length stays the same. The BEGIN line with its line
    // break takes 28 characters, so position 40 lies inside the encoded certificate.
    WriteFile(Peers().Path("damaged.pem"), strPem.substr(0, 40) + "!!!!" + strPem.substr(44));
    // The CA that counts comes second, behind one that signed nothing used here, so a loader that
    // stops after the first certificate would fail the last check.
    WriteFile(Peers().Path("two.pem"), ReadFile(Peers().Path("rogue-ca.crt")) + strPem);
    const std::string strMissing = Peers().Path("missing.pem");
    // A FIFO with no writer would hold the start for ever, a device never ends,
    // and a huge file (sparse: no disk taken) is no bundle of certificates.
    const std::string strFifo = Peers().Path("fifo.pem");
    // mkfifo fails on a name that exists already.
    unlink(strFifo.c_str());
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    const std::string strHuge = Peers().Path("huge.pem");
    // truncate needs an existing file, so an empty one is made first. It is then stretched to 17
    // MB, just over the limit of 16.
    std::ofstream(strHuge).flush();
    ASSERT_EQ(truncate(strHuge.c_str(), 17 * 1024 * 1024), 0);
    const std::pair<std::string, std::string> bad[] = {
        {strMissing, "CA file \"" + strMissing + "\": cannot be read (No such file or directory)"},
        {Peers().strDir, "CA file \"" + Peers().strDir + "\": cannot be read (Is a directory)"},
        {strFifo, "CA file \"" + strFifo + "\": cannot be read (not a regular file)"},
        {"/dev/zero", "CA file \"/dev/zero\": cannot be read (not a regular file)"},
        {strHuge, "CA file \"" + strHuge + "\": cannot be read (larger than 16 MB)"},
        {Peers().Path("empty.pem"),
         "CA file \"" + Peers().Path("empty.pem") + "\": holds no certificates"},
        {Peers().Path("nocert.pem"),
         "CA file \"" + Peers().Path("nocert.pem") + "\": holds no certificates"},
        {Peers().Path("ca.key"),
         "CA file \"" + Peers().Path("ca.key") + "\": holds no certificates"},
    };
    for (const auto& [strFile, strMessage] : bad) {
        SCOPED_TRACE(strFile);
        std::string strError;
        EXPECT_FALSE(CTlsTransport::Configure(strFile, &strError));
        EXPECT_EQ(strError, strMessage);
    }
    std::string strError;
    EXPECT_FALSE(CTlsTransport::Configure(Peers().Path("damaged.pem"), &strError));
    // Only the beginning is compared; the detail in the brackets is left open.
    EXPECT_EQ(
        strError.rfind("CA file \"" + Peers().Path("damaged.pem") + "\": damaged certificate (", 0),
        0u)
        << strError;

    // A failed Configure leaves the context in use as it was: the CA still counts.
    CRetrievalLike client;
    Exchange(client, Direct("localhost", Peers().nGood), "localhost", Peers().nGood);
    EXPECT_EQ(client.Steps(), kWholeExchange);

    // Every certificate of a file counts, not only the first.
    ASSERT_TRUE(CTlsTransport::Configure(Peers().Path("two.pem"), &strError)) << strError;
    CRetrievalLike second;
    Exchange(second, Direct("localhost", Peers().nGood), "localhost", Peers().nGood);
    EXPECT_EQ(second.Steps(), kWholeExchange);
}

TEST_F(TlsTransportTest, ServersThatDoNotSpeakTls) {
    struct Case {
        const char* pszWhat;
        CScript script;
        const char* pszReason;
    };
    CScript garbage = CScript::Reply("HTTP/1.0 400 Bad Request\r\n\r\n");
    // The server must speak first. It would otherwise wait for an HTTP request, and what a TLS
    // client sends first is none.
    garbage.bReadRequest = false;
    // Has no pieces to send and does not wait for a request, so the server accepts the connection
    // and closes it.
    CScript closes;
    closes.bReadRequest = false;
    // In the garbage row plain HTTP text stands where the client expects a TLS record with its
    // version, hence the words of the reason.
    const Case cases[] = {
        {"garbage", garbage, "TLS handshake failed (wrong version number)"},
        {"closes at once", closes, "TLS handshake failed (connection closed by the server)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CScriptedServer server;
        server.Push(c.script);
        CRetrievalLike client;
        Exchange(client, Direct("localhost", server.Port()), "127.0.0.1", server.Port());
        ASSERT_EQ(client.log.size(), 1u);
        // The error number is left open, as the two ways to fail need not share one. What counts
        // is that no connection is reported.
        EXPECT_NE(client.log[0], "connect 0");
        EXPECT_EQ(client.Reason(), c.pszReason);
    }
}

// The transport has no time limit of its own: against a silent server it says nothing, however
// long the handshake takes. Deleting it in that state must leave neither a late notification nor
// anything waiting in the loop.
TEST_F(TlsTransportTest, HandshakeNeverAnsweredStaysPendingAndCanBeDeleted) {
    CScriptedServer server;
    CScript silent;
    silent.bReadRequest = false;
    silent.bNeverAnswer = true;
    server.Push(silent);
    CRetrievalLike client;
    ASSERT_TRUE(client.Start(Direct("localhost", server.Port()), "127.0.0.1", server.Port()));
    // Makes sure that the server has the connection, so the wait below is really spent inside the
    // handshake.
    ASSERT_TRUE(server.WaitForConnections(1, 5s));
    RunFor(300ms);
    EXPECT_TRUE(client.log.empty());  // the retrieval's time-out decides, not the transport
    client.pTransport.reset();
    RunFor(50ms);
    EXPECT_TRUE(client.log.empty());
    // An idle loop has no timer and no socket watch left, so the deleted transport took its own
    // with it.
    EXPECT_TRUE(CEventLoop::Current().IsIdle());
}

TEST_F(TlsTransportTest, AnswerReadInSmallPiecesComesWholeThenTheClose) {
    // One piece per notification: the rest waits decrypted, with no socket
    // event to bring it, so the transport must tell of it itself.
    CRetrievalLike client;
    client.nPiece = 7;
    client.bReadOn = false;
    Exchange(client, Direct("localhost", Peers().nGood), "localhost", Peers().nGood);
    EXPECT_EQ(client.strAnswer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(client.strAnswer.find("\r\n\r\n"), std::string::npos);  // the whole header
    // More than ten notifications of at most seven bytes each show that the transport kept
    // announcing the rest by itself.
    EXPECT_GT(std::count(client.log.begin(), client.log.end(), "receive 0"), 10);
    EXPECT_EQ(client.log.back(), "close 0");
}

// A retrieval may drop its transport in any callback. Each round deletes it inside one kind of
// notification, then lets the loop run on and checks that nothing more arrives.
TEST_F(TlsTransportTest, DeletingTheTransportInsideEachNotificationIsSafe) {
    for (const char* pszWhen : {"connect", "send", "receive", "close"}) {
        SCOPED_TRACE(pszWhen);
        CRetrievalLike client;
        client.strDeleteOn = pszWhen;
        ASSERT_TRUE(client.Start(Direct("localhost", Peers().nGood), "localhost", Peers().nGood));
        ASSERT_TRUE(RunUntil([&] { return !client.pTransport; }));
        std::size_t nNotes = client.log.size();
        RunFor(50ms);
        // A notification already queued when the transport was deleted would turn up in these 50
        // ms and lengthen the log.
        EXPECT_EQ(client.log.size(), nNotes);
        EXPECT_EQ(client.log.back(), std::string(pszWhen) + " 0");
    }
}

TEST_F(TlsTransportTest, TunnelThroughTheProxyToTheServer) {
    CRetrievalLike client;
    // The proxy's address is both the target's place to connect to and the one passed to Connect.
    // The server's name and port travel only in the CONNECT line and in the certificate check.
    Exchange(client, Tunnel(Peers().nProxy, "localhost", Peers().nGood, Peers().strProxyAuth),
             "127.0.0.1", Peers().nProxy);
    EXPECT_EQ(client.Steps(), kWholeExchange);
    EXPECT_EQ(client.strAnswer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << client.strAnswer;
    EXPECT_EQ(client.Reason(), "");
}

TEST_F(TlsTransportTest, ProxyAskingForCredentialsIsDeliveredAsTheAnswer) {
    // tinyproxy asks for credentials: its 407 reaches the retrieval whole.
    CRetrievalLike client;
    Exchange(client, Tunnel(Peers().nProxy, "localhost", Peers().nGood, ""), "127.0.0.1",
             Peers().nProxy);
    // "connect 0" does not mean that a tunnel stands here. The transport reports success so that
    // the retrieval goes on to read, and then gives it the proxy's own answer.
    EXPECT_EQ(client.Steps(), kWholeExchange);
    EXPECT_EQ(client.nSendResult, static_cast<int>(kRequest.size()));  // taken, and dropped
    EXPECT_EQ(client.strAnswer.rfind("HTTP/1.0 407 Proxy Authentication Required\r\n", 0), 0u)
        << client.strAnswer;
    EXPECT_NE(client.strAnswer.find("Proxy-Authenticate: Basic realm=\"Tinyproxy\"\r\n"),
              std::string::npos);
    EXPECT_NE(client.strAnswer.find("</html>"), std::string::npos);  // the body too
}

// The CONNECT request byte for byte: the port is written even when it is 443, an IPv6 address gets
// its brackets in both lines, and the credential line follows Host unchanged.
TEST_F(TlsTransportTest, ConnectLineAsTheProxyReceivesIt) {
    // A 407 ends the exchange in the ordinary way, so the scripted proxy needs no TLS behind it.
    const std::string strRefusal =
        "HTTP/1.0 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Basic realm=\"scripted\"\r\n\r\n";
    struct Case {
        const char* pszOrigin;
        long nPort;
        const char* pszAuth;
        const char* pszExpected;
    };
    const Case cases[] = {
        {"localhost", 8443, "Proxy-Authorization: Basic dTpw\r\n",
         "CONNECT localhost:8443 HTTP/1.0\r\nHost: localhost:8443\r\n"
         "Proxy-Authorization: Basic dTpw\r\n\r\n"},
        {"::1", 443, "", "CONNECT [::1]:443 HTTP/1.0\r\nHost: [::1]:443\r\n\r\n"},
        {"xn--bcher-kva.example", 443, "",
         "CONNECT xn--bcher-kva.example:443 HTTP/1.0\r\nHost: xn--bcher-kva.example:443\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszOrigin);
        CScriptedServer proxy;
        proxy.Push(CScript::Reply(strRefusal));
        CRetrievalLike client;
        Exchange(client, Tunnel(proxy.Port(), c.pszOrigin, c.nPort, c.pszAuth), "127.0.0.1",
                 proxy.Port());
        EXPECT_EQ(proxy.Requests(), std::vector<std::string>{c.pszExpected});
        EXPECT_EQ(client.Steps(), kWholeExchange);
        EXPECT_EQ(client.strAnswer, strRefusal);
    }
}

// A proxy's answer to CONNECT must never pass for the server's. Only a 407 is handed on; other
// refusals and malformed answers become a failure that names the proxy. Interim 1xx answers are
// skipped, but each header after one must again begin with a status line.
TEST_F(TlsTransportTest, ProxyAnswersOtherThanATunnelOrACredentialQuestionAreTheProxys) {
    // Reason "": the answer from the 407 on is handed on as the answer.
    struct Case {
        const char* pszWhat;
        std::string strAnswer;
        const char* pszReason;
        // Keeps the connection open after the answer, so an endless header has to be caught by its
        // size and not by the close.
        bool bKeepOpen = false;
    };
    // 17 KiB, put to two uses: as a header that never ends it is refused as over-long, while as
    // the body of a 500 it must not change the reason taken from the status line.
    const std::string strPad(17 * 1024, 'x');
    const std::string strRefusal =
        "HTTP/1.0 407 Proxy Authentication Required\r\n"
        "Proxy-Authenticate: Basic realm=\"scripted\"\r\n\r\n";
    const Case cases[] = {
        {"a move", "HTTP/1.0 301 Moved Permanently\r\nLocation: http://elsewhere.example/\r\n\r\n",
         "Proxy refused the tunnel (301 Moved Permanently)"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         "Proxy refused the tunnel (404 Not Found)"},
        {"an error with a body", "HTTP/1.0 500 Internal Server Error\r\n\r\n<html>" + strPad,
         "Proxy refused the tunnel (500 Internal Server Error)"},
        {"no reason, bare LFs", "HTTP/1.0 502\n\n", "Proxy refused the tunnel (502)"},
        {"interim, then fields without a status line",
         "HTTP/1.1 100 Continue\r\n\r\nLast-Modified: Tue, 01 Jan 2030 00:00:00 GMT\r\n\r\n",
         "Proxy sent an invalid answer to CONNECT"},
        {"interim, then a refusal",
         "HTTP/1.1 100 Continue\r\n\r\n"
         "HTTP/1.1 102 Processing\r\n\r\n"
         "HTTP/1.1 403 Forbidden\r\n\r\n",
         "Proxy refused the tunnel (403 Forbidden)"},
        {"interim only, then the close", "HTTP/1.1 100 Continue\r\n\r\n",
         "Proxy sent an invalid answer to CONNECT"},
        {"interim, then the tunnel",  // the scripted proxy then closes: no handshake
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n\r\n",
         "TLS handshake failed (connection closed by the server)"},
        {"a header without end", "HTTP/1.0 200 OK\r\nX-Pad: " + strPad,
         "Proxy sent an over-long answer to CONNECT", true},
        {"not HTTP", "SSH-2.0-Scripted\r\n\r\n", "Proxy sent an invalid answer to CONNECT"},
        {"nothing", "", "No answer from the proxy"},
        {"interim, then the credential question", "HTTP/1.1 100 Continue\r\n\r\n" + strRefusal, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CScriptedServer proxy;
        CScript script = CScript::Reply(c.strAnswer);
        script.bCloseAfter = !c.bKeepOpen;
        proxy.Push(script);
        CRetrievalLike client;
        Exchange(client, Tunnel(proxy.Port(), "localhost", 8443, ""), "127.0.0.1", proxy.Port());
        EXPECT_EQ(client.Reason(), c.pszReason);
        // The reason decides what else must hold: with one, a single failed connect and no answer
        // text; without one, a full exchange that brings exactly the 407, without the interim
        // answer before it.
        if (*c.pszReason != '\0') {
            EXPECT_EQ(client.log,
                      std::vector<std::string>{"connect " + std::to_string(WSAECONNABORTED)});
            EXPECT_EQ(client.strAnswer, "");
        } else {
            EXPECT_EQ(client.Steps(), kWholeExchange);
            EXPECT_EQ(client.strAnswer, strRefusal);
        }
        // Only the CONNECT went to the proxy.
        EXPECT_EQ(proxy.Requests(),
                  std::vector<std::string>{
                      "CONNECT localhost:8443 HTTP/1.0\r\nHost: localhost:8443\r\n\r\n"});
    }
}

// A line break in the name would add a header of its own to the CONNECT request, and a blank would
// shift the parts of its first line. Both names, and the empty one, have to fail before anything
// is written.
TEST_F(TlsTransportTest, OriginNameThatWouldBreakTheConnectLineIsNeverSent) {
    for (const char* pszOrigin : {"evil.example\r\nX-Injected: 1", "two words", ""}) {
        SCOPED_TRACE(testing::PrintToString(pszOrigin));
        CScriptedServer proxy;
        // The proxy would agree to any tunnel, so the failure can only come from the transport's
        // own check of the name.
        proxy.Push(CScript::Reply("HTTP/1.0 200 Connection established\r\n\r\n"));
        CRetrievalLike client;
        Exchange(client, Tunnel(proxy.Port(), pszOrigin, 443, ""), "127.0.0.1", proxy.Port());
        EXPECT_EQ(client.log,
                  std::vector<std::string>{"connect " + std::to_string(WSAECONNABORTED)});
        EXPECT_EQ(client.Reason(), "TLS handshake failed (no usable host name)");
        // Closes the connection, so that the proxy can finish with it before its requests are
        // looked at.
        client.pTransport.reset();
        ASSERT_TRUE(proxy.WaitForConnections(1, 5s));
        RunFor(50ms);
        // The list need not be empty, since the connection itself was made. It only must hold no
        // CONNECT.
        for (const auto& strRequest : proxy.Requests())
            EXPECT_EQ(strRequest.find("CONNECT"), std::string::npos);
    }
}

TEST_F(TlsTransportTest, FactoryMakesTcpForPlainTargets) {
    CScriptedServer server;
    server.Push(CScript::Reply("HTTP/1.0 200 OK\r\n\r\n"));
    // bTls is left at its default, and that makes the factory choose plain TCP.
    CTransportTarget target;
    target.strHost = "127.0.0.1";
    target.nPort = server.Port();
    CRetrievalLike client;
    // Made by hand and not with Start(), which counts a connection made at once as a failure;
    // plain TCP to the loopback may do just that.
    auto pTransport = NetTransports().Make(target);
    EXPECT_EQ(dynamic_cast<CTlsTransport*>(pTransport.get()), nullptr);
    client.pTransport = std::move(pTransport);
    client.pTransport->SetEvents(&client);
    ASSERT_TRUE(client.pTransport->Create());
    if (client.pTransport->Connect("127.0.0.1", server.Port())) {
        client.OnConnect(0);  // connected at once: the caller tells itself
    } else {
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    ASSERT_TRUE(RunUntil([&] { return client.Ended(); }));
    EXPECT_EQ(client.strAnswer, "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(server.Requests(), std::vector<std::string>{kRequest});  // plain text on the wire
}

// ------------------------------------------------------ chains left short

const std::string kUnknownIssuer =
    "Certificate not trusted (unknown issuer) — set CAFile= or --cafile for a private authority";

// The scripted issuer server's answer: a 200 with the body.
CScript IssuerAnswer(const std::string& strBody, int nDelayMs = 0) {
    CScript script;
    // The whole answer is one piece. The length is counted from the body, so binary DER and PEM
    // text go the same way; nDelayMs makes the answer slow.
    script.pieces.push_back(
        {"HTTP/1.0 200 OK\r\nContent-Type: application/pkix-cert\r\n"
         "Content-Length: " +
             std::to_string(strBody.size()) + "\r\n\r\n" + strBody,
         nDelayMs});
    return script;
}

// The server "aia" sends its own certificate without the intermediate, and the only trusted CA is
// the root above that. The transport has to fetch the intermediate from issuer.test, which these
// tests map to the scripted server in Peers().
class TlsIssuerTest : public TlsTransportTest {
  protected:
    void SetUp() override {
        // Has to run first: it installs the loop and the resolver, and its Configure with ca.crt
        // would otherwise undo the one below.
        TlsTransportTest::SetUp();
        m_resolver.Map("issuer.test", {"127.0.0.1"});
        std::string strError;
        ASSERT_TRUE(CTlsTransport::Configure(Peers().Path("aia-root.crt"), &strError)) << strError;
        // The issuer server lives as long as the suite, so the answer the last test left there is
        // replaced.
        Issuers().Replace(IssuerAnswer(ReadFile(Peers().Path("aia-int.der"))));
        // The server's count goes on through the suite, so each test counts from where it stands
        // now.
        m_nFetchesBefore = Issuers().Connections();
    }
    static CScriptedServer& Issuers() { return *s_pPeers->pIssuers; }
    // Fetches the issuer server has seen in this test.
    int Fetches() const { return Issuers().Connections() - m_nFetchesBefore; }

    int m_nFetchesBefore = 0;
};

// The certificate may come as DER, as PEM or as a p7c bundle, and each must complete the chain
// with exactly one fetch. The request is a plain GET with only the path, as no proxy is set.
TEST_F(TlsIssuerTest, ChainLeftShortIsCompletedByTheIssuersCertificate) {
    for (const char* pszForm : {"der", "pem", "p7c"}) {
        SCOPED_TRACE(pszForm);
        std::string strError;
        // Drops the certificate fetched in the round before; without this the later rounds would
        // need no fetch and would not test their form.
        ASSERT_TRUE(CTlsTransport::Configure(Peers().Path("aia-root.crt"), &strError));
        Issuers().Replace(IssuerAnswer(ReadFile(Peers().Path("aia-int." + std::string(pszForm)))));
        const int nBefore = Issuers().Connections();
        CRetrievalLike client;
        Exchange(client, Direct("localhost", Peers().Responder("aia")), "127.0.0.1",
                 Peers().Responder("aia"));
        EXPECT_EQ(client.Steps(), kWholeExchange);
        EXPECT_EQ(client.Reason(), "");
        EXPECT_EQ(Issuers().Connections() - nBefore, 1);
    }
    const std::string strRequest = Issuers().Requests().back();
    EXPECT_EQ(strRequest.rfind("GET /aia-int HTTP/1.0\r\nHost: issuer.test:" +
                                   std::to_string(Issuers().Port()) + "\r\n",
                               0),
              0u)
        << strRequest;
}

// Whatever goes wrong with the fetch, the user sees the same "unknown issuer" as without one. The
// last two rows fetch the right certificate and still fail, on the root and on the name: a fetched
// certificate only fills the gap and lends no trust.
TEST_F(TlsIssuerTest, ChainNotCompletedIsAnUnknownIssuer) {
    const std::string strIntermediate = ReadFile(Peers().Path("aia-int.pem"));
    struct Case {
        const char* pszWhat;
        CScript answer;
        std::string strResolved = "127.0.0.1";  // where issuer.test is
        std::string strCAFile = "aia-root.crt";
        const char* pszOrigin = "localhost";
        std::string strReason = kUnknownIssuer;
    };
    CScript notFound = CScript::Reply("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    CScript tooLarge;  // the certificate itself, then more than 64 KiB in all
    // The right certificate comes first, so an implementation that took it before checking the
    // size would wrongly succeed.
    tooLarge.pieces.push_back(
        {"HTTP/1.0 200 OK\r\n\r\n" + strIntermediate + std::string(64 * 1024, '#') + "\n", 0});
    // The stated length of 70000 is already over the limit of 65536, so the answer can be refused
    // without its body.
    CScript saysTooLarge = CScript::Reply("HTTP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n");
    const Case cases[] = {
        {"not found", notFound},
        {"refused", IssuerAnswer(strIntermediate), "127.0.0.2"},
        {"over 64 KiB", tooLarge},
        {"over 64 KiB by its length", saysTooLarge},
        {"another certificate", IssuerAnswer(ReadFile(Peers().Path("rogue-ca.crt")))},
        {"not a certificate", IssuerAnswer("<html>hello</html>")},
        // What came is an untrusted intermediate: the chain must still end at a trusted root.
        {"root not trusted", IssuerAnswer(strIntermediate), "127.0.0.1", "ca.crt"},
        // And the name is still checked.
        {"another host", IssuerAnswer(strIntermediate), "127.0.0.1", "aia-root.crt",
         "other.example", "Certificate is for another host (localhost, 127.0.0.1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::string strError;
        // Forgets the fetch of the row before, successful or not, so each row meets its own
        // answer.
        ASSERT_TRUE(CTlsTransport::Configure(Peers().Path(c.strCAFile), &strError));
        m_resolver.Map("issuer.test", {c.strResolved});
        Issuers().Replace(c.answer);
        CRetrievalLike client;
        Exchange(client, Direct(c.pszOrigin, Peers().Responder("aia")), "127.0.0.1",
                 Peers().Responder("aia"));
        EXPECT_EQ(client.log,
                  std::vector<std::string>{"connect " + std::to_string(WSAECONNABORTED)});
        EXPECT_EQ(client.Reason(), c.strReason);
        // A failed fetch stays failed for the run: the next link asks no more.
        const int nBefore = Issuers().Connections();
        CRetrievalLike again;
        Exchange(again, Direct(c.pszOrigin, Peers().Responder("aia")), "127.0.0.1",
                 Peers().Responder("aia"));
        EXPECT_EQ(again.Reason(), c.strReason);
        // Holds for the rows whose fetch went well too: the certificate is kept, and the second
        // connection fails for the same reason without another fetch.
        EXPECT_EQ(Issuers().Connections(), nBefore);
    }
}

TEST_F(TlsIssuerTest, OnlyHttpAddressesAreFetchedAndOnlyWhenOn) {
    CRetrievalLike https;  // the issuer's address is https
    Exchange(https, Direct("localhost", Peers().Responder("aiahttps")), "127.0.0.1",
             Peers().Responder("aiahttps"));
    EXPECT_EQ(https.Reason(), kUnknownIssuer);

    // Set after Configure, which SetUp has called. The Configure further down switches fetching on
    // again, with no second call of this function.
    CTlsTransport::SetIssuerFetch(CTlsTransport::IssuerFetch::off, CProxySettings{});
    CRetrievalLike off;
    Exchange(off, Direct("localhost", Peers().Responder("aia")), "127.0.0.1",
             Peers().Responder("aia"));
    EXPECT_EQ(off.Reason(), kUnknownIssuer);
    // Counts both connections so far: neither the https address nor the fetch that was switched
    // off reached the issuer server.
    EXPECT_EQ(Fetches(), 0);

    // A new run fetches again.
    std::string strError;
    ASSERT_TRUE(CTlsTransport::Configure(Peers().Path("aia-root.crt"), &strError));
    CRetrievalLike on;
    Exchange(on, Direct("localhost", Peers().Responder("aia")), "127.0.0.1",
             Peers().Responder("aia"));
    EXPECT_EQ(on.Reason(), "");
    EXPECT_EQ(Fetches(), 1);
}

// Four connections need the same missing certificate at the same time. They must all wait for a
// single fetch, and a fifth that comes later takes the kept result.
TEST_F(TlsIssuerTest, OneFetchServesEveryConnectionOfTheRun) {
    // The answer is slow: every connection meets the fetch in flight.
    Issuers().Replace(IssuerAnswer(ReadFile(Peers().Path("aia-int.der")), 300));
    // Held by pointer because each transport keeps the address of its client, which must not move
    // when the vector grows.
    std::vector<std::unique_ptr<CRetrievalLike>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<CRetrievalLike>());
        ASSERT_TRUE(clients.back()->Start(Direct("localhost", Peers().Responder("aia")),
                                          "127.0.0.1", Peers().Responder("aia")));
    }
    ASSERT_TRUE(RunUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& pClient) { return pClient->Ended(); });
        },
        10s));
    for (const auto& pClient : clients) {
        EXPECT_EQ(pClient->Steps(), kWholeExchange);
        EXPECT_EQ(pClient->Reason(), "");
    }
    CRetrievalLike later;
    Exchange(later, Direct("localhost", Peers().Responder("aia")), "127.0.0.1",
             Peers().Responder("aia"));
    EXPECT_EQ(later.Reason(), "");
    EXPECT_EQ(Fetches(), 1);
}

TEST_F(TlsIssuerTest, ConnectionThatGivesUpEndsTheFetchItWaitedFor) {
    CScript silent;
    silent.bNeverAnswer = true;
    Issuers().Replace(silent);
    CRetrievalLike client;
    ASSERT_TRUE(client.Start(Direct("localhost", Peers().Responder("aia")), "127.0.0.1",
                             Peers().Responder("aia")));
    // Waits until the fetch has reached the issuer server; deleting the transport earlier would
    // not test a fetch in flight.
    ASSERT_TRUE(RunUntil([&] { return Fetches() == 1; }));
    RunFor(100ms);
    EXPECT_TRUE(client.log.empty());  // nothing before the chain is verified
    client.pTransport.reset();        // the link's time-out
    RunFor(50ms);
    // The only connection that waited is gone, so the fetch must have ended with it; otherwise its
    // socket would still be watched here.
    EXPECT_TRUE(CEventLoop::Current().IsIdle());
}

// The connection to the TLS server stays direct, while the fetch of its issuer follows the proxy
// settings. The issuer server must therefore see nothing, and the proxy gets a GET with the full
// URL instead of the path alone.
TEST_F(TlsIssuerTest, FetchTakesTheRouteTheProxySettingsChoose) {
    CScriptedServer proxy;
    proxy.Push(IssuerAnswer(ReadFile(Peers().Path("aia-int.der"))));
    CProxySettings settings;
    settings.m_strProxyServer = "127.0.0.1";
    settings.m_nProxyPort = proxy.Port();
    // Comes after the Configure in SetUp, since a later Configure would start a new run.
    CTlsTransport::SetIssuerFetch(CTlsTransport::IssuerFetch::on, settings);
    CRetrievalLike client;
    Exchange(client, Direct("localhost", Peers().Responder("aia")), "127.0.0.1",
             Peers().Responder("aia"));
    EXPECT_EQ(client.Reason(), "");
    EXPECT_EQ(Fetches(), 0);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].rfind("GET " + Peers().strIssuerURL + " HTTP/1.0\r\n", 0), 0u)
        << proxy.Requests()[0];
}

// ------------------------------------------------------------- sessions

TEST_F(TlsTransportTest, SecondConnectionToAServerResumesItsSession) {
    for (const char* pszServer : {"tls12", "tls13"}) {
        SCOPED_TRACE(pszServer);
        const long nPort = Peers().Responder(pszServer);
        // Earlier tests may have used the same server, so only the handshakes after this count
        // belong to this test.
        const std::size_t nBefore = Peers().Handshakes(pszServer).size();
        // Three connections: the first makes a full handshake, the second resumes its session, and
        // the third comes after a new Configure and must start afresh.
        for (int i = 0; i < 3; ++i) {
            if (i == 2) {  // a new run, the same CA file: a new context, no sessions
                std::string strError;
                ASSERT_TRUE(CTlsTransport::Configure(Peers().Path("ca.crt"), &strError));
            }
            CRetrievalLike client;
            Exchange(client, Direct("localhost", nPort), "127.0.0.1", nPort);
            EXPECT_EQ(client.Steps(), kWholeExchange);
        }
        auto handshakes = Peers().Handshakes(pszServer);
        handshakes.erase(handshakes.begin(), handshakes.begin() + static_cast<long>(nBefore));
        ASSERT_EQ(handshakes.size(), 3u);
        // The default given to value() is the opposite of what is expected, so a record without
        // the field fails the check instead of passing by accident.
        EXPECT_EQ(handshakes[0].value("reused", true), false);
        EXPECT_EQ(handshakes[1].value("reused", false), true);
        EXPECT_EQ(handshakes[2].value("reused", true), false);
        EXPECT_EQ(handshakes[0].value("version", ""),
                  pszServer == std::string("tls12") ? "TLSv1.2" : "TLSv1.3");
    }
}

// A session from a connection that broke off must not be offered again, so the second handshake
// has to be a full one like the first.
TEST_F(TlsTransportTest, ConnectionCutByAnErrorLeavesNoSessionToResume) {
    const long nPort = Peers().Responder("reset");
    const std::size_t nBefore = Peers().Handshakes("reset").size();
    for (int i = 0; i < 2; ++i) {
        CRetrievalLike client;
        Exchange(client, Direct("localhost", nPort), "127.0.0.1", nPort);
        // Only shows that the connection did not end in the ordinary way, which the rest of the
        // test depends on; the error itself is left open.
        EXPECT_NE(client.log.back(), "close 0");  // reset
    }
    auto handshakes = Peers().Handshakes("reset");
    handshakes.erase(handshakes.begin(), handshakes.begin() + static_cast<long>(nBefore));
    ASSERT_EQ(handshakes.size(), 2u);
    EXPECT_EQ(handshakes[1].value("reused", true), false);
}

// ------------------------------------------------------------------ ALPN

TEST_F(TlsTransportTest, ProtocolChosenByAlpnIsTheServers) {
    struct Case {
        const char* pszServer;
        std::vector<std::string> offered;
        const char* pszChosen;
    };
    // The server has the choice. One that knows no ALPN leaves the result empty although protocols
    // were offered, and one that would choose "h2" has nothing to choose from when the client
    // offers nothing.
    const Case cases[] = {
        {"h2", {"h2", "http/1.1"}, "h2"},
        {"tls13", {"h2", "http/1.1"}, ""},  // a server without ALPN
        {"h2", {}, ""},                     // nothing offered: today's handshake
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.offered) + " to " + c.pszServer);
        CTransportTarget target = Direct("localhost", Peers().Responder(c.pszServer));
        target.alpn = c.offered;
        CRetrievalLike client;
        Exchange(client, target, "127.0.0.1", Peers().Responder(c.pszServer));
        // The transport only reports the protocol. The client sends the same HTTP/1.0 request even
        // where "h2" was chosen, and the exchange still runs to its end.
        EXPECT_EQ(client.Steps(), kWholeExchange);
        // Read after the close, so the choice has to outlast the connection for as long as the
        // transport exists.
        EXPECT_EQ(client.pTransport->AlpnSelected(), c.pszChosen);
    }
}

}  // namespace
