// The Qt host's services: message boxes (OK, warning icon, the application
// title, F1 for help at the message's context), help at the framework's
// contexts and its failure, the wait cursor, the file dialogs' filters and
// overwrite question, and modal runs that keep the rest going.
#include "ui/qt_host.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QTextBrowser>
#include <array>

#include "app/about_dialog.h"
#include "app/app_fixture.h"
#include "app/main_dialog.h"
#include "app/messages.h"
#include "app/proxy_dialog.h"
#include "platform/framework_strings.h"
#include "platform/wnd.h"
#include "qt_test_env.h"
#include "res/strings.h"
#include "ui/help_window.h"

namespace {

CQtHost& Host() {
    return CQtTestEnvironment::Host();
}

QString HelpPage() {
    CHelpWindow* pHelp = Host().GetHelpWindow();
    if (!pHelp || !pHelp->isVisible()) return {};
    const QUrl url = pHelp->GetBrowser()->source();
    return url.fileName() + (url.hasFragment() ? "#" + url.fragment() : QString());
}

class QtHostTest : public CAppTest {
  protected:
    void TearDown() override {
        Host().QuitHelp();
        Host().SetHelpRoot(":/help/");
        CAppTest::TearDown();
    }
};

TEST_F(QtHostTest, MessageBoxLooksAsEveryMessageOfTheProgramDoes) {
    QString strHelpSeen;
    CMessageBoxWatcher boxes([&](QMessageBox& box) {
        EXPECT_EQ(box.palette().color(QPalette::Window), QColor(192, 192, 192));
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        SaveScreenshot(&box, "message_box_5009");
        QTest::keyClick(&box, Qt::Key_F1);  // help at this message's context
        strHelpSeen = HelpPage();
    });
    AfxMessageBox(IDS_NOPROXY_NOT_ADDED);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const auto& box = boxes.Boxes().front();
    EXPECT_EQ(box.strText, LoadStringRes(IDS_NOPROXY_NOT_ADDED));
    EXPECT_EQ(box.strCaption, "Linkpeek");  // the title, as the windows read; not "linkpeek"
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.nButtons, 1);
    EXPECT_EQ(strHelpSeen, "messages.html#msg5009");
}

TEST_F(QtHostTest, HelpOpensTheBundledPageOfEachContext) {
    struct SCase {
        UINT nContext;
        const char* pszPage;
    };
    const std::array cases{
        SCase{0x20066, "main.html"},
        SCase{0x2009A, "proxy.html"},
        SCase{0x20064, "about.html"},
        SCase{0x2009B, "auth.html"},
        SCase{0x30000 + 1005, "messages.html#msg1005"},
        SCase{0x30000 + AFX_IDP_PARSE_INT, "messages.html#msg61440"},
        SCase{0x12345, "index.html"},  // any other context: the contents
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszPage);
        EXPECT_TRUE(Host().WinHelp(c.nContext));
        EXPECT_EQ(HelpPage(), c.pszPage);
        EXPECT_FALSE(Host().GetHelpWindow()->GetBrowser()->toPlainText().isEmpty());
    }
    SaveScreenshot(Host().GetHelpWindow(), "help_window");
    Host().QuitHelp();
    EXPECT_EQ(Host().GetHelpWindow(), nullptr);
}

// The help window closes from the keyboard: Esc, and Ctrl+W.
TEST_F(QtHostTest, HelpClosesWithEscAndCtrlW) {
    for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Escape),
                                       QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        ASSERT_TRUE(Host().WinHelp(0x20066));
        CHelpWindow* pHelp = Host().GetHelpWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(pHelp));
        QTest::keyClick(pHelp->GetBrowser(), keys.key(), keys.keyboardModifiers());
        EXPECT_FALSE(pHelp->isVisible());
    }
    Host().QuitHelp();
}

// Every message the program can show has its place on the messages page.
TEST_F(QtHostTest, MessagesPageHasAnAnchorForEveryMessage) {
    ASSERT_TRUE(Host().WinHelp(0x30000 + IDS_WINSOCK_INIT_FAILED));
    const QString strHtml = Host().GetHelpWindow()->GetBrowser()->toHtml();
    for (UINT nID = 1; nID < 0x10000; ++nID) {
        if (LoadStringRes(nID).empty() || nID == IDS_ABOUTBOX || nID == IDS_PROXY ||
            nID == IDS_SAVE_CORRECTED || nID == IDS_REFERENCE_BASE)
            continue;
        EXPECT_TRUE(strHtml.contains(QString("name=\"msg%1\"").arg(nID))) << nID;
    }
}

