// The dialogs' windows as a person sees them on the desktop: only the main
// dialog minimises (a child or a message box told to comes straight back);
// the proxy and authentication dialogs open centred over the main dialog;
// help opens beside it; one font and one dialog unit everywhere; message
// boxes read "Linkpeek" and leave the no-proxy list in view (5009 speaks of
// it).
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QTextBrowser>
#include <memory>

#include "anchors/anchor.h"
#include "app/about_dialog.h"
#include "app/app_fixture.h"
#include "app/auth_dialog.h"
#include "app/main_app.h"
#include "app/main_dialog.h"
#include "app/messages.h"
#include "app/proxy_dialog.h"
#include "qt_test_env.h"
#include "res/strings.h"
#include "ui/help_window.h"

namespace {

// The newest view of a template that is on screen.
CQtDialogView* ShownView(UINT nTemplate) {
    const auto& views = CQtDialogView::Views();
    for (auto it = views.rbegin(); it != views.rend(); ++it)
        if ((*it)->GetDialog().GetTemplateID() == nTemplate && (*it)->isVisible()) return *it;
    return nullptr;
}

// What the screen shows of these windows, stacked in this order: each one's
// picture at its place.
QImage Screen(const std::vector<QWidget*>& windows) {
    const QRect rcScreen = QGuiApplication::primaryScreen()->geometry();
    QImage image(rcScreen.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (QWidget* pWindow : windows)
        painter.drawPixmap(pWindow->geometry().topLeft(), pWindow->grab());
    return image;
}

// How many pixels of a rectangle are dark (text).
int DarkPixels(const QImage& image, const QRect& rc) {
    int n = 0;
    for (int y = rc.top(); y <= rc.bottom(); ++y)
        for (int x = rc.left(); x <= rc.right(); ++x)
            if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 96) ++n;
    return n;
}

class DialogWindowsTest : public CAppTest {
  protected:
    void TearDown() override {
        CQtTestEnvironment::Host().QuitHelp();
        CAppTest::TearDown();
    }

