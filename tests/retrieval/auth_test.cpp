// Which credential a request gets, and when the user is asked: the server and
// proxy credential lines of a request, with the prompt answered by the
// recording host and the credentials kept in the memory store.

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anchors/anchor.h"
#include "app/auth_dialog.h"
#include "app/main_app.h"
#include "platform/credential_store.h"
#include "retrieval/base64.h"
#include "retrieval/netrc.h"
#include "retrieval/protection_space.h"
#include "retrieval/retrieval.h"
#include "run/auth_lines.h"
#include "support/auth_prompt.h"
#include "support/file_text.h"
#include "support/recording_host.h"
#include "support/test_link.h"

namespace {

namespace fs = std::filesystem;

// What the user saw when the dialog opened.
struct Prompt {
    std::string strCaption;
    std::string strTitle;
    std::string strURL;
    std::string strSpace;
    std::string strUserField;
    std::string strPasswordField;
    bool bFocusOnUser = false;
    bool bPasswordMasked = false;
};

BOOL ViaProxy(const CLinkRun& link) {
    return link.m_route.bViaProxy;
}

class AuthTest : public testing::Test {
  protected:
    BOOL Auth(CLinkRun& link, std::string& strOut) { return GetAuthNow(link, strOut); }
    BOOL ProxyAuth(CLinkRun& link, std::string& strOut) { return GetProxyAuthNow(link, strOut); }

    void SetUp() override {
        m_dir = MakeFreshDir("auth_test");
        m_pathTrace = m_dir / "trace.log";
        setenv("LINKPEEK_TRACE", m_pathTrace.c_str(), 1);
        theApp.m_profile.SetPath((m_dir / "linkpeek.ini").string());
        ResetAuthState();
        theApp.m_pCredStore = CCredentialStore::CreateMemory();

        // Every prompt is recorded and answered with the next queued login;
        // with none queued (or nullopt) it is cancelled.
        m_host.OnDialogOpen(IDD_AUTH, [this](CDialog& dlg) {
            Prompt prompt;
            prompt.strCaption = dlg.GetWindowText();
            prompt.strTitle = dlg.GetDlgItem(IDC_AUTH_TITLE)->GetWindowText();
            prompt.strURL = dlg.GetDlgItem(IDC_AUTH_URL)->GetWindowText();
            prompt.strSpace = dlg.GetDlgItem(IDC_AUTH_SPACE)->GetWindowText();
            prompt.strUserField = dlg.GetDlgItem(IDC_AUTH_USER)->GetWindowText();
            prompt.strPasswordField = dlg.GetDlgItem(IDC_AUTH_PASSWORD)->GetWindowText();
            prompt.bFocusOnUser = dlg.GetFocus() == dlg.GetDlgItem(IDC_AUTH_USER);
            prompt.bPasswordMasked =
                (dlg.GetDlgItem(IDC_AUTH_PASSWORD)->GetTemplate().nStyle & CS_PASSWORD) != 0;
            m_prompts.push_back(prompt);
            AnswerAuthPrompt(dlg, m_answers);
        });
    }

    void TearDown() override {
        // No credential text ever reaches the trace or the settings file.
        const std::string strTrace = ReadFileText(m_pathTrace);
        const std::string strIni = ReadFileText(theApp.m_profile.GetPath());
        for (const std::string& strCred : m_creds) {
            EXPECT_EQ(strTrace.find(strCred), std::string::npos) << strCred;
            EXPECT_EQ(strIni.find(strCred), std::string::npos) << strCred;
        }
        unsetenv("LINKPEEK_TRACE");
        ResetAuthState();
        theApp.m_pCredStore.reset();
        fs::remove_all(m_dir);
    }

    // The credential text of a login, remembered for the leak check.
    std::string Cred(const Login& login) {
        std::string str = Base64Encode(login.strUser + ":" + login.strPassword);
        m_creds.push_back(str);
        return str;
    }

    void Queue(std::optional<Login> login) { m_answers.push_back(std::move(login)); }

    static void UseProxy(const char* pszServer, int nPort) {
        theApp.m_strProxyServer = pszServer;
        theApp.m_nProxyPort = nPort;
    }

