// CAuthDialog: "User Authentication" (template 155), centred over the main
// dialog. Asks for the user name and password of one protection space; the
// caption names the realm, two statics show the link being retrieved, a third
// the server (or proxy) the answer goes to with its scheme and port, and a
// fourth says when the realm's last credentials were refused. Nothing is
// filled in beforehand.
#pragma once

#include <string>

#include "platform/dialog.h"
#include "res/control_ids.h"
#include "run/run_observer.h"

class CAnchor;

class CAuthDialog : public CDialog {
  public:
    explicit CAuthDialog(CDialog* pParent = nullptr);

    CEdit m_editUser;
    std::string m_strTitle;        // IDC_AUTH_TITLE: the link's title
    std::string m_strPassword;     // IDC_AUTH_PASSWORD, masked
    std::string m_strURL;          // IDC_AUTH_URL: the link's URL
    std::string m_strUserName;     // IDC_AUTH_USER
    CAnchor* m_pAnchor = nullptr;  // the anchor whose retrieval is answered; may be null
    std::string m_strRealm;        // shown as the caption
    std::string m_strSpace;        // IDC_AUTH_SPACE: where the answer goes ("https://host:443")
    BOOL m_bRefused = FALSE;       // asked again: "Login failed — try again" above the fields

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
};

// Answers a run's request for credentials with the dialog (never when the
// program runs unattended: then nobody is there to answer).
void AskForCredential(CDialog* pParent, const CCredentialRequest& request,
                      const CRunObserver::CredentialReply& fnReply);
