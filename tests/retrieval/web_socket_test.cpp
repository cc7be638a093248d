// The request a web socket sends, byte for byte, on the direct and the proxy
// route, with and without credential lines.
#include "retrieval/web_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "anchors/anchor.h"
#include "app/main_app.h"
#include "platform/credential_store.h"

namespace {

// Starts each test with no proxy, no known credentials and a new in-memory store, so a request
// holds just the lines its test asked for.
class WebSocketRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        theApp.m_strProxyServer.clear();
        theApp.m_nProxyPort = 8080;
        theApp.m_strNoProxy.clear();
        theApp.m_bUseProxyAuth = FALSE;
        theApp.m_strProxyAuth.clear();
        theApp.m_mapAuth.clear();
        theApp.m_pCredStore = CCredentialStore::CreateMemory();
        // Must be read before the next line overwrites it; TearDown puts it back.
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
    void UseProxy(const std::string& strNoProxy) {
        theApp.m_strProxyServer = "proxy.test";
        theApp.m_nProxyPort = 3128;
        theApp.m_strNoProxy = strNoProxy;
    }
    // Call UseProxy first, since the credential is tied to the host that ProxyHostPort() gives at
    // this moment. An empty strCred stands for a proxy that wants credentials nobody has supplied.
    void UseProxyCredential(const std::string& strCred) {
        theApp.m_bUseProxyAuth = TRUE;
        theApp.m_strProxyAuthHost = theApp.ProxyHostPort();
        theApp.m_strProxyAuth = strCred;
    }

    BOOL m_bUnattendedBefore = FALSE;
};

// Follows the request target in each expected request. It has no closing blank line because the
// Host and credential lines still come after it.
constexpr char kTail[] = " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\n";

TEST_F(WebSocketRequestTest, RequestBytesOnBothRoutes) {
    struct Case {
        const char* pszName;
        const char* pszURL;
        bool bProxy;
        const char* pszNoProxy;
        // The bar marks where kTail goes: the target stands before it, the header lines after it.
        const char* pszExpected;  // after "HEAD "
    };
    const std::string strTail = kTail;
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
        Case{"no-proxy host goes direct", "http://www.Example.com/a", true, "example.com",
             "/a|Host: www.Example.com\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // SetUp runs once per test, not per case, so the direct cases must clear a proxy left by
        // an earlier one.
        if (c.bProxy)
            UseProxy(c.pszNoProxy);
        else
            theApp.m_strProxyServer.clear();
        CAnchor anchor;
        anchor.SetURL(c.pszURL);
        CWebSocket socket;
        // Shows that building a request discards the response of the previous one.
        socket.m_strResponse = "left over";
        ASSERT_TRUE(socket.BuildRequest(nullptr, nullptr, &anchor));
        std::string strExpected = c.pszExpected;
        // For "/|Host: h\r\n" this gives "HEAD /", then kTail, the Host line and the blank line
        // that ends the request.
        auto posBar = strExpected.find('|');
        strExpected = "HEAD " + strExpected.substr(0, posBar) + strTail +
                      strExpected.substr(posBar + 1) + "\r\n";
        EXPECT_EQ(socket.m_strRequest, strExpected);
        EXPECT_EQ(socket.m_nToSend, static_cast<int>(strExpected.size()));
        EXPECT_TRUE(socket.m_strResponse.empty());
        EXPECT_EQ(socket.m_pAnchor, &anchor);
    }
}

TEST_F(WebSocketRequestTest, CredentialLinesFollowTheHostLine) {
    UseProxy("");
    UseProxyCredential("cHJveHk6cHc=");
    // The key must equal the host and realm set on the anchor below, or no credential is found.
    // The value goes out as it stands after "Basic ".
    theApp.m_mapAuth[CAuthKey{"h:81", "Inner"}] = "dXNlcjpwdw==";
    CAnchor anchor;
    anchor.SetURL("http://h:81/p");
    anchor.m_bAuth = TRUE;  // h:81 has asked
    anchor.m_strAuthHost = "h:81";
    anchor.m_strRealm = "Inner";
    CWebSocket socket;
    ASSERT_TRUE(socket.BuildRequest(nullptr, nullptr, &anchor));
    EXPECT_EQ(socket.m_strRequest, std::string("HEAD http://h:81/p") + kTail +
                                       "Host: h:81\r\n"
                                       "Authorization: Basic dXNlcjpwdw==\r\n"
                                       "Proxy-Authorization: Basic cHJveHk6cHc=\r\n"
                                       "\r\n");

    // Proxy credentials are only ever sent to the proxy.
    theApp.m_strProxyServer.clear();
    // The same socket and anchor now go direct. The request must be built afresh, with "/p" in
    // place of the full URL, and the server's credential line stays while the proxy's goes.
    anchor.SetURL("http://h:81/p");
    ASSERT_TRUE(socket.BuildRequest(nullptr, nullptr, &anchor));
    EXPECT_EQ(socket.m_strRequest, std::string("HEAD /p") + kTail +
                                       "Host: h:81\r\n"
                                       "Authorization: Basic dXNlcjpwdw==\r\n"
                                       "\r\n");
}

// Being unattended, BuildRequest cannot ask for what is missing and must return FALSE instead of
// sending a request without it.
TEST_F(WebSocketRequestTest, MissingCredentialsRefuseTheRequest) {
    {
        SCOPED_TRACE("server credentials unknown while unattended");
        CAnchor anchor;
        anchor.SetURL("http://h/p");
        anchor.m_bAuth = TRUE;
        anchor.m_strAuthHost = "h";
        // SetUp emptied the credential map, so this realm has no entry.
        anchor.m_strRealm = "Nobody knows";
        CWebSocket socket;
        EXPECT_FALSE(socket.BuildRequest(nullptr, nullptr, &anchor));
    }
    {
        SCOPED_TRACE("proxy credentials unknown while unattended");
        UseProxy("");
        // The anchor below has no m_bAuth, which leaves the empty proxy credential as the sole
        // reason for refusal.
        UseProxyCredential("");
        CAnchor anchor;
        anchor.SetURL("http://h/p");
        CWebSocket socket;
        EXPECT_FALSE(socket.BuildRequest(nullptr, nullptr, &anchor));
    }
}

}  // namespace
