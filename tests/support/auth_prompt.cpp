/*
 * Stands in for the user at the credential prompt and turns the program's callback-style
 * credential requests into plain calls. GetAuthNow and GetProxyAuthNow pass their request to
 * Await, whose observer opens the prompt, and the result is returned once the callback has run.
 * The application object is shared by all tests, so ResetAuthState has to be called between them.
 */
#include "support/auth_prompt.h"

#include <gtest/gtest.h>

#include "app/auth_dialog.h"
#include "app/main_app.h"
#include "run/auth_lines.h"
#include "run/link_run.h"

// An exhausted queue and a queued nullopt both leave login empty and so press Cancel. The login is
// copied out before pop_front destroys the element.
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

namespace {

class CDialogAsker : public CRunObserver {
  public:
    void RequestCredential(const CCredentialRequest& request, CredentialReply fnReply) override {
        AskForCredential(nullptr, request, fnReply);
    }
};

// The callback writes to this function's locals by reference, so it must run before the return. If
// it does not, the test fails and the caller gets false with the text "not answered".
bool Await(const std::function<void(CRunObserver*, CredentialDone)>& fnGet, std::string& strOut) {
    CDialogAsker asker;
    bool bGot = false;
    bool bDone = false;
    strOut = "not answered";
    fnGet(&asker, [&](BOOL b, const std::string& str) {
        bGot = b != FALSE;
        strOut = str;
        bDone = true;
    });
    EXPECT_TRUE(bDone) << "the credential was not given at once";
    return bGot;
}

}  // namespace

bool GetAuthNow(CLinkRun& link, std::string& strOut) {
    return Await([&](CRunObserver* p, CredentialDone fn) { GetAuth(link, theApp, p, fn); }, strOut);
}

bool GetProxyAuthNow(CLinkRun& link, std::string& strOut) {
    return Await([&](CRunObserver* p, CredentialDone fn) { GetProxyAuth(link, theApp, p, fn); },
                 strOut);
}
