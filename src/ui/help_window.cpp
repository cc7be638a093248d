#include "ui/help_window.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt_host.h"

namespace {

// A context is one of these bases plus a template's or a message's number.
constexpr UINT kDialogContexts = 0x20000;
constexpr UINT kMessageContexts = 0x30000;

// The size the window opens in, where the screen has room.
constexpr int kWidth = 620;
constexpr int kHeight = 640;

struct CDialogPage {
    UINT nTemplate;
    const char* pszPage;
};
constexpr CDialogPage kDialogPages[] = {
    {100, "about.html"},
    {102, "main.html"},
    {154, "proxy.html"},
    {155, "auth.html"},
};

}  // namespace

CHelpWindow::CHelpWindow(const QString& strRoot)
    : QWidget(nullptr, Qt::Window), m_strRoot(strRoot), m_pBrowser(new QTextBrowser(this)) {
    setWindowTitle(tr("Linkpeek Help"));
    m_pBrowser->setOpenExternalLinks(false);
    m_pBrowser->setMinimumWidth(200);  // it may have to fit a narrow place beside a dialog
    m_pBrowser->setOpenLinks(true);

    auto* pContents = new QPushButton(tr("&Contents"), this);
    auto* pBack = new QPushButton(tr("&Back"), this);
    pContents->setAutoDefault(false);
    pBack->setAutoDefault(false);
    // The browser's backwardAvailable signal switches the button from here on.
    pBack->setEnabled(false);
    connect(pContents, &QPushButton::clicked, this, [this] { ShowPage("index.html"); });
    connect(pBack, &QPushButton::clicked, m_pBrowser, &QTextBrowser::backward);
    connect(m_pBrowser, &QTextBrowser::backwardAvailable, pBack, &QPushButton::setEnabled);

    auto* pButtons = new QHBoxLayout;
    pButtons->addWidget(pContents);
    pButtons->addWidget(pBack);
    pButtons->addStretch(1);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pButtons);
    pLayout->addWidget(m_pBrowser, 1);
    resize(kWidth, kHeight);
}

// Closed from the keyboard as other windows of its kind are: the keys reach
// it from whatever in it has the focus, and only from there.
void CHelpWindow::keyPressEvent(QKeyEvent* pEvent) {
    const bool bEsc = pEvent->key() == Qt::Key_Escape && pEvent->modifiers() == Qt::NoModifier;
    const bool bCtrlW = pEvent->key() == Qt::Key_W && pEvent->modifiers() == Qt::ControlModifier;
    if (bEsc || bCtrlW) {
        close();
        return;
    }
    QWidget::keyPressEvent(pEvent);
}

void CHelpWindow::PlaceBeside(const QWidget& owner) {
    constexpr int kGap = 8;
    constexpr int kMinWidth = 240;  // narrower than this, it rather covers some of the owner
    const QRect rcOwner = owner.frameGeometry();
    const QRect rcScreen = owner.screen() ? owner.screen()->availableGeometry() : QRect();
    QSize size(kWidth, kHeight);
    // With no screen to measure against, the full size goes to the right of the owner, unclamped.
    if (!rcScreen.isValid()) {
        resize(size);
        move(rcOwner.topRight() + QPoint(kGap, 0));
        return;
    }
    // The frame the desktop adds, as the owner has it (this window has none yet).
    const QSize frame = rcOwner.size() - owner.geometry().size();
    const int nRoomRight = rcScreen.right() - rcOwner.right() - kGap - frame.width();
    const int nRoomLeft = rcOwner.left() - rcScreen.left() - kGap - frame.width();
    // The right side wins when the full width fits there or it has at least as much room as the
    // left. With no frame, a screen of 0 to 1919 and an owner from 700 to 1299, the right has 612
    // and the left 692, so the window goes left at x = 700 - 8 - 620 = 72.
    const bool bRight = nRoomRight >= size.width() || nRoomRight >= nRoomLeft;
    const int nRoom = bRight ? nRoomRight : nRoomLeft;
    // The lower bound must not exceed kWidth, as std::clamp needs its bounds in order.
    size.setWidth(std::clamp(nRoom, std::max(kMinWidth, minimumSizeHint().width()), kWidth));
    size.setHeight(std::min(size.height(), rcScreen.height() - frame.height()));
    const int nFrameWidth = size.width() + frame.width();
    const int nFrameHeight = size.height() + frame.height();
    QPoint pt(bRight ? rcOwner.right() + 1 + kGap : rcOwner.left() - kGap - nFrameWidth,
              rcOwner.top());
    // Within the screen, even where that means covering some of the owner.
    pt.setX(std::clamp(pt.x(), rcScreen.left(), rcScreen.right() + 1 - nFrameWidth));
    // bottom() is the last pixel inside, hence the + 1; the height cap above keeps this bound from
    // falling below the top.
    pt.setY(std::clamp(pt.y(), rcScreen.top(), rcScreen.bottom() + 1 - nFrameHeight));
    resize(size);
    move(pt);  // the frame's place, as for every window
}

// For example, 0x20066 is template 102 and gives main.html, while 0x3000A gives
// messages.html#msg10.
QString CHelpWindow::PageFor(UINT nContext) {
    if (nContext >= kMessageContexts && nContext < kMessageContexts + 0x10000)
        return QStringLiteral("messages.html#msg%1").arg(nContext - kMessageContexts);
    for (const CDialogPage& page : kDialogPages) {
        if (nContext == kDialogContexts + page.nTemplate) return QString::fromLatin1(page.pszPage);
    }
    return QStringLiteral("index.html");  // any other context: the contents
}

bool CHelpWindow::ShowContext(UINT nContext) {
    return ShowPage(PageFor(nContext));
}

// A page whose file is missing gives false before anything changes, so the window keeps its page
// and visibility.
bool CHelpWindow::ShowPage(const QString& strPage) {
    // The root is joined as it stands, so it must end with its own separator.
    const QString strFile = m_strRoot + strPage.section('#', 0, 0);
    if (!QFile::exists(strFile)) return false;
    // A resource path such as :/help/main.html becomes qrc:/help/main.html, the form a URL needs.
    QUrl url = strFile.startsWith(':') ? QUrl(QStringLiteral("qrc") + strFile)
                                       : QUrl::fromLocalFile(strFile);
    const QString strAnchor = strPage.section('#', 1);
    if (!strAnchor.isEmpty()) url.setFragment(strAnchor);
    m_pBrowser->setSource(url);
    show();
    CQtHost::RaiseWindow(this);
    return true;
}
