/*
 * Checks the fetch of an issuer's certificate over plain HTTP, against scripted servers and with a
 * scripted resolver in place of DNS. A fetch is built with a callback that sets m_bDone; Start
 * sets it going, and the event loop runs until the flag is set. After that Succeeded, Body and Why
 * tell the outcome. The flag is shared by the whole fixture, so a test with several fetches clears
 * it before each one.
 */
#include "retrieval/issuer_fetch.h"

#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "platform/resolver.h"
#include "retrieval/proxy_settings.h"
#include "support/run_until.h"
#include "support/scripted_resolver.h"
#include "support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

class IssuerFetchTest : public testing::Test {
  protected:
    // The loop is installed anew for each test, and the name issuer.test leads to the local
    // machine, where the scripted servers listen.
    void SetUp() override {
        CEventLoop::Install(CEventLoop::CreatePollLoop());
        m_resolver.Map("issuer.test", {"127.0.0.1"}).Install();
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the scripted resolver is taken out
        // while it still exists. A fresh loop keeps anything left pending here away from later
        // tests.
        CResolver::Install(nullptr);
        CEventLoop::Install(CEventLoop::CreatePollLoop());
    }

    // Fetches strURL to its end; false when it did not start.
    bool Fetch(CIssuerFetch& fetch, const std::string& strURL, const CProxySettings& proxy = {}) {
        // A start that fails is not waited for. A timeout is recorded as a failure by the EXPECT,
        // yet the method still returns true.
        if (!fetch.Start(strURL, proxy)) return false;
        EXPECT_TRUE(RunUntil([&] { return m_bDone; }, 10s));
        return true;
    }

    CScriptedResolver m_resolver;
    bool m_bDone = false;
};

TEST_F(IssuerFetchTest, AnswersTakenAndRefused) {
    // The length is given because the bytes contain zeros; without it the string would end after
    // its first two bytes.
    const std::string strDer("\x30\x82\x00\x01\x00\xff", 6);  // zero bytes stay
    struct Case {
        const char* pszWhat;
        std::string strAnswer;
        std::string strBody;  // what it gives; empty: it fails
        const char* pszWhy = "";
    };
    // One byte over the limit: 65537, the same number that the Content-Length case announces
    // without sending a body.
    const std::string strBig(64 * 1024 + 1, 'x');
    const Case cases[] = {
        {"with its length",
         "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n" + strDer + "after its end", strDer},
        {"to the close", "HTTP/1.0 200 OK\r\n\r\n" + strDer, strDer},
        {"bare line feeds", "HTTP/1.0 200 OK\ncontent-length: 6\n\n" + strDer, strDer},
        {"not found", "HTTP/1.0 404 Not Found\r\n\r\n", "", "status 404"},
        {"a move", "HTTP/1.0 301 Moved\r\nLocation: http://elsewhere/\r\n\r\n", "", "status 301"},
        {"over 64 KiB by its length", "HTTP/1.0 200 OK\r\nContent-Length: 65537\r\n\r\n", "",
         "larger than 64 KiB"},
        {"over 64 KiB as it came", "HTTP/1.0 200 OK\r\n\r\n" + strBig, "", "larger than 64 KiB"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n", "",
         "a transfer coding (chunked)"},
        {"cut short", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + strDer, "",
         "body cut short"},
        {"not HTTP", "SSH-2.0-Scripted\r\n\r\n", "", "not an HTTP answer"},
        {"nothing", "", "", "no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CScriptedServer server;
        server.Push(CScript::Reply(c.strAnswer));
        m_bDone = false;
        CIssuerFetch fetch(TcpTransports(), [&] { m_bDone = true; });
        ASSERT_TRUE(
            Fetch(fetch, "http://issuer.test:" + std::to_string(server.Port()) + "/ca/i.crt"));
        // An empty strBody marks a case that must fail; then Body() has to be empty too, so a body
        // cut short is not handed out.
        EXPECT_EQ(fetch.Succeeded(), !c.strBody.empty());
        EXPECT_EQ(fetch.Body(), c.strBody);
        EXPECT_EQ(fetch.Why(), c.pszWhy);
        // Exactly one request, also for the 301: a move is reported as a failure and not followed.
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0],
                  "GET /ca/i.crt HTTP/1.0\r\nHost: issuer.test:" + std::to_string(server.Port()) +
                      "\r\nAccept: application/pkix-cert, application/pkcs7-mime, */*\r\n"
                      "User-Agent: Linkpeek\r\n\r\n");
    }
}

TEST_F(IssuerFetchTest, ThroughTheProxyTheRequestLineCarriesTheWholeAddress) {
    CScriptedServer proxy;
    proxy.Push(CScript::Reply("HTTP/1.0 200 OK\r\n\r\ncert"));
    CProxySettings settings;
    // Only the proxy's address and port are set, and only the proxy is scripted, so the request
    // can be answered nowhere else.
    settings.m_strProxyServer = "127.0.0.1";
    settings.m_nProxyPort = proxy.Port();
    CIssuerFetch fetch(TcpTransports(), [&] { m_bDone = true; });
    ASSERT_TRUE(Fetch(fetch, "http://issuer.test/i.crt", settings));
    EXPECT_EQ(fetch.Body(), "cert");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // Checks the start of the request only: the whole address in the request line, but the bare
    // host in the Host field.
    EXPECT_EQ(proxy.Requests()[0].rfind(
                  "GET http://issuer.test/i.crt HTTP/1.0\r\nHost: issuer.test\r\n", 0),
              0u)
        << proxy.Requests()[0];
}

TEST_F(IssuerFetchTest, WhatCannotStartSaysSoAtOnce) {
    const std::pair<std::string, const char*> cases[] = {
        {"https://issuer.test/i.crt", "not an http address"},
        {"ldap://issuer.test/cn=ca", "not an http address"},
        {"http:///i.crt", "no usable host"},
        {"http://127.0.0.1:" + std::to_string(RefusedPort()) + "/i.crt",
         "cannot connect: Connection refused"},
    };
    for (const auto& [strURL, pszWhy] : cases) {
        SCOPED_TRACE(strURL);
        m_bDone = false;
        CIssuerFetch fetch(TcpTransports(), [&] { m_bDone = true; });
        // A bad address makes Start return false, with Why already set. A refused connection may
        // show at once or only through the callback, so both ways are allowed and judged by the
        // same checks.
        if (fetch.Start(strURL, {})) {  // a refusal may come later
            ASSERT_TRUE(RunUntil([&] { return m_bDone; }));
        }
        EXPECT_FALSE(fetch.Succeeded());
        EXPECT_EQ(fetch.Why(), pszWhy);
    }
}

}  // namespace
