// Every dialog rendered from its template by the one renderer: controls at
// their dialog-unit places, template order as tab order, mnemonics of labels
// leading to the control after them, the first default button, the dialog
// colours; a screenshot of each is kept. Then what single templates ask for:
// the check box with its text on the left, the masked password, the unsorted
// list box, the menu bar on the main dialog.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <memory>

#include "anchors/anchor.h"
#include "app/about_dialog.h"
#include "app/app_fixture.h"
#include "app/auth_dialog.h"
#include "app/main_dialog.h"
#include "app/proxy_dialog.h"
#include "qt_test_env.h"

namespace {

class RenderTest : public CAppTest, public ::testing::WithParamInterface<UINT> {
  protected:
    std::unique_ptr<CDialog> MakeDialog(UINT nTemplate) {
        switch (nTemplate) {
            case IDD_ABOUTBOX:
                return std::make_unique<CAboutDialog>();
            case IDD_MAIN:
                return std::make_unique<CMainDialog>();
            case IDD_PROXY:
                return std::make_unique<CProxyDialog>();
            default: {
                auto pAuth = std::make_unique<CAuthDialog>();
                m_anchor.m_strTitle = "Members' area";
                m_anchor.m_strURL = "http://example.org/members/";
                pAuth->m_pAnchor = &m_anchor;
                pAuth->m_strRealm = "Members";
                return pAuth;
            }
        }
    }