    // A link at strURL (as the anchor file has it), with its record.
    static std::unique_ptr<CTestLink> MakeAnchor(const std::string& strURL,
                                                 const char* pszTitle = "Page") {
        return std::make_unique<CTestLink>(strURL, theApp, pszTitle);
    }

    // What the response parser does with a 401 challenge that names a realm.
    static void Challenge(CLinkRun& link, const std::string& strRealm) {
        const std::string strSpace = ProtectionSpaceOf(link.m_strURL);
        const bool bAskedBefore = link.HasChallenge();
        CChallenge& challenge = link.Challenge();
        challenge.bTried = bAskedBefore && challenge.strSpace == strSpace;
        challenge.strRealm = strRealm;
        challenge.strSpace = strSpace;
    }

    std::vector<CCredential> Stored(const char* pszSection) const {
        return theApp.m_pCredStore->Load(pszSection);
    }

    fs::path m_dir;
    fs::path m_pathTrace;
    CRecordingHost m_host;
    std::deque<std::optional<Login>> m_answers;
    std::vector<Prompt> m_prompts;
    std::vector<std::string> m_creds;
};

TEST_F(AuthTest, AsksOnceForARealmAndHoldsTheAnswerForTheNextLink) {
    const std::string strCred = Cred({"alice", "pw 1"});
    auto pFirst = MakeAnchor("http://a.example:81/one.htm", "First page");
    EXPECT_FALSE(NeedsAuth(*pFirst));  // a new link sends no credential

    Challenge(*pFirst, "Staff Only");
    EXPECT_TRUE(NeedsAuth(*pFirst));
    Queue(Login{"alice", "pw 1"});
    std::string strOut = "stale";
    EXPECT_TRUE(Auth(*pFirst, strOut));
    EXPECT_EQ(strOut, strCred);

    ASSERT_EQ(m_prompts.size(), 1u);
    const Prompt& prompt = m_prompts[0];
    EXPECT_EQ(prompt.strCaption, "Staff Only");
    EXPECT_EQ(prompt.strTitle, "First page");
    EXPECT_EQ(prompt.strURL, "http://a.example:81/one.htm");
    EXPECT_EQ(prompt.strSpace, "http://a.example:81");  // where the answer goes
    EXPECT_EQ(prompt.strUserField, "");
    EXPECT_EQ(prompt.strPasswordField, "");
    EXPECT_TRUE(prompt.bFocusOnUser);
    EXPECT_TRUE(prompt.bPasswordMasked);

    // Same host, same realm: the held credential, without a dialog.
    auto pSecond = MakeAnchor("http://A.Example:81/two.htm");
    Challenge(*pSecond, "Staff Only");
    EXPECT_TRUE(Auth(*pSecond, strOut));
    EXPECT_EQ(strOut, strCred);
    EXPECT_EQ(m_prompts.size(), 1u);

    // Saved at once, keyed by scheme, host-and-port and realm.
    const auto stored = Stored("WWW-Authentication");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].strScheme, "http");
    EXPECT_EQ(stored[0].strHostPort, "a.example:81");
    EXPECT_EQ(stored[0].strRealm, "Staff Only");
    EXPECT_EQ(stored[0].strSecret, strCred);
}

