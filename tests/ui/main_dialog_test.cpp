// The main dialog on screen, used as a person uses it: the first start, the
// time-out's validation at Start, Done and Esc, Browse over a bad time-out,
// the running state (fields off, Stop, Skip, menu greyed; closing stops the
// run first), the end of a run, whole runs by clicking Start against a scripted loopback server,
// Skip and Stop while a retrieval waits, and the about box open while a run
// goes on to its end.
#include "app/main_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "anchors/references.h"
#include "platform/resolver.h"
#include "app/app_fixture.h"
#include "app/main_app.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "qt_test_env.h"
#include "support/scripted_resolver.h"
#include "support/scripted_server.h"

namespace {

const std::string kIntMessage = "Skip after: please enter a whole number of seconds";
const std::string kRangeMessage = "Skip after: please enter a whole number of seconds from 0 to 60";

class MainDialogUiTest : public CAppTest {
  protected:
    void SetUp() override {
        CAppTest::SetUp();
        theApp.m_pCredStore = CCredentialStore::CreateMemory();
        m_strAnchors = m_strDir + "/anchors.html";
        m_strResult = m_strDir + "/result.html";
    }
    void TearDown() override { CAppTest::TearDown(); }

    // Runs the dialog; fn acts as the user inside its loop and is expected to
    // end it. A dialog fn leaves open is ended, and that is a failure.
    int Run(CMainDialog& dlg, const std::function<void()>& fn) {
        Later([&] {
            CQtDialogView* pView = ViewOf(dlg);
            ASSERT_NE(pView, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowActive(pView));
            fn();
            if (dlg.IsRunning()) {
                ADD_FAILURE() << "the test left the dialog open";
                dlg.EndDialog(IDCANCEL);
            }
        });
        return dlg.DoModal();
    }

    void WriteSettings(const std::string& strTimeOut) {
        WriteIni("[Main]\nLocalAnchor=" + m_strAnchors + "\nResult=" + m_strResult + "\nTimeOut=" +
                 strTimeOut + "\nNoDate=1\nLastVisit=0\nDate=\nConnections=1\nPageStyle=classic\n");
    }
    void WriteAnchors(const std::vector<std::pair<std::string, std::string>>& links) {
        std::string strText = "<HTML><BODY>\n";
        for (const auto& [strURL, strTitle] : links)
            strText += "<A HREF=\"" + strURL + "\">" + strTitle + "</A>\n";
        std::ofstream(m_strAnchors, std::ios::binary) << strText << "</BODY></HTML>\n";
    }
    std::string ReadResult() const {
        std::ifstream in(m_strResult, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string URL(const CScriptedServer& server, const std::string& strPath) {
        return "http://127.0.0.1:" + std::to_string(server.Port()) + strPath;
    }
    static QString Shown(const CDialog& dlg, int nID) {
        QWidget* pWidget = ViewOf(dlg)->GetWidget(nID);
        if (QLineEdit* pEdit = EditOf(dlg, nID)) return pEdit->text();
        if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget)) return pButton->text();
        if (auto* pLabel = qobject_cast<QLabel*>(pWidget)) return pLabel->text();
        return {};
    }
    static bool On(const CDialog& dlg, int nID) { return ViewOf(dlg)->GetWidget(nID)->isEnabled(); }
    static std::string Main(const char* pszKey) {
        return theApp.m_profile.GetString("Main", pszKey, "<missing>");
    }

