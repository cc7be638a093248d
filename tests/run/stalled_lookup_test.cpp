// A name whose lookup stalls, beside healthy links, in a whole unattended run
// through the main dialog: it costs only its own retrieval's time-out, and the
// links after it are looked up and checked as if it were not there.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/main_app.h"
#include "app/main_dialog.h"
#include "platform/async_socket.h"
#include "platform/credential_store.h"
#include "platform/resolver.h"
#include "support/dialog_reaper.h"
#include "support/file_text.h"
#include "support/recording_host.h"
#include "support/scripted_resolver.h"
#include "support/scripted_server.h"

namespace {

// The same string goes into the server's header and into the expected result lines, so the test
// holds only while the result page gives the date back exactly as the server wrote it.
constexpr const char* kModified = "Tue, 15 Nov 1994 12:45:26 GMT";

class StalledLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // tzset makes the C library take up the new TZ, so that times worked out in local time do
        // not depend on the zone of the machine.
        setenv("TZ", "UTC", 1);
        tzset();
        // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array
        // and not a pointer to a literal. On failure the ASSERT leaves SetUp before a path is
        // built from it.
        char szTemplate[] = "/tmp/lp-stall-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        theApp.m_profile.SetPath(m_strDir + "/linkpeek.ini");
        theApp.m_strProxyServer.clear();
        theApp.m_strNoProxy.clear();
        theApp.m_bUseProxyAuth = FALSE;
        theApp.m_mapAuth.clear();
        theApp.m_pCredStore = CCredentialStore::CreateMemory();
        theApp.m_bUnattended = TRUE;
        theApp.m_nExitCode = -1;
        for (auto [pszKey, strValue] :
             {std::pair<const char*, std::string>{"LocalAnchor", m_strDir + "/anchors.htm"},
              {"Result", m_strDir + "/result.htm"},
              {"PageStyle", "classic"},
              {"TimeOut", "1"},
              {"NoDate", "1"},
              {"LastVisit", "0"},
              {"Date", ""}})
            theApp.m_profile.WriteString("Main", pszKey, strValue);
    }
    void TearDown() override {
        // m_resolver is a member and dies with the fixture right after this, so the stalled lookup
        // is released and the global resolver taken out while the object still exists.
        m_resolver.Release();
        CResolver::Install(nullptr);
        theApp.m_nExitCode = -1;
        // With an error_code a failed removal is ignored instead of throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }

    std::string m_strDir;
    CScriptedResolver m_resolver;
    CRecordingHost m_host;
};

TEST_F(StalledLookupTest, CostsOnlyItsOwnTimeOut) {
    CScriptedServer server;
    // One reply is pushed, and the checks below need it to serve all five healthy links.
    server.Push(
        CScript::Reply(std::string("HTTP/1.0 200 OK\r\nLast-Modified: ") + kModified + "\r\n\r\n"));
    const std::string strPort = std::to_string(server.Port());
    // The stalled name is asked first; until the test ends it never answers.
    m_resolver.Map("stalled.test", {"127.0.0.1"}).Stall("stalled.test");
    std::vector<std::string> names{"stalled.test"};
    std::string strAnchors = "<HTML><BODY>\n";
    for (const char* pszName : {"one.test", "two.test", "three.test", "four.test", "five.test"}) {
        m_resolver.Map(pszName, {"127.0.0.1"});
        names.push_back(pszName);
    }
    for (const std::string& strName : names)
        strAnchors += "<A HREF=\"http://" + strName + ":" + strPort + "/\">" + strName + "</A>\n";
    // The stream is a temporary, closed at the end of this statement, so the anchors are complete
    // on disk before the dialog runs.
    std::ofstream(m_strDir + "/anchors.htm") << strAnchors << "</BODY></HTML>\n";
    m_resolver.Install();

    CMainDialog dlg;
    dlg.m_bUnattended = TRUE;
    m_host.OnDialogOpen(IDD_MAIN, nullptr);
    // Declared after dlg, so it is destroyed first and never holds a reference to a dead dialog.
    CReaper reaper(dlg, 30000);
    EXPECT_EQ(dlg.DoModal(), IDOK);

    std::string strPage = ReadFileText(m_strDir + "/result.htm");
    std::string strExpected;
    // The names are still in the order of the anchors here, and the whole list is searched for as
    // one piece, so a missing, extra or misplaced item fails.
    for (const std::string& strName : names)
        strExpected += "<li><A HREF=\"http://" + strName + ":" + strPort + "/\">" + strName +
                       "</A><dl>\r\n<dt><b>" +
                       (strName == "stalled.test" ? std::string("Error: </b>Retrieval timed out")
                                                  : std::string("Modified: </b>") + kModified) +
                       "</dl>\r\n";
    EXPECT_NE(strPage.find("<ul>\r\n" + strExpected + "</ul>"), std::string::npos) << strPage;
    EXPECT_NE(strPage.find("Retrievals timed out:                1\r\n"), std::string::npos)
        << strPage;
    // Six names are looked up but only five get an address, so a sixth connection would mean the
    // stalled one had been answered.
    EXPECT_EQ(server.Connections(), 5);
    std::vector<std::string> asked = m_resolver.Asked();  // in any order: they run at once
    std::sort(asked.begin(), asked.end());
    // Sorted only now, because the loop above needs the order of the anchors. Equal lists also
    // show that each name was asked exactly once.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(asked, names);
}

}  // namespace