    // Opens the main dialog and, from inside its loop, fn (which ends it).
    void WithMainDialog(const std::function<void(CMainDialog&)>& fn) {
        CMainDialog dlg;
        Later([&] {
            ASSERT_TRUE(QTest::qWaitForWindowActive(ViewOf(dlg)));
            fn(dlg);
            if (dlg.IsRunning()) dlg.EndDialog(IDCANCEL);
        });
        dlg.DoModal();
    }
};

// A child told to minimise (by the window manager's button or menu) comes
// back at once; the main dialog minimises.
TEST_F(DialogWindowsTest, OnlyTheMainDialogMinimises) {
    CAnchor anchor;
    WithMainDialog([&](CMainDialog& main) {
        CQtDialogView* pMain = ViewOf(main);
        EXPECT_TRUE(pMain->windowFlags() & Qt::WindowMinimizeButtonHint);
        struct SChild {
            UINT nTemplate;
            std::function<void()> fnOpen;
        };
        const std::vector<SChild> children = {
            {IDD_ABOUTBOX, [&] { pMain->GetMenuAction(ID_SYS_ABOUT)->trigger(); }},
            {IDD_PROXY, [&] { pMain->GetMenuAction(ID_SYS_PROXY)->trigger(); }},
            {IDD_AUTH,
             [&] {
                 CAuthDialog auth(&main);
                 auth.m_pAnchor = &anchor;
                 auth.DoModal();
             }},
        };
        for (const SChild& child : children) {
            SCOPED_TRACE(child.nTemplate);
            bool bBack = false;
            When([&] { return ShownView(child.nTemplate) != nullptr; },
                 [&] {
                     CQtDialogView* pChild = ShownView(child.nTemplate);
                     EXPECT_FALSE(pChild->windowFlags() & Qt::WindowMinimizeButtonHint);
                     EXPECT_TRUE(pChild->windowFlags() & Qt::CustomizeWindowHint);
                     pChild->showMinimized();
                     bBack = WaitFor(
                         [&] { return !pChild->isMinimized() && !pMain->isMinimized(); }, 2000);
                     QTest::keyClick(pChild, Qt::Key_Escape);
                 });
            child.fnOpen();
            EXPECT_TRUE(bBack);
        }
        bool bBoxBack = false;
        CMessageBoxWatcher boxes([&](QMessageBox& box) {
            EXPECT_FALSE(box.windowFlags() & Qt::WindowMinimizeButtonHint);
            box.showMinimized();
            bBoxBack = WaitFor([&] { return !box.isMinimized(); }, 2000);
        });
        AfxMessageBox(std::string("A message"));
        EXPECT_TRUE(bBoxBack);

        pMain->showMinimized();
        WaitFor([] { return false; }, 50);
        EXPECT_TRUE(pMain->isMinimized());
        EXPECT_TRUE(main.IsMinimized());
        pMain->showNormal();
        QTest::keyClick(pMain, Qt::Key_Escape);
    });
}

// The proxy dialog, the prompt and the about box open centred over the main
// dialog, each within the screen.
TEST_F(DialogWindowsTest, ChildDialogsCentreOverTheMainDialog) {
    CAnchor anchor;
    anchor.m_strTitle = "Members";
    WithMainDialog([&](CMainDialog& main) {
        CQtDialogView* pMain = ViewOf(main);
        const QPoint ptCentre = pMain->frameGeometry().center();
        const QRect rcScreen = pMain->screen()->availableGeometry();
        for (UINT nTemplate : {IDD_PROXY, IDD_AUTH, IDD_ABOUTBOX}) {
            SCOPED_TRACE(nTemplate);
            QRect rcChild;
            When([&] { return ShownView(nTemplate) != nullptr; },
                 [&] {
                     CQtDialogView* pChild = ShownView(nTemplate);
                     rcChild = pChild->frameGeometry();
                     SaveScreenshot(pChild, "centred_" + std::to_string(nTemplate));
                     QTest::keyClick(pChild, Qt::Key_Escape);
                 });
            if (nTemplate == IDD_AUTH) {
                CAuthDialog auth(&main);
                auth.m_pAnchor = &anchor;
                auth.DoModal();
            } else {
                pMain->GetMenuAction(nTemplate == IDD_PROXY ? ID_SYS_PROXY : ID_SYS_ABOUT)
                    ->trigger();
            }
            ASSERT_TRUE(rcChild.isValid());
            // Centred to the pixel, but for the halves that sizes leave.
            EXPECT_LE(std::abs(rcChild.center().x() - ptCentre.x()), 2) << rcChild.x();
            EXPECT_LE(std::abs(rcChild.center().y() - ptCentre.y()), 2) << rcChild.y();
            EXPECT_TRUE(rcScreen.contains(rcChild));
        }
        QTest::keyClick(pMain, Qt::Key_Escape);
    });
}

// Help opens beside the main dialog where the screen has room, covering none
// of it, within the screen, and not at the screen's corner.
TEST_F(DialogWindowsTest, HelpOpensBesideTheMainDialog) {
    WithMainDialog([&](CMainDialog& main) {
        CQtDialogView* pMain = ViewOf(main);
        const QRect rcScreen = pMain->screen()->availableGeometry();
        for (bool bLeft : {true, false}) {
            SCOPED_TRACE(bLeft ? "dialog on the left" : "dialog on the right");
            CQtTestEnvironment::Host().QuitHelp();
            QRect rc = pMain->frameGeometry();
            rc.moveTop(rcScreen.top() + 40);
            if (bLeft)
                rc.moveLeft(rcScreen.left());
            else
                rc.moveRight(rcScreen.right());
            pMain->move(rc.topLeft());
            WaitFor([] { return false; }, 20);
            Click(ButtonOf(main, ID_HELP));
            CHelpWindow* pHelp = CQtTestEnvironment::Host().GetHelpWindow();
            ASSERT_TRUE(pHelp && pHelp->isVisible());
            const QRect rcHelp = pHelp->frameGeometry();
            EXPECT_FALSE(rcHelp.intersects(pMain->frameGeometry()));
            EXPECT_TRUE(rcScreen.contains(rcHelp)) << rcHelp.x() << "," << rcHelp.y() << " "
                                                   << rcHelp.width() << "x" << rcHelp.height();
            EXPECT_EQ(rcHelp.top(), pMain->frameGeometry().top());
            if (bLeft)
                EXPECT_GT(rcHelp.left(), pMain->frameGeometry().right());
            else
                EXPECT_LT(rcHelp.right(), pMain->frameGeometry().left());
            EXPECT_GE(rcHelp.width(), 240);
        }
        QTest::keyClick(pMain, Qt::Key_Escape);
    });
}

// Every dialog, and every message box, in one font with one dialog unit; the
// boxes read "Linkpeek" as the main window does.
TEST_F(DialogWindowsTest, OneFontOneDialogUnitOneName) {
    CAnchor anchor;
    std::vector<std::unique_ptr<CDialog>> dialogs;
    dialogs.push_back(std::make_unique<CAboutDialog>());
    dialogs.push_back(std::make_unique<CMainDialog>());
    dialogs.push_back(std::make_unique<CProxyDialog>());
    dialogs.push_back(std::make_unique<CAuthDialog>());
    static_cast<CAuthDialog&>(*dialogs[3]).m_pAnchor = &anchor;
    std::vector<std::pair<int, int>> units;
    std::vector<QFont> fonts;
    for (auto& pDlg : dialogs) {
        CDialog& dlg = *pDlg;
        Later([&] {
            CQtDialogView* pView = ViewOf(dlg);
            units.emplace_back(pView->GetUnits().BaseX(), pView->GetUnits().BaseY());
            fonts.push_back(pView->font());
            QTest::keyClick(pView, Qt::Key_Escape);
        });
        dlg.DoModal();
    }
    ASSERT_EQ(units.size(), 4u);
    for (size_t i = 1; i < units.size(); ++i) {
        EXPECT_EQ(units[i], units[0]) << "template " << dialogs[i]->GetTemplateID();
        EXPECT_EQ(fonts[i], fonts[0]) << "template " << dialogs[i]->GetTemplateID();
    }
    CMessageBoxWatcher boxes([&](QMessageBox& box) { EXPECT_EQ(box.font(), fonts[0]); });
    AfxMessageBox(IDS_NOPROXY_NOT_ADDED);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].strCaption, "Linkpeek");
}

