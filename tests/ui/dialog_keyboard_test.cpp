// The dialogs from the keyboard, as a person meets them: an Alt chord that no
// mnemonic owns types nothing and beeps (main dialog, proxy dialog, the Open
// dialog); every control that Tab reaches looks different while it has the
// focus; the proxy dialog's list is reached with Tab and loses its entries to
// Delete, its name field has a mnemonic, and Enter there adds the name.
#include <QFileDialog>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <memory>

#include "app/about_dialog.h"
#include "app/app_fixture.h"
#include "app/auth_dialog.h"
#include "app/main_app.h"
#include "app/main_dialog.h"
#include "app/proxy_dialog.h"
#include "qt_test_env.h"
#include "ui/app_event_filter.h"

namespace {

class DialogKeyboardTest : public CAppTest {
  protected:
    void SetUp() override {
        CAppTest::SetUp();
        CQtTestEnvironment::Host().GetEventFilter().SetBeep([this] { ++m_nBeeps; });
    }
    void TearDown() override {
        CQtTestEnvironment::Host().GetEventFilter().SetBeep([] { QApplication::beep(); });
        CAppTest::TearDown();
    }

    // Runs dlg; fn acts inside its loop, once the window has the keyboard.
    static void Run(CDialog& dlg, const std::function<void()>& fn) {
        Later([&] {
            ASSERT_TRUE(QTest::qWaitForWindowActive(ViewOf(dlg)));
            fn();
            if (dlg.IsRunning()) {
                ADD_FAILURE() << "the test left the dialog open";
                dlg.EndDialog(IDCANCEL);
            }
        });
        dlg.DoModal();
    }

    // An Alt chord typed into the focused field, as a user types it.
    static void AltChord(QWidget* pFocus, Qt::Key key) {
        QTest::keyClick(pFocus, key, Qt::AltModifier);
    }

    int m_nBeeps = 0;
};

TEST_F(DialogKeyboardTest, UnownedAltChordTypesNothingInTheMainDialog) {
    CMainDialog dlg;
    Run(dlg, [&] {
        QLineEdit* pAnchor = EditOf(dlg, IDC_LOCALANCHOR);
        TypeInto(pAnchor, "small.html");
        ASSERT_FALSE(ButtonOf(dlg, IDC_SKIP)->isEnabled());
        AltChord(pAnchor, Qt::Key_P);  // Ski&p, greyed
        AltChord(pAnchor, Qt::Key_Z);  // no mnemonic at all
        EXPECT_EQ(pAnchor->text(), "small.html");
        EXPECT_EQ(dlg.GetDlgItem(IDC_LOCALANCHOR)->GetWindowText(), "small.html");
        EXPECT_EQ(m_nBeeps, 2);
        // An owned mnemonic still goes where it leads, without a beep.
        AltChord(pAnchor, Qt::Key_K);  // S&kip after:
        EXPECT_TRUE(EditOf(dlg, IDC_TIMEOUT)->hasFocus());
        EXPECT_EQ(EditOf(dlg, IDC_TIMEOUT)->text(), "10");
        EXPECT_EQ(m_nBeeps, 2);
        // On a button the chord does nothing either.
        ButtonOf(dlg, IDC_START)->setFocus(Qt::TabFocusReason);
        AltChord(ButtonOf(dlg, IDC_START), Qt::Key_Z);
        EXPECT_EQ(m_nBeeps, 3);
        EXPECT_FALSE(dlg.m_bRunning);
        Click(ButtonOf(dlg, IDOK));
    });
}

TEST_F(DialogKeyboardTest, UnownedAltChordTypesNothingInTheProxyDialog) {
    CProxyDialog dlg;
    Run(dlg, [&] {
        QLineEdit* pServer = EditOf(dlg, IDC_PROXY_SERVER);
        TypeInto(pServer, "HTTP_Proxy_Server");
        ASSERT_FALSE(ButtonOf(dlg, IDC_NOPROXY_ADD)->isEnabled());
        AltChord(pServer, Qt::Key_A);  // &Add, greyed
        EXPECT_EQ(pServer->text(), "HTTP_Proxy_Server");
        EXPECT_EQ(m_nBeeps, 1);
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
}

TEST_F(DialogKeyboardTest, UnownedAltChordTypesNothingInTheOpenDialog) {
    CMainDialog dlg;
    QString strTyped;
    Run(dlg, [&] {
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
                    auto* pName = pFiles->findChild<QLineEdit*>("fileNameEdit");
                    ASSERT_NE(pName, nullptr);
                    pName->setFocus(Qt::TabFocusReason);
                    QTest::keyClicks(pName, "abc");
                    AltChord(pName, Qt::Key_Q);
                    strTyped = pName->text();
                    pFiles->reject();
                }
            });
        Click(ButtonOf(dlg, IDC_BROWSE_ANCHOR));
        Click(ButtonOf(dlg, IDOK));
    });
    EXPECT_EQ(strTyped, "abc");
    EXPECT_EQ(m_nBeeps, 1);
}

