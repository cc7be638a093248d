// CAuthDialog: "User Authentication" (template 155), centred over the main
// dialog. Asks for the user name and password of one protection space; the
// caption names the realm, two statics show the link being retrieved, a third
// the server (or proxy) the answer goes to with its scheme and port, and a
// fourth says when the realm's last credentials were refused. Nothing is
// filled in beforehand.
#pragma once

#include <string>

#include "platform/dialog.h"
#include "run/run_observer.h"

class CAnchor;

constexpr UINT IDD_AUTH = 155;

// Control ids of template 155.
enum : int {
    IDC_AUTH_USER = 1027,
    IDC_AUTH_PASSWORD = 1041,
    IDC_AUTH_TITLE = 1042,
    IDC_AUTH_URL = 1043,
    IDC_AUTH_REFUSED = 1044,
    IDC_AUTH_SPACE = 1047,
};

class CAuthDialog : public CDialog {
  public:
    explicit CAuthDialog(CDialog* pParent = nullptr);

    CEdit m_editUser;
    std::string m_strTitle;        // static 1042: the link's title
    std::string m_strPassword;     // edit 1041, masked
    std::string m_strURL;          // static 1043: the link's URL
    std::string m_strUserName;     // edit 1027
    CAnchor* m_pAnchor = nullptr;  // the anchor whose retrieval is answered; may be null
    std::string m_strRealm;        // shown as the caption
    std::string m_strSpace;        // static 1047: where the answer goes ("https://host:443")
    BOOL m_bRefused = FALSE;       // asked again: "Login failed — try again" above the fields

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
};

// Answers a run's request for credentials with the dialog (never when the
// program runs unattended: then nobody is there to answer).
void AskForCredential(CDialog* pParent, const CCredentialRequest& request,
                      const CRunObserver::CredentialReply& fnReply);
