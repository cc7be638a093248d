#include "platform/host.h"

#include <cstdio>

#include "platform/event_loop.h"

namespace {

// Help contexts of numbered messages start here.
constexpr UINT kHelpPromptBase = 0x30000;

// Not owned: nothing here deletes it, so a host must stay alive until another one or nullptr
// replaces it.
CHost* g_pHost = nullptr;

CHeadlessHost& DefaultHost() {
    static CHeadlessHost host;
    return host;
}

std::string& AppName() {
    static std::string strName = "linkpeek";
    return strName;
}

}  // namespace

CHost& AfxGetHost() {
    return g_pHost ? *g_pHost : DefaultHost();
}

void AfxSetHost(CHost* pHost) {
    g_pHost = pHost;
}

// The dialog is ended by EndModal, which quits the run started here; a run
// that someone else quits ends the dialog too (CDialog::DoModal sees to that).
void CHost::RunModal(CDialog&) {
    CEventLoop::Current().Run();
}

void CHost::EndModal(CDialog&) {
    CEventLoop::Current().Quit(0);
}

void AfxMessageBox(UINT nIDPrompt, const std::string& strText) {
    // Only this overload adds the base: prompt 5 gets context 0x30005.
    AfxGetHost().MessageBox(strText, kHelpPromptBase + nIDPrompt);
}

void AfxMessageBox(const std::string& strText, UINT nHelpContext) {
    AfxGetHost().MessageBox(strText, nHelpContext);
}

const std::string& AfxGetAppName() {
    return AppName();
}

void AfxSetAppName(const std::string& strName) {
    AppName() = strName;
}

const std::string& AfxGetAppTitle() {
    static const std::string strTitle = "Linkpeek";
    return strTitle;
}

std::unique_ptr<CDialogView> CHeadlessHost::CreateView(CDialog&) {
    return nullptr;
}

void CHeadlessHost::MessageBox(const std::string& strText, UINT) {
    // One line each, whatever the text holds (a reader takes a line as a message).
    std::string strOne = strText;
    for (char& c : strOne)
        if (c == '\n' || c == '\r') c = ' ';
    std::string strLine = AfxGetAppName() + ": " + strOne + "\n";
    std::fwrite(strLine.data(), 1, strLine.size(), stderr);
    std::fflush(stderr);
}

// False counts as cancelled; *pPath is left untouched.
bool CHeadlessHost::GetOpenFileName(CDialog*, const std::string&, std::string*) {
    return false;
}

bool CHeadlessHost::GetSaveFileName(CDialog*, const std::string&, std::string*) {
    return false;
}

bool CHeadlessHost::WinHelp(UINT) {
    return false;
}

void CHeadlessHost::QuitHelp() {}
