#include "ui/qt_host.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>

#include "app/dialog_colors.h"
#include "platform/dialog.h"
#include "platform/event_loop.h"
#include "platform/framework_strings.h"
#include "res/strings.h"
#include "ui/app_event_filter.h"
#include "ui/dialog_style.h"
#include "ui/help_window.h"
#include "ui/qt_dialog_view.h"
#include "ui/qt_event_loop.h"

// Resources of a static library are not linked in by themselves.
static void InitUiResources() {
    Q_INIT_RESOURCE(linkpeek);
}

namespace {

constexpr UINT kDialogContexts = 0x20000;

QColor ToQColor(RGBColor color) {
    return QColor(color.r, color.g, color.b);
}

CQtEventLoop* QtLoop() {
    return dynamic_cast<CQtEventLoop*>(&CEventLoop::Current());
}

// The frame of a window that belongs to an owner: a title, the window menu
// and Close, but no minimise (only the main dialog minimises) and no maximise.
constexpr Qt::WindowFlags kOwnedWindowFlags = Qt::Dialog | Qt::CustomizeWindowHint |
                                              Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                              Qt::WindowCloseButtonHint;

// Keeps a rectangle within the screen's free area.
QRect WithinScreen(QRect rc, const QRect& rcScreen) {
    if (!rcScreen.isValid()) return rc;
    if (rc.right() > rcScreen.right()) rc.moveRight(rcScreen.right());
    if (rc.bottom() > rcScreen.bottom()) rc.moveBottom(rcScreen.bottom());
    if (rc.left() < rcScreen.left()) rc.moveLeft(rcScreen.left());
    if (rc.top() < rcScreen.top()) rc.moveTop(rcScreen.top());
    return rc;
}

QRect ScreenOf(const QWidget* pWidget) {
    QScreen* pScreen = pWidget ? pWidget->screen() : QGuiApplication::primaryScreen();
    return pScreen ? pScreen->availableGeometry() : QRect();
}

// A message box centred over its owner is moved above or below the owner's
// list boxes, whichever has more room, so that what a list holds stays in
// view while the message speaks of it.
void PlaceClearOfLists(QWidget& box, const QWidget* pOwner) {
    if (!pOwner) return;
    const QRect rcScreen = ScreenOf(pOwner);
    QRect rc = box.frameGeometry();
    constexpr int kGap = 4;
    for (const QListWidget* pList : pOwner->findChildren<QListWidget*>()) {
        if (!pList->isVisible()) continue;
        const QRect rcList(pList->mapToGlobal(QPoint(0, 0)), pList->size());
        if (!rc.intersects(rcList)) continue;
        QRect rcAbove = rc, rcBelow = rc;
        rcAbove.moveBottom(rcList.top() - kGap);
        rcBelow.moveTop(rcList.bottom() + kGap);
        const bool bAboveFits = !rcScreen.isValid() || rcAbove.top() >= rcScreen.top();
        const bool bBelowFits = !rcScreen.isValid() || rcBelow.bottom() <= rcScreen.bottom();
        const int nRoomAbove = rcList.top() - (rcScreen.isValid() ? rcScreen.top() : 0);
        const int nRoomBelow =
            (rcScreen.isValid() ? rcScreen.bottom() : rcList.bottom()) - rcList.bottom();
        if (bAboveFits && (!bBelowFits || nRoomAbove >= nRoomBelow))
            rc = rcAbove;
        else if (bBelowFits)
            rc = rcBelow;
    }
    box.move(WithinScreen(rc, rcScreen).topLeft());
}

// F1 in a message box opens help at the box's context.
class CHelpKeyFilter : public QObject {
  public:
    CHelpKeyFilter(CQtHost& host, UINT nContext) : m_host(host), m_nContext(nContext) {}

  protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_F1) {
            if (!m_host.WinHelp(m_nContext))
                m_host.MessageBox(AfxLoadFrameworkString(AFX_IDP_FAILED_TO_LAUNCH_HELP), 0);
            return true;
        }
        return QObject::eventFilter(pObject, pEvent);
    }

  private:
    CQtHost& m_host;
    UINT m_nContext;
};

}  // namespace

CQtHost::CQtHost()
    : m_pEventFilter(std::make_unique<CAppEventFilter>()),
      m_strHelpRoot(QStringLiteral(":/help/")) {
    InitUiResources();
    qApp->installEventFilter(m_pEventFilter.get());
    // Once per application: the focus shown on every control.
    if (!dynamic_cast<CDialogStyle*>(QApplication::style()))
        QApplication::setStyle(new CDialogStyle(QApplication::style()->name()));
}

CQtHost::~CQtHost() {
    while (m_nWaitCursor > 0)
        EndWaitCursor();
    qApp->removeEventFilter(m_pEventFilter.get());
}

