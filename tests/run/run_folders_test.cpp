// Every link's result carries the bookmark folders it sits in, whatever
// became of it: retrieved, not checked, stopped, never reached.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/engine_fixture.h"

namespace {

using RunFoldersTest = CEngineTest;
using Folders = std::vector<std::string>;
using Outcome = CLinkResult::Outcome;

TEST_F(RunFoldersTest, EveryResultHasItsAnchorsFolders) {
    // Four links in file order: /a in Work, the mailto link in Tools inside Work, /slow after both
    // lists have closed, and /b in Later.
    std::ofstream(m_strAnchors) << "<DL><p>\n<DT><H3>Work</H3>\n<DL><p>\n"
                                   "<DT><A HREF=\"http://h/a\">a</A>\n"
                                   "<DT><H3>Tools &amp; more</H3>\n<DL><p>\n"
                                   "<DT><A HREF=\"mailto:x@example.org\">m</A>\n</DL><p>\n"
                                   "</DL><p>\n<DT><A HREF=\"http://h/slow\">s</A>\n"
                                   "<DT><H3>Later</H3>\n<DL><p>\n"
                                   "<DT><A HREF=\"http://h/b\">b</A>\n</DL><p>\n</DL>\n";
    m_pTransports->Answer("/a", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"));
    // The long delay keeps this reply outstanding when the run is stopped, which gives the error
    // result.
    m_pTransports->Answer("/slow", Reply200("Thu, 17 Aug 1995 12:30:45 GMT"), 60000);
    // With one retrieval at a time, /b cannot start while /slow is waiting.
    auto pEngine = MakeEngine({.nInFlight = 1, .nPerHost = 1});
    pEngine->Begin();
    // The second request is /slow, since the mailto link makes none; stopping any earlier could
    // catch /a unfinished.
    ASSERT_TRUE(RunUntil([&] { return m_pTransports->m_requests.size() == 2; }));
    pEngine->Stop();
    ASSERT_TRUE(RunUntil([&] { return pEngine->IsFinished(); }));

    ASSERT_EQ(m_pSink->m_links.size(), 4u);
    // Results are expected in file order. The entity in the heading is decoded to a plain
    // ampersand, and /slow has an empty list because it sits outside every folder.
    const std::vector<std::pair<Outcome, Folders>> expected = {
        {Outcome::modified, {"Work"}},
        {Outcome::notChecked, {"Work", "Tools & more"}},
        {Outcome::error, {}},
        {Outcome::notReached, {"Later"}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(m_pSink->m_links[i].strURL);
        EXPECT_EQ(m_pSink->m_links[i].outcome, expected[i].first);
        EXPECT_EQ(m_pSink->m_links[i].folders, expected[i].second);
    }
}

}  // namespace