// Each dialog walked with Tab from its first tab stop round to it again: every
// control looks different while it has the focus. A push button's own style
// shows no more than the default button's frame, so Start focused looked like
// Start unfocused.
TEST_F(DialogKeyboardTest, EveryControlShowsTheFocus) {
    theApp.m_strNoProxy = "intranet.example,localhost";
    CAnchor anchor;
    std::vector<std::unique_ptr<CDialog>> dialogs;
    dialogs.push_back(std::make_unique<CMainDialog>());
    dialogs.push_back(std::make_unique<CProxyDialog>());
    dialogs.push_back(std::make_unique<CAuthDialog>());
    dialogs.push_back(std::make_unique<CAboutDialog>());
    static_cast<CAuthDialog&>(*dialogs[2]).m_pAnchor = &anchor;
    for (auto& pDlg : dialogs) {
        CDialog& dlg = *pDlg;
        SCOPED_TRACE(dlg.GetTemplateID());
        Run(dlg, [&] {
            CQtDialogView* pView = ViewOf(dlg);
            std::vector<QWidget*> stops;
            for (const auto& pCtl : dlg.GetControls()) {
                QWidget* pWidget = pView->GetWidget(*pCtl);
                if (pWidget->focusPolicy() == Qt::StrongFocus && pWidget->isEnabled())
                    stops.push_back(pWidget);
            }
            ASSERT_FALSE(stops.empty());
            // Every stop without the focus, then each one as Tab reaches it.
            ASSERT_TRUE(stops.front()->hasFocus());
            stops.front()->clearFocus();
            std::vector<QImage> unfocused;
            for (QWidget* pStop : stops)
                unfocused.push_back(pStop->grab().toImage());
            stops.front()->setFocus(Qt::TabFocusReason);
            for (size_t i = 0; i < stops.size(); ++i) {
                QWidget* pStop = stops[i];
                ASSERT_TRUE(WaitFor([&] { return pStop->hasFocus(); }, 2000))
                    << "Tab did not reach stop " << i;
                EXPECT_NE(pStop->grab().toImage(), unfocused[i])
                    << "stop " << i << " (" << pStop->metaObject()->className()
                    << ") looks the same with the focus";
                if (dlg.GetTemplateID() == IDD_MAIN && pStop == ButtonOf(dlg, IDC_START))
                    SaveScreenshot(pView, "main_focus_on_start");
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QTest::keyClick(pView, Qt::Key_Escape);
        });
    }
}

// The no-proxy list from the keyboard: Tab reaches it, Down selects, Delete
// removes the entry (and stores the list); Alt+N leads to the name field,
// where Enter adds the name and keeps the dialog open.
TEST_F(DialogKeyboardTest, ProxyListAndNameFieldFromTheKeyboard) {
    WriteIni("[Proxy]\nNoProxy=intranet.example,localhost,10.0.0.1\n");
    theApp.ReadProxySettings();
    CProxyDialog dlg;
    Run(dlg, [&] {
        CQtDialogView* pView = ViewOf(dlg);
        auto* pList = WidgetOf<QListWidget>(dlg, IDC_NOPROXY_LIST);
        QLineEdit* pName = EditOf(dlg, IDC_NOPROXY_NAME);
        QTest::keyClick(pView, Qt::Key_N, Qt::AltModifier);  // &Name:
        ASSERT_TRUE(pName->hasFocus());
        QTest::keyClick(pName, Qt::Key_Tab);  // Add is greyed: on to the list
        ASSERT_TRUE(pList->hasFocus());
        QTest::keyClick(pList, Qt::Key_Down);  // from the first entry, where Tab left it
        ASSERT_EQ(dlg.m_nSel, 1);
        QTest::keyClick(pList, Qt::Key_Delete);
        EXPECT_EQ(pList->count(), 2);
        EXPECT_EQ(pList->item(1)->text(), "10.0.0.1");
        EXPECT_EQ(theApp.m_profile.GetString("Proxy", "NoProxy"), "intranet.example,10.0.0.1");

        QTest::keyClick(pView, Qt::Key_N, Qt::AltModifier);
        QTest::keyClicks(pName, "Build.Example");
        QTest::keyClick(pName, Qt::Key_Return);
        EXPECT_TRUE(dlg.IsRunning());
        ASSERT_EQ(pList->count(), 3);
        EXPECT_EQ(pList->item(2)->text(), "build.example");
        EXPECT_EQ(pName->text(), "");
        EXPECT_EQ(theApp.m_profile.GetString("Proxy", "NoProxy"),
                  "intranet.example,10.0.0.1,build.example");
        SaveScreenshot(pView, "proxy_keyboard");
        QTest::keyClick(pName, Qt::Key_Return);  // empty now: Done
        EXPECT_FALSE(dlg.IsRunning());
    });
    EXPECT_EQ(m_nBeeps, 0);
}

}  // namespace
