// The desktop's look (the default): the dialogs take the application's
// palette as it is, light or dark, and as it changes; the bar is the
// desktop's progress bar with its percentage,
// full when a run has finished. Screenshots of the main dialog in both
// schemes, before and after a run, are kept beside the classic ones.
#include <QImage>
#include <QProgressBar>
#include <QStyleFactory>
#include <array>
#include <fstream>

#include "app/app_fixture.h"
#include "app/main_dialog.h"
#include "platform/credential_store.h"
#include "qt_test_env.h"
#include "support/scripted_server.h"
#include "ui/custom_control_widget.h"

namespace {

// A dark scheme as a desktop gives it (the Fusion style's colours for one).
QPalette DarkPalette() {
    QPalette palette;
    const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230),
        disabled(127, 127, 127), highlight(42, 130, 218);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Light, window.lighter(150));
    palette.setColor(QPalette::Midlight, window.lighter(125));
    palette.setColor(QPalette::Mid, window.darker(120));
    palette.setColor(QPalette::Dark, window.darker(150));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Link, highlight);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

// The application's palette for the life of a test, put back afterwards.
class CPaletteScope {
  public:
    explicit CPaletteScope(const QPalette& palette) : m_previous(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~CPaletteScope() { QApplication::setPalette(m_previous); }
    CPaletteScope(const CPaletteScope&) = delete;
    CPaletteScope& operator=(const CPaletteScope&) = delete;

  private:
    QPalette m_previous;
};

class DialogLookTest : public CAppTest {
  protected:
    void SetUp() override {
        CAppTest::SetUp();
        theApp.m_pCredStore = CCredentialStore::CreateMemory();
        m_strAnchors = m_strDir + "/anchors.html";
        m_strResult = m_strDir + "/result.html";
    }

    // Runs the dialog; fn acts inside its loop, once it is on screen, and
    // closes it.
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

    static QProgressBar* BarOf(const CDialog& dlg) {
        auto* pFrame = dynamic_cast<CCustomControlWidget*>(ViewOf(dlg)->GetWidget(IDC_PROGRESS));
        return pFrame ? pFrame->GetProgressBar() : nullptr;
    }

    std::string m_strAnchors;
    std::string m_strResult;
};

// Light and dark: the dialog's colours are the application's, nothing of the
// classic grey; the bar is the style's own control.
TEST_F(DialogLookTest, TheDesktopsPaletteLightAndDark) {
    CLookScope look(DialogLook::desktop);
    struct SScheme {
        const char* pszName;
        QPalette palette;
    };
    const std::array schemes{SScheme{"light", QApplication::style()->standardPalette()},
                             SScheme{"dark", DarkPalette()}};
    for (const SScheme& scheme : schemes) {
        SCOPED_TRACE(scheme.pszName);
        CPaletteScope palette(scheme.palette);
        CMainDialog dlg;
        Run(dlg, [&] {
            CQtDialogView* pView = ViewOf(dlg);
            const QColor window = scheme.palette.color(QPalette::Window);
            EXPECT_EQ(pView->palette().color(QPalette::Window), window);
            EXPECT_EQ(pView->palette().color(QPalette::WindowText),
                      scheme.palette.color(QPalette::WindowText));
            const QImage image = pView->grab().toImage();
            EXPECT_EQ(QColor(image.pixel(image.width() - 2, image.height() - 2)), window);
            QProgressBar* pBar = BarOf(dlg);
            ASSERT_NE(pBar, nullptr);
            EXPECT_TRUE(pBar->isVisible());
            EXPECT_EQ(pBar->text(), "0%");
            EXPECT_EQ(pBar->geometry(), QRect(QPoint(0, 0), pView->GetWidget(IDC_PROGRESS)->size()));
            SaveScreenshot(pView, std::string("main_desktop_") + scheme.pszName);
            Click(ButtonOf(dlg, IDOK));
        });
    }
}

// A scheme changed while the dialog is open is followed at once.
TEST_F(DialogLookTest, ASchemeChangedWhileOpenIsFollowed) {
    CLookScope look(DialogLook::desktop);
    CPaletteScope light(QApplication::style()->standardPalette());
    CMainDialog dlg;
    Run(dlg, [&] {
        CPaletteScope dark(DarkPalette());
        EXPECT_TRUE(WaitFor([&] {
            return ViewOf(dlg)->palette().color(QPalette::Window) ==
                   DarkPalette().color(QPalette::Window);
        }));
        Click(ButtonOf(dlg, IDOK));
    });
}

// The bar during and after a run, in the desktop's look: the share of the
// links, then all of them.
TEST_F(DialogLookTest, TheDesktopsBarFillsAndIsFullAtTheEnd) {
    CLookScope look(DialogLook::desktop);
    CPaletteScope dark(DarkPalette());
    CScriptedServer server;
    CScript slow = CScript::Reply("HTTP/1.0 200 OK\r\n\r\n");
    slow.pieces.front().nDelayMs = 300;
    server.Push(slow);
    server.Push(CScript::Reply("HTTP/1.0 404 Not Found\r\n\r\n"));
    std::ofstream(m_strAnchors) << "<A HREF=\"http://127.0.0.1:" << server.Port()
                                << "/a\">A</A>\n<A HREF=\"http://127.0.0.1:" << server.Port()
                                << "/b\">B</A>\n";
    WriteIni("[Main]\nLocalAnchor=" + m_strAnchors + "\nResult=" + m_strResult +
             "\nTimeOut=10\nNoDate=1\nLastVisit=0\nConnections=1\n");
    CMainDialog dlg;
    Run(dlg, [&] {
        Click(ButtonOf(dlg, IDC_START));
        QProgressBar* pBar = BarOf(dlg);
        ASSERT_NE(pBar, nullptr);
        EXPECT_EQ(pBar->maximum(), 2);
        ASSERT_TRUE(WaitFor([&] { return !dlg.m_bRunning; }));
        EXPECT_EQ(pBar->value(), 2);
        EXPECT_EQ(pBar->text(), "100%");
        SaveScreenshot(ViewOf(dlg), "main_desktop_dark_finished");
        Click(ButtonOf(dlg, IDOK));
    });
}

}  // namespace