TEST_F(AuthTest, RefusedCredentialIsDroppedAndReplacedByTheNewAnswer) {
    const std::string strOld = Cred({"alice", "old"});
    const std::string strNew = Cred({"alice", "new"});
    theApp.m_mapAuth[{"http://a.example:80", "R"}] = strOld;
    auto pAnchor = MakeAnchor("http://a.example/x");
    Challenge(*pAnchor, "R");
    std::string strOut;
    EXPECT_TRUE(Auth(*pAnchor, strOut));  // the held one, first
    EXPECT_EQ(strOut, strOld);
    EXPECT_TRUE(m_prompts.empty());

    // The server asks again: what was sent has been refused.
    Challenge(*pAnchor, "R");
    ASSERT_TRUE(pAnchor->Challenge().bTried);
    Queue(Login{"alice", "new"});
    EXPECT_TRUE(Auth(*pAnchor, strOut));
    EXPECT_EQ(strOut, strNew);
    EXPECT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(theApp.m_mapAuth.at({"http://a.example:80", "R"}), strNew);
    const auto stored = Stored("WWW-Authentication");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].strSecret, strNew);

    // Refused again and cancelled: the link cannot be retried with anything.
    Challenge(*pAnchor, "R");
    EXPECT_FALSE(Auth(*pAnchor, strOut));
    EXPECT_EQ(strOut, "");
    EXPECT_EQ(m_prompts.size(), 2u);
    EXPECT_EQ(theApp.m_mapAuth.count({"http://a.example:80", "R"}), 0u);
    // Dropping changes memory only; the store keeps the last entered one.
    EXPECT_EQ(Stored("WWW-Authentication").at(0).strSecret, strNew);
}

TEST_F(AuthTest, CancelGivesNothingAndKeepsNothing) {
    auto pAnchor = MakeAnchor("http://a.example/x");
    Challenge(*pAnchor, "R");
    Queue(std::nullopt);
    std::string strOut = "stale";
    EXPECT_FALSE(Auth(*pAnchor, strOut));
    EXPECT_EQ(strOut, "");
    EXPECT_EQ(m_prompts.size(), 1u);
    EXPECT_TRUE(theApp.m_mapAuth.empty());
    EXPECT_TRUE(Stored("WWW-Authentication").empty());
}

TEST_F(AuthTest, UnattendedNeverAsks) {
    const std::string strHeld = Cred({"bob", "pw"});
    struct Case {
        const char* pszName;
        bool bHeld;
        bool bRefused;
        bool bResult;
    };
    const Case cases[] = {
        {"held", true, false, true},
        {"not held", false, false, false},
        {"held but refused", true, true, false},
    };
    theApp.m_bUnattended = TRUE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        theApp.m_mapAuth.clear();
        if (c.bHeld) theApp.m_mapAuth[{"http://a.example:80", "R"}] = strHeld;
        auto pAnchor = MakeAnchor("http://a.example/x");
        Challenge(*pAnchor, "R");
        if (c.bRefused) Challenge(*pAnchor, "R");
        std::string strOut = "stale";
        EXPECT_EQ(Auth(*pAnchor, strOut), c.bResult ? TRUE : FALSE);
        EXPECT_EQ(strOut, c.bResult ? strHeld : "");
        EXPECT_EQ(theApp.m_mapAuth.count({"http://a.example:80", "R"}), c.bResult ? 1u : 0u);
    }
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_TRUE(m_host.m_dialogsOpened.empty());
}

// A credential belongs to the scheme, host and port it was entered for:
// another server naming the same realm is asked anew and never gets it, and
// the prompt names where the answer goes.
TEST_F(AuthTest, SameRealmOnAnotherHostAsksAnew) {
    const std::string strFirst = Cred({"alice", "first"});
    auto pFirst = MakeAnchor("http://a.example:81/x");
    Challenge(*pFirst, "Shared");
    Queue(Login{"alice", "first"});
    std::string strFirstOut;
    ASSERT_TRUE(Auth(*pFirst, strFirstOut));
    ASSERT_EQ(strFirstOut, strFirst);
    struct Other {
        const char* pszURL;
        const char* pszSpace;  // as the prompt shows it
    };
    const Other others[] = {
        {"http://b.example:81/x", "http://b.example:81"},
        {"http://a.example:82/x", "http://a.example:82"},
        {"http://a.example/x", "http://a.example:80"},
        {"http://a.example.evil:81/x", "http://a.example.evil:81"},
        {"https://a.example:81/x", "https://a.example:81"},
    };
    for (const Other& other : others) {
        SCOPED_TRACE(other.pszURL);
        m_prompts.clear();
        auto pAnchor = MakeAnchor(other.pszURL);
        Challenge(*pAnchor, "Shared");
        Queue(std::nullopt);
        std::string strOut;
        EXPECT_FALSE(Auth(*pAnchor, strOut));
        EXPECT_EQ(strOut, "");
        ASSERT_EQ(m_prompts.size(), 1u);
        EXPECT_EQ(m_prompts[0].strCaption, "Shared");
        EXPECT_EQ(m_prompts[0].strSpace, other.pszSpace);
        EXPECT_EQ(m_prompts[0].strUserField, "");  // never filled in beforehand
    }
    // Unattended, the other host simply fails.
    theApp.m_bUnattended = TRUE;
    auto pOther = MakeAnchor("http://b.example:81/x");
    Challenge(*pOther, "Shared");
    std::string strOut;
    EXPECT_FALSE(Auth(*pOther, strOut));
    EXPECT_EQ(strOut, "");
}

