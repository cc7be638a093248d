// The user authentication prompt on screen: the realm as caption, the link's
// title and URL, where the answer goes (scheme, host and port), the password
// masked, the focus in the user name; OK hands over what was typed, Cancel
// nothing. In a run, the prompt comes up over the main dialog and its answer
// goes out with the retry.
#include "app/auth_dialog.h"

#include <QLabel>
#include <fstream>

#include "anchors/anchor.h"
#include "app/app_fixture.h"
#include "app/main_app.h"
#include "app/main_dialog.h"
#include "platform/credential_store.h"
#include "qt_test_env.h"
#include "support/scripted_server.h"

namespace {

class AuthDialogUiTest : public CAppTest {
  protected:
    void SetUp() override {
        CAppTest::SetUp();
        theApp.m_pCredStore = CCredentialStore::CreateMemory();
        theApp.m_mapAuth.clear();
        m_anchor.m_strTitle = "Members' area";
        m_anchor.m_strURL = "http://example.org/members/";
    }
    void TearDown() override {
        theApp.m_mapAuth.clear();
        CAppTest::TearDown();
    }
    CAnchor m_anchor;
};

TEST_F(AuthDialogUiTest, ShowsRealmTitleAndURLMasksThePasswordAndTakesTheTyping) {
    CAuthDialog dlg;
    dlg.m_strRealm = "Members only";
    dlg.m_pAnchor = &m_anchor;
    dlg.m_strSpace = "http://example.org:80";
    Later([&] {
        CQtDialogView* pView = ViewOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(pView));
        EXPECT_EQ(pView->windowTitle(), "Members only");
        EXPECT_EQ(WidgetOf<QLabel>(dlg, IDC_AUTH_TITLE)->text(), "Members' area");
        EXPECT_EQ(WidgetOf<QLabel>(dlg, IDC_AUTH_URL)->text(), "http://example.org/members/");
        EXPECT_EQ(WidgetOf<QLabel>(dlg, IDC_AUTH_SPACE)->text(), "http://example.org:80");
        EXPECT_EQ(EditOf(dlg, IDC_AUTH_PASSWORD)->echoMode(), QLineEdit::Password);
        EXPECT_EQ(EditOf(dlg, IDC_AUTH_USER)->echoMode(), QLineEdit::Normal);
        EXPECT_TRUE(EditOf(dlg, IDC_AUTH_USER)->hasFocus());
        EXPECT_EQ(EditOf(dlg, IDC_AUTH_USER)->text(), "");  // never filled in beforehand
        QTest::keyClicks(EditOf(dlg, IDC_AUTH_USER), "anna");
        QTest::keyClick(EditOf(dlg, IDC_AUTH_USER), Qt::Key_Tab);
        EXPECT_TRUE(EditOf(dlg, IDC_AUTH_PASSWORD)->hasFocus());
        QTest::keyClicks(EditOf(dlg, IDC_AUTH_PASSWORD), "s3cret");
        const QString strShown = EditOf(dlg, IDC_AUTH_PASSWORD)->displayText();
        EXPECT_EQ(strShown.size(), 6);
        EXPECT_FALSE(strShown.contains("s3cret"));
        SaveScreenshot(pView, "auth_dialog_typed");
        QTest::keyClick(EditOf(dlg, IDC_AUTH_PASSWORD), Qt::Key_Return);  // OK is the default
    });
    EXPECT_EQ(dlg.DoModal(), static_cast<int>(IDOK));
    EXPECT_EQ(dlg.m_strUserName, "anna");
    EXPECT_EQ(dlg.m_strPassword, "s3cret");
}

// Asked again for a realm whose credentials were refused, the prompt says so
// above the fields; the first time that line is empty. Both are kept as
// screenshots.
TEST_F(AuthDialogUiTest, RefusedLoginSaysSoAboveTheFields) {
    for (BOOL bRefused : {FALSE, TRUE}) {
        SCOPED_TRACE(bRefused ? "asked again" : "first time");
        CAuthDialog dlg;
        dlg.m_strRealm = "Members only";
        dlg.m_pAnchor = &m_anchor;
        dlg.m_bRefused = bRefused;
        Later([&] {
            CQtDialogView* pView = ViewOf(dlg);
            ASSERT_TRUE(QTest::qWaitForWindowActive(pView));
            auto* pRefused = WidgetOf<QLabel>(dlg, IDC_AUTH_REFUSED);
            ASSERT_NE(pRefused, nullptr);
            EXPECT_EQ(pRefused->text(), bRefused ? "Login failed — try again" : "");
            EXPECT_LT(pRefused->geometry().bottom(), EditOf(dlg, IDC_AUTH_USER)->geometry().top());
            EXPECT_GT(pRefused->geometry().top(),
                      WidgetOf<QLabel>(dlg, IDC_AUTH_URL)->geometry().bottom());
            EXPECT_TRUE(EditOf(dlg, IDC_AUTH_USER)->hasFocus());
            SaveScreenshot(pView, bRefused ? "auth_dialog_refused" : "auth_dialog_first");
            QTest::keyClick(pView, Qt::Key_Escape);
        });
        EXPECT_EQ(dlg.DoModal(), static_cast<int>(IDCANCEL));
    }
}