// Message 5009 over the proxy dialog: the box does not cover the list, so
// the entries it speaks of are there to read, and the message names the
// entry that covers the name.
TEST_F(DialogWindowsTest, NoProxyListStaysInViewUnderMessage5009) {
    WriteIni("[Proxy]\nNoProxy=intranet.example,localhost,10.0.0.1\n");
    theApp.ReadProxySettings();
    CProxyDialog dlg;
    bool bChecked = false;
    CMessageBoxWatcher boxes([&](QMessageBox& box) {
        CQtDialogView* pView = ViewOf(dlg);
        auto* pList = WidgetOf<QListWidget>(dlg, IDC_NOPROXY_LIST);
        ASSERT_TRUE(WaitFor([&] { return box.isVisible(); }, 2000));
        const QRect rcList(pList->mapToGlobal(QPoint(0, 0)), pList->size());
        EXPECT_FALSE(box.frameGeometry().intersects(rcList));
        EXPECT_TRUE(pView->screen()->availableGeometry().contains(box.frameGeometry()));
        // On the screen: the dialog, the box above it; every entry still drawn.
        const QImage screen = Screen({pView, &box});
        screen.save(QString::fromStdString(ArtifactsDir() + "/proxy_5009_over_list.png"));
        for (int i = 0; i < pList->count(); ++i) {
            const QRect rcItem = pList->visualItemRect(pList->item(i))
                                     .translated(pList->viewport()->mapToGlobal(QPoint(0, 0)));
            EXPECT_GT(DarkPixels(screen, rcItem), 10) << "entry " << i << " not to be seen";
        }
        bChecked = true;
    });
    Later([&] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(ViewOf(dlg)));
        TypeInto(EditOf(dlg, IDC_NOPROXY_NAME), "net");
        Click(ButtonOf(dlg, IDC_NOPROXY_ADD));
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
    dlg.DoModal();
    EXPECT_TRUE(bChecked);
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"'net' is already covered by 'intranet.example'"});
}

}  // namespace
