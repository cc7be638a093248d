// The authentication exchanges of whole runs: the main dialog, headless and
// in-process, against scripted loopback servers and a scripted proxy, with the
// user's answers to the "User Authentication" prompt given by the recording
// host. Against a real proxy (tinyproxy with BasicAuth) when the script
// tests/integration/auth_tinyproxy_test.sh provides one.

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anchors/references.h"
#include "app/auth_dialog.h"
#include "app/main_app.h"
#include "app/main_dialog.h"
#include "platform/credential_store.h"
#include "retrieval/base64.h"
#include "support/auth_prompt.h"
#include "support/dialog_reaper.h"
#include "support/file_text.h"
#include "support/recording_host.h"
#include "support/scripted_server.h"

namespace {

namespace fs = std::filesystem;

std::string Cred(const Login& login) {
    return Base64Encode(login.strUser + ":" + login.strPassword);
}

CScript Challenge401(const std::string& strRealm) {
    return CScript::Reply("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"" +
                          strRealm + "\"\r\n\r\n");
}

CScript Challenge407(const std::string& strRealm) {
    return CScript::Reply(
        "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"" +
        strRealm + "\"\r\n\r\n");
}

CScript Answer200() {
    return CScript::Reply(
        "HTTP/1.0 200 OK\r\nLast-Modified: Fri, 01 Mar 2024 12:00:00 GMT\r\n\r\n");
}

// The credential line of a request, or "" when it has none.
std::string HeaderLine(const std::string& strRequest, const std::string& strName) {
    const auto pos = strRequest.find("\r\n" + strName + ": ");
    if (pos == std::string::npos) return "";
    const auto posEnd = strRequest.find("\r\n", pos + 2);
    return strRequest.substr(pos + 2, posEnd - pos - 2);
}

class AuthExchangeTest : public testing::Test {
  protected:
    void SetUp() override {
        m_dir = MakeFreshDir("auth_exchange");
        m_pathTrace = m_dir / "trace.log";
        setenv("LINKPEEK_TRACE", m_pathTrace.c_str(), 1);
        theApp.m_profile.SetPath((m_dir / "linkpeek.ini").string());
        setenv("LINKPEEK_INI", (m_dir / "linkpeek.ini").c_str(), 1);  // the history goes beside it
        ResetAuthState();                                             // the prompt may be shown
        theApp.m_pCredStore = CCredentialStore::CreateMemory();
        theApp.m_profile.WriteString("Main", "LocalAnchor", (m_dir / "anchors.htm").string());
        theApp.m_profile.WriteString("Main", "Result", (m_dir / "result.htm").string());
        theApp.m_profile.WriteString("Main", "PageStyle", "classic");
        theApp.m_profile.WriteString("Main", "TimeOut", "10");
        theApp.m_profile.WriteString("Main", "NoDate", "1");
        theApp.m_profile.WriteString("Main", "Connections", "1");  // one prompt after another
        theApp.m_profile.WriteString("Main", "LastVisit", "0");
        theApp.m_profile.WriteString("Main", "Date", "");

        m_host.OnDialogOpen(IDD_AUTH, [this](CDialog& dlg) {
            m_captions.push_back(dlg.GetWindowText());
            AnswerAuthPrompt(dlg, m_answers);
        });
    }

    void TearDown() override {
        // No credential text in the trace, the settings file or the page.
        for (const char* pszFile : {"trace.log", "linkpeek.ini", "result.htm"}) {
            const std::string strText = ReadFileText(m_dir / pszFile);
            for (const std::string& strCred : m_creds)
                EXPECT_EQ(strText.find(strCred), std::string::npos) << pszFile << ": " << strCred;
        }
        unsetenv("LINKPEEK_TRACE");
        theApp.m_strProxyServer.clear();
        theApp.m_strNoProxy.clear();
        theApp.m_bUseProxyAuth = FALSE;
        theApp.m_strProxyAuth.clear();
        theApp.m_mapAuth.clear();
        fs::remove_all(m_dir);
    }

    void WriteAnchors(const std::vector<std::string>& urls) {
        std::ofstream out(m_dir / "anchors.htm");
        for (const std::string& strURL : urls)
            out << "<A HREF=\"" << strURL << "\">Link " << strURL << "</A>\n";
    }