    std::string m_strAnchors;
    std::string m_strResult;
};

TEST_F(MainDialogUiTest, FirstStartWithoutSettingsFile) {
    CMainDialog dlg;
    Run(dlg, [&] {
        for (int nID : std::array<int, 9>{IDC_LOCALANCHOR, IDC_DATE, IDC_RESULT})
            EXPECT_EQ(Shown(dlg, nID), "");
        EXPECT_EQ(Shown(dlg, IDC_TIMEOUT), "10");
        EXPECT_TRUE(WidgetOf<QCheckBox>(dlg, IDC_NODATE)->isChecked());
        EXPECT_TRUE(WidgetOf<QCheckBox>(dlg, IDC_LASTVISIT)->isChecked());
        EXPECT_FALSE(On(dlg, IDC_SKIP));
        EXPECT_EQ(Shown(dlg, IDC_START), "&Start");
        EXPECT_EQ(Shown(dlg, IDC_STATUS), "Result page style: modern");
        EXPECT_TRUE(EditOf(dlg, IDC_LOCALANCHOR)->hasFocus());  // the first tab stop
        // The bar, painted: empty, 0 %.
        ViewOf(dlg)->GetWidget(IDC_PROGRESS)->grab();
        EXPECT_EQ(dlg.m_progress.m_nPercent, 0);
        EXPECT_EQ(dlg.m_progress.m_nFill, dlg.m_progress.m_rcBar.left);
        SaveScreenshot(ViewOf(dlg), "main_first_start");
        Click(ButtonOf(dlg, IDOK));
    });
    EXPECT_EQ(Main("TimeOut"), "10");
}

// The time-out field's rules at Start, Done and Esc: a message each time;
// Start and Done leave the dialog open, Esc closes it, shows the message while
// closing, and stores what the exchange left.
TEST_F(MainDialogUiTest, TimeOutValidationAtStartDoneAndEsc) {
    enum class Action { Start, Done, Esc };
    struct SCase {
        const char* pszName;
        const char* pszTimeOut;
        Action action;
        std::string strMessage;
        bool bClosed;
        const char* pszStored;  // TimeOut in the settings afterwards
    };
    const std::array cases{
        SCase{"61 at Start", "61", Action::Start, kRangeMessage, false, "61"},
        SCase{"61 at Done", "61", Action::Done, kRangeMessage, false, "61"},
        SCase{"61 at Esc", "61", Action::Esc, kRangeMessage, true, "61"},
        SCase{"letters at Start", "ten", Action::Start, kIntMessage, false, "10"},
        SCase{"letters at Done", "ten", Action::Done, kIntMessage, false, "10"},
        SCase{"letters at Esc", "ten", Action::Esc, kIntMessage, true, "10"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::filesystem::remove(m_strIni);
        CMainDialog dlg;
        CMessageBoxWatcher boxes;
        bool bClosed = false;
        Run(dlg, [&] {
            TypeInto(EditOf(dlg, IDC_TIMEOUT), c.pszTimeOut);
            switch (c.action) {
                case Action::Start:
                    Click(ButtonOf(dlg, IDC_START));
                    break;
                case Action::Done:
                    Click(ButtonOf(dlg, IDOK));
                    break;
                case Action::Esc:
                    QTest::keyClick(EditOf(dlg, IDC_TIMEOUT), Qt::Key_Escape);
                    break;
            }
            WaitFor([&] { return !boxes.Boxes().empty(); }, 2000);
            bClosed = !dlg.IsRunning();
            if (!bClosed) {
                EXPECT_FALSE(dlg.m_bRunning);
                // Back in the field, its whole text selected.
                EXPECT_TRUE(WaitFor([&] { return EditOf(dlg, IDC_TIMEOUT)->hasFocus(); }));
                EXPECT_EQ(EditOf(dlg, IDC_TIMEOUT)->selectedText(), c.pszTimeOut);
                TypeInto(EditOf(dlg, IDC_TIMEOUT), "10");
                QTest::keyClick(EditOf(dlg, IDC_TIMEOUT), Qt::Key_Escape);
            }
        });
        EXPECT_EQ(bClosed, c.bClosed);
        ASSERT_FALSE(boxes.Boxes().empty());
        EXPECT_EQ(boxes.Texts().front(), c.strMessage);
        if (c.bClosed) {
            EXPECT_EQ(Main("TimeOut"), c.pszStored);
        }
    }
}

// Browse while the time-out holds letters: the message, the chosen path in
// the field all the same, and the last valid time-out back in its field.
TEST_F(MainDialogUiTest, BrowseWhileTheTimeOutHoldsLetters) {
    WriteAnchors({});
    CMainDialog dlg;
    CMessageBoxWatcher boxes;
    bool bFilterSeen = false;
    Run(dlg, [&] {
        TypeInto(EditOf(dlg, IDC_TIMEOUT), "abc");
        When(
            [] {
                for (QWidget* p : QApplication::topLevelWidgets())
                    if (qobject_cast<QFileDialog*>(p) && p->isVisible()) return true;
                return false;
            },
            [&] {
                for (QWidget* p : QApplication::topLevelWidgets()) {
                    auto* pFiles = qobject_cast<QFileDialog*>(p);
                    if (!pFiles || !p->isVisible()) continue;
                    bFilterSeen = pFiles->nameFilters() ==
                                  QStringList{"HTML page (*.htm *.html)", "All files (*)"};
                    pFiles->selectFile(QString::fromStdString(m_strAnchors));
                    static_cast<QDialog*>(pFiles)->accept();  // OK, as clicked
                }
            });
        Click(ButtonOf(dlg, IDC_BROWSE_ANCHOR));
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kIntMessage});
        EXPECT_EQ(Shown(dlg, IDC_LOCALANCHOR).toStdString(), m_strAnchors);
        EXPECT_EQ(Shown(dlg, IDC_TIMEOUT), "10");
        Click(ButtonOf(dlg, IDOK));
    });
    EXPECT_TRUE(bFilterSeen);
    EXPECT_EQ(Main("LocalAnchor"), m_strAnchors);
}

