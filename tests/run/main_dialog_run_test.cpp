// The run controller through the main dialog, headless and in-process, against
// scripted loopback servers: Start with good and bad fields, the load failures,
// whole unattended runs, what each kind of server behaviour leaves in the
// result page, Skip and Stop in flight and between links, the time-out timer.
#include <arpa/inet.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "anchors/references.h"
#include "app/main_app.h"
#include "app/main_dialog.h"
#include "history/history.h"
#include "platform/async_socket.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/event_loop.h"
#include "platform/resolver.h"
#include "platform/wnd.h"
#include "retrieval/retrieval.h"
#include "support/dialog_reaper.h"
#include "support/file_text.h"
#include "support/recording_host.h"
#include "support/run_until.h"
#include "support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

// How long a wait for a run's next state may take before it fails.
constexpr auto kRunWait = 15s;

// localhost is 127.0.0.1; every other name is unknown.
class CLoopbackResolver : public CResolver {
  public:
    // Appends the address as text and leaves the list untouched when it returns false. far.test
    // and unknown.test fail here at once, so the tests behave the same on a machine with or
    // without a network.
    bool Resolve(const std::string& strHost, std::vector<std::string>* pAddrs) override {
        if (strHost != "localhost") return false;
        pAddrs->push_back("127.0.0.1");
        return true;
    }
};

// Builds the date form that HTTP headers use, in GMT. The two tables fix what the calendar fields
// must hold: weekday 0 is Sunday and month 0 is January. For 790000000 the text is "Fri, 13 Jan
// 1995 12:26:40 GMT". The same text serves twice, in the scripted Last-Modified line and in the
// entry expected on the page, so the page has to repeat the header's date unchanged.
std::string HttpDate(time64 t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    CalendarFields f;
    GmtFields(t, &f);
    // The finished text has 29 characters, so 64 bytes leave room, and snprintf would cut a longer
    // one rather than run over.
    char sz[64];
    std::snprintf(sz, sizeof sz, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[f.nWeekday], f.nDay,
                  kMonths[f.nMonth], f.nYear, f.nHour, f.nMinute, f.nSecond);
    return sz;
}

// Takes off a line end that DateText may leave, because the dialog's date field, the "Date"
// setting and the page line compared with this text hold the date without one.
std::string DateField(time64 t) {
    std::string str = DateText(t);
    if (!str.empty() && str.back() == '\n') str.pop_back();
    return str;
}

// Headers and the blank line that ends them, with no body: the run asks with HEAD, which has no
// body in its answer. A script closes its connection afterwards unless bCloseAfter is cleared.
CScript Answer200(time64 tModified) {
    return CScript::Reply("HTTP/1.0 200 OK\r\nLast-Modified: " + HttpDate(tModified) + "\r\n\r\n");
}

// The entry lines of a result page: what stands between "<dl>\r\n" and
// "</dl>" of each entry, in order.
std::vector<std::string> EntryLines(const std::string& strPage) {
    std::vector<std::string> lines;
    std::string::size_type pos = 0;
    while ((pos = strPage.find("<dl>\r\n", pos)) != std::string::npos) {
        // Steps over the six characters of "<dl>\r\n", so that an entry starts at its first own
        // character.
        pos += 6;
        auto posEnd = strPage.find("</dl>", pos);
        // An entry without its closing tag is left out, so a page cut off in the middle gives
        // fewer entries than expected and the comparison fails.
        if (posEnd == std::string::npos) break;
        lines.push_back(strPage.substr(pos, posEnd - pos));
        // Going on from the closing tag is enough to make progress, as "</dl>" does not match the
        // opening text searched for.
        pos = posEnd;
    }
    return lines;
}

// The value of a parameter or statistics line ("URLs contacted:" ...).
std::string PageValue(const std::string& strPage, const std::string& strLabel) {
    // The page pads its labels with blanks to column 37 before the value. "URLs contacted:" has 15
    // characters and gets 22 blanks. Searching with the padding keeps the label from matching
    // elsewhere in running text. A label must not be longer than 37 characters: the subtraction is
    // unsigned and would wrap to a huge length.
    std::string strPadded = strLabel + std::string(37 - strLabel.size(), ' ');
    auto pos = strPage.find(strPadded);
    // A text that names the label, rather than an empty one, tells a missing line from a line with
    // an empty value when a comparison fails.
    if (pos == std::string::npos) return "<missing " + strLabel + ">";
    pos += strPadded.size();
    // On a last line without a line end find gives npos; the length is then very large and substr
    // cuts it to what is left of the page.
    return strPage.substr(pos, strPage.find("\r\n", pos) - pos);
}

// Gives each test its own directory, settings file, anchor file and result page. Most of what it
// sets up belongs to the whole process (theApp, the environment, the resolver, the clock), so a
// test that changes more of it has to put that back itself or add it to SetUp or TearDown.
class RunTest : public ::testing::Test {
  protected:
    using Links = std::vector<std::pair<std::string, std::string>>;  // URL, title

    void SetUp() override {
        // Dates are written and compared as local time text, so the zone is fixed; tzset makes the
        // C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char szTemplate[] = "/tmp/lp-run-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        m_strAnchors = m_strDir + "/anchors.htm";
        m_strResult = m_strDir + "/result.htm";
        // The profile gets its path before the first SetSetting below, so that those values go to
        // this test's file and not to the one used before.
        theApp.m_profile.SetPath(m_strDir + "/linkpeek.ini");
        setenv("LINKPEEK_INI", (m_strDir + "/linkpeek.ini").c_str(), 1);  // the history beside it
        theApp.m_strProxyServer.clear();
        theApp.m_strNoProxy.clear();
        theApp.m_bUseProxyAuth = FALSE;
        // Credentials, proxy and exit code live in theApp and would otherwise carry over from the
        // test before; the store in memory keeps the tests away from the user's real one.
        theApp.m_mapAuth.clear();
        theApp.m_pCredStore = CCredentialStore::CreateMemory();
        theApp.m_bUnattended = TRUE;  // no credential prompts
        // A value no test expects, so that the 1 checked in the timer test must have been set by
        // the run itself.
        theApp.m_nExitCode = -1;
        CResolver::Install(std::make_unique<CLoopbackResolver>());
        SetSetting("LocalAnchor", m_strAnchors);
        SetSetting("Result", m_strResult);
        SetSetting("PageStyle", "classic");  // the pages compared here
        SetSetting("TimeOut", "10");
        SetSetting("NoDate", "1");
        // With a single connection the links are asked in file order. The tests count on it: they
        // pair pushed answers with links by position and compare requests and entries as ordered
        // lists.
        SetSetting("Connections", "1");  // one retrieval at a time
        SetSetting("LastVisit", "0");
        // An empty date sets no lower limit, so documents from 1995 are listed. A test about
        // changes since a date sets its own.
        SetSetting("Date", "");
        SetSetting("History", "none");  // as one-at-a-time runs without a memory behave
    }
    void TearDown() override {
        // Test clocks capture locals of the test body by reference, and these are gone by now; the
        // hook has to be cleared before anything asks for the time again.
        SetClockForTesting({});
        CResolver::Install(nullptr);
        FailTimersForTesting(false);
        theApp.m_nExitCode = -1;
        // With an error code the removal does not throw, so a file that cannot be deleted does not
        // turn a passed test into a failed one.
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }

    // Writes straight to the profile, past the dialog. The tests call it before they build the
    // dialog that is to work with the value.
    void SetSetting(const char* pszKey, const std::string& strValue) {
        theApp.m_profile.WriteString("Main", pszKey, strValue);
    }
    std::string GetSetting(const char* pszKey) const {
        return theApp.m_profile.GetString("Main", pszKey);
    }
    // Replaces what the file held. The stream is a temporary and closes at the end of the
    // statement, so the text is on file before the next step reads it. Binary mode keeps line ends
    // as given.
    static void WriteFile(const std::string& strPath, const std::string& strText) {
        std::ofstream(strPath, std::ios::binary) << strText;
    }
    // Writes the links in the order given, which is the order the run takes them in. URL and title
    // go in as they are, so neither may hold quotes or angle brackets. A second call replaces the
    // first list.
    void WriteAnchors(const Links& links) {
        std::string strText = "<HTML><BODY>\n";
        for (const auto& [strURL, strTitle] : links)
            strText += "<A HREF=\"" + strURL + "\">" + strTitle + "</A>\n";
        WriteFile(m_strAnchors, strText + "</BODY></HTML>\n");
    }
    std::string ReadResult() const { return ReadFileText(m_strResult); }
    // Uses the address and not a name, so that tests which are not about name lookup do not depend
    // on the resolver. The server has to exist first, since its port becomes part of the text.
    std::string URL(const CScriptedServer& server, const std::string& strPath) const {
        return "http://127.0.0.1:" + std::to_string(server.Port()) + strPath;
    }

    // Runs the dialog modally; fnScript (if any) acts for the user inside its loop.
    int RunDialog(CMainDialog& dlg, const std::function<void(CMainDialog&)>& fnScript) {
        // The handler is called once the main dialog is open, and the cast holds because IDD_MAIN
        // is opened here just as a CMainDialog. An ASSERT that fails inside a script returns from
        // the script alone: its later steps, EndDialog among them, are not reached, and the test
        // body goes on after DoModal.
        if (fnScript)
            m_host.OnDialogOpen(IDD_MAIN,
                                [&](CDialog& d) { fnScript(static_cast<CMainDialog&>(d)); });
        else
            m_host.OnDialogOpen(IDD_MAIN, nullptr);
        // Has to stand before DoModal, which does not return until the dialog has ended.
        CReaper reaper(dlg, 30000);
        return dlg.DoModal();
    }
    int RunUnattended(CMainDialog& dlg) {
        // This is the dialog's own flag, apart from the one in theApp that SetUp sets. With it the
        // dialog starts the run and closes by itself; no script presses a button, so the flag must
        // be set before the dialog opens.
        dlg.m_bUnattended = TRUE;
        return RunDialog(dlg, nullptr);
    }

    std::string m_strDir;
    std::string m_strAnchors;
    std::string m_strResult;
    // Stands in for the desktop and records messages, opened pages and file dialogs. The records
    // add up over all dialogs of a test, so a test with several dialogs clears m_messages between
    // them.
    CRecordingHost m_host;
};

// True for directories as well as files, which the history test uses to show that a data folder
// was not made.
bool FileExists(const std::string& strPath) {
    return std::filesystem::exists(strPath);
}

TEST_F(RunTest, StartRefusesATimeOutOutsideTheFieldsRules) {
    struct Case {
        const char* pszTimeOut;
        const char* pszMessage;
    };
    // 61 is one past the upper limit and "ten" is no number. The two get different texts, the
    // first naming the range, so the cases also keep the two checks apart.
    const std::array cases{
        Case{"61", "Skip after: please enter a whole number of seconds from 0 to 60"},
        Case{"ten", "Skip after: please enter a whole number of seconds"},
    };
    WriteAnchors({{"mailto:someone@example.com", "Mail"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszTimeOut);
        m_host.m_messages.clear();
        CMainDialog dlg;
        RunDialog(dlg, [&](CMainDialog& d) {
            d.GetDlgItem(IDC_TIMEOUT)->SetWindowText(c.pszTimeOut);
            d.GetDlgItem(IDC_START)->Click();
            // Read straight after Click with no loop in between: the refusal comes during the
            // click itself, before any run exists.
            EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{c.pszMessage});
            EXPECT_FALSE(d.m_bRunning);
            EXPECT_EQ(d.GetRun(), nullptr);
            EXPECT_EQ(d.GetDlgItem(IDC_START)->GetWindowText(), "&Start");
            EXPECT_EQ(d.Session().GetOutcome(), CRunSession::Outcome::StartFailed);
            d.GetDlgItem(IDC_TIMEOUT)->SetWindowText("10");
            d.EndDialog(IDCANCEL);
        });
        // A refused Start must leave no page behind, not even an empty one.
        EXPECT_FALSE(FileExists(m_strResult));
    }
}