TEST_F(AuthTest, EmptyUserNameAndPasswordStillGiveACredential) {
    auto pAnchor = MakeAnchor("http://a.example/x");
    Challenge(*pAnchor, "");
    Queue(Login{"", ""});
    std::string strOut;
    EXPECT_TRUE(Auth(*pAnchor, strOut));
    EXPECT_EQ(strOut, "Og==");
    EXPECT_EQ(m_prompts.at(0).strCaption, "");
}

TEST_F(AuthTest, ProxyCredentialIsAskedAfterA407AndSentOnEveryProxyRequest) {
    UseProxy("Proxy.Example", 3128);
    theApp.m_strNoProxy = "direct.example";
    const std::string strCred = Cred({"carol", "proxy pw"});
    auto pProxied = MakeAnchor("http://a.example/x", "Through the proxy");
    auto pDirect = MakeAnchor("http://direct.example/y");
    ASSERT_TRUE(ViaProxy(*pProxied));
    ASSERT_FALSE(ViaProxy(*pDirect));
    EXPECT_FALSE(NeedsProxyAuth(ViaProxy(*pProxied), theApp));

    // What judging and the response parser do with a 407.
    theApp.SetProxyRealm("Proxy Realm");
    theApp.ResetProxyAuth();
    EXPECT_TRUE(NeedsProxyAuth(ViaProxy(*pProxied), theApp));
    EXPECT_FALSE(NeedsProxyAuth(ViaProxy(*pDirect), theApp));  // never on the direct route

    Queue(Login{"carol", "proxy pw"});
    std::string strOut;
    EXPECT_TRUE(ProxyAuth(*pProxied, strOut));
    EXPECT_EQ(strOut, strCred);
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(m_prompts[0].strCaption, "Proxy Realm");
    EXPECT_EQ(m_prompts[0].strTitle, "Through the proxy");
    EXPECT_EQ(m_prompts[0].strSpace, "http://proxy.example:3128");

    // Every later proxy request, for any link, without a dialog.
    auto pOther = MakeAnchor("http://b.example/z");
    EXPECT_TRUE(NeedsProxyAuth(ViaProxy(*pOther), theApp));
    EXPECT_TRUE(ProxyAuth(*pOther, strOut));
    EXPECT_EQ(strOut, strCred);
    EXPECT_EQ(m_prompts.size(), 1u);

    // The flag is an ordinary setting; the credential goes to the store only.
    EXPECT_EQ(theApp.m_profile.GetInt("Proxy-Authentication", "UseProxyAuthentication", 7), 1);
    const auto stored = Stored("Proxy-Authentication");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].strHostPort, "proxy.example:3128");
    EXPECT_EQ(stored[0].strScheme, "");  // the proxy's own space: always plain http
    EXPECT_EQ(stored[0].strRealm, "Proxy Realm");
    EXPECT_EQ(stored[0].strSecret, strCred);

    // A further 407 forgets it and asks again; a cancel fails the request.
    theApp.ResetProxyAuth();
    Queue(std::nullopt);
    EXPECT_FALSE(ProxyAuth(*pOther, strOut));
    EXPECT_EQ(strOut, "");
    EXPECT_EQ(m_prompts.size(), 2u);
    // Unattended: no dialog, and nothing to send.
    theApp.m_bUnattended = TRUE;
    EXPECT_FALSE(ProxyAuth(*pOther, strOut));
    EXPECT_EQ(m_prompts.size(), 2u);
}

