#include "ui/help_window.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/qt_host.h"

namespace {

constexpr UINT kDialogContexts = 0x20000;
constexpr UINT kMessageContexts = 0x30000;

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
    m_pBrowser->setOpenLinks(true);

    auto* pContents = new QPushButton(tr("&Contents"), this);
    auto* pBack = new QPushButton(tr("&Back"), this);
    pContents->setAutoDefault(false);
    pBack->setAutoDefault(false);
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
    resize(620, 640);
}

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

bool CHelpWindow::ShowPage(const QString& strPage) {
    const QString strFile = m_strRoot + strPage.section('#', 0, 0);
    if (!QFile::exists(strFile)) return false;
    QUrl url = strFile.startsWith(':') ? QUrl(QStringLiteral("qrc") + strFile)
                                       : QUrl::fromLocalFile(strFile);
    const QString strAnchor = strPage.section('#', 1);
    if (!strAnchor.isEmpty()) url.setFragment(strAnchor);
    m_pBrowser->setSource(url);
    show();
    CQtHost::RaiseWindow(this);
    return true;
}