TEST_F(RunTest, ALoadFailureShowsItsMessageAndTheDialogStaysReadyForAnotherStart) {
    struct Case {
        const char* pszName;
        std::string strAnchors;  // anchor file name; "" for the good one
        std::string strAnchorText;
        std::string strResult;
        std::string strMessage;
        UINT nHelpContext;
    };
    const std::string strGoodAnchors = m_strDir + "/good.htm";
    WriteFile(strGoodAnchors, "<A HREF=\"mailto:someone@example.com\">Mail</A>");
    // The first four cases fail on the anchor file, the last two on the result page with a good
    // anchor file. Each pairs the full message with its help context, so a reworded message or a
    // changed help number shows up here.
    const std::array cases{
        Case{"no anchor file", m_strDir + "/none.htm", "", m_strResult,
             "Error opening anchor file " + m_strDir + "/none.htm: no such file", 0x30000 + 1016},
        Case{"the anchor file is a directory", m_strDir, "", m_strResult,
             "Error opening anchor file " + m_strDir + ": it is a directory", 0x30000 + 1016},
        Case{"no anchor file named", "", "", m_strResult,
             "Error opening anchor file: no anchor file is set.", 0x30000 + 1016},
        Case{"no complete A", m_strAnchors, "<A HREF=\"http://h/\">never closed", m_strResult,
             "No URL was found in the anchor file.", 0x30000 + 1015},
        Case{"result in a missing directory", strGoodAnchors, "", m_strDir + "/no/such/r.htm",
             "Bad path: " + m_strDir + "/no/such/r.htm: no such folder", 0x30000 + 1003},
        Case{"result is a directory", strGoodAnchors, "", m_strDir,
             "Access to " + m_strDir + " denied. It is a directory, not a file.", 0x30000 + 1005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Only the case with a text of its own writes a file. For the others the named file has to
        // stay missing, or is a directory that cannot be written as a file.
        if (!c.strAnchorText.empty()) WriteFile(c.strAnchors, c.strAnchorText);
        m_host.m_messages.clear();
        CMainDialog dlg;
        RunDialog(dlg, [&](CMainDialog& d) {
            d.GetDlgItem(IDC_LOCALANCHOR)->SetWindowText(c.strAnchors);
            d.GetDlgItem(IDC_RESULT)->SetWindowText(c.strResult);
            d.GetDlgItem(IDC_START)->Click();
            // An ASSERT and not an EXPECT, because the next lines index the first message.
            ASSERT_EQ(m_host.m_messages.size(), 1u);
            EXPECT_EQ(m_host.m_messages[0].strText, c.strMessage);
            EXPECT_EQ(m_host.m_messages[0].nHelpContext, c.nHelpContext);
            EXPECT_EQ(d.GetRun(), nullptr);
            EXPECT_FALSE(d.m_bRunning);
            EXPECT_EQ(d.Session().GetOutcome(), CRunSession::Outcome::StartFailed);
            EXPECT_TRUE(d.GetDlgItem(IDC_START)->IsWindowEnabled());
            EXPECT_FALSE(d.GetDlgItem(IDC_SKIP)->IsWindowEnabled());

            // Put right, the next Start runs.
            d.GetDlgItem(IDC_LOCALANCHOR)->SetWindowText(strGoodAnchors);
            d.GetDlgItem(IDC_RESULT)->SetWindowText(m_strResult);
            // The same dialog starts again, which shows that the failed Start left nothing that
            // blocks a second one. The count further down stays at one message: the good run adds
            // none.
            d.GetDlgItem(IDC_START)->Click();
            EXPECT_TRUE(RunUntil(
                [&] { return d.Session().GetOutcome() == CRunSession::Outcome::RunFinished; },
                kRunWait));
            EXPECT_EQ(m_host.m_messages.size(), 1u);
            d.EndDialog(IDOK);
        });
        EXPECT_NE(ReadResult().find("</HTML>\r\n"), std::string::npos);
        // Takes away the page of the good run, so that the next case cannot pass on a page left
        // over from this one.
        std::filesystem::remove(m_strResult);
    }
}

// No result page set: Start takes the default one, made with its folder,
// shows it in the field, and the settings keep it.
TEST_F(RunTest, WithoutAResultPageTheDefaultOneIsTakenAndShown) {
    WriteAnchors({{"mailto:someone@example.com", "Mail"}});
    SetSetting("Result", "");
    const std::string strPage = DefaultResultPath();
    // Removes the folder together with the page, so the test passes only if Start makes both
    // again.
    std::filesystem::remove_all(std::filesystem::path(strPage).parent_path());
    CMainDialog dlg;
    RunDialog(dlg, [&](CMainDialog& d) {
        EXPECT_EQ(d.GetDlgItem(IDC_RESULT)->GetWindowText(), "");
        d.GetDlgItem(IDC_START)->Click();
        EXPECT_TRUE(
            RunUntil([&] { return d.Session().GetOutcome() == CRunSession::Outcome::RunFinished; },
                     kRunWait));
        EXPECT_EQ(d.GetDlgItem(IDC_RESULT)->GetWindowText(), strPage);
        EXPECT_EQ(d.Session().WrittenPage(), strPage);
        d.EndDialog(IDOK);
    });
    EXPECT_TRUE(m_host.m_messages.empty());
    EXPECT_NE(ReadFileText(strPage).find("</HTML>"), std::string::npos);
    EXPECT_EQ(GetSetting("Result"), strPage);
}

TEST_F(RunTest, UnattendedRunEndsByItselfAndTheNextRunListsWhatChangedSince) {
    const time64 tFirst = 800000000;  // Tue May 09 04:26:40 1995
    // The server hands out its scripts in the order pushed. Two runs with two http links each need
    // four; the ftp link between them takes none, as the count of two requests after the first run
    // shows.
    CScriptedServer server;
    // Run one: the date field is empty, both documents are listed.
    server.Push(Answer200(tFirst - 1000));
    server.Push(Answer200(tFirst + 50));
    // Run two: only what changed since the first run began.
    server.Push(Answer200(tFirst - 1000));
    server.Push(Answer200(tFirst + 50));
    WriteAnchors({{URL(server, "/a"), "Before"},
                  {"ftp://127.0.0.1/file", "Not http"},
                  {URL(server, "/b"), "After"}});

    // A clock that stands still makes the start of the run an exact value, which the date field,
    // the settings and the next page can be compared with.
    SetClockForTesting([&] { return tFirst; });
    {
        CMainDialog dlg;
        EXPECT_EQ(RunUnattended(dlg), IDOK);
        EXPECT_EQ(dlg.Session().GetOutcome(), CRunSession::Outcome::RunFinished);
        EXPECT_EQ(dlg.m_strDate, DateField(tFirst));
        EXPECT_FALSE(dlg.m_bRunning);
        ASSERT_NE(dlg.GetRun(), nullptr);
        EXPECT_TRUE(dlg.GetRun()->IsFinished());
        EXPECT_EQ(dlg.GetRun()->InFlight(), 0);
    }
    EXPECT_EQ(GetSetting("Date"), DateField(tFirst));
    std::string strPage = ReadResult();
    EXPECT_EQ(EntryLines(strPage),
              (std::vector<std::string>{"<dt><b>Modified: </b>" + HttpDate(tFirst - 1000),
                                        "<dt><b>Modified: </b>" + HttpDate(tFirst + 50)}));
    // Two and not three: a link that is not http is passed over and does not count as contacted.
    EXPECT_EQ(PageValue(strPage, "URLs contacted:"), "2");
    EXPECT_EQ(PageValue(strPage, "Retrievals timed out:"), "0");
    const std::string strHost = "127.0.0.1:" + std::to_string(server.Port());
    ASSERT_EQ(server.Requests().size(), 2u);
    // Compares the request byte for byte, the order of the header lines included. The Host line
    // carries the port because it is not the usual one for http.
    EXPECT_EQ(
        server.Requests()[0],
        "HEAD /a HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\nHost: " + strHost + "\r\n\r\n");

    // The second run starts 100 seconds later and compares against the first start. /a, changed
    // 1000 seconds before that start, drops out; /b, changed 50 seconds after it, stays, although
    // the first run has already listed it.
    SetClockForTesting([&] { return tFirst + 100; });
    {
        CMainDialog dlg;
        EXPECT_EQ(RunUnattended(dlg), IDOK);
        EXPECT_EQ(dlg.m_strDate, DateField(tFirst + 100));
    }
    strPage = ReadResult();
    // The page names the date it compared against, tFirst, while the settings already hold the new
    // start, tFirst + 100, for the run after this one.
    EXPECT_EQ(PageValue(strPage, "Documents modified since:"), DateField(tFirst));
    EXPECT_EQ(EntryLines(strPage),
              std::vector<std::string>{"<dt><b>Modified: </b>" + HttpDate(tFirst + 50)});
    EXPECT_EQ(GetSetting("Date"), DateField(tFirst + 100));
}

// A page that cannot be written is said so with its reason, and the run does
// not count as a success; the page before stays, and so does the date, so
// that the next run finds again what this one could not tell.
TEST_F(RunTest, APageThatCannotBeWrittenIsAMessageAndNoSuccess) {
    WriteAnchors({{"mailto:someone@example.com", "Mail"}});
    // On Linux this device opens like a file but fails writes with "no space left". The run
    // therefore starts normally and fails only when the page is written, unlike the paths that
    // Start itself refuses.
    SetSetting("Result", "/dev/full");
    SetSetting("Date", "Sat Jan 01 00:00:00 2005");
    CMainDialog dlg;
    // The dialog still closes with IDOK, so the failure has to be read from the outcome and not
    // from this result.
    EXPECT_EQ(RunUnattended(dlg), IDOK);
    EXPECT_EQ(dlg.Session().GetOutcome(), CRunSession::Outcome::OutputFailed);
    EXPECT_EQ(GetSetting("Date"), "Sat Jan 01 00:00:00 2005");
    EXPECT_EQ(m_host.MessageTexts(),
              std::vector<std::string>{
                  "Could not write the result file /dev/full: No space left on device"});
    EXPECT_FALSE(dlg.GetDlgItem(IDC_OPEN_RESULT)->IsWindowEnabled());
}

TEST_F(RunTest, WhatEachKindOfServerLeavesInThePage) {
    auto Error = [](const char* pszReason) {
        return std::string("<dt><b>Error: </b>") + pszReason;
    };
    const time64 tModified = 790000000;
    const std::string strModified = "<dt><b>Modified: </b>" + HttpDate(tModified);
    const std::string strTimedOut = "<dt><b>Error: </b>Retrieval timed out";
    const std::string strHeaders =
        "HTTP/1.0 200 OK\r\nLast-Modified: " + HttpDate(tModified) + "\r\n\r\n";

    CScript neverAnswers;
    neverAnswers.bNeverAnswer = true;
    // The headers are complete but the connection stays open, so the retrieval ends by its
    // time-out. The date is used all the same: the page lists the document as modified and also
    // counts one retrieval timed out.
    CScript keepsOpen = CScript::Reply(strHeaders);
    keepsOpen.bCloseAfter = false;
    CScript slow;
    // The 65 bytes of headers, cut nine at a time, make eight pieces. The last holds just the
    // final two bytes, so the blank line that ends the headers is complete only with the last
    // piece, and the reader has to join what it received.
    for (std::size_t pos = 0; pos < strHeaders.size(); pos += 9)
        slow.pieces.push_back({strHeaders.substr(pos, 9), 60});
    CScript silentClose;  // reads the request, closes without a word
    // The padding is 102400 bytes, more than the 65536 of the cap, and no blank line ever ends the
    // headers. Last-Modified stands before the padding, so it is among what was kept when the cap
    // ends the reading.
    CScript huge = CScript::Reply("HTTP/1.0 200 OK\r\nLast-Modified: " + HttpDate(tModified) +
                                  "\r\nX-Padding: " + std::string(100 * 1024, 'x'));
    huge.bCloseAfter = false;  // only the cap can end it before the time-out

    struct Case {
        const char* pszName;
        CScript script;
        std::string strURL;  // "" for the server's /doc, "caps" for it as HTTP://
        const char* pszTimeOut;
        std::string strEntry;  // "" for none
        const char* pszTimedOut;
        const char* pszContacted;
    };
    const std::string strRefused = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/x";
    // Contacted counts attempts, not answers: a refused connection and an unknown host count as
    // one, a port that is rejected beforehand as none. 65616 is 65536 + 80, so a port number cut
    // to 16 bits would pass as 80 instead of giving the error. Links that are not http, or have no
    // scheme, leave neither an entry nor a count.
    const std::vector<Case> cases{
        {"closes after its headers", Answer200(tModified), "", "10", strModified, "0", "1"},
        {"scheme in capitals", Answer200(tModified), "caps", "10", strModified, "0", "1"},
        {"never answers", neverAnswers, "", "1", strTimedOut, "1", "1"},
        {"keeps the connection open after its headers", keepsOpen, "", "1", strModified, "1", "1"},
        {"sends slowly in pieces", slow, "", "10", strModified, "0", "1"},
        {"closes without a word", silentClose, "", "10", Error("No answer from the server"), "0",
         "1"},
        {"answer beyond 64 KiB", huge, "", "30", strModified, "0", "1"},
        {"refused port", {}, strRefused, "10", Error("Connection refused"), "0", "1"},
        {"port 0", {}, "http://127.0.0.1:/x", "10", Error("Connection refused"), "0", "1"},
        {"port beyond 65535",
         {},
         "http://127.0.0.1:65616/x",
         "10",
         Error("Invalid port number"),
         "0",
         "0"},
        {"unknown host", {}, "http://unknown.test/x", "10", Error("Host not found"), "0", "1"},
        {"not http", {}, "mailto:someone@example.com", "10", "", "0", "0"},
        {"no scheme", {}, "//127.0.0.1/x", "10", "", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A new server for each case, so no script or connection is left from the one before.
        // Cases with a URL of their own do not touch it.
        CScriptedServer server;
        server.Push(c.script);
        std::string strURL = c.strURL;
        if (strURL.empty()) strURL = URL(server, "/doc");
        if (strURL == "caps") strURL = "HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/doc";
        WriteAnchors({{strURL, "Doc"}});
        SetSetting("TimeOut", c.pszTimeOut);
        // Without this the documents of 1995 would be older than the date kept by the previous
        // case and would not be listed.
        SetSetting("Date", "");  // the run before has left its start time here
        CMainDialog dlg;
        EXPECT_EQ(RunUnattended(dlg), IDOK);
        std::string strPage = ReadResult();
        EXPECT_EQ(EntryLines(strPage), c.strEntry.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.strEntry})
            << strPage;
        EXPECT_EQ(PageValue(strPage, "Retrievals timed out:"), c.pszTimedOut);
        EXPECT_EQ(PageValue(strPage, "URLs contacted:"), c.pszContacted);
    }
}

TEST_F(RunTest, ALookedUpNameIsConnectedAndNamedInTheHostLine) {
    CScriptedServer server;
    server.Push(Answer200(790000000));
    const std::string strHostPort = "localhost:" + std::to_string(server.Port());
    WriteAnchors({{"http://" + strHostPort + "/by-name", "By name"}});
    CMainDialog dlg;
    EXPECT_EQ(RunUnattended(dlg), IDOK);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0],
              "HEAD /by-name HTTP/1.0\r\nAccept: */*\r\nUser-Agent: "
              "Linkpeek\r\nHost: " +
                  strHostPort + "\r\n\r\n");
    EXPECT_EQ(EntryLines(ReadResult()).size(), 1u);
}