// While a run waits for an answer: fields and Browse off, "&Stop", Skip on,
// Done off, Proxy greyed; "n of N" and the counts below the bar. The window's
// close button, its menu's Close and Esc each stop the run, which finishes
// its page (with its statistics, marked as stopped), and then close.
TEST_F(MainDialogUiTest, RunningStateAndClosingDuringARun) {
    enum class Close { button, menu, esc };
    for (Close how : {Close::button, Close::menu, Close::esc}) {
        SCOPED_TRACE(static_cast<int>(how));
        CScriptedServer server;
        CScript silent;
        silent.bNeverAnswer = true;
        silent.nHoldOpenMs = 20000;
        server.Push(silent);
        WriteAnchors({{URL(server, "/slow"), "Slow page"}, {URL(server, "/later"), "Later"}});
        WriteSettings("30");
        std::filesystem::remove(m_strResult);
        CMainDialog dlg;
        int nResult = Run(dlg, [&] {
            Click(ButtonOf(dlg, IDC_START));
            ASSERT_TRUE(WaitFor([&] { return On(dlg, IDC_WAITING); }));
            for (int nID : std::array<int, 10>{
                     IDC_LOCALANCHOR, IDC_DATE, IDC_LASTVISIT, IDC_TIMEOUT, IDC_NODATE, IDC_RESULT,
                     IDC_BROWSE_ANCHOR, IDC_BROWSE_RESULT, int(IDOK), IDC_OPEN_RESULT}) {
                EXPECT_FALSE(On(dlg, nID)) << nID;
            }
            EXPECT_TRUE(On(dlg, IDC_SKIP));
            EXPECT_EQ(Shown(dlg, IDC_START), "&Stop");
            EXPECT_EQ(Shown(dlg, IDC_TITLE), "Slow page");
            EXPECT_EQ(Shown(dlg, IDC_URL).toStdString(), URL(server, "/slow"));
            EXPECT_EQ(Shown(dlg, IDC_STATUS).toStdString(),
                      "0 of 2 \xE2\x80\x94 0 modified, 0 moved, 0 failed");
            CQtDialogView* pView = ViewOf(dlg);
            EXPECT_FALSE(pView->GetMenuAction(ID_SYS_PROXY)->isEnabled());
            EXPECT_TRUE(pView->GetMenuAction(SC_CLOSE)->isEnabled());
            EXPECT_TRUE(pView->GetMenuAction(ID_SYS_ABOUT)->isEnabled());
            if (how == Close::button) SaveScreenshot(pView, "main_running");

            switch (how) {
                case Close::button:
                    pView->close();
                    break;
                case Close::menu:
                    pView->GetMenuAction(SC_CLOSE)->trigger();
                    break;
                case Close::esc:
                    QTest::keyClick(pView, Qt::Key_Escape);
                    break;
            }
            ASSERT_TRUE(WaitFor([&] { return !dlg.IsRunning(); }));
        });
        EXPECT_EQ(nResult, static_cast<int>(IDCANCEL));
        const std::string strPage = ReadResult();
        EXPECT_NE(strPage.find("URLs contacted:"), std::string::npos) << strPage;
        // The link the Stop ended before its answer is not among the checked.
        EXPECT_NE(strPage.find("Run stopped after 0 of 2 links."), std::string::npos) << strPage;
        EXPECT_TRUE(strPage.ends_with("</HTML>\r\n"));
    }
}

