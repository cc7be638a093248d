// The request a retrieval sends, byte for byte, on the direct and the proxy
// route, with and without credential lines; the connection it makes, and the
// failure of one that fails at once.
#include "retrieval/retrieval.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/main_app.h"
#include "platform/credential_store.h"
#include "retrieval/tcp_transport.h"
#include "run/auth_lines.h"
#include "run/judge.h"
#include "support/test_link.h"

namespace {

// CRetrieval wants a listener by reference. These tests look at the retrieval directly and need
// none of its notifications, so both do nothing.
class CNoListener : public CRetrievalListener {
  public:
    void OnRetrievalConnected(CRetrieval&) override {}
    void OnRetrievalFinished(CRetrieval&) override {}
};

// Fixture for all tests of this group. The settings a CRetrieval works from are in the global
// theApp, so each test starts from a direct route without credentials and sets up only what it is
// about.
class WebSocketRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        theApp.m_strProxyServer.clear();
        theApp.m_nProxyPort = 8080;
        theApp.m_strNoProxy.clear();
        theApp.m_bUseProxyAuth = FALSE;
        theApp.m_strProxyAuth.clear();
        theApp.m_mapAuth.clear();
        // A fresh store in memory keeps credentials saved on the machine, or by another test, from
        // answering a question that must stay open.
        theApp.m_pCredStore = CCredentialStore::CreateMemory();
        // Saved before it is overwritten below, so that TearDown can give back the value the
        // program had.
        m_bUnattendedBefore = theApp.m_bUnattended;
        theApp.m_bUnattended = TRUE;  // never a prompt
    }
    void TearDown() override {
        theApp.m_strProxyServer.clear();
        theApp.m_strNoProxy.clear();
        theApp.m_bUseProxyAuth = FALSE;
        theApp.m_strProxyAuth.clear();
        theApp.m_strProxyAuthHost.clear();
        theApp.m_mapAuth.clear();
        theApp.m_bUnattended = m_bUnattendedBefore;
    }
    // Sends retrievals through proxy.test:3128, except to hosts strNoProxy names. Call it before
    // constructing the CRetrieval, whose m_route the tests read straight after construction.
    void UseProxy(const std::string& strNoProxy) {
        theApp.m_strProxyServer = "proxy.test";
        theApp.m_nProxyPort = 3128;
        theApp.m_strNoProxy = strNoProxy;
    }
    // Ties the credential to the proxy set at this moment, so it must come after UseProxy:
    // ProxyHostPort() is read here once. An empty strCred means that credentials are wanted but
    // not known.
    void UseProxyCredential(const std::string& strCred) {
        theApp.m_bUseProxyAuth = TRUE;
        theApp.m_strProxyAuthHost = theApp.ProxyHostPort();
        theApp.m_strProxyAuth = strCred;
    }

    BOOL m_bUnattendedBefore = FALSE;
};

// What follows the request target, up to the place of the Host line, the same on both routes.
constexpr char kTail[] = " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\n";