QPalette CQtHost::DialogPalette() {
    QPalette palette = QApplication::palette();
    const QColor background = ToQColor(kDialogBackground);
    const QColor text = ToQColor(kDialogText);
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button})
        palette.setColor(role, background);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            palette.setColor(group, role, text);
    }
    // Greyed text as the old desktop drew it on this background.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    return palette;
}

void CQtHost::ApplyLook(QWidget& window) {
    if (s_look == DialogLook::classic) window.setPalette(DialogPalette());
}

QIcon CQtHost::AppIcon() {
    static const QIcon icon = [] {
        InitUiResources();
        QIcon i;
        for (int n : {16, 22, 24, 32, 48, 64, 128, 256})
            i.addFile(QStringLiteral(":/icons/linkpeek-%1.png").arg(n), QSize(n, n));
        return i;
    }();
    return icon;
}

// On this platform pages end in .html, and "*.*" would hide files without a dot.
QStringList CQtHost::FileFilters() {
    return {QStringLiteral("HTML page (*.htm *.html)"), QStringLiteral("All files (*)")};
}

void CQtHost::RaiseWindow(QWidget* pWindow) {
    // The offscreen platform (tests) has no stacking and says so at every raise.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) pWindow->raise();
    pWindow->activateWindow();
}

// ------------------------------------------------------------------ dialogs

QWidget* CQtHost::OwnerFor(const CDialog* pDialog) {
    const auto& views = CQtDialogView::Views();
    QWidget* pTop = nullptr;
    for (auto it = views.rbegin(); it != views.rend() && !pTop; ++it) {
        // Also a dialog that is ending: its closing messages belong over it.
        if ((*it)->isVisible()) pTop = *it;
    }
    CQtDialogView* pView = pDialog ? CQtDialogView::Of(*pDialog) : nullptr;
    if (!pView) return pTop;
    // A dialog already running over the one asked for (a second credential
    // prompt while the first is open) owns the new one: a window under a
    // modal one takes no keys, and neither would one it owned.
    for (QWidget* p = pTop; p && p != pView; p = p->parentWidget())
        if (p->parentWidget() == pView) return pTop;
    return pView;
}

std::unique_ptr<CDialogView> CQtHost::CreateView(CDialog& dlg) {
    QWidget* pOwner = OwnerFor(dlg.GetParent());
    return std::make_unique<CQtDialogView>(dlg, pOwner);
}

// The run belongs to this dialog: ending it ends that run, even when a
// message box runs above it (its run returns first).
void CQtHost::RunModal(CDialog& dlg) {
    CEventLoop& loop = CEventLoop::Current();
    m_mapRunDepth[&dlg] = loop.Depth() + 1;
    if (dlg.IsRunning()) loop.Run();
    m_mapRunDepth.erase(&dlg);
    // Leaving the dialog is leaving its field: a focus loss still queued, or
    // the field that has the focus, is told so before the dialog goes.
    if (CQtDialogView* pView = CQtDialogView::Of(dlg)) {
        pView->FlushFocusLoss();
        CControl* pFocus = dlg.GetFocus();
        if (pFocus && pFocus->GetKind() == CtlKind::Edit) pFocus->KillFocus();
    }
}

void CQtHost::EndModal(CDialog& dlg) {
    auto it = m_mapRunDepth.find(&dlg);
    CQtEventLoop* pLoop = QtLoop();
    if (it != m_mapRunDepth.end() && pLoop)
        pLoop->QuitDepth(it->second, 0);
    else
        CEventLoop::Current().Quit(0);
}

void CQtHost::RunWidgetModal(QDialog& dlg) {
    QWidget* pOwner = dlg.parentWidget();
    // Over its owner only: the help window stays usable (F1 in a message box).
    dlg.setWindowModality(pOwner ? Qt::WindowModal : Qt::NonModal);
    bool bDone = false;
    CEventLoop& loop = CEventLoop::Current();
    const int nDepth = loop.Depth() + 1;
    QObject::connect(&dlg, &QDialog::finished, &dlg, [&bDone, nDepth] {
        bDone = true;
        if (CQtEventLoop* pLoop = QtLoop())
            pLoop->QuitDepth(nDepth, 0);
        else
            CEventLoop::Current().Quit(0);
    });
    dlg.show();
    if (qobject_cast<QMessageBox*>(&dlg)) PlaceClearOfLists(dlg, pOwner);
    CQtHost::RaiseWindow(&dlg);
    // A run quit by someone else is taken up again while the box is open.
    while (!bDone && dlg.isVisible())
        loop.Run();
    dlg.hide();
    // The owner has the keyboard again, as when a modal box of old ended.
    if (pOwner && pOwner->isVisible()) CQtHost::RaiseWindow(pOwner->window());
}

