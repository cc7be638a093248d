// The dialog model: dialogs and their controls hold their own state (text,
// enabled, check state, items, selection, focus) without any toolkit. A host
// may attach a view that shows the state and reports the user's actions back
// through the same calls a test makes (Click, TypeText, KillFocus, ...).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/paint.h"
#include "platform/types.h"
#include "platform/wnd.h"

class CDialog;
class CDialogView;

// Notification codes carried in the high word of WM_COMMAND's wParam.
constexpr UINT BN_CLICKED = 0;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_SELCANCEL = 3;
constexpr UINT EN_KILLFOCUS = 0x0200;
constexpr UINT EN_CHANGE = 0x0300;
inline WPARAM MAKEWPARAM(UINT lo, UINT hi) {
    return (WPARAM)((lo & 0xFFFF) | ((hi & 0xFFFF) << 16));
}
inline UINT LOWORD(WPARAM w) {
    return (UINT)(w & 0xFFFF);
}
inline UINT HIWORD(WPARAM w) {
    return (UINT)((w >> 16) & 0xFFFF);
}

// A list box with CS_WANTKEYBOARDINPUT tells its dialog of the keys pressed in
// it: wParam = MAKEWPARAM(key, caret index), lParam = the list's id.
constexpr UINT WM_VKEYTOITEM = 0x002E;
constexpr UINT VK_DELETE = 0x2E;

// Something that paints a custom control (the progress bar).
class CCustomPainter {
  public:
    virtual ~CCustomPainter() = default;
    virtual void Paint(CPaintContext& dc) = 0;
    // A painter that shows how far something is says so here (true, with the
    // position and the total that means all of it), so that a view may show
    // it with the desktop's own control instead of painting it.
    virtual bool GetProgress(long* plPos, long* plTotal) const {
        (void)plPos;
        (void)plTotal;
        return false;
    }
};

// One control of a dialog and its state.
class CControl {
  public:
    CControl(CDialog* pDialog, const CtlTemplate& tmpl);
    CControl(const CControl&) = delete;
    CControl& operator=(const CControl&) = delete;

    int GetDlgCtrlID() const { return m_tmpl.nID; }
    CtlKind GetKind() const { return m_tmpl.kind; }
    const CtlTemplate& GetTemplate() const { return m_tmpl; }
    CDialog* GetParent() const { return m_pDialog; }

    // State, as a program sets it (the view is told; no notification is sent).
    void SetWindowText(const std::string& strText);
    const std::string& GetWindowText() const { return m_strText; }
    void EnableWindow(BOOL bEnable);
    BOOL IsWindowEnabled() const { return m_bEnabled; }
    void SetCheck(int nCheck);
    int GetCheck() const { return m_nCheck; }
    void SetSel(int nStart, int nEnd);  // edit selection; (0, -1) is the whole text
    int GetSelStart() const { return m_nSelStart; }
    int GetSelEnd() const { return m_nSelEnd; }
    void SetFocus();
    bool HasFocus() const;
    // List box.
    int AddString(const std::string& strItem);                 // appended; index returned
    int InsertString(int nIndex, const std::string& strItem);  // -1 appends; index returned
    int DeleteString(int nIndex);                              // count left, or -1
    int GetCount() const { return static_cast<int>(m_items.size()); }
    int GetCurSel() const { return m_nCurSel; }
    int SetCurSel(int nIndex);  // -1 clears; returns -1 when out of range
    int GetTextLen(int nIndex) const;
    int GetText(int nIndex, std::string& strOut) const;
    const std::vector<std::string>& GetItems() const { return m_items; }
    // Custom painting and pixel geometry (client rectangle 0,0,W,H).
    void SetPainter(CCustomPainter* pPainter);
    CCustomPainter* GetPainter() const { return m_pPainter; }
    CRect GetClientRect() const;
    void Invalidate();  // repaint now (the view paints through the painter)

    // The user's actions: change state and notify the dialog, as a user would.
    void Click();                               // button: BN_CLICKED; check box toggles first
    void TypeText(const std::string& strText);  // edit: new text, EN_CHANGE
    void KillFocus();                           // edit: EN_KILLFOCUS
    void SelectItem(int nIndex);                // list: selection, LBN_SELCHANGE
    void CancelSelection();                     // list: no selection, LBN_SELCANCEL
    // List with CS_WANTKEYBOARDINPUT: a key pressed in it (VK_DELETE); TRUE when
    // the dialog took the key (OnVKeyToItem returned -2).
    BOOL KeyDown(UINT nVirtKey);

