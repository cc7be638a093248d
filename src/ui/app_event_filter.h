// CAppEventFilter: what holds for every window of the program, whoever made
// it (the dialogs, message boxes, the file dialogs), installed once on the
// application:
// - an Alt chord never types: a key pressed with Alt (and without Ctrl, since
//   Ctrl+Alt is AltGr on some desktops) that no mnemonic took is swallowed
//   with a beep, so Alt+P with Skip greyed leaves the field as it was; an
//   open menu still takes its letters;
// - a window with an owner does not stay minimised: it comes back at once,
//   with its owners, since only the main dialog minimises and there may be no
//   taskbar to bring a hidden child back.
#pragma once

#include <QObject>
#include <functional>

class CAppEventFilter : public QObject {
  public:
    explicit CAppEventFilter(QObject* pParent = nullptr);

    // What a refused chord does instead of QApplication::beep (tests count).
    void SetBeep(std::function<void()> fnBeep) { m_fnBeep = std::move(fnBeep); }

  protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

  private:
    std::function<void()> m_fnBeep;
};
