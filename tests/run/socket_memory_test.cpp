// Running out of memory when a link's retrieval (its socket) is made passes
// over that link; the run goes on and finishes. The allocation is made to
// fail by a replaced operator new that refuses, once, the first request of
// the retrieval object's size after it is armed.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "anchors/references.h"
#include "app/main_app.h"
#include "app/main_dialog.h"
#include "platform/credential_store.h"
#include "platform/event_loop.h"
#include "retrieval/retrieval.h"
#include "support/dialog_reaper.h"
#include "support/file_text.h"
#include "support/recording_host.h"
#include "support/scripted_server.h"

namespace {
std::atomic<std::size_t> g_nRefuseSize{0};
}  // namespace

// The replaced pair is malloc and free underneath; the compiler, seeing both,
// would take them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t nSize) {
    std::size_t nRefuse = g_nRefuseSize.load();
    if (nRefuse != 0 && nSize == nRefuse && g_nRefuseSize.compare_exchange_strong(nRefuse, 0))
        throw std::bad_alloc();
    if (void* p = std::malloc(nSize == 0 ? 1 : nSize)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

TEST(SocketMemoryTest, NoMemoryForTheSocketPassesOverTheLink) {
    setenv("TZ", "UTC", 1);
    char szTemplate[] = "/tmp/lp-oom-XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    const std::string strDir = szTemplate;
    CScriptedServer server;
    server.Push(
        CScript::Reply("HTTP/1.0 200 OK\r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\n"));
    const std::string strBase = "http://127.0.0.1:" + std::to_string(server.Port());
    std::ofstream(strDir + "/a.htm") << "<A HREF=\"" << strBase << "/one\">One</A>\n"
                                     << "<A HREF=\"" << strBase << "/two\">Two</A>\n";
    theApp.m_profile.SetPath(strDir + "/linkpeek.ini");
    setenv("LINKPEEK_INI", (strDir + "/linkpeek.ini").c_str(), 1);  // the history beside it
    theApp.m_profile.WriteString("Main", "LocalAnchor", strDir + "/a.htm");
    theApp.m_profile.WriteString("Main", "Result", strDir + "/r.htm");
    theApp.m_profile.WriteString("Main", "PageStyle", "classic");
    theApp.m_profile.WriteString("Main", "NoDate", "1");
    theApp.m_pCredStore = CCredentialStore::CreateMemory();
    theApp.m_bUnattended = TRUE;

    CRecordingHost host;
    CMainDialog dlg;
    // Unattended, the dialog has started the run when this runs; the first
    // link's step is waiting.
    host.OnDialogOpen(IDD_MAIN, [&](CDialog&) {
        EXPECT_NE(dlg.GetRun(), nullptr);
        g_nRefuseSize = sizeof(CRetrieval);
    });
    dlg.m_bUnattended = TRUE;
    CReaper deadline(dlg, 20000, "the run did not finish");
    dlg.DoModal();
    g_nRefuseSize = 0;

    EXPECT_EQ(dlg.Session().GetOutcome(), CRunSession::Outcome::RunFinished);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].rfind("HEAD /two ", 0), 0u);
    const std::string strPage = ReadFileText(strDir + "/r.htm");
    EXPECT_NE(strPage.find("URLs contacted:                      1\r\n"), std::string::npos);
    EXPECT_NE(strPage.find(">Two</A><dl>\r\n<dt><b>Modified: </b>"), std::string::npos);
    std::filesystem::remove_all(strDir);
}

}  // namespace