TEST_F(RunTest, AProxiedLinkAsksTheProxyForTheWholeURL) {
    CScriptedServer proxy;
    proxy.Push(Answer200(790000000));
    // Only one request is expected here. With a second answer at hand, a near link sent to the
    // proxy by mistake would be answered and show up as an extra request below.
    proxy.Push(Answer200(790000000));
    theApp.m_strProxyServer = "127.0.0.1";
    theApp.m_nProxyPort = proxy.Port();
    // The exception names the host alone and has to match a link that also carries a port.
    theApp.m_strNoProxy = "localhost";
    CScriptedServer direct;
    direct.Push(Answer200(790000000));
    const std::string strDirect = "localhost:" + std::to_string(direct.Port());
    // The proxy must get the URL with its query but without "#part", which is not sent to servers.
    // far.test is unknown to the resolver, so this works only if the proxy, and not the far host,
    // is the one connected to.
    WriteAnchors({{"http://far.test:8080/dir/page.htm?q=1#part", "Far"},
                  {"http://" + strDirect + "/near", "Near"}});
    CMainDialog dlg;
    EXPECT_EQ(RunUnattended(dlg), IDOK);
    theApp.m_strProxyServer.clear();
    theApp.m_strNoProxy.clear();
    EXPECT_EQ(proxy.Requests(),
              std::vector<std::string>{"HEAD http://far.test:8080/dir/page.htm?q=1 HTTP/1.0\r\n"
                                       "Accept: */*\r\nUser-Agent: Linkpeek\r\n"
                                       "Host: far.test:8080\r\n\r\n"});
    // Past the proxy the request line holds just the path, not the whole URL.
    EXPECT_EQ(direct.Requests(),
              std::vector<std::string>{"HEAD /near HTTP/1.0\r\nAccept: */*\r\nUser-Agent: "
                                       "Linkpeek\r\nHost: " +
                                       strDirect + "\r\n\r\n"});
}