void CQtHost::MessageBox(const std::string& strText, UINT nHelpContext) {
    QWidget* pOwner = OwnerFor(nullptr);
    if (nHelpContext == 0) {
        auto* pView = dynamic_cast<CQtDialogView*>(pOwner);
        nHelpContext = pView ? kDialogContexts + pView->GetDialog().GetTemplateID() : 0;
    }
    QMessageBox box(pOwner);
    box.setWindowFlags(kOwnedWindowFlags);
    ApplyLook(box);
    box.setFont(CQtDialogView::DialogFont());
    box.setWindowTitle(QString::fromStdString(AfxGetAppTitle()));
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);  // file names and such are shown as they are
    box.setText(QString::fromStdString(strText));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    CHelpKeyFilter filter(*this, nHelpContext);
    box.installEventFilter(&filter);
    RunWidgetModal(box);
}

bool CQtHost::RunFileDialog(CDialog* pOwner, bool bSave, const std::string& strCurrent,
                            const std::vector<CFilePlace>& places, std::string* pPath) {
    QFileDialog dlg(OwnerFor(pOwner));
    dlg.setWindowFlags(kOwnedWindowFlags | Qt::WindowMaximizeButtonHint);  // it may be enlarged
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    ApplyLook(dlg);
    dlg.setNameFilters(FileFilters());
    dlg.selectNameFilter(FileFilters().front());
    if (bSave) {
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);  // asks before an existing file is taken
    } else {
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
    }
    // In the folder of the file the field names, that file chosen; a folder
    // that is not there leaves the dialog where it starts by itself.
    if (!strCurrent.empty()) {
        const QFileInfo info(QString::fromStdString(strCurrent));
        if (info.absoluteDir().exists()) {
            dlg.setDirectory(info.absoluteDir());
            if (!info.isDir()) dlg.selectFile(info.fileName());
        }
    }
    // The places, a row of buttons under the dialog's own.
    const std::string* pPlaceChosen = nullptr;
    if (!places.empty()) {
        if (auto* pGrid = qobject_cast<QGridLayout*>(dlg.layout())) {
            auto* pRow = new QHBoxLayout;
            pRow->addWidget(new QLabel(QObject::tr("Or:"), &dlg));
            for (const CFilePlace& place : places) {
                auto* pButton = new QPushButton(QString::fromStdString(place.strLabel), &dlg);
                pButton->setAutoDefault(false);
                QObject::connect(pButton, &QPushButton::clicked, &dlg, [&dlg, &pPlaceChosen, &place] {
                    pPlaceChosen = &place.strText;
                    static_cast<QDialog&>(dlg).done(QDialog::Accepted);
                });
                pRow->addWidget(pButton);
            }
            pRow->addStretch(1);
            pGrid->addLayout(pRow, pGrid->rowCount(), 0, 1, pGrid->columnCount());
        }
    }
    RunWidgetModal(dlg);
    if (dlg.result() != QDialog::Accepted) return false;
    if (pPlaceChosen) {
        *pPath = *pPlaceChosen;
        return true;
    }
    if (dlg.selectedFiles().isEmpty()) return false;
    *pPath = dlg.selectedFiles().front().toStdString();
    return true;
}

bool CQtHost::GetOpenFileName(CDialog* pOwner, const std::string& strCurrent, std::string* pPath) {
    return RunFileDialog(pOwner, false, strCurrent, {}, pPath);
}

bool CQtHost::GetSaveFileName(CDialog* pOwner, const std::string& strCurrent, std::string* pPath) {
    return RunFileDialog(pOwner, true, strCurrent, {}, pPath);
}

bool CQtHost::GetOpenFileNameOrPlace(CDialog* pOwner, const std::string& strCurrent,
                                     const std::vector<CFilePlace>& places, std::string* pPath) {
    return RunFileDialog(pOwner, false, strCurrent, places, pPath);
}

// --------------------------------------------------------------- help, cursor

// Help opens beside the main dialog (the oldest view on screen), where it
// covers none of it; once open, it stays where the user has put it.
bool CQtHost::WinHelp(UINT nContext) {
    if (!m_pHelp) m_pHelp = std::make_unique<CHelpWindow>(m_strHelpRoot);
    if (!m_pHelp->isVisible()) {
        for (CQtDialogView* pView : CQtDialogView::Views()) {
            if (!pView->isVisible()) continue;
            m_pHelp->PlaceBeside(*pView);
            break;
        }
    }
    if (m_pHelp->ShowContext(nContext)) return true;
    m_pHelp.reset();
    return false;
}

void CQtHost::QuitHelp() {
    m_pHelp.reset();
}

bool CQtHost::OpenDocument(const std::string& strPath) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(strPath)));
}

void CQtHost::BeginWaitCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    ++m_nWaitCursor;
}

void CQtHost::EndWaitCursor() {
    if (m_nWaitCursor == 0) return;
    --m_nWaitCursor;
    QApplication::restoreOverrideCursor();
}