// A netrc entry fills in where nothing is held: for the server's host only,
// until that server refuses it, and never kept in the store; the proxy's
// entry once, then the prompt as before.
TEST_F(AuthTest, NetrcEntriesAnswerWhereNothingIsHeld) {
    CNetrc netrc;
    std::string strWarning;
    ASSERT_TRUE(
        netrc.Parse("machine a.example login ann password secret\n"
                    "machine b.example:8443 login bea password tls\n"
                    "machine proxy.example login pia password gate\n",
                    "netrc", &strWarning));
    theApp.SetNetrc(&netrc);
    const std::string strAnn = Cred({"ann", "secret"});
    const std::string strBea = Cred({"bea", "tls"});
    const std::string strPia = Cred({"pia", "gate"});
    std::string strOut;

    auto pA = MakeAnchor("http://a.example/x");
    Challenge(*pA, "R");
    EXPECT_TRUE(Auth(*pA, strOut));
    EXPECT_EQ(strOut, strAnn);
    EXPECT_TRUE(m_prompts.empty());
    // Refused: the user is asked (here: cancels); netrc is not sent again.
    Challenge(*pA, "R");
    EXPECT_FALSE(Auth(*pA, strOut));
    EXPECT_EQ(m_prompts.size(), 1u);

    // An entry with a port holds for that port only (https: 443 by default).
    auto pB = MakeAnchor("https://b.example:8443/y");
    Challenge(*pB, "R");
    EXPECT_TRUE(Auth(*pB, strOut));
    EXPECT_EQ(strOut, strBea);
    auto pB443 = MakeAnchor("https://b.example/y");
    Challenge(*pB443, "R");
    EXPECT_FALSE(Auth(*pB443, strOut));
    auto pOther = MakeAnchor("http://other.example/z");
    Challenge(*pOther, "R");
    EXPECT_FALSE(Auth(*pOther, strOut));
    EXPECT_EQ(m_prompts.size(), 3u);

    UseProxy("Proxy.Example", 3128);
    theApp.SetProxyRealm("Gate");
    theApp.ResetProxyAuth();
    EXPECT_TRUE(ProxyAuth(*pOther, strOut));
    EXPECT_EQ(strOut, strPia);
    EXPECT_TRUE(ProxyAuth(*pOther, strOut));  // held for the next requests
    EXPECT_EQ(m_prompts.size(), 3u);
    theApp.ResetProxyAuth();  // refused
    EXPECT_FALSE(ProxyAuth(*pOther, strOut));
    EXPECT_EQ(m_prompts.size(), 4u);

    EXPECT_TRUE(Stored("WWW-Authentication").empty());
    EXPECT_TRUE(Stored("Proxy-Authentication").empty());
    theApp.SetNetrc(nullptr);
}

TEST_F(AuthTest, ProxyCredentialIsNeverSentToAnotherProxy) {
    const std::string strFirst = Cred({"carol", "first proxy"});
    const std::string strSecond = Cred({"dave", "second proxy"});
    UseProxy("first.example", 3128);
    theApp.SetProxyRealm("P");
    theApp.ResetProxyAuth();
    auto pAnchor = MakeAnchor("http://a.example/x");
    Queue(Login{"carol", "first proxy"});
    std::string strOut;
    ASSERT_TRUE(ProxyAuth(*pAnchor, strOut));
    ASSERT_EQ(strOut, strFirst);

    struct Case {
        const char* pszServer;
        int nPort;
    };
    const Case others[] = {{"second.example", 3128}, {"first.example", 8080}};
    for (const Case& c : others) {
        SCOPED_TRACE(std::string(c.pszServer) + ":" + std::to_string(c.nPort));
        UseProxy(c.pszServer, c.nPort);
        theApp.m_bUnattended = TRUE;
        EXPECT_FALSE(ProxyAuth(*pAnchor, strOut));
        EXPECT_EQ(strOut, "");
        theApp.m_bUnattended = FALSE;
        Queue(Login{"dave", "second proxy"});
        EXPECT_TRUE(ProxyAuth(*pAnchor, strOut));
        EXPECT_EQ(strOut, strSecond);
    }

    // Back to the first proxy: its own stored credential, no dialog.
    const auto nPrompts = m_prompts.size();
    UseProxy("first.example", 3128);
    EXPECT_TRUE(ProxyAuth(*pAnchor, strOut));
    EXPECT_EQ(strOut, strFirst);
    EXPECT_EQ(m_prompts.size(), nPrompts);
}