    // One whole run: the dialog starts it by itself and closes when it is over.
    void Run() {
        CMainDialog dlg;
        dlg.m_bUnattended = TRUE;  // start and end by itself; prompts stay allowed
        CReaper reaper(dlg, 30000);
        dlg.DoModal();
        EXPECT_EQ(dlg.Session().GetOutcome(), CRunSession::Outcome::RunFinished);
    }

    std::string Page() const { return ReadFileText(m_dir / "result.htm"); }

    std::string Queue(const Login& login) {
        m_answers.push_back(login);
        m_creds.push_back(Cred(login));
        return m_creds.back();
    }
    void QueueCancel() { m_answers.push_back(std::nullopt); }

    static std::string URL(const CScriptedServer& server, const std::string& strPath) {
        return "http://127.0.0.1:" + std::to_string(server.Port()) + strPath;
    }

    fs::path m_dir;
    fs::path m_pathTrace;
    CRecordingHost m_host;
    std::deque<std::optional<Login>> m_answers;
    std::vector<std::string> m_captions;
    std::vector<std::string> m_creds;
};

TEST_F(AuthExchangeTest, ServerRealmIsAskedOnceHeldForTheNextLinkAndAskedAgainWhenRefused) {
    CScriptedServer server;
    server.Push(Challenge401("Staff Only"));  // /a
    server.Push(Answer200());                 // /a again, with the answer
    server.Push(Challenge401("Staff Only"));  // /b
    server.Push(Challenge401("Staff Only"));  // /b with the held credential: refused
    server.Push(Answer200());                 // /b with the new answer
    WriteAnchors({URL(server, "/a"), URL(server, "/b")});
    const std::string strFirst = Queue({"alice", "first"});
    const std::string strSecond = Queue({"alice", "second"});
    Run();

    EXPECT_EQ(m_captions, (std::vector<std::string>{"Staff Only", "Staff Only"}));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    const std::string strExpected[] = {
        "",  // a new link sends no credential, even one that is known
        "Authorization: Basic " + strFirst,
        "",
        "Authorization: Basic " + strFirst,  // held: no prompt
        "Authorization: Basic " + strSecond,
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i]);
        EXPECT_EQ(HeaderLine(requests[i], "Authorization"), strExpected[i]);
        EXPECT_EQ(HeaderLine(requests[i], "Proxy-Authorization"), "");
    }
    const std::string strPage = Page();
    EXPECT_EQ(strPage.find("<b>Error: </b>"), std::string::npos) << strPage;
    const std::string strStore = theApp.m_pCredStore->Load("WWW-Authentication").at(0).strSecret;
    EXPECT_EQ(strStore, strSecond);
}

TEST_F(AuthExchangeTest, SameRealmOnAnotherHostIsAskedAnewAndCancelGivesThe401Entry) {
    CScriptedServer first, second;
    first.Push(Challenge401("Shared"));
    first.Push(Answer200());
    second.Push(Challenge401("Shared"));
    WriteAnchors({URL(first, "/a"), URL(second, "/b")});
    const std::string strFirst = Queue({"alice", "first host"});
    QueueCancel();
    Run();

    EXPECT_EQ(m_captions, (std::vector<std::string>{"Shared", "Shared"}));
    ASSERT_EQ(second.Requests().size(), 1u);  // cancelled: no retry
    EXPECT_EQ(second.Requests()[0].find(strFirst), std::string::npos);
    EXPECT_EQ(HeaderLine(second.Requests()[0], "Authorization"), "");
    const std::string strPage = Page();
    EXPECT_NE(strPage.find("<dt><b>Error: </b>401. Unauthorized</dl>"), std::string::npos)
        << strPage;
}

TEST_F(AuthExchangeTest, UnattendedNeverAsksAndTheLinkFails) {
    theApp.m_bUnattended = TRUE;
    CScriptedServer server;
    server.Push(Challenge401("Staff Only"));
    WriteAnchors({URL(server, "/a")});
    Run();
    EXPECT_TRUE(m_captions.empty());
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(Page().find("<dt><b>Error: </b>401. Unauthorized</dl>"), std::string::npos);
}