TEST_F(AuthDialogUiTest, CancelEndsWithoutAnAnswer) {
    CAuthDialog dlg;
    dlg.m_pAnchor = &m_anchor;
    Later([&] { Click(ButtonOf(dlg, IDCANCEL)); });
    EXPECT_EQ(dlg.DoModal(), static_cast<int>(IDCANCEL));
}

// A server asks for credentials during a run: the prompt opens over the main
// dialog with the server's realm, and the retry carries what was typed.
// A second prompt while the first is open (another realm, many in flight) is
// owned by the first: a window under a modal one takes no keys, and neither
// would one it owned.
TEST_F(AuthDialogUiTest, ASecondPromptIsOwnedByTheOneOpen) {
    CMainDialog dlg;
    CAuthDialog first(&dlg), second(&dlg);
    first.m_strRealm = "One";
    second.m_strRealm = "Two";
    bool bChecked = false;
    Later([&] {
        Later([&] {
            Later([&] {
                CQtDialogView* pSecond = ViewOf(second);
                EXPECT_EQ(pSecond->parentWidget(), ViewOf(first));
                EXPECT_EQ(QApplication::activeModalWidget(), pSecond);
                EXPECT_TRUE(QTest::qWaitForWindowActive(pSecond));
                EXPECT_TRUE(EditOf(second, IDC_AUTH_USER)->hasFocus());
                bChecked = true;
                Click(ButtonOf(second, IDCANCEL));
            });
            second.DoModal();
            Click(ButtonOf(first, IDCANCEL));
        });
        first.DoModal();
        Click(ButtonOf(dlg, IDOK));
    });
    dlg.DoModal();
    EXPECT_TRUE(bChecked);
}

TEST_F(AuthDialogUiTest, PromptDuringARunOverTheMainDialog) {
    CScriptedServer server;
    server.Push(CScript::Reply(
        "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Staff\"\r\n\r\n"));
    server.Push(CScript::Reply("HTTP/1.0 200 OK\r\n\r\n"));
    const std::string strAnchors = m_strDir + "/anchors.html";
    const std::string strURL = "http://127.0.0.1:" + std::to_string(server.Port()) + "/staff";
    std::ofstream(strAnchors) << "<A HREF=\"" << strURL << "\">Staff pages</A>\n";
    WriteIni("[Main]\nLocalAnchor=" + strAnchors + "\nResult=" + m_strDir +
             "/result.html\nTimeOut=10\nNoDate=1\nLastVisit=0\n");
    CMainDialog dlg;
    bool bPrompted = false;
    Later([&] {
        When(
            [] {
                for (CQtDialogView* pView : CQtDialogView::Views())
                    if (pView->GetDialog().GetTemplateID() == IDD_AUTH && pView->isVisible())
                        return true;
                return false;
            },
            [&] {
                CQtDialogView* pAuth = CQtDialogView::Views().back();
                const CDialog& auth = pAuth->GetDialog();
                bPrompted = pAuth->windowTitle() == "Staff" && pAuth->parentWidget() == ViewOf(dlg);
                EXPECT_EQ(WidgetOf<QLabel>(auth, IDC_AUTH_TITLE)->text(), "Staff pages");
                EXPECT_EQ(WidgetOf<QLabel>(auth, IDC_AUTH_SPACE)->text().toStdString(),
                          "http://127.0.0.1:" + std::to_string(server.Port()));
                TypeInto(EditOf(auth, IDC_AUTH_USER), "user");
                TypeInto(EditOf(auth, IDC_AUTH_PASSWORD), "pass");
                Click(ButtonOf(auth, IDOK));
            });
        Click(ButtonOf(dlg, IDC_START));
        ASSERT_TRUE(WaitFor([&] { return !dlg.m_bRunning; }));
        Click(ButtonOf(dlg, IDOK));
    });
    dlg.DoModal();
    EXPECT_TRUE(bPrompted);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("Authorization:"), std::string::npos);
    EXPECT_NE(requests[1].find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos)
        << requests[1];
}

}  // namespace
