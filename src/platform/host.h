// What a dialog needs from the desktop, behind one interface: views for
// dialogs, message boxes, file dialogs, help and the wait cursor. The Qt host
// (ui/) and the headless host implement it; tests use recording hosts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

class CDialog;
class CControl;

// A dialog's on-screen form. It shows the dialog's state and reports the
// user's actions through CControl's user calls.
class CDialogView {
  public:
    virtual ~CDialogView() = default;
    virtual void ControlChanged(CControl& ctl) = 0;  // text, enabled, check, items, selection
    virtual void FocusChanged(CControl* pCtl) = 0;
    virtual void CaptionChanged() = 0;
    virtual void MenuChanged() = 0;
    virtual void Repaint(CControl& ctl) = 0;  // a custom control, at once
    // Pixel size of a control (for custom painting).
    virtual void GetControlSize(const CControl& ctl, int* pWidth, int* pHeight) = 0;
    virtual void Show() = 0;
    virtual void Close() = 0;
    virtual bool IsMinimized() const = 0;
};

// How dialogs and boxes are drawn: in the desktop's own style, colours and
// controls (the default), or as they always were (grey face, fixed colours,
// the bar painted green).
enum class DialogLook { desktop, classic };

// A place an open dialog offers beside the files: what it is called
// ("Firefox bookmarks") and the text that choosing it gives ("firefox").
struct CFilePlace {
    std::string strLabel;
    std::string strText;
};

class CHost {
  public:
    virtual ~CHost() = default;
    // nullptr: the dialog runs without a view (headless).
    virtual std::unique_ptr<CDialogView> CreateView(CDialog& dlg) = 0;
    // Runs the dialog's modal loop until EndDialog; the default runs a nested
    // CEventLoop::Run.
    virtual void RunModal(CDialog& dlg);
    virtual void EndModal(CDialog& dlg);
    // Modal message box: OK button, exclamation icon, the application's title
    // as caption; F1 opens help at nHelpContext (0: the owner's context).
    virtual void MessageBox(const std::string& strText, UINT nHelpContext) = 0;
    // File dialogs with the program's filter, opened in the folder of
    // strCurrent (the file the field names now; may be empty); false when
    // cancelled.
    virtual bool GetOpenFileName(CDialog* pOwner, const std::string& strCurrent,
                                 std::string* pPath) = 0;
    virtual bool GetSaveFileName(CDialog* pOwner, const std::string& strCurrent,
                                 std::string* pPath) = 0;
    // The open dialog with places offered beside the files: a place chosen
    // gives its text. A host that cannot offer them shows the plain one.
    virtual bool GetOpenFileNameOrPlace(CDialog* pOwner, const std::string& strCurrent,
                                        const std::vector<CFilePlace>& places,
                                        std::string* pPath) {
        (void)places;
        return GetOpenFileName(pOwner, strCurrent, pPath);
    }
    // The look of the dialogs and boxes shown from now on (set once, at the
    // start); a host that shows nothing has none.
    virtual void SetDialogLook(DialogLook look) { (void)look; }
    // Help at a context number; false when help cannot be shown.
    virtual bool WinHelp(UINT nContext) = 0;
    virtual void QuitHelp() = 0;
    // False for a host that can show nothing (only unattended runs make sense).
    virtual bool HasDisplay() const { return true; }
    // Shows a file in the desktop's program for it (the result page in the
    // browser); false when that cannot be done.
    virtual bool OpenDocument(const std::string& /*strPath*/) { return false; }
    virtual void BeginWaitCursor() {}
    virtual void EndWaitCursor() {}
};

// The installed host (the headless one until another is set).
CHost& AfxGetHost();
void AfxSetHost(CHost* pHost);  // nullptr: back to the headless host

// The message nIDPrompt (its help context 0x30000 + nIDPrompt) in a text of
// its own that says more.
void AfxMessageBox(UINT nIDPrompt, const std::string& strText);
// A text message; nHelpContext 0 for none of its own.
void AfxMessageBox(const std::string& strText, UINT nHelpContext = 0);

// The headless host: no views, message boxes as one line "linkpeek: <text>"
// on stderr (the application name; line breaks in the text become blanks),
// no file dialogs, no help.
class CHeadlessHost : public CHost {
  public:
    std::unique_ptr<CDialogView> CreateView(CDialog& dlg) override;
    void MessageBox(const std::string& strText, UINT nHelpContext) override;
    bool GetOpenFileName(CDialog* pOwner, const std::string& strCurrent,
                         std::string* pPath) override;
    bool GetSaveFileName(CDialog* pOwner, const std::string& strCurrent,
                         std::string* pPath) override;
    bool WinHelp(UINT nContext) override;
    void QuitHelp() override;
    bool HasDisplay() const override { return false; }
};

// The application name, the executable's ("linkpeek"): what a headless
// message line starts with.
const std::string& AfxGetAppName();
void AfxSetAppName(const std::string& strName);
// The application's title as a person reads it ("Linkpeek", as the main
// window's caption): the caption of every message box.
const std::string& AfxGetAppTitle();
