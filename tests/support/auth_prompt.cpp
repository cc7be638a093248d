#include "support/auth_prompt.h"

#include "app/main_app.h"
#include "app/auth_dialog.h"

void AnswerAuthPrompt(CDialog& dlg, std::deque<std::optional<Login>>& answers) {
    std::optional<Login> login;
    if (!answers.empty()) {
        login = answers.front();
        answers.pop_front();
    }
    if (!login) {
        dlg.GetDlgItem(IDCANCEL)->Click();
        return;
    }
    dlg.GetDlgItem(IDC_AUTH_USER)->TypeText(login->strUser);
    dlg.GetDlgItem(IDC_AUTH_PASSWORD)->TypeText(login->strPassword);
    dlg.GetDlgItem(IDOK)->Click();
}

void ResetAuthState() {
    theApp.m_mapAuth.clear();
    theApp.m_bUnattended = FALSE;
    theApp.m_bUseProxyAuth = FALSE;
    theApp.m_strProxyRealm.clear();
    theApp.m_strProxyAuth.clear();
    theApp.m_strProxyAuthHost.clear();
    theApp.m_strProxyServer.clear();
    theApp.m_nProxyPort = 8080;
    theApp.m_strNoProxy.clear();
}