// The end of a run says what it found and offers its page; a long title is
// cut with "…" and shows whole as a tool tip.
TEST_F(MainDialogUiTest, TheEndOfARunAndLongTitles) {
    CScriptedServer server;
    CScript slow;
    slow.pieces.push_back(
        {"HTTP/1.0 200 OK\r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\n", 400});
    server.Push(slow);
    server.Push(CScript::Reply("HTTP/1.0 404 Not Found\r\n\r\n"));
    const std::string strLong(300, 'T');
    WriteAnchors({{URL(server, "/a"), strLong}, {URL(server, "/b"), "Gone"}});
    WriteSettings("30");
    CMainDialog dlg;
    Run(dlg, [&] {
        Click(ButtonOf(dlg, IDC_START));
        ASSERT_TRUE(WaitFor([&] { return On(dlg, IDC_WAITING); }));
        auto* pTitle = WidgetOf<QLabel>(dlg, IDC_TITLE);
        EXPECT_TRUE(pTitle->text().endsWith(QChar(0x2026)));
        EXPECT_LT(pTitle->text().size(), 300);
        EXPECT_EQ(pTitle->toolTip().toStdString(), strLong);
        ASSERT_TRUE(WaitFor([&] { return !dlg.m_bRunning; }));
        EXPECT_EQ(Shown(dlg, IDC_STATUS).toStdString(),
                  "Finished: 2 links \xE2\x80\x94 1 modified, 0 moved, 1 failed");
        EXPECT_TRUE(pTitle->toolTip().isEmpty());
        ASSERT_TRUE(On(dlg, IDC_OPEN_RESULT));
        SaveScreenshot(ViewOf(dlg), "main_finished");
        Click(ButtonOf(dlg, IDOK));
    });
}

