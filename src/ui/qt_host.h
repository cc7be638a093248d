// CQtHost: the host for runs with a display. Dialogs get a CQtDialogView;
// modal runs, message boxes and file dialogs run a nested loop of the
// installed CQtEventLoop, so the run's messages, timers and sockets keep
// flowing under them. Message boxes: OK, the warning icon, the application's
// title as caption, the dialogs' font, no minimise, F1 for help, placed clear
// of the owner's list boxes. Help is a CHelpWindow over the bundled pages,
// opened beside the main dialog. The host puts its rules on the application
// (CAppEventFilter) and shows the focus on every control (CDialogStyle).
// Its look (SetDialogLook) holds for every window it makes afterwards: the
// desktop's palette as the application has it, or the classic colours.
#pragma once

#include <QIcon>
#include <QPalette>
#include <QString>
#include <map>
#include <memory>

#include "platform/host.h"

class CAppEventFilter;
class CHelpWindow;
class QDialog;
class QWidget;

class CQtHost : public CHost {
  public:
    CQtHost();  // needs a QApplication
    ~CQtHost() override;
    CQtHost(const CQtHost&) = delete;
    CQtHost& operator=(const CQtHost&) = delete;

    std::unique_ptr<CDialogView> CreateView(CDialog& dlg) override;
    void RunModal(CDialog& dlg) override;
    void EndModal(CDialog& dlg) override;
    void MessageBox(const std::string& strText, UINT nHelpContext) override;
    bool GetOpenFileName(CDialog* pOwner, const std::string& strCurrent,
                         std::string* pPath) override;
    bool GetSaveFileName(CDialog* pOwner, const std::string& strCurrent,
                         std::string* pPath) override;
    // The places are buttons below the files; one pressed is the choice.
    bool GetOpenFileNameOrPlace(CDialog* pOwner, const std::string& strCurrent,
                                const std::vector<CFilePlace>& places,
                                std::string* pPath) override;
    void SetDialogLook(DialogLook look) override { s_look = look; }
    bool WinHelp(UINT nContext) override;
    void QuitHelp() override;
    bool OpenDocument(const std::string& strPath) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    // Where the help pages are read from (tests point it elsewhere).
    void SetHelpRoot(const QString& strRoot) { m_strHelpRoot = strRoot; }
    CHelpWindow* GetHelpWindow() const { return m_pHelp.get(); }
    CAppEventFilter& GetEventFilter() const { return *m_pEventFilter; }

    // The look of the windows made now (the desktop's until set).
    static DialogLook Look() { return s_look; }
    // The colours of every dialog and message box in the classic look: grey
    // background, black text.
    static QPalette DialogPalette();
    // A window of the host's own (a message box, a file dialog) in the look.
    static void ApplyLook(QWidget& window);
    // Icon 128, the program's icon, in all its sizes.
    static QIcon AppIcon();
    // The filters of both file dialogs.
    static QStringList FileFilters();
    // Brings a shown window to the front and gives it the keyboard.
    static void RaiseWindow(QWidget* pWindow);

  private:
    // Shows a Qt dialog over its owner and runs the loop until it is done.
    void RunWidgetModal(QDialog& dlg);
    // The window a new dialog or box belongs to: the view of pDialog if it
    // has one, else the newest view on screen.
    static QWidget* OwnerFor(const CDialog* pDialog);
    bool RunFileDialog(CDialog* pOwner, bool bSave, const std::string& strCurrent,
                       const std::vector<CFilePlace>& places, std::string* pPath);

    static inline DialogLook s_look = DialogLook::desktop;

    std::unique_ptr<CAppEventFilter> m_pEventFilter;
    std::map<const CDialog*, int> m_mapRunDepth;
    std::unique_ptr<CHelpWindow> m_pHelp;
    QString m_strHelpRoot;
    int m_nWaitCursor = 0;
};