TEST_F(AuthTest, StartUpTakesCredentialsFromTheStoreOnly) {
    const std::string strServer = Cred({"alice", "server"});
    const std::string strProxy = Cred({"carol", "proxy"});
    const std::string strOtherProxy = Cred({"dave", "other proxy"});
    const std::string strPlain = Cred({"old", "plain"});
    UseProxy("proxy.example", 3128);
    const std::string strIni =
        "[Proxy-Authentication]\n"
        "UseProxyAuthentication=1\n"
        "Old Proxy Realm=" +
        strPlain +
        "\n"
        "[WWW-Authentication]\n"
        "Old Realm=" +
        strPlain + "\n";
    std::ofstream(theApp.m_profile.GetPath()) << strIni;
    CCredentialStore& store = *theApp.m_pCredStore;
    store.Save({"WWW-Authentication", "a.example:81", "Staff", strServer});
    store.Save({"Proxy-Authentication", "other.example:3128", "Other", strOtherProxy});
    store.Save({"Proxy-Authentication", "proxy.example:3128", "Proxy Realm", strProxy});

    theApp.LoadAuthSettings();
    EXPECT_TRUE(theApp.m_bUseProxyAuth);
    EXPECT_EQ(theApp.m_strProxyRealm, "Proxy Realm");
    EXPECT_EQ(theApp.m_strProxyAuth, strProxy);
    ASSERT_EQ(theApp.m_mapAuth.size(), 1u);
    // An item without a scheme (as stored before) holds for https.
    EXPECT_EQ(theApp.m_mapAuth.at({"https://a.example:81", "Staff"}), strServer);

    // Plain values of the old form are neither used nor touched; the trace
    // says so without them (the fixture checks that none leaked).
    m_creds.erase(std::find(m_creds.begin(), m_creds.end(), strPlain));
    EXPECT_EQ(ReadFileText(theApp.m_profile.GetPath()), strIni);
    const std::string strTrace = ReadFileText(m_pathTrace);
    EXPECT_NE(strTrace.find("[Proxy-Authentication] not used"), std::string::npos) << strTrace;
    EXPECT_NE(strTrace.find("[WWW-Authentication] not used"), std::string::npos) << strTrace;
    EXPECT_EQ(strTrace.find(strPlain), std::string::npos);
}

// A stored item holds for its own scheme. One saved before items named their
// scheme counts for https only: it cannot tell which it was given for, and
// over TLS nothing leaks. An item naming no http or https server is not used.
TEST_F(AuthTest, StoredCredentialsHoldForTheirSchemeAndOldOnesForHttpsOnly) {
    const std::string strCred = Cred({"alice", "bank"});
    struct Case {
        const char* pszScheme;    // of the stored item ("": the old form)
        const char* pszHostPort;  // as stored
        const char* pszURL;       // whose server asks
        bool bSent;
    };
    const Case cases[] = {
        {"https", "bank.example:443", "https://bank.example/x", true},
        {"https", "bank.example:443", "http://bank.example/x", false},
        {"https", "bank.example:443", "http://bank.example:443/x", false},
        {"", "bank.example", "https://Bank.Example:443/x", true},
        {"", "bank.example", "http://bank.example/x", false},
        {"", "bank.example:8080", "https://bank.example:8080/x", true},
        {"", "bank.example:8080", "http://bank.example:8080/x", false},
        {"http", "bank.example", "http://bank.example:80/x", true},
        {"http", "bank.example", "https://bank.example/x", false},
        {"HTTPS", "Bank.Example", "https://bank.example/x", true},  // typed in by hand
        {"ftp", "bank.example", "http://bank.example/x", false},
        {"ftp", "bank.example", "https://bank.example/x", false},
    };
    theApp.m_bUnattended = TRUE;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszScheme) + " " + c.pszHostPort + " for " + c.pszURL);
        theApp.m_mapAuth.clear();
        theApp.m_pCredStore = CCredentialStore::CreateMemory();
        theApp.m_pCredStore->Save(
            {"WWW-Authentication", c.pszHostPort, "Bank", strCred, c.pszScheme});
        theApp.LoadAuthSettings();
        auto pAnchor = MakeAnchor(c.pszURL);
        Challenge(*pAnchor, "Bank");
        std::string strOut;
        EXPECT_EQ(Auth(*pAnchor, strOut), c.bSent ? TRUE : FALSE);
        EXPECT_EQ(strOut, c.bSent ? strCred : "");
    }
}