    // For views: set state without echoing back to the view.
    void SetTextFromView(const std::string& strText);
    void SetCheckFromView(int nCheck);
    void SetCurSelFromView(int nIndex);

  private:
    void Changed();

    CDialog* m_pDialog;
    CtlTemplate m_tmpl;
    std::string m_strText;
    BOOL m_bEnabled;
    int m_nCheck = 0;
    int m_nSelStart = 0, m_nSelEnd = 0;
    std::vector<std::string> m_items;
    int m_nCurSel = -1;
    CCustomPainter* m_pPainter = nullptr;
};

// Thin objects bound to a control by DDX_Control, as the dialogs' members.
class CCtlRef {
  public:
    CControl* Get() const { return m_pCtl; }
    void Attach(CControl* pCtl) { m_pCtl = pCtl; }
    void EnableWindow(BOOL b) {
        if (m_pCtl) m_pCtl->EnableWindow(b);
    }
    void SetWindowText(const std::string& s) {
        if (m_pCtl) m_pCtl->SetWindowText(s);
    }
    void SetFocus() {
        if (m_pCtl) m_pCtl->SetFocus();
    }
    CControl* operator->() const { return m_pCtl; }

  protected:
    CControl* m_pCtl = nullptr;
};
class CEdit : public CCtlRef {};
class CButton : public CCtlRef {};
class CStatic : public CCtlRef {};
class CListBox : public CCtlRef {};

// How a message names a number field: its label and what it holds, as in
// "Skip after: please enter a whole number of seconds".
struct CFieldName {
    std::string strLabel;                    // "Skip after"
    std::string strWhat = "a whole number";  // "a whole number of seconds"
};

// The framework's integer conversion of a number field's text: blanks and
// tabs around, an optional sign, decimal digits, 16 bits; a text that reads
// 0 must begin with the digit 0. False for anything else.
bool ParseFieldInt(const std::string& strText, int* pValue);
// What a named number field says when its text is no number, and when its
// number lies outside nMin..nMax: "Skip after: please enter a whole number of
// seconds", "... from 0 to 60".
std::string FieldIntMessage(const CFieldName& name);
std::string FieldRangeMessage(const CFieldName& name, int nMin, int nMax);
// The state a check box shows (and keeps) for a member: 0, 1 and 2 as they
// are, anything else 0 (unchecked).
int CheckStateOf(int nValue);

// Data exchange context. A failure is recorded, not thrown: every DDX/DDV call
// after it does nothing, and UpdateData returns FALSE.
class CDataExchange {
  public:
    CDataExchange(CDialog* pDlg, BOOL bSaveAndValidate);
    CControl* PrepareCtrl(int nID);
    CControl* PrepareEditCtrl(int nID);
    // Focus to the last prepared control, whole text selected, exchange stops.
    void Fail();

    BOOL m_bSaveAndValidate;
    CDialog* m_pDlgWnd;
    bool m_bFailed = false;
    bool m_bQuiet = false;  // a failing field shows no message (it was shown before)
    CControl* m_pLastCtrl = nullptr;
    bool m_bEditLastCtrl = false;
    std::optional<CFieldName> m_lastName;  // the last prepared field's, when it was named
};

void DDX_Control(CDataExchange* pDX, int nID, CCtlRef& ctl);
void DDX_Text(CDataExchange* pDX, int nID, std::string& value);
// 16-bit integer with the framework's conversion: blanks around, optional sign,
// -32768..32767; otherwise "Please enter an integer." and Fail. Given the
// field's name, the message (the same string number) names it instead:
// "Port: please enter a whole number".
void DDX_Text(CDataExchange* pDX, int nID, int& value);
void DDX_Text(CDataExchange* pDX, int nID, int& value, const CFieldName& name);
// "Please enter an integer between 0 and 60.", or after a named DDX_Text of
// the same field "Skip after: please enter a whole number of seconds from 0 to 60".
void DDV_MinMaxInt(CDataExchange* pDX, int value, int nMin, int nMax);
void DDX_Check(CDataExchange* pDX, int nID, int& value);
void DDX_LBIndex(CDataExchange* pDX, int nID, int& index);

