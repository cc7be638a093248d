// CQtDialogView: the one renderer of every dialog template. It builds the
// widgets from the template data (dialog units through the font, template
// order as tab order, & mnemonics, default buttons) and keeps them and the
// dialog model in step both ways:
// - the model's changes (ControlChanged, FocusChanged, ...) reach the widgets,
//   and only what really changed is put in, so nothing echoes back;
// - the user's actions reach the model through the calls a user makes
//   (Click, SelectItem, ...): typing sets the text and sends EN_CHANGE; an
//   edit that loses the focus to another control of the dialog sends
//   EN_KILLFOCUS, queued, so that a message box it shows does not run inside
//   Qt's focus change;
// - Esc is the cancel command, the window's close button is Close on the
//   window menu (refused while it is greyed), F1 opens help; Delete in a list
//   box that wants its keys goes to the dialog (CS_WANTKEYBOARDINPUT);
// - a local file dropped anywhere on a dialog that takes files goes to the
//   dialog (DragAcceptFiles), also when it is dropped onto a field;
// - an edit with CS_DROPDOWN is an editable drop-down of the control's items;
//   a text the program puts into an edit is shown from its start.
// - a push button's click is the command it showed when it was pressed: a
//   click whose button has changed its text since (Stop became Start as the
//   run ended under the press, or before the new text was even drawn) does
//   nothing;
// - a label with CS_WORDWRAP is broken into lines at its blanks.
// Every dialog has the same font, and so the same dialog unit. The look is
// the host's (CQtHost::Look): the desktop's palette, group boxes and progress
// bar, or the classic grey with the etched frames and the bar painted by
// its painter.
// A dialog with a menu bar in its template shows it (its window-menu items
// where the template puts them, with the window menu's texts). A dialog
// without one whose model appends window-menu items gets a small menu bar
// with them and a Close item, since the desktop's window menu takes no items.
#pragma once

#include <QDialog>
#include <QFont>
#include <map>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/host.h"
#include "ui/dialog_units.h"

class QAction;
class QMenu;
class QMenuBar;

class CQtDialogView : public QDialog, public CDialogView {
  public:
    CQtDialogView(CDialog& dlg, QWidget* pOwner);
    ~CQtDialogView() override;

    void ControlChanged(CControl& ctl) override;
    void FocusChanged(CControl* pCtl) override;
    void CaptionChanged() override;
    void MenuChanged() override;
    void Repaint(CControl& ctl) override;
    void GetControlSize(const CControl& ctl, int* pWidth, int* pHeight) override;
    void Show() override;
    void Close() override;
    bool IsMinimized() const override;

    CDialog& GetDialog() const { return m_dlg; }
    const CDialogUnits& GetUnits() const { return m_units; }
    // The widget of a control; by id, the first control with that id.
    QWidget* GetWidget(const CControl& ctl) const;
    QWidget* GetWidget(int nID) const;
    QMenuBar* GetMenuBar() const { return m_pMenuBar; }
    // The menu bar's action for a command or a window-menu command (SC_CLOSE
    // for Close or Quit); the menu of a popup by its id.
    QAction* GetMenuAction(UINT nID) const;
    QMenu* GetPopupMenu(UINT nID) const;
    // Delivers at once the focus losses still queued (the dialog is closing).
    void FlushFocusLoss();

    // The font of every dialog and message box: the one all templates fit in.
    static QFont DialogFont();
    // The views alive now, oldest first; the view of a dialog, if it has one.
    static const std::vector<CQtDialogView*>& Views();
    static CQtDialogView* Of(const CDialog& dlg);

  protected:
    void keyPressEvent(QKeyEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void reject() override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dragMoveEvent(QDragMoveEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;
    void accept() override;
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

  private:
    // One control, its widget, and the model's state as last put in.
    struct CBoundControl {
        CControl* pCtl;
        QWidget* pWidget;
        std::string strText;
        bool bEnabled;
        int nCheck;
        int nSelStart, nSelEnd;
        std::vector<std::string> items;
        int nCurSel;
        std::string strPainted;  // a button's text as last drawn
        std::string strPressed;  // and as it was drawn when the button went down
    };

    void BuildControls();
    QWidget* CreateWidget(CControl& ctl);
    void ConnectWidget(CBoundControl& c);
    void FitText(CBoundControl& c);
    void SetBuddies();
    void ApplyState(CBoundControl& c);
    void RememberState(CBoundControl& c);
    CBoundControl* Find(const QObject* pWidget);
    CBoundControl* Find(const CControl& ctl);
    const CBoundControl* Find(const CControl& ctl) const;
    void OnFocusIn(CBoundControl& c);
    void OnFocusOut(CBoundControl& c, Qt::FocusReason reason);
    void OnTextEdited(CBoundControl& c, const QString& strText);
    void OnListSelection(CBoundControl& c);
    bool OnFileDrag(QEvent* pEvent);
    void RebuildMenu();
    void BuildTemplateMenu(const std::vector<MenuTemplate>& entries, QMenu* pMenu);
    void FillPopup(UINT nPopupID, QMenu* pMenu);
    void UpdateMenuState();
    void PlaceWindow();

    CDialog& m_dlg;
    QFont m_font;
    CDialogUnits m_units;
    QWidget* m_pClient;
    QMenuBar* m_pMenuBar = nullptr;
    QMenu* m_pMenu = nullptr;
    std::vector<CMenuItem> m_menuShown;  // the items the menu was built from
    std::map<UINT, QAction*> m_mapActions;
    std::map<UINT, QMenu*> m_mapPopups;  // a template menu's popups
    std::map<UINT, std::vector<CMenuItem>> m_mapPopupsShown;  // what the filled ones hold
    bool m_bClassic = false;  // drawn in the classic look
    std::vector<CBoundControl> m_controls;
    int m_nApplying = 0;                 // > 0 while the model's state goes into the widgets
    std::vector<CControl*> m_focusLoss;  // edits whose EN_KILLFOCUS is queued
    bool m_bPlaced = false;
};
