// The run engine under test: an anchor file in a fresh directory, scripted
// transports, a recording sink and observer, plain proxy settings and
// credentials of its own (no application object).
//
//   WriteAnchors({"http://h/a"});
//   m_pTransports->Answer("/a", "HTTP/1.0 200 OK\r\n\r\n");
//   auto pEngine = MakeEngine({});
//   ASSERT_TRUE(RunToEnd(*pEngine));
//   EXPECT_EQ(m_pSink->m_links[0].outcome, CLinkResult::Outcome::unknownDate);
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/credential_store.h"
#include "report/result_sink.h"
#include "retrieval/credentials.h"
#include "retrieval/proxy_settings.h"
#include "run/run_engine.h"
#include "run/run_observer.h"
#include "support/run_until.h"
#include "support/scripted_transport.h"

// Keeps what a sink is given.
class CRecordingSink : public CResultSink {
  public:
    // Zero lets the run go ahead, as it does for Load in MakeEngine.
    int Start(const CRunInfo& run) override {
        m_run = run;
        return 0;
    }
    // Results are copied in the order they arrive, which SinkOrder later reads back as link
    // indices.
    void Link(const CLinkResult& link) override { m_links.push_back(link); }
    bool Finish(const CRunSummary& summary) override {
        m_summary = summary;
        m_bFinished = true;
        return true;
    }
    std::string Path() const override { return {}; }

    CRunInfo m_run;
    std::vector<CLinkResult> m_links;
    CRunSummary m_summary;
    bool m_bFinished = false;
};

// Notes the run's events in the order they come, so tests can compare starts, attempts and
// finishes separately.
class CRecordingObserver : public CRunObserver {
  public:
    void OnRetrievalStarted(const CAnchor&, const std::string& strURL, int nDone) override {
        m_attempts.push_back(strURL + " " + std::to_string(nDone));
    }
    void OnLinkStarted(const CAnchor& anchor, int) override {
        m_started.push_back(anchor.m_strURL);
    }
    void OnLinkFinished(const CLinkResult& result) override { m_finished.push_back(result.nIndex); }
    void OnRunFinished(const CRunSummary&) override { m_bFinished = true; }
    // Refuses at once with an empty login, so a link that needs credentials never leaves the run
    // waiting for an answer.
    void RequestCredential(const CCredentialRequest& request, CredentialReply fnReply) override {
        m_requests.push_back(request);
        fnReply(false, {}, {});
    }

    std::vector<std::string> m_started;
    std::vector<std::string> m_attempts;  // "URL links-taken"
    std::vector<int> m_finished;
    std::vector<CCredentialRequest> m_requests;
    bool m_bFinished = false;
};

inline std::string Reply200(const std::string& strDate) {
    return "HTTP/1.0 200 OK\r\nLast-Modified: " + strDate + "\r\n\r\n";
}

// Owns everything an engine is given by address: the anchor path, proxy settings, credentials,
// transports and observer. An engine from MakeEngine must therefore be gone before the fixture is,
// as it is when held in a local of the test body.
class CEngineTest : public ::testing::Test {
  protected:
    static CRunParams DefaultParams() {
        CRunParams params;
        params.m_nTimeOut = 10;
        return params;
    }

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        char szTemplate[] = "/tmp/lp-engine-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        m_strAnchors = m_strDir + "/anchors.htm";
        m_credentials.m_pCredStore = CCredentialStore::CreateMemory();
        // The credentials are handed the address of m_proxy, so proxy changes belong in that
        // member and not in a copy.
        m_credentials.Attach(nullptr, &m_proxy);
    }
    void TearDown() override { std::filesystem::remove_all(m_strDir); }

    // Opening the stream truncates the file, so a second call replaces the earlier links. Each URL
    // is also its link's text and is written without escaping.
    void WriteAnchors(const std::vector<std::string>& urls) {
        std::ofstream out(m_strAnchors);
        for (const std::string& strURL : urls)
            out << "<A HREF=\"" << strURL << "\">" << strURL << "</A>\n";
    }

    // A loaded engine over the anchor file, with a recording sink and observer.
    std::unique_ptr<CRunEngine> MakeEngine(CRunEngine::Limits limits, BOOL bNoDate = TRUE) {
        // The settings are copied, so a test has to change m_params before calling MakeEngine for
        // the change to count.
        CRunParams params = m_params;
        params.m_pstrLocalAnchor = &m_strAnchors;
        params.m_bNoDate = bNoDate;
        auto pEngine = std::make_unique<CRunEngine>(params, m_proxy, m_credentials);
        auto pSink = std::make_unique<CRecordingSink>();
        // The raw pointer is taken before ownership moves to the engine. It is good only while
        // that engine lives, and a second MakeEngine points it at the newer sink.
        m_pSink = pSink.get();
        pEngine->AddSink(std::move(pSink));
        pEngine->AddObserver(&m_observer);
        pEngine->SetLimits(limits);
        pEngine->SetTransportFactory(m_pTransports.get());
        // An EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one. A failed load still hands back the engine.
        EXPECT_EQ(pEngine->Load(), 0);
        return pEngine;
    }
    // False means the engine had not finished within ten seconds, so callers should assert on the
    // result.
    bool RunToEnd(CRunEngine& engine) {
        engine.Begin();
        return RunUntil([&] { return engine.IsFinished(); }, std::chrono::seconds(10));
    }
    // Needs an engine made first, since m_pSink is null until then.
    std::vector<int> SinkOrder() const {
        std::vector<int> order;
        for (const CLinkResult& link : m_pSink->m_links)
            order.push_back(link.nIndex);
        return order;
    }

    std::string m_strDir;
    std::string m_strAnchors;
    CRunParams m_params = DefaultParams();  // the run's settings (the anchor file is set)
    CProxySettings m_proxy;
    CCredentials m_credentials;
    std::unique_ptr<CScriptedTransports> m_pTransports = std::make_unique<CScriptedTransports>();
    CRecordingSink* m_pSink = nullptr;
    CRecordingObserver m_observer;
};
