// Qt for the ui tests: one QApplication (the offscreen platform), the Qt event
// loop and the Qt host installed for the whole test program, and helpers that
// act as a user would while a dialog's modal loop runs. The dialogs are drawn
// in the classic look, whose pixels the tests know; a test of the desktop's
// look asks for it (CLookScope).
//
//   CAboutDialog dlg;
//   Later([&] { Click(ButtonOf(dlg, IDOK)); });  // runs inside DoModal's loop
//   EXPECT_EQ(dlg.DoModal(), IDOK);
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dialog.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "ui/qt_dialog_view.h"
#include "ui/qt_event_loop.h"
#include "ui/qt_host.h"

class CQtTestEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char szName[] = "linkpeek";
        static char* argv[] = {szName, nullptr};
        m_pApp = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        CEventLoop::Install(std::make_unique<CQtEventLoop>());
        s_pHost = new CQtHost;
        s_pHost->SetDialogLook(DialogLook::classic);
        AfxSetHost(s_pHost);
        AfxSetAppName("linkpeek");
    }
    void TearDown() override {
        AfxSetHost(nullptr);
        delete s_pHost;
        s_pHost = nullptr;
        CEventLoop::Install(CEventLoop::CreatePollLoop());
        m_pApp.reset();
    }

    static CQtHost& Host() { return *s_pHost; }

  private:
    std::unique_ptr<QApplication> m_pApp;
    static inline CQtHost* s_pHost = nullptr;
};

// The look of the dialogs opened while it lives.
class CLookScope {
  public:
    explicit CLookScope(DialogLook look) : m_previous(CQtHost::Look()) {
        CQtTestEnvironment::Host().SetDialogLook(look);
    }
    ~CLookScope() { CQtTestEnvironment::Host().SetDialogLook(m_previous); }
    CLookScope(const CLookScope&) = delete;
    CLookScope& operator=(const CLookScope&) = delete;

  private:
    DialogLook m_previous;
};

inline ::testing::Environment* const g_pQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtTestEnvironment);

// Runs fn as soon as the loop that runs next (a dialog's) gets to it.
inline void Later(std::function<void()> fn) {
    QTimer::singleShot(0, qApp, std::move(fn));
}

// Keeps Qt (and with it every message, timer and socket) going until pred
// holds or nMs have passed; returns pred().
inline bool WaitFor(const std::function<bool()>& pred, int nMs = 10000) {
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!pred() && std::chrono::steady_clock::now() < tEnd) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return pred();
}

// Runs fn once, from the Qt loop, as soon as pred holds (checked every few
// milliseconds, also inside nested runs); gives up after nMs.
inline void When(std::function<bool()> pred, std::function<void()> fn, int nMs = 15000) {
    auto* pTimer = new QTimer(qApp);
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    QObject::connect(pTimer, &QTimer::timeout, pTimer, [pTimer, pred, fn, tEnd] {
        if (pred()) {
            pTimer->stop();
            pTimer->deleteLater();
            fn();
        } else if (std::chrono::steady_clock::now() > tEnd) {
            pTimer->stop();
            pTimer->deleteLater();
            ADD_FAILURE() << "a condition the test waited for never held";
        }
    });
    pTimer->start(5);
}

inline CQtDialogView* ViewOf(const CDialog& dlg) {
    return CQtDialogView::Of(dlg);
}

template <typename T>
T* WidgetOf(const CDialog& dlg, int nID) {
    CQtDialogView* pView = ViewOf(dlg);
    return pView ? qobject_cast<T*>(pView->GetWidget(nID)) : nullptr;
}

inline QAbstractButton* ButtonOf(const CDialog& dlg, int nID) {
    return WidgetOf<QAbstractButton>(dlg, nID);
}

// An edit's field, also that of an edit with a drop-down.
inline QLineEdit* EditOf(const CDialog& dlg, int nID) {
    if (auto* pCombo = WidgetOf<QComboBox>(dlg, nID)) return pCombo->lineEdit();
    return WidgetOf<QLineEdit>(dlg, nID);
}

// A mouse click in the middle of a widget, as a user makes it.
inline void Click(QWidget* pWidget) {
    ASSERT_NE(pWidget, nullptr);
    QTest::mouseClick(pWidget, Qt::LeftButton, Qt::NoModifier, pWidget->rect().center());
}

// Focus into an edit, its text replaced by typing.
inline void TypeInto(QLineEdit* pEdit, const QString& strText) {
    ASSERT_NE(pEdit, nullptr);
    pEdit->window()->activateWindow();
    pEdit->setFocus(Qt::MouseFocusReason);
    pEdit->selectAll();
    QTest::keyClick(pEdit, Qt::Key_Delete);
    QTest::keyClicks(pEdit, strText);
}

inline std::string ArtifactsDir() {
#ifdef LP_ARTIFACTS
    std::string strDir = LP_ARTIFACTS;
#else
    std::string strDir = "artifacts";
#endif
    QDir().mkpath(QString::fromStdString(strDir));
    return strDir;
}

// The widget as it is on screen, saved as <artifacts>/<name>.png; the path.
inline std::string SaveScreenshot(QWidget* pWidget, const std::string& strName) {
    std::string strPath = ArtifactsDir() + "/" + strName + ".png";
    EXPECT_TRUE(pWidget->grab().save(QString::fromStdString(strPath))) << strPath;
    return strPath;
}

// Answers every message box that appears with OK (or runs fn on it first),
// keeping what each one said.
class CMessageBoxWatcher {
  public:
    struct SBox {
        std::string strText;
        std::string strCaption;
        QMessageBox::Icon icon;
        int nButtons;
    };

    explicit CMessageBoxWatcher(std::function<void(QMessageBox&)> fn = {})
        : m_fn(std::move(fn)), m_pTimer(new QTimer) {
        QObject::connect(m_pTimer.get(), &QTimer::timeout, [this] { Poll(); });
        m_pTimer->start(5);
    }
    CMessageBoxWatcher(const CMessageBoxWatcher&) = delete;
    CMessageBoxWatcher& operator=(const CMessageBoxWatcher&) = delete;

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const SBox& box : m_boxes)
            texts.push_back(box.strText);
        return texts;
    }
    const std::vector<SBox>& Boxes() const { return m_boxes; }

  private:
    void Poll() {
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            auto* pBox = qobject_cast<QMessageBox*>(pWidget);
            if (!pBox || !pBox->isVisible() || m_seen.contains(pBox)) continue;
            m_seen.push_back(pBox);
            m_boxes.push_back(SBox{pBox->text().toStdString(), pBox->windowTitle().toStdString(),
                                   pBox->icon(), static_cast<int>(pBox->buttons().size())});
            if (m_fn) m_fn(*pBox);
            if (QAbstractButton* pOk = pBox->button(QMessageBox::Ok)) pOk->click();
        }
        m_seen.removeAll(nullptr);
    }

    std::function<void(QMessageBox&)> m_fn;
    std::unique_ptr<QTimer> m_pTimer;
    QList<QPointer<QMessageBox>> m_seen;
    std::vector<SBox> m_boxes;
};