struct CMenuItem {
    UINT nID;  // 0 for a separator
    std::string strText;
    bool bEnabled = true;
};

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT nIDTemplate, CDialog* pParent = nullptr);
    ~CDialog() override;

    // Builds the controls from the template, attaches the host's view, runs
    // OnInitDialog and a nested event loop until EndDialog, then sends
    // WM_DESTROY (OnDestroy) and detaches the view. Returns the EndDialog code.
    int DoModal();
    void EndDialog(int nResult);
    bool IsRunning() const { return m_bRunning; }

    // Whether a failing field shows its message: held for an exchange that
    // repeats one whose failure the user was told of already.
    enum class FieldMessages { shown, held };
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE, FieldMessages messages = FieldMessages::shown);

    CControl* GetDlgItem(int nID) const;
    const std::vector<std::unique_ptr<CControl>>& GetControls() const { return m_controls; }
    CControl* GetFocus() const { return m_pFocus; }
    void GotoDlgCtrl(CControl* pCtl);  // focus + whole text selected for edits
    void SetWindowText(const std::string& strCaption);
    const std::string& GetWindowText() const { return m_strCaption; }
    UINT GetTemplateID() const { return m_nIDTemplate; }
    const DlgTemplate& GetTemplate() const { return *m_pTemplate; }
    CDialog* GetParent() const { return m_pParent; }
    void CenterWindow();  // recorded; the view centres
    bool IsCentered() const { return m_bCentered; }
    bool IsMinimized() const;

    // The window menu (system menu) items the program appends.
    void AppendMenu(UINT nID, const std::string& strText);  // nID 0: separator
    // By command id, or by position when bByPosition (standard items count
    // from 0; position 6 is Close). An id that is not on the window menu is
    // one of the menu bar's (a command or a popup).
    void EnableMenuItem(UINT nIDOrPos, BOOL bEnable, bool bByPosition = false);
    bool IsMenuItemEnabled(UINT nID) const;
    bool IsCloseEnabled() const { return m_bCloseEnabled; }
    const std::vector<CMenuItem>& GetMenuItems() const { return m_menu; }

    // The menu bar (the template's): the items of a popup that the program
    // fills (each a command), and the user's choice of a menu bar command,
    // which a greyed item (or one in a greyed popup) refuses.
    void SetMenuPopup(UINT nPopupID, std::vector<CMenuItem> items);
    const std::vector<CMenuItem>& GetMenuPopup(UINT nPopupID) const;
    void ChooseMenuCommand(UINT nID);

    CDialogView* GetView() const { return m_pView.get(); }

    // A file dropped on the dialog from the desktop: taken only after
    // DragAcceptFiles (each opening starts without), and given to OnDropFiles
    // with its full path.
    void DragAcceptFiles(BOOL bAccept = TRUE) { m_bAcceptFiles = bAccept != FALSE; }
    bool IsDragAcceptFiles() const { return m_bAcceptFiles; }
    void DropFile(const std::string& strPath);  // the user's drop

    // Synchronous command dispatch (what a click or a menu choice does).
    void SendCommand(UINT nID, UINT nNotify = BN_CLICKED);
    void SendSysCommand(UINT nID);
    // The user pressed F1 (or Help): opens help at this dialog's context.
    void OnHelp();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnInitDialog();  // the first exchange in the load direction
    virtual void OnOK();          // save-direction exchange; ends only if it succeeds
    virtual void OnCancel();      // ends at once
    // WM_COMMAND: return TRUE when handled. The default handles IDOK, IDCANCEL, ID_HELP.
    virtual BOOL OnCommand(UINT nID, UINT nNotify);
    virtual void OnSysCommand(UINT nID, LPARAM lParam);  // default: SC_CLOSE cancels when enabled
    virtual void OnDestroy();
    virtual void OnTimer(UINT_PTR nIDEvent);
    // Any other message (WM_USER and up). Returns 0 by default.
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // A key in a list box that wants them: -2 when the dialog took the key,
    // -1 (the default) for the list's own handling.
    virtual int OnVKeyToItem(UINT nKey, CControl* pListBox, UINT nIndex);
    // One file dropped on the dialog (see DragAcceptFiles). Does nothing by default.
    virtual void OnDropFiles(const std::string& strPath);

  private:
    friend class CControl;
    friend class CDataExchange;
    void CreateControls();
    void SetFocusControl(CControl* pCtl);

    UINT m_nIDTemplate;
    const DlgTemplate* m_pTemplate;
    CDialog* m_pParent;
    std::vector<std::unique_ptr<CControl>> m_controls;
    CControl* m_pFocus = nullptr;
    std::string m_strCaption;
    std::vector<CMenuItem> m_menu;
    std::vector<std::pair<UINT, bool>> m_menuBarState;                  // greyed or not, by id
    std::vector<std::pair<UINT, std::vector<CMenuItem>>> m_menuPopups;  // filled by the program
    bool m_bCloseEnabled = true;
    bool m_bRunning = false;
    bool m_bCentered = false;
    bool m_bAcceptFiles = false;
    int m_nResult = 0;
    std::unique_ptr<CDialogView> m_pView;
};