    CAnchor m_anchor;
};

bool TakesFocus(CtlKind kind) {
    return kind == CtlKind::Edit || kind == CtlKind::PushButton || kind == CtlKind::DefPushButton ||
           kind == CtlKind::CheckBox || kind == CtlKind::ListBox;
}

TEST_P(RenderTest, BuiltFromTheTemplate) {
    std::unique_ptr<CDialog> pDlg = MakeDialog(GetParam());
    CDialog& dlg = *pDlg;
    bool bChecked = false;
    Later([&] {
        CQtDialogView* pView = ViewOf(dlg);
        ASSERT_NE(pView, nullptr);
        const DlgTemplate& tmpl = dlg.GetTemplate();
        const CDialogUnits& du = pView->GetUnits();
        EXPECT_EQ(pView->windowTitle().toStdString(), dlg.GetWindowText());

        const QImage viewImage = pView->grab().toImage();
        std::vector<QWidget*> tabStops;
        bool bFirstDefault = true;
        const auto& controls = dlg.GetControls();
        for (size_t i = 0; i < controls.size(); ++i) {
            const CtlTemplate& t = controls[i]->GetTemplate();
            SCOPED_TRACE(testing::Message() << "control " << i << " id " << t.nID);
            QWidget* pWidget = pView->GetWidget(*controls[i]);
            ASSERT_NE(pWidget, nullptr);
            const QRect rcTemplate = du.ToPixels(t.x, t.y, t.cx, t.cy);
            const QRect rc = pWidget->geometry();
            if (t.kind == CtlKind::Icon) {
                EXPECT_EQ(rc.topLeft(), rcTemplate.topLeft());
            } else if (t.kind == CtlKind::Label || t.kind == CtlKind::CheckBox) {
                // Wider only where the desktop's font needs it, towards where the text runs.
                EXPECT_EQ(rc.top(), rcTemplate.top());
                EXPECT_EQ(rc.height(), rcTemplate.height());
                EXPECT_GE(rc.width(), rcTemplate.width());
                if (t.nStyle & CS_LEFTTEXT)
                    EXPECT_EQ(rc.right(), rcTemplate.right());
                else
                    EXPECT_EQ(rc.left(), rcTemplate.left());
            } else {
                EXPECT_EQ(rc, rcTemplate);
            }
            EXPECT_EQ(pWidget->isEnabled(), (t.nStyle & CS_DISABLED) == 0);
            if (TakesFocus(t.kind) && (t.nStyle & CS_TABSTOP)) tabStops.push_back(pWidget);
            if (t.kind == CtlKind::DefPushButton) {
                EXPECT_EQ(qobject_cast<QPushButton*>(pWidget)->isDefault(), bFirstDefault);
                bFirstDefault = false;
            }
            if (t.kind == CtlKind::Label && t.strText.find('&') != std::string::npos) {
                // The mnemonic leads to the next control that takes the focus.
                size_t j = i + 1;
                while (j < controls.size() && !TakesFocus(controls[j]->GetKind()))
                    ++j;
                ASSERT_LT(j, controls.size());
                EXPECT_EQ(qobject_cast<QLabel*>(pWidget)->buddy(), pView->GetWidget(*controls[j]));
            }
            if (t.kind == CtlKind::GroupBox) {
                EXPECT_EQ(qobject_cast<QGroupBox*>(pWidget)->title().toStdString(), t.strText);
                EXPECT_TRUE(pWidget->testAttribute(Qt::WA_TransparentForMouseEvents));
                // Only a frame: inside it the dialog's own grey.
                const QPoint pt = pWidget->mapTo(pView, QPoint(4, pWidget->height() - 5));
                EXPECT_EQ(QColor(viewImage.pixel(pt)), QColor(192, 192, 192));
            }
        }
        // Tab goes through the tab stops in template order, and round.
        ASSERT_FALSE(tabStops.empty());
        for (size_t i = 0; i < tabStops.size(); ++i) {
            QWidget* pNext = tabStops[i]->nextInFocusChain();
            // A drop-down's own field hands its focus to the drop-down: Tab passes it.
            while (pNext->focusPolicy() != Qt::StrongFocus || pNext->focusProxy())
                pNext = pNext->nextInFocusChain();
            EXPECT_EQ(pNext, tabStops[(i + 1) % tabStops.size()]) << "after tab stop " << i;
        }
        // The client area is as large as the template says, in the dialog colours.
        EXPECT_EQ(pView->size().width(), du.ToPixelsX(tmpl.cx));
        QImage image = pView->grab().toImage();
        EXPECT_EQ(QColor(image.pixel(image.width() - 2, image.height() - 2)),
                  QColor(192, 192, 192));
        EXPECT_EQ(pView->palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 0, 0));
        SaveScreenshot(pView, "dialog_" + std::to_string(GetParam()));
        bChecked = true;
        QTest::keyClick(pView, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), static_cast<int>(IDCANCEL));
    EXPECT_TRUE(bChecked);
}

INSTANTIATE_TEST_SUITE_P(EveryDialog, RenderTest,
                         ::testing::Values(IDD_ABOUTBOX, IDD_MAIN, IDD_PROXY, IDD_AUTH),
                         [](const auto& info) {
                             const char* pszName = info.param == IDD_ABOUTBOX ? "About"
                                                   : info.param == IDD_MAIN   ? "Main"
                                                   : info.param == IDD_PROXY  ? "Proxy"
                                                                              : "Auth";
                             return pszName + std::to_string(info.param);
                         });

class RenderDetailTest : public CAppTest {};

TEST_F(RenderDetailTest, MainDialogCheckBoxTextLeftMenuBarAndIcon) {
    CMainDialog dlg;
    Later([&] {
        auto* pLeft = WidgetOf<QCheckBox>(dlg, IDC_LASTVISIT);
        auto* pRight = WidgetOf<QCheckBox>(dlg, IDC_NODATE);
        ASSERT_TRUE(pLeft && pRight);
        EXPECT_EQ(pLeft->layoutDirection(), Qt::RightToLeft);
        EXPECT_EQ(pRight->layoutDirection(), Qt::LeftToRight);
        EXPECT_TRUE(pLeft->text().contains("Use '&Last Visit' date instead (if available)"));

        // The menu bar: each menu as it is shown, the window menu's items
        // among them, Close as File's Quit.
        QMenuBar* pBar = ViewOf(dlg)->GetMenuBar();
        ASSERT_NE(pBar, nullptr);
        QStringList menus;
        for (QAction* pTitle : pBar->actions()) {
            QStringList texts{pTitle->text() + ":"};
            if (QMenu* pMenu = pTitle->menu())
                for (QAction* pAction : pMenu->actions())
                    texts << (pAction->isSeparator() ? QString("-") : pAction->text());
            menus << texts.join(" | ");
        }
        EXPECT_EQ(menus, (QStringList{
                             "&File: | &Open anchor file... | &Recent | "
                             "Save &corrected anchor file... | - | &Quit",
                             "&Run: | &Start | S&kip | S&top",
                             "Se&ttings: | Prox&y...",
                             "H&elp: | &Contents | &About Linkpeek...",
                         }));
        for (QAction* pTitle : pBar->actions()) {
            QMenu* pMenu = pTitle->menu();
            pMenu->popup(pBar->mapToGlobal(pBar->actionGeometry(pTitle).bottomLeft()));
            EXPECT_TRUE(WaitFor([&] { return pMenu->isVisible(); }, 2000));
            SaveScreenshot(pMenu, "main_menu_" + QString(pTitle->text()).remove('&').toStdString());
            pMenu->hide();
        }

        // Minimised, the desktop shows icon 128: the window has it in every size.
        EXPECT_TRUE(ViewOf(dlg)->windowFlags() & Qt::WindowMinimizeButtonHint);
        const QList<QSize> sizes = ViewOf(dlg)->windowIcon().availableSizes();
        for (int n : {16, 32, 48, 256})
            EXPECT_TRUE(sizes.contains(QSize(n, n))) << n;
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
    dlg.DoModal();
}

// Dialogs without window-menu items of their own get no menu bar.
TEST_F(RenderDetailTest, OtherDialogsHaveNoMenuBar) {
    CProxyDialog dlg;
    Later([&] {
        EXPECT_EQ(ViewOf(dlg)->GetMenuBar(), nullptr);
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
    dlg.DoModal();
}

TEST_F(RenderDetailTest, ProxyListUnsortedInStoredOrder) {
    theApp.m_strNoProxy = "zeta,alpha,\tmid";
    CProxyDialog dlg;
    Later([&] {
        auto* pList = WidgetOf<QListWidget>(dlg, IDC_NOPROXY_LIST);
        ASSERT_NE(pList, nullptr);
        EXPECT_FALSE(pList->isSortingEnabled());
        ASSERT_EQ(pList->count(), 3);
        EXPECT_EQ(pList->item(0)->text(), "zeta");
        EXPECT_EQ(pList->item(1)->text(), "alpha");
        EXPECT_EQ(pList->item(2)->text(), "\tmid");
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
    dlg.DoModal();
}

// A label's mnemonic, typed as a user types it, moves the focus to its field.
TEST_F(RenderDetailTest, LabelMnemonicFocusesTheNextControl) {
    CProxyDialog dlg;
    Later([&] {
        CQtDialogView* pView = ViewOf(dlg);
        ASSERT_TRUE(QTest::qWaitForWindowActive(pView));  // shortcuts go to the active window
        QTest::keyClick(pView, Qt::Key_P, Qt::AltModifier);
        EXPECT_TRUE(EditOf(dlg, IDC_PROXY_PORT)->hasFocus());
        EXPECT_EQ(dlg.GetFocus(), dlg.GetDlgItem(IDC_PROXY_PORT));
        QTest::keyClick(pView, Qt::Key_H, Qt::AltModifier);
        EXPECT_TRUE(EditOf(dlg, IDC_PROXY_SERVER)->hasFocus());
        QTest::keyClick(pView, Qt::Key_Escape);
    });
    dlg.DoModal();
}

// Titles and URLs come from anchor files: shown as text, never as markup.
TEST_F(RenderDetailTest, LabelsShowMarkupAsText) {
    CAuthDialog dlg;
    CAnchor anchor;
    anchor.m_strTitle = "<b>Tom &amp; Jerry</b>";
    anchor.m_strURL = "http://example.org/?a=1&b=2";
    dlg.m_pAnchor = &anchor;
    Later([&] {
        auto* pTitle = WidgetOf<QLabel>(dlg, IDC_AUTH_TITLE);
        auto* pURL = WidgetOf<QLabel>(dlg, IDC_AUTH_URL);
        ASSERT_TRUE(pTitle && pURL);
        EXPECT_EQ(pTitle->textFormat(), Qt::PlainText);
        EXPECT_EQ(pTitle->text(), "<b>Tom &amp; Jerry</b>");
        EXPECT_EQ(pURL->text(), "http://example.org/?a=1&b=2");
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
    dlg.DoModal();
}

}  // namespace