TEST_F(RunTest, ARequestLongerThanOneSendArrivesWhole) {
    CScriptedServer server;
    server.Push(Answer200(790000000));
    WriteAnchors({{URL(server, "/short"), "Long"}});
    // Four MiB are more than one send can be expected to take, so the request goes out in parts
    // and the rest has to follow as the socket becomes writable again. A lost or repeated part
    // would show in the comparison of the whole request.
    const std::string strPath = "/" + std::string(4 * 1024 * 1024, 'p');
    CMainDialog dlg;
    RunDialog(dlg, [&](CMainDialog& d) {
        d.GetDlgItem(IDC_START)->Click();
        ASSERT_NE(d.GetRun(), nullptr);
        // Start only prepares the run; the first link is taken up later from the event loop. The
        // long URL can therefore replace the short one from the anchor file, as long as nothing
        // turns the loop between the click and this line.
        d.GetRun()->References().m_anchors.front()->SetURL(URL(server, strPath));
        EXPECT_TRUE(RunUntil([&] { return !d.m_bRunning; }, 20s));
        d.EndDialog(IDOK);
    });
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "HEAD " + strPath +
                                        " HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Linkpeek\r\nHost: "
                                        "127.0.0.1:" +
                                        std::to_string(server.Port()) + "\r\n\r\n");
    EXPECT_EQ(EntryLines(ReadResult()).size(), 1u);
}

TEST_F(RunTest, SkipEndsTheRetrievalInFlightAndTheRunGoesOn) {
    CScriptedServer server;
    CScript neverAnswers;
    neverAnswers.bNeverAnswer = true;
    server.Push(neverAnswers);
    server.Push(Answer200(790000000));
    const std::string strFirst = URL(server, "/first");
    WriteAnchors({{strFirst, "First"}, {URL(server, "/second"), "Second"}});
    // Sixty seconds is longer than kRunWait, so the time-out cannot be what ends the first
    // retrieval while the test waits. Only Skip can, and the count of 0 timed out confirms it.
    SetSetting("TimeOut", "60");
    CMainDialog dlg;
    RunDialog(dlg, [&](CMainDialog& d) {
        d.GetDlgItem(IDC_START)->Click();
        EXPECT_EQ(d.GetDlgItem(IDC_START)->GetWindowText(), "&Stop");
        // The loop has not turned since Start, so nothing is in flight. This press must not be
        // saved up and skip the first link when it begins.
        d.GetDlgItem(IDC_SKIP)->Click();  // between links: nothing to end
        ASSERT_TRUE(RunUntil([&] { return server.Requests().size() == 1; }, kRunWait));
        // The server may have the request before the dialog shows the new state, so the test waits
        // for the control too before it checks the texts.
        ASSERT_TRUE(
            RunUntil([&] { return d.GetDlgItem(IDC_WAITING)->IsWindowEnabled(); }, kRunWait));
        EXPECT_EQ(d.GetRun()->InFlight(), 1);
        EXPECT_EQ(d.GetDlgItem(IDC_TITLE)->GetWindowText(), "First");
        EXPECT_EQ(d.GetDlgItem(IDC_URL)->GetWindowText(), strFirst);
        // Waiting for the answer, no longer connecting: never both lit.
        EXPECT_FALSE(d.GetDlgItem(IDC_CONNECTING)->IsWindowEnabled());
        d.GetDlgItem(IDC_SKIP)->Click();
        // Checked with no loop in between: Skip ends the retrieval during the click, and the next
        // link starts only when the loop turns again.
        EXPECT_EQ(d.GetRun()->InFlight(), 0);
        EXPECT_TRUE(RunUntil([&] { return !d.m_bRunning; }, kRunWait));
        EXPECT_EQ(d.GetDlgItem(IDC_START)->GetWindowText(), "&Start");
        EXPECT_FALSE(d.GetDlgItem(IDC_WAITING)->IsWindowEnabled());
        EXPECT_FALSE(d.GetDlgItem(IDC_CONNECTING)->IsWindowEnabled());
        EXPECT_EQ(d.GetDlgItem(IDC_TITLE)->GetWindowText(), "");
        d.EndDialog(IDOK);
    });
    std::string strPage = ReadResult();
    // A skipped link keeps an entry of its own, in its place before the second, and counts as
    // contacted but not as timed out.
    EXPECT_EQ(EntryLines(strPage),
              (std::vector<std::string>{"<dt><b>Error: </b>Skipped",
                                        "<dt><b>Modified: </b>" + HttpDate(790000000)}));
    EXPECT_EQ(PageValue(strPage, "URLs contacted:"), "2");
    EXPECT_EQ(PageValue(strPage, "Retrievals timed out:"), "0");
}

