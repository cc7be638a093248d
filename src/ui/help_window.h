// CHelpWindow: the help pages bundled with the program, opened at the
// framework's help contexts: 0x20000 + a dialog's template id for that
// dialog, 0x30000 + a string number for the message with that number. Esc
// and Ctrl+W close it.
#pragma once

#include <QString>
#include <QWidget>

#include "platform/types.h"

class QTextBrowser;

class CHelpWindow : public QWidget {
  public:
    // strRoot: where the pages are (the resources, or a folder in tests).
    explicit CHelpWindow(const QString& strRoot = QStringLiteral(":/help/"));

    // Shows the page of a context and brings the window up; false when the
    // page is not there.
    bool ShowContext(UINT nContext);
    // Before it is shown: a place beside the owner window, on the side of the
    // screen with room, narrowed to the room there is, level with its top.
    void PlaceBeside(const QWidget& owner);
    // The page and anchor of a context: "main.html", "messages.html#msg1005".
    static QString PageFor(UINT nContext);

    QTextBrowser* GetBrowser() const { return m_pBrowser; }

  protected:
    void keyPressEvent(QKeyEvent* pEvent) override;

  private:
    bool ShowPage(const QString& strPage);

    QString m_strRoot;
    QTextBrowser* m_pBrowser;
};