// A netrc entry names a host, not a scheme: it answers over https, and over
// plain http only in the space of the link as the anchor file has it, never
// after a move there from elsewhere (anyone on the way can answer a plain
// request with a move to http://bank/ and a 401 there).
TEST_F(AuthTest, NetrcAnswersPlainHttpOnlyForTheLinksOwnServer) {
    CNetrc netrc;
    std::string strWarning;
    ASSERT_TRUE(
        netrc.Parse("machine bank.example login ann password secret\n"
                    "machine tls.example:443 login tia password tls\n",
                    "netrc", &strWarning));
    theApp.SetNetrc(&netrc);
    const std::string strAnn = Cred({"ann", "secret"});
    const std::string strTia = Cred({"tia", "tls"});
    struct Case {
        const char* pszLink;    // as the anchor file has it
        const char* pszAsking;  // the address whose server asks
        std::string strSent;
    };
    const Case cases[] = {
        {"https://bank.example/a", "https://bank.example/a", strAnn},
        {"http://bank.example/a", "http://bank.example/a", strAnn},  // the file's own plain link
        {"http://bank.example/a", "http://BANK.example:80/login", strAnn},  // moved within it
        {"https://bank.example/a", "http://bank.example/a", ""},  // from https to plain http
        {"http://news.example/", "http://bank.example/", ""},     // moved from another site
        {"http://bank.example:8080/", "http://bank.example/", ""},
        {"http://news.example/", "https://bank.example/", strAnn},  // moved, but over TLS
        {"http://tls.example/", "http://tls.example/", ""},         // an entry kept to port 443
        {"https://tls.example/", "https://tls.example/", strTia},
    };
    theApp.m_bUnattended = TRUE;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszLink) + " asked at " + c.pszAsking);
        auto pAnchor = MakeAnchor(c.pszLink);
        pAnchor->MoveTo(c.pszAsking, theApp);
        Challenge(*pAnchor, "R");
        std::string strOut;
        EXPECT_EQ(Auth(*pAnchor, strOut), c.strSent.empty() ? FALSE : TRUE);
        EXPECT_EQ(strOut, c.strSent);
    }
    EXPECT_TRUE(theApp.m_mapAuth.empty());  // never held
    theApp.SetNetrc(nullptr);
}

TEST_F(AuthTest, StartUpWithoutTheProxyFlagOrWithoutACredential) {
    UseProxy("proxy.example", 3128);
    const std::string strProxy = Cred({"carol", "proxy"});
    theApp.m_pCredStore->Save({"Proxy-Authentication", "proxy.example:3128", "P", strProxy});
    struct Case {
        const char* pszIni;
        bool bStore;
        BOOL bUse;
        const char* pszRealm;
        std::string strAuth;
    };
    const Case cases[] = {
        {"", true, FALSE, "", ""},
        {"[Proxy-Authentication]\nUseProxyAuthentication=0\n", true, FALSE, "", ""},
        {"[Proxy-Authentication]\nUseProxyAuthentication=1\n", true, TRUE, "P", strProxy},
        {"[Proxy-Authentication]\nUseProxyAuthentication=1\n", false, TRUE, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszIni) + (c.bStore ? " stored" : " nothing stored"));
        std::ofstream(theApp.m_profile.GetPath()) << c.pszIni;
        theApp.m_pCredStore = CCredentialStore::CreateMemory();
        if (c.bStore)
            theApp.m_pCredStore->Save(
                {"Proxy-Authentication", "proxy.example:3128", "P", strProxy});
        theApp.m_strProxyRealm = "stale";
        theApp.m_strProxyAuth = "stale";
        theApp.LoadAuthSettings();
        EXPECT_EQ(theApp.m_bUseProxyAuth, c.bUse);
        EXPECT_EQ(theApp.m_strProxyRealm, c.pszRealm);
        EXPECT_EQ(theApp.m_strProxyAuth, c.strAuth);
    }
    // Flag set, nothing stored: the first proxy request asks.
    auto pAnchor = MakeAnchor("http://a.example/x");
    EXPECT_TRUE(NeedsProxyAuth(ViaProxy(*pAnchor), theApp));
    Queue(std::nullopt);
    std::string strOut;
    EXPECT_FALSE(ProxyAuth(*pAnchor, strOut));
    EXPECT_EQ(m_prompts.size(), 1u);
}