TEST_F(RunTest, SkipDuringANameLookupGoesOnAndTheLateAnswerReachesNobody) {
    // Names are looked up on the helper thread; this one takes its time.
    class CSlowResolver : public CResolver {
      public:
        bool Resolve(const std::string&, std::vector<std::string>* pAddrs) override {
            std::this_thread::sleep_for(300ms);
            // Gives a working address for any name, so a late answer that was still used would
            // lead to a real connection and a second request at the server.
            pAddrs->push_back("127.0.0.1");
            return true;
        }
    };
    CResolver::Install(std::make_unique<CSlowResolver>());
    CScriptedServer server;
    server.Push(Answer200(790000000));
    WriteAnchors({{"http://slow.test:" + std::to_string(server.Port()) + "/a", "Slow name"},
                  {URL(server, "/b"), "Address"}});
    CMainDialog dlg;
    RunDialog(dlg, [&](CMainDialog& d) {
        d.GetDlgItem(IDC_START)->Click();
        // A lookup already counts as in flight, though no socket is connected yet; that is what
        // lets Skip act on it.
        ASSERT_TRUE(RunUntil([&] { return d.GetRun()->InFlight() == 1; }, kRunWait));
        d.GetDlgItem(IDC_SKIP)->Click();
        EXPECT_TRUE(RunUntil([&] { return !d.m_bRunning; }, kRunWait));
        // Longer than the 300 ms of the lookup, so its answer arrives while the dialog and the
        // finished run still exist.
        RunFor(500ms);  // the lookup ends meanwhile
        d.EndDialog(IDOK);
    });
    ASSERT_EQ(server.Requests().size(), 1u);
    // rfind with start 0 looks only at the beginning, so this asks whether the request starts with
    // that text.
    EXPECT_EQ(server.Requests()[0].rfind("HEAD /b ", 0), 0u);
    EXPECT_EQ(EntryLines(ReadResult()),
              (std::vector<std::string>{"<dt><b>Error: </b>Skipped",
                                        "<dt><b>Modified: </b>" + HttpDate(790000000)}));
}

TEST_F(RunTest, StopInFlightJudgesThatRetrievalAndEndsThePage) {
    CScriptedServer server;
    CScript keepsOpen =
        CScript::Reply("HTTP/1.0 200 OK\r\nLast-Modified: " + HttpDate(790000000) + "\r\n\r\n");
    keepsOpen.bCloseAfter = false;
    server.Push(keepsOpen);
    WriteAnchors({{URL(server, "/first"), "First"}, {URL(server, "/second"), "Second"}});
    SetSetting("TimeOut", "60");
    CMainDialog dlg;
    RunDialog(dlg, [&](CMainDialog& d) {
        d.GetDlgItem(IDC_START)->Click();
        ASSERT_TRUE(RunUntil(
            [&] {
                // There is none in flight until the first link begins, hence the null check.
                // Waiting for the blank line makes sure that all headers have arrived before Stop
                // is pressed; stopped earlier, there would be no date to judge.
                const CRetrieval* pRetrieval = d.GetRun()->OldestInFlight();
                return pRetrieval != nullptr &&
                       pRetrieval->Collected().find("\r\n\r\n") != std::string::npos;
            },
            kRunWait));
        EXPECT_FALSE(d.GetDlgItem(IDC_OPEN_RESULT)->IsWindowEnabled());
        d.GetDlgItem(IDC_START)->Click();  // the Stop button now
        EXPECT_TRUE(RunUntil([&] { return !d.m_bRunning; }, kRunWait));
        // The retrieval that Stop cut short counts as done, so it is 1 of 2 and not 0 of 2.
        EXPECT_EQ(d.GetDlgItem(IDC_STATUS)->GetWindowText(), "Stopped after 1 of 2 links");
        // Its page opens from the dialog, and a desktop that cannot says so.
        ASSERT_TRUE(d.GetDlgItem(IDC_OPEN_RESULT)->IsWindowEnabled());
        d.GetDlgItem(IDC_OPEN_RESULT)->Click();
        EXPECT_EQ(m_host.m_opened, std::vector<std::string>{m_strResult});
        // The first click opened the page without a message; from here the host refuses, and the
        // same button has to report it.
        m_host.m_bOpenWorks = false;
        d.GetDlgItem(IDC_OPEN_RESULT)->Click();
        EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{"The result page " + m_strResult +
                                                                  " could not be opened."});
        d.EndDialog(IDOK);
    });
    // One connection in all: the second link was not begun after Stop.
    EXPECT_EQ(server.Connections(), 1);
    std::string strPage = ReadResult();
    // The headers received before Stop are enough for a normal entry, not an error, and the page
    // is still closed properly below.
    EXPECT_EQ(EntryLines(strPage),
              std::vector<std::string>{"<dt><b>Modified: </b>" + HttpDate(790000000)});
    EXPECT_EQ(PageValue(strPage, "URLs contacted:"), "1");
    EXPECT_EQ(PageValue(strPage, "Retrievals timed out:"), "0");
    EXPECT_NE(strPage.find("</BODY>\r\n</HTML>\r\n"), std::string::npos);
}