TEST_F(AuthExchangeTest, ProxyCredentialGoesOnEveryProxyRequestAndNeverDirect) {
    CScriptedServer proxy, direct;
    proxy.Push(Challenge407("Proxy Realm"));  // a.test
    proxy.Push(Answer200());                  // a.test with the answer
    proxy.Push(Challenge407("Proxy Realm"));  // b.test: refused now
    proxy.Push(Answer200());                  // b.test with the new answer
    direct.Push(Answer200());
    const std::string strDirect = "127.0.0.1:" + std::to_string(direct.Port());
    theApp.m_strProxyServer = "127.0.0.1";
    theApp.m_nProxyPort = proxy.Port();
    theApp.m_strNoProxy = strDirect;
    WriteAnchors({"http://a.test/x", "http://" + strDirect + "/near", "http://b.test/y"});
    const std::string strFirst = Queue({"carol", "first"});
    const std::string strSecond = Queue({"carol", "second"});
    Run();

    EXPECT_EQ(m_captions, (std::vector<std::string>{"Proxy Realm", "Proxy Realm"}));
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 4u);
    const std::string strExpected[] = {
        "",
        "Proxy-Authorization: Basic " + strFirst,
        "Proxy-Authorization: Basic " + strFirst,  // every later proxy request
        "Proxy-Authorization: Basic " + strSecond,
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i]);
        EXPECT_EQ(HeaderLine(requests[i], "Proxy-Authorization"), strExpected[i]);
        EXPECT_EQ(HeaderLine(requests[i], "Authorization"), "");
    }
    ASSERT_EQ(direct.Requests().size(), 1u);
    EXPECT_EQ(HeaderLine(direct.Requests()[0], "Proxy-Authorization"), "");
    EXPECT_EQ(theApp.m_profile.GetInt("Proxy-Authentication", "UseProxyAuthentication", 0), 1);
    EXPECT_EQ(Page().find("<b>Error: </b>"), std::string::npos) << Page();
}

TEST_F(AuthExchangeTest, ProxyPromptCancelledGivesThe407Entry) {
    CScriptedServer proxy;
    proxy.Push(Challenge407("Proxy Realm"));
    theApp.m_strProxyServer = "127.0.0.1";
    theApp.m_nProxyPort = proxy.Port();
    WriteAnchors({"http://a.test/x"});
    QueueCancel();
    Run();
    EXPECT_EQ(m_captions, std::vector<std::string>{"Proxy Realm"});
    EXPECT_EQ(proxy.Requests().size(), 1u);
    EXPECT_NE(Page().find("<dt><b>Error: </b>407. Proxy Authentication Required</dl>"),
              std::string::npos)
        << Page();
    // Set by the 407, saved only with credentials: none were entered.
    EXPECT_TRUE(theApp.m_bUseProxyAuth);
    EXPECT_EQ(theApp.m_profile.GetInt("Proxy-Authentication", "UseProxyAuthentication", 0), 0);
}

// A real proxy: tinyproxy with BasicAuth in front of nginx, started by
// tests/integration/auth_tinyproxy_test.sh, which passes its ports and login.
// The proxy asks once; both proxied links get through with that answer.
TEST_F(AuthExchangeTest, TinyproxyWithBasicAuth) {
    const char* pszProxyPort = std::getenv("LP_TINYPROXY_PORT");
    const char* pszWebPort = std::getenv("LP_NGINX_PORT");
    const char* pszUser = std::getenv("LP_PROXY_USER");
    const char* pszPassword = std::getenv("LP_PROXY_PASSWORD");
    if (!pszProxyPort || !pszWebPort || !pszUser || !pszPassword)
        GTEST_SKIP() << "needs the proxy of auth_tinyproxy_test.sh";
    theApp.m_strProxyServer = "127.0.0.1";
    theApp.m_nProxyPort = std::atoi(pszProxyPort);
    theApp.m_strNoProxy = "localhost";
    const std::string strWeb = std::string("127.0.0.1:") + pszWebPort;
    WriteAnchors({"http://" + strWeb + "/one.htm",
                  "http://localhost:" + std::string(pszWebPort) + "/direct.htm",
                  "http://" + strWeb + "/two.htm"});
    // (A refused proxy credential is not tested here: this proxy answers it
    // with a 401 of its own, which reads as the server's challenge.)
    Queue({pszUser, pszPassword});
    Run();

    ASSERT_EQ(m_captions.size(), 1u) << Page();
    EXPECT_FALSE(m_captions[0].empty());  // the proxy's realm
    const std::string strPage = Page();
    EXPECT_EQ(strPage.find("<b>Error: </b>"), std::string::npos) << strPage;
    std::size_t nModified = 0;
    for (auto pos = strPage.find("<b>Modified: </b>"); pos != std::string::npos;
         pos = strPage.find("<b>Modified: </b>", pos + 1))
        ++nModified;
    EXPECT_EQ(nModified, 3u) << strPage;
}

}  // namespace