// A whole run started by clicking Start: each link reported, the bar moving,
// the idle state back at the end with the run's start in the date field and
// the bar full.
TEST_F(MainDialogUiTest, FullRunByClickingStart) {
    CScriptedServer server;
    CScript modified =
        CScript::Reply("HTTP/1.0 200 OK\r\nLast-Modified: Thu, 17 Aug 1995 12:30:45 GMT\r\n\r\n");
    modified.pieces.front().nDelayMs = 150;  // long enough to see the bar between links
    server.Push(modified);
    server.Push(CScript::Reply("HTTP/1.0 404 Not Found\r\n\r\n"));
    WriteAnchors({{URL(server, "/new"), "New page"},
                  {"mailto:someone@example.org", "Mail"},
                  {URL(server, "/gone"), "Gone page"}});
    WriteSettings("10");
    CMainDialog dlg;
    bool bSawProgress = false;
    Run(dlg, [&] {
        Click(ButtonOf(dlg, IDC_START));
        EXPECT_TRUE(dlg.m_bRunning);
        ASSERT_TRUE(WaitFor([&] { return !dlg.m_bRunning || dlg.m_progress.m_nPercent > 0; }));
        bSawProgress = dlg.m_progress.m_nPercent > 0;
        ASSERT_TRUE(WaitFor([&] { return !dlg.m_bRunning; }));
        EXPECT_EQ(Shown(dlg, IDC_START), "&Start");
        EXPECT_TRUE(On(dlg, IDOK));
        EXPECT_FALSE(On(dlg, IDC_SKIP));
        EXPECT_TRUE(ViewOf(dlg)->GetMenuAction(ID_SYS_PROXY)->isEnabled());
        EXPECT_FALSE(Shown(dlg, IDC_DATE).isEmpty());  // the run's start time
        // Finished: the bar full, not back at 0 %.
        ViewOf(dlg)->GetWidget(IDC_PROGRESS)->grab();
        EXPECT_EQ(dlg.m_progress.m_nPercent, 100);
        EXPECT_EQ(dlg.m_progress.m_nFill, dlg.m_progress.m_rcBar.right);
        Click(ButtonOf(dlg, IDOK));
    });
    EXPECT_TRUE(bSawProgress);
    EXPECT_EQ(server.Connections(), 2);
    const std::string strPage = ReadResult();
    EXPECT_NE(
        strPage.find("New page</A><dl>\r\n<dt><b>Modified: </b>Thu, 17 Aug 1995 12:30:45 GMT"),
        std::string::npos)
        << strPage;
    EXPECT_NE(strPage.find("Gone page</A><dl>\r\n<dt><b>Error: </b>404. Not Found"),
              std::string::npos)
        << strPage;
    EXPECT_NE(Main("Date"), "");
}

// Skip while the first retrieval waits moves on to the next link; Stop while
// that one waits ends the run there: the third link is never asked for.
TEST_F(MainDialogUiTest, SkipAndStopWhileARetrievalWaits) {
    CScriptedServer server;
    CScript silent;
    silent.bNeverAnswer = true;
    silent.nHoldOpenMs = 20000;
    server.Push(silent);
    WriteAnchors({{URL(server, "/one"), "One"},
                  {URL(server, "/two"), "Two"},
                  {URL(server, "/three"), "Three"}});
    WriteSettings("30");
    CMainDialog dlg;
    Run(dlg, [&] {
        Click(ButtonOf(dlg, IDC_START));
        ASSERT_TRUE(
            WaitFor([&] { return On(dlg, IDC_WAITING) && Shown(dlg, IDC_TITLE) == "One"; }));
        Click(ButtonOf(dlg, IDC_SKIP));
        ASSERT_TRUE(
            WaitFor([&] { return On(dlg, IDC_WAITING) && Shown(dlg, IDC_TITLE) == "Two"; }));
        EXPECT_TRUE(dlg.m_bRunning);
        Click(ButtonOf(dlg, IDC_START));  // "&Stop"
        ASSERT_TRUE(WaitFor([&] { return !dlg.m_bRunning; }));
        EXPECT_EQ(Shown(dlg, IDC_START), "&Start");
        Click(ButtonOf(dlg, IDOK));
    });
    EXPECT_EQ(server.Connections(), 2);
    const std::string strPage = ReadResult();
    EXPECT_NE(strPage.find("End of run"), std::string::npos);
    EXPECT_EQ(strPage.find("Three"), std::string::npos);
}

