/*
 * Asks for a user name and password in a modal dialog and hands them to a reply function.
 * AskForCredential copies the request into the dialog's members before DoModal, and OnInitDialog
 * shows them from there. The reply is called once on each path, with false and empty strings when
 * the program is unattended or the dialog ends with anything but OK.
 */
#include "app/auth_dialog.h"

#include "anchors/anchor.h"
#include "app/main_app.h"

CAuthDialog::CAuthDialog(CDialog* pParent) : CDialog(IDD_AUTH, pParent) {}

void CAuthDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_AUTH_TITLE, m_strTitle);
    DDX_Text(pDX, IDC_AUTH_PASSWORD, m_strPassword);
    DDX_Text(pDX, IDC_AUTH_URL, m_strURL);
    DDX_Text(pDX, IDC_AUTH_USER, m_strUserName);
    DDX_Control(pDX, IDC_AUTH_USER, m_editUser);
}

BOOL CAuthDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(m_strRealm);
    // An anchor, when set, replaces the title and URL the caller put in the members, so this has
    // to come before UpdateData copies them to the controls.
    if (m_pAnchor) {
        m_strTitle = m_pAnchor->m_strTitle;
        m_strURL = m_pAnchor->m_strURL;
    }
    UpdateData(FALSE);
    if (CControl* pSpace = GetDlgItem(IDC_AUTH_SPACE)) pSpace->SetWindowText(m_strSpace);
    if (CControl* pRefused = GetDlgItem(IDC_AUTH_REFUSED))
        pRefused->SetWindowText(m_bRefused ? "Login failed — try again" : "");
    CenterWindow();
    m_editUser.SetFocus();
    return FALSE;  // the focus is set
}

void AskForCredential(CDialog* pParent, const CCredentialRequest& request,
                      const CRunObserver::CredentialReply& fnReply) {
    if (theApp.m_bUnattended) {
        fnReply(false, {}, {});
        return;
    }
    CAuthDialog dlg(pParent);
    dlg.m_strRealm = request.strCaption;
    dlg.m_strTitle = request.strTitle;
    dlg.m_strURL = request.strURL;
    dlg.m_strSpace = request.strSpace;
    dlg.m_bRefused = request.bRefused;
    if (dlg.DoModal() != IDOK) {
        fnReply(false, {}, {});
        return;
    }
    fnReply(true, dlg.m_strUserName, dlg.m_strPassword);
}