// The Help button and F1 open the active dialog's page; the help window goes
// when the main dialog does. Without pages: the framework's message.
TEST_F(QtHostTest, HelpFromTheDialogsAndItsFailure) {
    CMainDialog dlg;
    QString strFromButton, strFromProxyF1;
    Later([&] {
        Click(ButtonOf(dlg, ID_HELP));
        strFromButton = HelpPage();
        When(
            [] {
                auto views = CQtDialogView::Views();
                return views.back()->GetDialog().GetTemplateID() == IDD_PROXY &&
                       views.back()->isVisible();
            },
            [&] {
                CQtDialogView* pProxy = CQtDialogView::Views().back();
                QTest::keyClick(pProxy, Qt::Key_F1);
                strFromProxyF1 = HelpPage();
                QTest::keyClick(pProxy, Qt::Key_Escape);
            });
        ViewOf(dlg)->GetMenuAction(ID_SYS_PROXY)->trigger();
        EXPECT_NE(Host().GetHelpWindow(), nullptr);
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
    dlg.DoModal();
    EXPECT_EQ(strFromButton, "main.html");
    EXPECT_EQ(strFromProxyF1, "proxy.html");
    EXPECT_EQ(Host().GetHelpWindow(), nullptr);  // closed with the main dialog

    Host().SetHelpRoot("/nonexistent/help/");
    EXPECT_FALSE(Host().WinHelp(0x20066));
    CAboutDialog about;
    CMessageBoxWatcher boxes;
    Later([&] {
        QTest::keyClick(ViewOf(about), Qt::Key_F1);
        QTest::keyClick(ViewOf(about), Qt::Key_Escape);
    });
    about.DoModal();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Failed to launch help."});
}

TEST_F(QtHostTest, WaitCursorWhileBracketed) {
    Host().BeginWaitCursor();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    Host().EndWaitCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    Host().EndWaitCursor();  // one too many does nothing
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Both file dialogs offer the two filters, HTML first; the save dialog asks
// before an existing file is taken; Cancel gives nothing.
TEST_F(QtHostTest, FileDialogs) {
    for (bool bSave : {false, true}) {
        SCOPED_TRACE(bSave ? "save" : "open");
        bool bSeen = false;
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
                    bSeen = true;
                    EXPECT_EQ(pFiles->nameFilters(),
                              (QStringList{"HTML page (*.htm *.html)", "All files (*)"}));
                    EXPECT_EQ(pFiles->selectedNameFilter(), "HTML page (*.htm *.html)");
                    EXPECT_EQ(pFiles->acceptMode(),
                              bSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
                    EXPECT_FALSE(pFiles->testOption(QFileDialog::DontConfirmOverwrite));
                    if (!bSave) {
                        EXPECT_EQ(pFiles->fileMode(), QFileDialog::ExistingFile);
                    }
                    pFiles->reject();
                }
            });
        std::string strPath = "unchanged";
        EXPECT_FALSE(bSave ? Host().GetSaveFileName(nullptr, "", &strPath)
                           : Host().GetOpenFileName(nullptr, "", &strPath));
        EXPECT_TRUE(bSeen);
        EXPECT_EQ(strPath, "unchanged");
    }
}

// A message box runs the loop: timers keep firing under it. A dialog ended
// under an open box ends once the box is closed, and not before.
TEST_F(QtHostTest, MessageBoxKeepsTheLoopGoingAndADialogEndedUnderItWaits) {
    class CTicker : public CWnd {
      public:
        LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
            if (message == WM_TIMER) ++m_nTicks;
            return 0;
        }
        int m_nTicks = 0;
    } ticker;
    CAboutDialog dlg;
    bool bBoxOpenAfterEnd = false;
    CMessageBoxWatcher boxes([&](QMessageBox&) {
        ticker.SetTimer(1, 5);
        EXPECT_TRUE(WaitFor([&] { return ticker.m_nTicks >= 3; }));
        dlg.EndDialog(IDOK);  // the dialog below the box
        WaitFor([] { return false; }, 30);
        bBoxOpenAfterEnd = dlg.IsRunning() == false && ViewOf(dlg) != nullptr;
        ticker.KillTimer(1);
    });
    Later([] { AfxMessageBox(std::string("A message over the about box")); });
    EXPECT_EQ(dlg.DoModal(), static_cast<int>(IDOK));
    EXPECT_TRUE(bBoxOpenAfterEnd);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"A message over the about box"});
}

}  // namespace