// The about box opened from the menu during a run: the run goes on under it
// and finishes; the box is still open when it does.
TEST_F(MainDialogUiTest, AboutBoxOpenWhileTheRunFinishes) {
    CScriptedServer server;
    CScript delayed = CScript::Reply("HTTP/1.0 200 OK\r\n\r\n");
    delayed.pieces.front().nDelayMs = 200;
    server.Push(delayed);
    WriteAnchors({{URL(server, "/a"), "A"}, {URL(server, "/b"), "B"}, {URL(server, "/c"), "C"}});
    WriteSettings("10");
    CMainDialog dlg;
    bool bAboutOpenAtEnd = false;
    Run(dlg, [&] {
        Click(ButtonOf(dlg, IDC_START));
        ASSERT_TRUE(dlg.m_bRunning);
        auto aboutView = [] {
            for (CQtDialogView* pView : CQtDialogView::Views())
                if (pView->GetDialog().GetTemplateID() == IDD_ABOUTBOX && pView->isVisible())
                    return pView;
            return static_cast<CQtDialogView*>(nullptr);
        };
        When([&] { return aboutView() != nullptr && !dlg.m_bRunning; },
             [&] {
                 bAboutOpenAtEnd = true;
                 SaveScreenshot(aboutView(), "main_about_during_run");
                 Click(aboutView()->GetWidget(IDOK));
             });
        ViewOf(dlg)->GetMenuAction(ID_SYS_ABOUT)->trigger();  // runs until the box is closed
        EXPECT_FALSE(dlg.m_bRunning);
        Click(ButtonOf(dlg, IDOK));
    });
    EXPECT_TRUE(bAboutOpenAtEnd);
    EXPECT_EQ(server.Connections(), 3);
    EXPECT_NE(ReadResult().find("URLs contacted:                      3"), std::string::npos);
}

// Stop pressed as the run ends by itself, released after the end: the button
// does what it said when it went down, so the release starts no new run.
TEST_F(MainDialogUiTest, AStopPressedAsTheRunEndsStartsNothing) {
    CScriptedServer server;
    CScript slow = CScript::Reply("HTTP/1.0 200 OK\r\n\r\n");
    slow.pieces.front().nDelayMs = 300;
    server.Push(slow);
    WriteAnchors({{URL(server, "/a"), "A"}});
    WriteSettings("10");
    CMainDialog dlg;
    Run(dlg, [&] {
        QAbstractButton* pStart = ButtonOf(dlg, IDC_START);
        Click(pStart);
        ASSERT_TRUE(WaitFor([&] { return On(dlg, IDC_WAITING); }));
        pStart->grab();  // "&Stop" is on screen
        QTest::mousePress(pStart, Qt::LeftButton, Qt::NoModifier, pStart->rect().center());
        ASSERT_TRUE(WaitFor([&] { return !dlg.m_bRunning; }));
        EXPECT_EQ(Shown(dlg, IDC_START), "&Start");
        QTest::mouseRelease(pStart, Qt::LeftButton, Qt::NoModifier, pStart->rect().center());
        EXPECT_FALSE(dlg.m_bRunning);
        EXPECT_EQ(Shown(dlg, IDC_START), "&Start");
        Click(ButtonOf(dlg, IDOK));
    });
    EXPECT_EQ(server.Connections(), 1);
}

// "Connecting to host..." while the name is looked up and the connection
// made, "Waiting for response..." once it is made: never the two at once.
TEST_F(MainDialogUiTest, ConnectingAndWaitingAreNeverLitTogether) {
    CScriptedServer server;
    CScript slow = CScript::Reply("HTTP/1.0 200 OK\r\n\r\n");
    slow.pieces.front().nDelayMs = 300;
    server.Push(slow);
    CScriptedResolver resolver;
    resolver.Map("slow.test", {"127.0.0.1"}).Stall("slow.test");
    resolver.Install();
    WriteAnchors({{"http://slow.test:" + std::to_string(server.Port()) + "/a", "A"}});
    WriteSettings("10");
    CMainDialog dlg;
    Run(dlg, [&] {
        Click(ButtonOf(dlg, IDC_START));
        ASSERT_TRUE(WaitFor([&] { return resolver.Waiting() == 1 && On(dlg, IDC_CONNECTING); }));
        EXPECT_FALSE(On(dlg, IDC_WAITING));
        resolver.Release();
        ASSERT_TRUE(WaitFor([&] { return On(dlg, IDC_WAITING); }));
        EXPECT_FALSE(On(dlg, IDC_CONNECTING));
        ASSERT_TRUE(WaitFor([&] { return !dlg.m_bRunning; }));
        EXPECT_FALSE(On(dlg, IDC_CONNECTING) || On(dlg, IDC_WAITING));
        Click(ButtonOf(dlg, IDOK));
    });
    CResolver::Install(nullptr);
}

