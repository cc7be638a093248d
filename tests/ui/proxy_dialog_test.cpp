// The proxy dialog through its widgets: the 8080 rule, a bad port refused at
// every exchange with the stored port kept, names lower-cased on Add, message
// 5009, deleting the first, a middle and the last entry, the empty line of a
// trailing comma; every change is in the settings file at once.
#include "app/proxy_dialog.h"

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <array>

#include "app/app_fixture.h"
#include "app/main_app.h"
#include "app/main_dialog.h"
#include "qt_test_env.h"

namespace {

const std::string kPortMessage = "Port: please enter a whole number";

class ProxyDialogUiTest : public CAppTest {
  protected:
    // The settings as start-up would have read them.
    void Settings(const std::string& strServer, int nPort, const std::string& strNoProxy) {
        WriteIni("[Proxy]\nHTTP_Proxy_Server=" + strServer +
                 "\nHTTP_Proxy_Port=" + std::to_string(nPort) + "\nNoProxy=" + strNoProxy + "\n");
        theApp.ReadProxySettings();
    }
    std::string Stored(const char* pszKey) const {
        return theApp.m_profile.GetString("Proxy", pszKey, "<missing>");
    }

    // Runs the dialog; fn acts inside its loop and ends it.
    void Run(const std::function<void(CProxyDialog&)>& fn) {
        CProxyDialog dlg;
        Later([&] {
            ASSERT_TRUE(QTest::qWaitForWindowActive(ViewOf(dlg)));
            fn(dlg);
            if (dlg.IsRunning()) {
                ADD_FAILURE() << "the test left the dialog open";
                dlg.EndDialog(IDCANCEL);
            }
        });
        dlg.DoModal();
    }

    static QListWidget* List(const CDialog& dlg) {
        return WidgetOf<QListWidget>(dlg, IDC_NOPROXY_LIST);
    }
    static QStringList Items(const CDialog& dlg) {
        QStringList items;
        for (int i = 0; i < List(dlg)->count(); ++i)
            items << List(dlg)->item(i)->text();
        return items;
    }
    static void ClickItem(const CDialog& dlg, int nRow) {
        QListWidget* pList = List(dlg);
        QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier,
                          pList->visualItemRect(pList->item(nRow)).center());
    }
    // Leaves a field for the next one, as Tab does, and lets the dialog hear of it.
    static void TabOut(QLineEdit* pEdit) {
        QTest::keyClick(pEdit, Qt::Key_Tab);
        WaitFor([] { return false; }, 20);
    }
};

TEST_F(ProxyDialogUiTest, EmptyPortWithoutServerBecomes8080) {
    Settings("", 3128, "");
    Run([&](CProxyDialog& dlg) {
        EXPECT_TRUE(EditOf(dlg, IDC_PROXY_SERVER)->hasFocus());
        TypeInto(EditOf(dlg, IDC_PROXY_PORT), "");
        TabOut(EditOf(dlg, IDC_PROXY_PORT));
        EXPECT_EQ(EditOf(dlg, IDC_PROXY_PORT)->text(), "8080");
        EXPECT_EQ(Stored("HTTP_Proxy_Port"), "8080");
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
}

// With a server set, a cleared port is refused at each exchange; the stored
// port stays as it was until a valid one is left behind.
TEST_F(ProxyDialogUiTest, BadPortRefusedAtEveryExchangeAndStoredPortKept) {
    Settings("proxy.example.org", 3128, "");
    CMessageBoxWatcher boxes;
    Run([&](CProxyDialog& dlg) {
        TypeInto(EditOf(dlg, IDC_PROXY_PORT), "");
        TabOut(EditOf(dlg, IDC_PROXY_PORT));  // focus loss
        ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 1; }));
        EXPECT_TRUE(WaitFor([&] { return EditOf(dlg, IDC_PROXY_PORT)->hasFocus(); }));

        TypeInto(EditOf(dlg, IDC_NOPROXY_NAME), "x");  // a change of the name field
        ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() >= 3; }));  // focus loss + change
        Click(ButtonOf(dlg, IDOK));                                       // Done
        EXPECT_TRUE(dlg.IsRunning());
        for (const std::string& strText : boxes.Texts())
            EXPECT_EQ(strText, kPortMessage);
        EXPECT_EQ(Stored("HTTP_Proxy_Port"), "3128");
        EXPECT_EQ(theApp.m_nProxyPort, 3128);

        TypeInto(EditOf(dlg, IDC_PROXY_PORT), "8000");
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
    // Leaving the dialog from the port field counts as leaving the field.
    EXPECT_EQ(Stored("HTTP_Proxy_Port"), "8000");
}