TEST_F(RunTest, StopBetweenLinksEndsThePageWithoutAnotherRetrieval) {
    // Gets no script: it is there to show, by its count of connections, that nobody came.
    CScriptedServer server;
    WriteAnchors({{URL(server, "/first"), "First"}});
    const time64 tStart = 800000000;
    SetClockForTesting([&] { return tStart; });
    CMainDialog dlg;
    RunDialog(dlg, [&](CMainDialog& d) {
        d.GetDlgItem(IDC_START)->Click();  // its first step is waiting
        // Pressed before the loop turns, so the first step of the run is still queued when Stop
        // arrives.
        d.GetDlgItem(IDC_START)->Click();
        EXPECT_TRUE(RunUntil([&] { return !d.m_bRunning; }, kRunWait));
        // Without a history the date moves on to the start of this run even though no link was
        // reached. The next test shows the opposite with a history.
        EXPECT_EQ(d.m_strDate, DateField(tStart));
        EXPECT_EQ(d.GetDlgItem(IDC_DATE)->GetWindowText(), DateField(tStart));
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(server.Connections(), 0);
    std::string strPage = ReadResult();
    EXPECT_TRUE(EntryLines(strPage).empty());
    EXPECT_EQ(PageValue(strPage, "URLs contacted:"), "0");
    EXPECT_NE(strPage.find("</BODY>\r\n</HTML>\r\n"), std::string::npos);
}

// With a history a stopped run keeps the date, so the links it did not reach
// are asked against it next time, and the page says the run was stopped.
TEST_F(RunTest, WithAHistoryAStoppedRunKeepsTheDateAndSaysSo) {
    CScriptedServer server;
    WriteAnchors({{URL(server, "/first"), "First"}, {URL(server, "/second"), "Second"}});
    // An empty value, unlike "none", turns the history on at its default place, beside the
    // settings file; the last check finds it there.
    SetSetting("History", "");
    SetSetting("Date", "Sat Jan 01 00:00:00 2000");
    SetClockForTesting([] { return time64{800000000}; });
    CMainDialog dlg;
    RunDialog(dlg, [&](CMainDialog& d) {
        d.GetDlgItem(IDC_START)->Click();  // its first step is waiting
        d.GetDlgItem(IDC_START)->Click();
        EXPECT_TRUE(RunUntil([&] { return !d.m_bRunning; }, kRunWait));
        // The clock gives 1995 while the date kept is from 2000, so a date that was written anew
        // could not be mistaken for the old one.
        EXPECT_EQ(d.m_strDate, "Sat Jan 01 00:00:00 2000");
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(GetSetting("Date"), "Sat Jan 01 00:00:00 2000");
    const std::string strPage = ReadResult();
    EXPECT_NE(
        strPage.find("</ul><hr><b>Run stopped after 0 of 2 links.</b><br>\r\n<b>End of run: "),
        std::string::npos)
        << strPage;
    EXPECT_TRUE(FileExists(m_strDir + "/history.sqlite3"));
}

TEST_F(RunTest, AHistoryThatCannotBeUsedIsAMessage) {
    CScriptedServer server;
    server.Push(Answer200(790000000));
    WriteAnchors({{URL(server, "/doc"), "Doc"}});
    // The default place of the history in this test's directory. The blocks below share it and
    // build on each other: the first leaves a sound history there, the third holds that one open,
    // and the last removes it.
    const std::string strHistory = m_strDir + "/history.sqlite3";
    {
        SCOPED_TRACE("damaged: moved aside, said so, and the run goes on with a new one");
        // The damaged file is one block of 4096 bytes: the 16 of the SQLite header, its closing
        // zero included, and 4080 zeros. It is recognised as a database by its beginning and fails
        // only when more is read.
        SetSetting("History", "");
        // An SQLite header and nothing sound after it.
        std::ofstream(strHistory, std::ios::binary)
            << std::string("SQLite format 3", 16) + std::string(4080, '\0');
        CMainDialog dlg;
        EXPECT_EQ(RunUnattended(dlg), IDOK);
        EXPECT_EQ(dlg.Session().GetOutcome(), CRunSession::Outcome::RunFinished);
        ASSERT_EQ(m_host.m_messages.size(), 1u);
        // Only the fixed part of the new name is compared, as what follows ".corrupt-" is not
        // fixed here; the loop below checks that one such file really exists.
        EXPECT_NE(m_host.m_messages[0].strText.find("it was moved to " + strHistory + ".corrupt-"),
                  std::string::npos)
            << m_host.m_messages[0].strText;
        int nAside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_strDir))
            if (entry.path().filename().string().rfind("history.sqlite3.corrupt-", 0) == 0)
                ++nAside;
        EXPECT_EQ(nAside, 1);
    }
    {
        SCOPED_TRACE("a run that cannot start makes no history");
        m_host.m_messages.clear();
        const std::string strNew = m_strDir + "/new-history.sqlite3";
        SetSetting("History", strNew);
        SetSetting("LocalAnchor", m_strDir + "/no-such-file.htm");
        CMainDialog dlg;
        RunDialog(dlg, [&](CMainDialog& d) {
            d.GetDlgItem(IDC_START)->Click();
            EXPECT_EQ(d.Session().GetOutcome(), CRunSession::Outcome::StartFailed);
            d.EndDialog(IDCANCEL);
        });
        // The missing anchor file ends Start before a history has been created at the new path.
        EXPECT_FALSE(FileExists(strNew));
        SetSetting("LocalAnchor", m_strAnchors);
        SetSetting("History", "");
        m_host.m_messages.clear();
    }
    {
        SCOPED_TRACE("held by another run: refused, nothing run");
        m_host.m_messages.clear();
        // Keeps the history open until the end of this block, across both dialogs, and so plays
        // the other run.
        CHistory other;
        std::string strMessage;
        ASSERT_EQ(other.Open(strHistory, &strMessage), CHistory::OpenResult::opened);
        const std::size_t nBefore = server.Requests().size();
        CMainDialog dlg;
        RunDialog(dlg, [&](CMainDialog& d) {
            d.GetDlgItem(IDC_START)->Click();
            EXPECT_EQ(d.Session().GetOutcome(), CRunSession::Outcome::StartFailed);
            EXPECT_FALSE(d.m_bRunning);
            d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(m_host.MessageTexts(),
                  std::vector<std::string>{"Another run is using the history " + strHistory});
        // Compares with the count before, since the server has already served the first block.
        EXPECT_EQ(server.Requests().size(), nBefore);

        SCOPED_TRACE("held, and no anchor file either: the history's message alone, no page");
        m_host.m_messages.clear();
        // Removes the page written by the first block; otherwise its presence would look like a
        // page made by the refused Start.
        std::filesystem::remove(m_strResult);
        SetSetting("LocalAnchor", m_strDir + "/none.htm");
        CMainDialog dlgNoAnchors;
        RunDialog(dlgNoAnchors, [&](CMainDialog& d) {
            d.GetDlgItem(IDC_START)->Click();
            EXPECT_EQ(d.Session().GetOutcome(), CRunSession::Outcome::StartFailed);
            d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(m_host.MessageTexts(),
                  std::vector<std::string>{"Another run is using the history " + strHistory});
        EXPECT_FALSE(FileExists(m_strResult));
        SetSetting("LocalAnchor", m_strAnchors);
    }
    {
        SCOPED_TRACE("none: no file at all");
        std::filesystem::remove_all(m_strDir + "/elsewhere");
        SetSetting("History", "none");
        // Points the user's data folder at a place that does not exist, so a history put there by
        // mistake would show as a new folder. The variable belongs to the process and has to be
        // taken back at the end of the block.
        setenv("XDG_DATA_HOME", (m_strDir + "/elsewhere").c_str(), 1);
        std::filesystem::remove(strHistory);
        CMainDialog dlg;
        EXPECT_EQ(RunUnattended(dlg), IDOK);
        EXPECT_FALSE(FileExists(strHistory));
        EXPECT_FALSE(FileExists(m_strDir + "/elsewhere"));
        unsetenv("XDG_DATA_HOME");
    }
}

TEST_F(RunTest, ClosingTheDialogInFlightLeavesNoSocketBehind) {
    CScriptedServer server;
    CScript closesSoon;
    closesSoon.bNeverAnswer = true;
    // The server closes after 200 ms. The dialog is destroyed at the end of the inner block, and
    // the 400 ms waited afterwards cover that close, so an event for a socket still registered
    // would arrive while the loop runs.
    closesSoon.nHoldOpenMs = 200;
    server.Push(closesSoon);
    WriteAnchors({{URL(server, "/doc"), "Doc"}});
    {
        CMainDialog dlg;
        RunDialog(dlg, [&](CMainDialog& d) {
            d.GetDlgItem(IDC_START)->Click();
            ASSERT_TRUE(RunUntil([&] { return server.Requests().size() == 1; }, kRunWait));
            d.EndDialog(IDCANCEL);  // Esc: the run is abandoned where it stands
        });
        // Closing the dialog does not end the retrieval; it is still in flight here, and ending it
        // is left to the destruction of the dialog at the end of this block.
        EXPECT_EQ(dlg.GetRun()->InFlight(), 1);
    }
    // The server's close would reach a socket left behind now (under the
    // sanitizers, so would the leak).
    RunFor(400ms);
}

TEST_F(RunTest, WithoutATimerTheProgramEndsWithCode1) {
    CScriptedServer server;
    WriteAnchors({{URL(server, "/doc"), "Doc"}});
    // Has to be set before the run starts, and stays in force until TearDown switches it off
    // again.
    FailTimersForTesting(true);
    CMainDialog dlg;
    RunUnattended(dlg);
    EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{"Could not create timer"});
    EXPECT_EQ(theApp.m_nExitCode, 1);
    EXPECT_EQ(dlg.GetRun()->InFlight(), 0);
    // The missing timer is noticed before any connection is made, so a retrieval without a
    // time-out cannot begin.
    EXPECT_EQ(server.Connections(), 0);
}

}  // namespace

TEST_F(RunTest, FastLinksOneAtATimeRefreshTheDialogAtMostThirtyTimesASecond) {
    // Links that answer at once would otherwise redraw the dialog for each one.
    constexpr int kQuick = 300;
    CScriptedServer server;
    Links links;
    for (int i = 0; i < kQuick; ++i) {
        server.Push(Answer200(790000000));
        links.push_back({URL(server, "/quick" + std::to_string(i)), "Quick"});
    }
    CScript neverAnswers;
    neverAnswers.bNeverAnswer = true;
    // The last link gets no answer, which keeps the run going at a known point while the changes
    // are counted and the delayed refresh is awaited.
    server.Push(neverAnswers);
    const std::string strLast = URL(server, "/last");
    links.push_back({strLast, "Last"});
    WriteAnchors(links);
    SetSetting("TimeOut", "60");
    // Switched on before the dialog is built, so the count covers the whole run.
    m_host.m_bCountChanges = true;
    CMainDialog dlg;
    RunDialog(dlg, [&](CMainDialog& d) {
        const auto tStart = std::chrono::steady_clock::now();
        d.GetDlgItem(IDC_START)->Click();
        ASSERT_TRUE(RunUntil([&] { return server.Requests().size() == kQuick + 1; }, kRunWait));
        const auto nElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - tStart)
                                    .count();
        // Allows one change of the title per 33 ms and four more for the start and the end. If the
        // 301 requests take 660 ms, the limit is 660 / 33 + 4 = 24. As the limit grows with the
        // time measured, a slow machine does not fail the test.
        EXPECT_LE(m_host.m_controlChanges[IDC_TITLE], nElapsedMs / 33 + 4) << nElapsedMs << " ms";
        // The link in flight is shown once its time comes.
        EXPECT_TRUE(RunUntil(
            [&] {
                // A refresh held back by the limit must still come later without another link to
                // cause it; otherwise the dialog would go on showing an earlier link while this
                // one waits.
                return d.GetDlgItem(IDC_URL)->GetWindowText() == strLast &&
                       d.GetDlgItem(IDC_WAITING)->IsWindowEnabled();
            },
            kRunWait));
        EXPECT_EQ(d.GetDlgItem(IDC_TITLE)->GetWindowText(), "Last");
        d.GetDlgItem(IDC_START)->Click();  // Stop
        EXPECT_TRUE(RunUntil([&] { return !d.m_bRunning; }, kRunWait));
        d.EndDialog(IDOK);
    });
    // All 300 quick links and the stopped one count, so limiting the display has not dropped any
    // link.
    EXPECT_EQ(PageValue(ReadResult(), "URLs contacted:"), std::to_string(kQuick + 1));
}

// The menu's Start and Stop are two commands: Start while a run goes on does
// not stop it, Stop when none goes on starts none.
TEST_F(RunTest, TheMenusStartAndStopAreNeitherTheOther) {
    CScriptedServer server;
    CScript silent;
    silent.bNeverAnswer = true;
    // The connection is held for 20 seconds, longer than the steps below need, so the run is still
    // going when Start is sent a second time.
    silent.nHoldOpenMs = 20000;
    server.Push(silent);
    WriteAnchors({{URL(server, "/a"), "A"}});
    CMainDialog dlg;
    RunDialog(dlg, [&](CMainDialog& d) {
        // Sent with no run going on: Stop must not act like the dialog's button, whose one control
        // does both.
        d.SendCommand(IDM_RUN_STOP, 0);
        EXPECT_FALSE(d.m_bRunning);
        d.ChooseMenuCommand(IDM_RUN_START);
        ASSERT_TRUE(d.m_bRunning);
        ASSERT_TRUE(RunUntil([&] { return server.Requests().size() == 1; }, kRunWait));
        d.SendCommand(IDM_RUN_START, 0);  // as a late press of it would come
        EXPECT_TRUE(d.m_bRunning);
        d.ChooseMenuCommand(IDM_RUN_STOP);
        EXPECT_TRUE(RunUntil([&] { return !d.m_bRunning; }, kRunWait));
        d.SendCommand(IDM_RUN_STOP, 0);
        EXPECT_FALSE(d.m_bRunning);
        d.EndDialog(IDOK);
    });
    // One connection over the whole test shows that neither the second Start nor the Stops without
    // a run began another retrieval.
    EXPECT_EQ(server.Connections(), 1);
}

// After a run that found a link moved for good, Save corrected anchor file
// proposes a name of its own beside the anchor file, never the anchor file.
TEST_F(RunTest, TheCorrectedCopyIsProposedUnderANameOfItsOwn) {
    CScriptedServer server;
    // The new place is given without a host, so the run comes back to this server and takes the
    // second answer. A permanent move is what gives the corrected file something to correct.
    server.Push(CScript::Reply("HTTP/1.0 301 Moved Permanently\r\nLocation: /new\r\n\r\n"));
    server.Push(Answer200(790000000));
    WriteAnchors({{URL(server, "/old"), "Moved"}});
    CMainDialog dlg;
    RunDialog(dlg, [&](CMainDialog& d) {
        d.GetDlgItem(IDC_START)->Click();
        ASSERT_TRUE(RunUntil([&] { return !d.m_bRunning; }, kRunWait));
        ASSERT_TRUE(d.IsMenuItemEnabled(ID_SYS_CORRECTED));
        d.ChooseMenuCommand(ID_SYS_CORRECTED);  // cancelled: nothing is written
        EXPECT_EQ(m_host.m_nSaveFileCalls, 1);
        // The proposal is built from the anchor file's own name, here anchors.htm, in the same
        // directory, with "-corrected" added and the ending .html, so accepting it as it stands
        // does not overwrite the original.
        EXPECT_EQ(m_host.m_strFileDialogCurrent, m_strDir + "/anchors-corrected.html");
        d.EndDialog(IDOK);
    });
}