// Each row's pszExpected has a bar where the fixed text belongs. "/x|Host: h:81\r\n" becomes "HEAD
// /x", then kTail, then the Host line and the empty line. With nothing behind the bar, no Host
// line is expected, as for the URL without a host.
TEST_F(WebSocketRequestTest, RequestBytesOnBothRoutes) {
    struct Case {
        const char* pszName;
        const char* pszURL;
        bool bProxy;
        const char* pszNoProxy;
        const char* pszExpected;  // after "HEAD "
    };
    const std::string strTail = kTail;
    // The Unicode literals are split after \xBC because a hex escape takes in every hex digit that
    // follows, and the "c" of "cher" is one. In the expected text the host turns into its xn--
    // form, while the same letter in the path turns into %C3%BC.
    const std::array cases{
        Case{"path", "http://www.example.com/dir/page.htm", false, "",
             "/dir/page.htm|Host: www.example.com\r\n"},
        Case{"no path", "http://www.example.com", false, "", "/|Host: www.example.com\r\n"},
        Case{"final slash", "http://www.example.com/", false, "", "/|Host: www.example.com\r\n"},
        Case{"port, query, fragment", "http://h:8080/x?q=1&r=2#frag", false, "",
             "/x?q=1&r=2|Host: h:8080\r\n"},
        Case{"no host", "http:/dir/x", false, "", "/dir/x|"},
        Case{"proxy", "http://h:8080/x#frag", true, "", "http://h:8080/x|Host: h:8080\r\n"},
        Case{"proxy, no path", "http://h", true, "", "http://h|Host: h\r\n"},
        Case{"proxy, a name in Unicode",
             "http://b\xC3\xBC"
             "cher.example/\xC3\xBC",
             true, "", "http://xn--bcher-kva.example/%C3%BC|Host: xn--bcher-kva.example\r\n"},
        // The same text between the scheme's colons (which the splitter drops)
        // stays: the name is the one after "//".
        Case{"proxy, the name also between colons", "http:\xC3\xBC://\xC3\xBC/", true, "",
             "http:%C3%BC://xn--tda/|Host: xn--tda\r\n"},
        Case{"no-proxy host goes direct", "http://www.Example.com/a", true, "example.com",
             "/a|Host: www.Example.com\r\n"},
        // A user name and password in the URL go nowhere.
        Case{"user info, direct", "http://u:p@h:81/x", false, "", "/x|Host: h:81\r\n"},
        Case{"user info, proxy", "http://u:p@h/x#f", true, "", "http://h/x|Host: h\r\n"},
        Case{"user info with an @, proxy, a name in Unicode",
             "http://a@b:p@b\xC3\xBC"
             "cher.example/x@y",
             true, "", "http://xn--bcher-kva.example/x@y|Host: xn--bcher-kva.example\r\n"},
        Case{"user info, in the tunnel", "https://u:p@h:8443/x", true, "", "/x|Host: h:8443\r\n"},
        Case{"user info, the no-proxy list sees the host", "http://u:p@www.example.com/a", true,
             "www.example.com", "/a|Host: www.example.com\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Chosen anew for each row, since the row before may have left its proxy in theApp.
        if (c.bProxy)
            UseProxy(c.pszNoProxy);
        else
            theApp.m_strProxyServer.clear();
        CNoListener listener;
        CRetrieval retrieval(1, c.pszURL, theApp, listener);
        std::string strExpected = c.pszExpected;
        auto posBar = strExpected.find('|');
        strExpected = "HEAD " + strExpected.substr(0, posBar) + strTail +
                      strExpected.substr(posBar + 1) + "\r\n";
        EXPECT_EQ(retrieval.BuildRequest("", ""), strExpected);
        // Each row with a no-proxy list names its own host there, so a non-empty list means a
        // direct route. The https row still counts as going by the proxy although its request
        // holds only the path: the proxy sees a tunnel, not this request.
        EXPECT_EQ(retrieval.m_route.bViaProxy, c.bProxy && std::string(c.pszNoProxy).empty());
    }
}

// Pins the order Host, Authorization, Proxy-Authorization. BuildRequest takes the two credentials
// already encoded and puts each behind "Basic " unchanged; an empty one gives no line.
TEST_F(WebSocketRequestTest, CredentialLinesFollowTheHostLine) {
    UseProxy("");
    UseProxyCredential("cHJveHk6cHc=");
    CNoListener listener;
    CRetrieval proxied(1, "http://h:81/p", theApp, listener);
    EXPECT_EQ(proxied.BuildRequest("dXNlcjpwdw==", "cHJveHk6cHc="),
              std::string("HEAD http://h:81/p") + kTail +
                  "Host: h:81\r\n"
                  "Authorization: Basic dXNlcjpwdw==\r\n"
                  "Proxy-Authorization: Basic cHJveHk6cHc=\r\n"
                  "\r\n");
    EXPECT_EQ(proxied.m_route.strHost, "proxy.test");
    EXPECT_EQ(proxied.m_route.nPort, 3128);

    // Proxy credentials are only ever sent to the proxy.
    theApp.m_strProxyServer.clear();
    CRetrieval direct(2, "http://h:81/p", theApp, listener);
    // m_bUseProxyAuth is still TRUE here, so the answer can only come from the route.
    EXPECT_FALSE(NeedsProxyAuth(direct.m_route.bViaProxy, theApp));
    EXPECT_EQ(direct.BuildRequest("dXNlcjpwdw==", ""), std::string("HEAD /p") + kTail +
                                                           "Host: h:81\r\n"
                                                           "Authorization: Basic dXNlcjpwdw==\r\n"
                                                           "\r\n");
    EXPECT_EQ(direct.m_route.strHost, "h");
    EXPECT_EQ(direct.m_route.nPort, 81);
}

// The tunnel goes to the server the URL names, its port included: the user
// name and password before it are no part of it.
TEST_F(WebSocketRequestTest, UserInfoIsNoPartOfTheRoute) {
    UseProxy("");
    CNoListener listener;
    CRetrieval tunnelled(1, "https://u:p@h:8443/", theApp, listener);
    EXPECT_EQ(tunnelled.m_route.strOrigin, "h");
    EXPECT_EQ(tunnelled.m_route.nOriginPort, 8443);
    EXPECT_EQ(tunnelled.m_route.strHostLine, "h:8443");
    // The key has scheme, name and port but no user info, so links to one server share it whatever
    // name and password they carry.
    EXPECT_EQ(tunnelled.m_route.Key(), "https://h:8443");
    // strHost is where the connection goes, here the proxy; strOrigin above stays the server
    // behind it.
    EXPECT_EQ(tunnelled.m_route.strHost, "proxy.test");
    theApp.m_strProxyServer.clear();
    CRetrieval direct(2, "http://ann:pw@H:81/", theApp, listener);
    EXPECT_EQ(direct.m_route.strHost, "H");
    EXPECT_EQ(direct.m_route.nPort, 81);
    EXPECT_FALSE(direct.m_route.bBadHost);
}

// A missing port falls back to the scheme's 80, and text that is no possible port gives -1: 65536
// is one more than the largest, 65535. A blank and a plus sign before the digits are read over.
TEST_F(WebSocketRequestTest, TheConnectionsPort) {
    const std::array<std::pair<const char*, long>, 6> cases{{
        {"http://h/", 80},
        {"http://h:8080/", 8080},
        {"http://h:/", 0},  // a colon without digits: port 0
        {"http://h: +81/", 81},
        {"http://h:65536/", -1},  // no port can be that
        {"http://h:-5/", -1},
    }};
    CNoListener listener;
    for (const auto& [pszURL, nPort] : cases) {
        CRetrieval retrieval(1, pszURL, theApp, listener);
        EXPECT_EQ(retrieval.m_route.strHost, "h") << pszURL;
        EXPECT_EQ(retrieval.m_route.nPort, nPort) << pszURL;
    }
}

// A line break after the host or its port would start a header of its own in
// the Host line: the run sends nothing for such a link. Through the proxy too,
// where the server's port is never connected to.
TEST_F(WebSocketRequestTest, AControlCharacterInTheHostAndPortIsNoHost) {
    UseProxy("");
    CNoListener listener;
    // The breaks stand in different places: after the name, after the port, and between an IPv6
    // bracket and the colon. The tab shows that the rule covers control characters and not only
    // line breaks.
    for (const char* pszURL : {"http://h\r\nX-Injected: 1/p", "http://h:80\r\nX-Injected: 1/p",
                               "https://h:443\n/", "http://[::1]3\n:4/", "http://h\t/"}) {
        CRetrieval retrieval(1, pszURL, theApp, listener);
        EXPECT_TRUE(retrieval.m_route.bBadHost) << pszURL;
    }
    // The counterpart: a blank in the port and the non-ASCII bytes of a name are no control
    // characters and must not be refused.
    for (const char* pszURL : {"http://h:81/p", "http://h: +81/",
                               "http://b\xC3\xBC"
                               "cher.example/"}) {
        CRetrieval retrieval(2, pszURL, theApp, listener);
        EXPECT_FALSE(retrieval.m_route.bBadHost) << pszURL;
    }
}

// A connection that fails at once (no route to the broadcast address) is
// judged by its failure, as one that fails later is: it is no server's
// silence.
TEST_F(WebSocketRequestTest, AConnectionThatFailsAtOnceKeepsItsFailure) {
    CNoListener listener;
    CRetrieval retrieval(1, "http://255.255.255.255:81/", theApp, listener);
    ASSERT_TRUE(retrieval.Open(TcpTransports(), retrieval.BuildRequest("", "")));
    // A true result means that the connection is still under way, which depends on the machine's
    // network, so there is nothing to check.
    if (retrieval.Connect()) GTEST_SKIP() << "the connection did not fail at once here";
    // Called by hand, since no event follows a connection that failed inside Connect. The end
    // "closed" on its own must not replace the failure already noted.
    retrieval.ParseAnswer(CAnswer::End::closed);
    EXPECT_TRUE(retrieval.m_answer.m_failure);
    // This is the wording for a server that said nothing, which would appear if the failure had
    // been lost on the way.
    EXPECT_NE(FailureReason(retrieval.m_answer), "No answer from the server");
}

TEST_F(WebSocketRequestTest, MissingCredentialsRefuseTheRequest) {
    // Runs a getter and returns what it told its callback. The callback writes to a local
    // variable, so the getter must answer before it returns. bGot starts as TRUE so that a getter
    // that never calls back fails the EXPECT_FALSE below.
    auto got = [](auto fnGet) {
        BOOL bGot = TRUE;
        fnGet([&](BOOL b, const std::string&) { bGot = b; });
        return bGot;
    };
    {
        SCOPED_TRACE("server credentials unknown, nobody to ask");
        CTestLink anchor("http://h/p", theApp);
        anchor.Challenge() = CChallenge{"Nobody knows", "http://h:80"};
        EXPECT_TRUE(NeedsAuth(anchor));
        EXPECT_FALSE(got([&](CredentialDone fn) { GetAuth(anchor, theApp, nullptr, fn); }));
    }
    {
        SCOPED_TRACE("proxy credentials unknown, nobody to ask");
        UseProxy("");
        // With an empty credential the proxy's credentials are wanted but unknown; unattended and
        // with nobody to ask, the getter has to refuse.
        UseProxyCredential("");
        CTestLink anchor("http://h/p", theApp);
        EXPECT_FALSE(got([&](CredentialDone fn) { GetProxyAuth(anchor, theApp, nullptr, fn); }));
    }
}

}  // namespace