TEST_F(ProxyDialogUiTest, ServerStoredWhenItsFieldIsLeft) {
    Settings("", 8080, "");
    Run([&](CProxyDialog& dlg) {
        TypeInto(EditOf(dlg, IDC_PROXY_SERVER), "cache.example.org");
        EXPECT_EQ(Stored("HTTP_Proxy_Server"), "");
        TabOut(EditOf(dlg, IDC_PROXY_SERVER));
        EXPECT_EQ(Stored("HTTP_Proxy_Server"), "cache.example.org");
        Click(ButtonOf(dlg, IDOK));
    });
}

TEST_F(ProxyDialogUiTest, AddLowerCasesAndRefusesAPartOfAnEntry) {
    Settings("", 8080, "intranet");
    CMessageBoxWatcher boxes;
    Run([&](CProxyDialog& dlg) {
        QAbstractButton* pAdd = ButtonOf(dlg, IDC_NOPROXY_ADD);
        EXPECT_FALSE(pAdd->isEnabled());
        TypeInto(EditOf(dlg, IDC_NOPROXY_NAME), "Host.Example.ORG");
        EXPECT_TRUE(pAdd->isEnabled());
        Click(pAdd);
        EXPECT_EQ(Items(dlg), (QStringList{"intranet", "host.example.org"}));
        EXPECT_EQ(EditOf(dlg, IDC_NOPROXY_NAME)->text(), "");
        EXPECT_FALSE(pAdd->isEnabled());
        EXPECT_EQ(Stored("NoProxy"), "intranet,host.example.org");

        TypeInto(EditOf(dlg, IDC_NOPROXY_NAME), "net");
        Click(pAdd);
        EXPECT_EQ(boxes.Texts(),
                  std::vector<std::string>{"'net' is already covered by 'intranet'"});
        EXPECT_EQ(Items(dlg), (QStringList{"intranet", "host.example.org"}));
        EXPECT_EQ(EditOf(dlg, IDC_NOPROXY_NAME)->text(), "");
        EXPECT_EQ(Stored("NoProxy"), "intranet,host.example.org");
        Click(ButtonOf(dlg, IDOK));
    });
}

TEST_F(ProxyDialogUiTest, DeleteFirstMiddleAndLastEntry) {
    struct SCase {
        int nRow;
        QStringList left;
        const char* pszStored;
    };
    const std::array cases{
        SCase{0, {"b", "c"}, "b,c"},
        SCase{1, {"a", "c"}, "a,c"},
        SCase{2, {"a", "b"}, "a,b"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.nRow);
        Settings("", 8080, "a,b,c");
        Run([&](CProxyDialog& dlg) {
            QAbstractButton* pDelete = ButtonOf(dlg, IDC_NOPROXY_DELETE);
            EXPECT_FALSE(pDelete->isEnabled());
            ClickItem(dlg, c.nRow);
            EXPECT_EQ(dlg.m_nSel, c.nRow);
            EXPECT_TRUE(pDelete->isEnabled());
            Click(pDelete);
            EXPECT_EQ(Items(dlg), c.left);
            EXPECT_FALSE(pDelete->isEnabled());
            EXPECT_TRUE(List(dlg)->selectedItems().isEmpty());
            EXPECT_EQ(Stored("NoProxy"), c.pszStored);
            Click(ButtonOf(dlg, IDOK));
        });
    }
}

// A trailing comma shows as an empty last line; deleting that line takes it
// out of the list box only.
TEST_F(ProxyDialogUiTest, TrailingCommaEmptyLine) {
    Settings("", 8080, "a,b,");
    Run([&](CProxyDialog& dlg) {
        EXPECT_EQ(Items(dlg), (QStringList{"a", "b", ""}));
        ClickItem(dlg, 2);
        Click(ButtonOf(dlg, IDC_NOPROXY_DELETE));
        EXPECT_EQ(Items(dlg), (QStringList{"a", "b"}));
        EXPECT_EQ(Stored("NoProxy"), "a,b,");
        Click(ButtonOf(dlg, IDOK));
    });
}

// Opened from the main dialog's menu, over the main dialog.
TEST_F(ProxyDialogUiTest, OpensFromTheMainDialogsMenu) {
    CMainDialog dlg;
    bool bOpened = false;
    Later([&] {
        When(
            [] {
                for (CQtDialogView* pView : CQtDialogView::Views())
                    if (pView->GetDialog().GetTemplateID() == IDD_PROXY && pView->isVisible())
                        return true;
                return false;
            },
            [&] {
                CQtDialogView* pProxy = CQtDialogView::Views().back();
                bOpened = pProxy->parentWidget() == ViewOf(dlg) &&
                          pProxy->windowModality() == Qt::WindowModal;
                SaveScreenshot(pProxy, "proxy_from_menu");
                Click(pProxy->GetWidget(IDOK));
            });
        ViewOf(dlg)->GetMenuAction(ID_SYS_PROXY)->trigger();
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
    dlg.DoModal();
    EXPECT_TRUE(bOpened);
}

}  // namespace