// The last line of a run is never cut, whatever its numbers: it wraps, each
// count whole, within the line's place.
TEST_F(MainDialogUiTest, TheStatusLineIsNeverCut) {
    CMainDialog dlg;
    Run(dlg, [&] {
        auto* pStatus = WidgetOf<QLabel>(dlg, IDC_STATUS);
        ASSERT_NE(pStatus, nullptr);
        for (const char* pszText :
             {"Finished: 200 links \xE2\x80\x94 141 modified, 3 moved, 29 failed",
              "Finished: 100000 links \xE2\x80\x94 99999 modified, 99999 moved, 99999 failed",
              "37 of 120 \xE2\x80\x94 4 modified, 1 moved, 2 failed"}) {
            SCOPED_TRACE(pszText);
            dlg.m_strStatus = pszText;
            dlg.UpdateData(FALSE);
            EXPECT_EQ(pStatus->text().toStdString(), pszText);
            EXPECT_TRUE(pStatus->wordWrap());
            const QRect rcNeeded = pStatus->fontMetrics().boundingRect(
                QRect(0, 0, pStatus->width(), 10000), Qt::TextWordWrap, pStatus->text());
            EXPECT_LE(rcNeeded.height(), pStatus->height());
            EXPECT_LE(rcNeeded.width(), pStatus->width());
            if (dlg.m_strStatus.find("100000") != std::string::npos)
                SaveScreenshot(ViewOf(dlg), "main_status_wrapped");
        }
        Click(ButtonOf(dlg, IDOK));
    });
}

// Started again after a run, the dialog offers the page the settings name.
TEST_F(MainDialogUiTest, OpenResultPageAfterARestart) {
    WriteSettings("10");
    for (bool bPageThere : {false, true}) {
        SCOPED_TRACE(bPageThere);
        if (bPageThere) std::ofstream(m_strResult) << "<HTML></HTML>\n";
        CMainDialog dlg;
        Run(dlg, [&] {
            EXPECT_EQ(On(dlg, IDC_OPEN_RESULT), bPageThere);
            Click(ButtonOf(dlg, IDOK));
        });
    }
}

// Beside the date field, as it is typed, the date a run would use: a text
// that names no date shows so before Start; cut to its place, it is whole as
// the tool tip.
TEST_F(MainDialogUiTest, TheDateARunWouldUseShowsAsTheFieldIsTyped) {
    const std::string strTZ = std::getenv("TZ") ? std::getenv("TZ") : "";
    setenv("TZ", "UTC", 1);
    tzset();
    SetClockForTesting([] { return time64{1797811200}; });  // Sun Dec 20 2026 00:00 UTC
    CMainDialog dlg;
    Run(dlg, [&] {
        auto* pNote = WidgetOf<QLabel>(dlg, IDC_DATE_PREVIEW);
        ASSERT_NE(pNote, nullptr);
        struct SCase {
            const char* pszTyped;
            const char* pszNote;
        };
        for (const SCase& c : {
                 SCase{"2026-12-01", "since Tue Dec 01 2026"},
                 SCase{"Dec 1 2026 17:30", "since Tue Dec 01 2026 17:30"},
                 SCase{"banana", "since Thu Jan 01 2026 (no date found in the text)"},
                 SCase{"", "no date: every document with a date counts as modified"},
             }) {
            SCOPED_TRACE(c.pszTyped);
            TypeInto(EditOf(dlg, IDC_DATE), c.pszTyped);
            EXPECT_EQ(dlg.GetDlgItem(IDC_DATE_PREVIEW)->GetWindowText(), c.pszNote);
            const QString strShown = pNote->text();
            EXPECT_TRUE(strShown == c.pszNote || pNote->toolTip() == c.pszNote)
                << strShown.toStdString();
            if (std::string(c.pszTyped) == "banana") SaveScreenshot(ViewOf(dlg), "main_date_note");
        }
        Click(ButtonOf(dlg, IDOK));
    });
    SetClockForTesting({});
    setenv("TZ", strTZ.c_str(), 1);
    tzset();
}

}  // namespace
