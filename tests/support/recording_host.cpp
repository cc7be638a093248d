/*
 * Stands in for the application's host while it exists, recording what the program asks of it and
 * giving scripted answers. A test registers a function for a dialog template; RunModal queues it
 * and posts a message, and the callback window runs it once the dialog's own message loop is
 * turning. That lets a test act on a modal dialog from inside the blocking call. File, message and
 * help requests are noted and answered at once with no user present.
 */
#include "support/recording_host.h"

#include "platform/dialog.h"

namespace {
constexpr UINT WM_RUNOPENCALLBACK = WM_USER + 0x100;
}

// The host in place before is remembered and put back by the destructor, so nested hosts must be
// destroyed in reverse order of creation.
CRecordingHost::CRecordingHost() : m_pPrevious(&AfxGetHost()) {
    AfxSetHost(this);
}

CRecordingHost::~CRecordingHost() {
    AfxSetHost(m_pPrevious);
}

// One function is kept per template: a later one replaces it, and an empty one removes it.
void CRecordingHost::OnDialogOpen(UINT nIDTemplate, std::function<void(CDialog&)> fn) {
    if (fn)
        m_mapOnOpen[nIDTemplate] = std::move(fn);
    else
        m_mapOnOpen.erase(nIDTemplate);
}

std::vector<std::string> CRecordingHost::MessageTexts() const {
    std::vector<std::string> texts;
    for (const CMessage& msg : m_messages)
        texts.push_back(msg.strText);
    return texts;
}

namespace {

// Counts the changes a view would show; draws nothing.
class CCountingView : public CDialogView {
  public:
    // The counts belong to the host and are held by reference, so they outlast the view and add up
    // over several dialogs.
    explicit CCountingView(std::map<int, int>& changes) : m_changes(changes) {}
    void ControlChanged(CControl& ctl) override { ++m_changes[ctl.GetDlgCtrlID()]; }
    void FocusChanged(CControl*) override {}
    void CaptionChanged() override {}
    void MenuChanged() override {}
    void Repaint(CControl&) override {}
    void GetControlSize(const CControl&, int* pWidth, int* pHeight) override {
        *pWidth = *pHeight = 0;
    }
    void Show() override {}
    void Close() override {}
    bool IsMinimized() const override { return false; }

  private:
    std::map<int, int>& m_changes;
};

}  // namespace

std::unique_ptr<CDialogView> CRecordingHost::CreateView(CDialog&) {
    if (!m_bCountChanges) return nullptr;
    return std::make_unique<CCountingView>(m_controlChanges);
}

void CRecordingHost::RunModal(CDialog& dlg) {
    m_dialogsOpened.push_back(dlg.GetTemplateID());
    // Zero marks a dialog with no function registered, for which nothing is queued or erased.
    WPARAM nSerial = 0;
    auto it = m_mapOnOpen.find(dlg.GetTemplateID());
    if (it != m_mapOnOpen.end()) {
        nSerial = m_nNextSerial++;
        // The function is copied, so it stays registered and runs again the next time this
        // template opens.
        m_mapPending[nSerial] = CPending{&dlg, it->second};
        // Posted, not sent: the call below has yet to start the dialog, and a direct call would
        // find it not running.
        m_wndCallback.PostMessage(WM_RUNOPENCALLBACK, nSerial);
    }
    CHost::RunModal(dlg);
    // A dialog that ended before its callback ran never sees it.
    if (nSerial) m_mapPending.erase(nSerial);
}

LRESULT CRecordingHost::CCallbackWnd::WindowProc(UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_RUNOPENCALLBACK) return 0;
    // The serial is looked up instead of passing a pointer in the message, so a message that
    // arrives after its dialog has ended finds no entry and does nothing.
    auto it = m_pHost->m_mapPending.find(wParam);
    if (it == m_pHost->m_mapPending.end()) return 0;
    // The entry is moved out and erased before the call, because the function may open another
    // dialog and change the map through RunModal.
    CPending pending = std::move(it->second);
    m_pHost->m_mapPending.erase(it);
    if (pending.pDialog->IsRunning()) pending.fn(*pending.pDialog);
    return 0;
}

void CRecordingHost::MessageBox(const std::string& strText, UINT nHelpContext) {
    m_messages.push_back(CMessage{strText, nHelpContext});
}

bool CRecordingHost::GetOpenFileName(CDialog*, const std::string& strCurrent, std::string* pPath) {
    ++m_nOpenFileCalls;
    m_strFileDialogCurrent = strCurrent;
    // With no answer set this acts as a cancelled dialog, and pPath is left untouched.
    if (!m_strOpenFileAnswer) return false;
    *pPath = *m_strOpenFileAnswer;
    return true;
}

bool CRecordingHost::GetSaveFileName(CDialog*, const std::string& strCurrent, std::string* pPath) {
    ++m_nSaveFileCalls;
    m_strFileDialogCurrent = strCurrent;
    if (!m_strSaveFileAnswer) return false;
    *pPath = *m_strSaveFileAnswer;
    return true;
}

bool CRecordingHost::WinHelp(UINT nContext) {
    m_helpContexts.push_back(nContext);
    return m_bHelpAvailable;
}

void CRecordingHost::QuitHelp() {
    ++m_nQuitHelpCalls;
}

// A count rather than a flag, so nested waits are tracked and balanced calls bring it back to
// where it started.
void CRecordingHost::BeginWaitCursor() {
    ++m_nWaitCursor;
}

void CRecordingHost::EndWaitCursor() {
    --m_nWaitCursor;
}