TEST_F(AuthTest, MemoryStoreTracesThatNothingWasSaved) {
    const std::string strCred = Cred({"alice", "pw"});
    auto pAnchor = MakeAnchor("http://a.example/x");
    Challenge(*pAnchor, "R");
    Queue(Login{"alice", "pw"});
    std::string strOut;
    ASSERT_TRUE(Auth(*pAnchor, strOut));
    EXPECT_NE(ReadFileText(m_pathTrace).find("not saved"), std::string::npos);
}

}  // namespace

// A challenge belongs to the server that sent it: after a move to another
// server no credential line is sent until that server asks, and its first
// challenge does not count as a refusal of credentials it never got.
TEST_F(AuthTest, AMoveToAnotherServerSendsNoCredentialUntilItAsks) {
    Cred({"alice", "pw"});
    theApp.m_mapAuth[{"http://b.example:80", "Staff"}] = Base64Encode("bob:held");
    auto pAnchor = MakeAnchor("http://a.example/one.htm");
    std::string strAnswer = "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"Staff\"\r\n\r\n";
    auto answerTo = [&](CLinkRun& link) {
        CAnswer answer;
        ParseResponse(strAnswer.data(), FALSE, &answer);
        NoteChallenges(link, answer, theApp);
    };
    answerTo(*pAnchor);
    EXPECT_TRUE(NeedsAuth(*pAnchor));
    EXPECT_FALSE(pAnchor->Challenge().bTried);

    pAnchor->MoveTo("http://B.example/moved.htm", theApp);
    EXPECT_FALSE(NeedsAuth(*pAnchor));

    answerTo(*pAnchor);
    EXPECT_TRUE(NeedsAuth(*pAnchor));
    EXPECT_FALSE(pAnchor->Challenge().bTried);  // b.example never had a credential
    std::string strOut;
    EXPECT_TRUE(Auth(*pAnchor, strOut));  // the one held for b.example stays
    EXPECT_EQ(strOut, Base64Encode("bob:held"));
    EXPECT_TRUE(m_prompts.empty());

    answerTo(*pAnchor);  // b.example refuses it
    EXPECT_TRUE(pAnchor->Challenge().bTried);
}

// The same host by another scheme (or port) is another server: after a move
// from https there no credential line goes out until it asks itself.
TEST_F(AuthTest, AMoveToTheSameHostByAnotherSchemeSendsNothingUntilItAsks) {
    struct Case {
        const char* pszMovedTo;
        bool bLine;
    };
    const Case cases[] = {
        {"https://bank.example:443/b", true},   {"https://BANK.example/c", true},
        {"http://bank.example/b", false},       {"http://bank.example:443/b", false},
        {"https://bank.example:8443/b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszMovedTo);
        auto pAnchor = MakeAnchor("https://bank.example/a");
        Challenge(*pAnchor, "Bank");
        ASSERT_TRUE(NeedsAuth(*pAnchor));
        pAnchor->MoveTo(c.pszMovedTo, theApp);
        EXPECT_EQ(NeedsAuth(*pAnchor), c.bLine ? TRUE : FALSE);
    }
}
