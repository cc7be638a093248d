/*
 * Lets the user edit the proxy settings that theApp holds; the dialog's own members are working
 * copies of what the controls show. Handlers call UpdateData(TRUE), which runs DoDataExchange to
 * bring the controls into the members, and then act on them; adding and deleting write the members
 * back with UpdateData(FALSE). Server and port go to theApp when their field loses the focus,
 * no-proxy names when one is added or deleted. The list box mirrors the comma-separated
 * theApp.m_strNoProxy, so a change to one needs the same change to the other.
 */
#include "app/proxy_dialog.h"

#include <algorithm>

#include "app/main_app.h"
#include "app/messages.h"
#include "platform/host.h"
#include "res/strings.h"

namespace {

// The entry of the list that holds strName as a part of itself ("intranet.example"
// for "net"); empty when the name is a whole entry or runs across a comma.
std::string CoveringEntry(const std::string& strList, const std::string& strName) {
    // The entry lies between the last comma before the match and the first one after it. For "net"
    // in "a.org,intranet.example" the match is at 11, the entry starts at 6 and ends at 22, the
    // list's size, because no comma follows.
    const std::size_t nPos = strList.find(strName);
    if (nPos == std::string::npos || strName.empty()) return {};
    const std::size_t nComma = strList.rfind(',', nPos);
    const std::size_t nStart = nComma == std::string::npos ? 0 : nComma + 1;
    const std::size_t nEnd = std::min(strList.find(',', nPos), strList.size());
    if (nPos + strName.size() > nEnd) return {};
    std::string strEntry = strList.substr(nStart, nEnd - nStart);
    return strEntry == strName ? std::string() : strEntry;
}

}  // namespace

CProxyDialog::CProxyDialog()
    : CDialog(IDD_PROXY), m_strServer(theApp.m_strProxyServer), m_nPort(theApp.m_nProxyPort) {}

CProxyDialog::~CProxyDialog() = default;

void CProxyDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // Without a server an empty port means the usual proxy port, not an error.
    if (pDX->m_bSaveAndValidate && m_strServer.empty()) {
        CControl* pPort = GetDlgItem(IDC_PROXY_PORT);
        if (pPort && pPort->GetWindowText().empty()) {
            // Has to come before the DDX_Text of the port below, which then reads 8080 instead of
            // an empty field.
            pPort->SetWindowText("8080");
            theApp.SetProxyPort(8080);
        }
    }
    DDX_Control(pDX, IDC_PROXY_PORT, m_editPort);
    DDX_Control(pDX, IDC_NOPROXY_DELETE, m_btnDelete);
    DDX_Control(pDX, IDC_NOPROXY_ADD, m_btnAdd);
    DDX_Control(pDX, IDC_NOPROXY_LIST, m_listNoProxy);
    DDX_Text(pDX, IDC_PROXY_SERVER, m_strServer);
    DDX_Text(pDX, IDC_NOPROXY_NAME, m_strNoProxyName);
    DDX_LBIndex(pDX, IDC_NOPROXY_LIST, m_nSel);
    DDX_Text(pDX, IDC_PROXY_PORT, m_nPort, {"Port"});
}

BOOL CProxyDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    const std::string& strList = theApp.m_strNoProxy;
    if (!strList.empty() && m_listNoProxy.Get()) {
        // Every piece, the one after a trailing comma too.
        std::size_t nStart = 0;
        for (;;) {
            std::size_t nComma = strList.find(',', nStart);
            // For the last piece nComma is npos; the count is then larger than what is left, and
            // substr stops at the end of the string.
            m_listNoProxy->AddString(strList.substr(nStart, nComma - nStart));
            if (nComma == std::string::npos) break;
            nStart = nComma + 1;
        }
    }
    CenterWindow();
    return TRUE;
}

// A notification that is not handled here breaks out of the switch and goes on to the base class.
BOOL CProxyDialog::OnCommand(UINT nID, UINT nNotify) {
    switch (nID) {
        case IDC_NOPROXY_ADD:
            if (nNotify != BN_CLICKED) break;
            OnAdd();
            return TRUE;
        case IDC_NOPROXY_DELETE:
            if (nNotify != BN_CLICKED) break;
            OnDelete();
            return TRUE;
        case IDC_NOPROXY_LIST:
            if (nNotify == LBN_SELCHANGE) {
                OnSelChangeList();
                return TRUE;
            }
            if (nNotify == LBN_SELCANCEL) {
                OnSelCancelList();
                return TRUE;
            }
            break;
        case IDC_NOPROXY_NAME:
            if (nNotify != EN_CHANGE) break;
            OnChangeName();
            return TRUE;
        case IDC_PROXY_SERVER:
            if (nNotify != EN_KILLFOCUS) break;
            OnKillFocusServer();
            return TRUE;
        case IDC_PROXY_PORT:
            if (nNotify != EN_KILLFOCUS) break;
            OnKillFocusPort();
            return TRUE;
        default:
            break;
    }
    return CDialog::OnCommand(nID, nNotify);
}

void CProxyDialog::OnChangeName() {
    UpdateData(TRUE);
    m_btnAdd.EnableWindow(!m_strNoProxyName.empty());
}

void CProxyDialog::OnAdd() {
    UpdateData(TRUE);
    if (m_strNoProxyName.empty()) return;
    // theApp decides whether the name is taken, and the list box follows only on success. After a
    // refusal the list is searched for a longer entry containing the name, so that the message can
    // say which one covers it.
    if (theApp.AddNoProxy(m_strNoProxyName)) {
        if (m_listNoProxy.Get()) m_listNoProxy->AddString(m_strNoProxyName);
    } else if (std::string strEntry = CoveringEntry(theApp.m_strNoProxy, m_strNoProxyName);
               !strEntry.empty()) {
        AfxMessageBox(IDS_NOPROXY_NOT_ADDED,
                      "'" + m_strNoProxyName + "' is already covered by '" + strEntry + "'");
    } else {
        AfxMessageBox(IDS_NOPROXY_NOT_ADDED);
    }
    m_strNoProxyName.clear();
    UpdateData(FALSE);
    // Setting the text from here sends no change notification of its own.
    OnChangeName();
}

void CProxyDialog::OnSelChangeList() {
    UpdateData(TRUE);
    m_btnDelete.EnableWindow(m_nSel != -1);
}

void CProxyDialog::OnSelCancelList() {
    OnSelChangeList();
}

void CProxyDialog::OnDelete() {
    UpdateData(TRUE);
    if (m_nSel == -1) return;
    std::string strText;
    // The text is fetched while the index still refers to this item: theApp removes by text, the
    // list box by index.
    GetListText(m_nSel, strText);
    theApp.RemoveNoProxy(strText);
    if (m_listNoProxy.Get()) m_listNoProxy->DeleteString(m_nSel);
    // Reset before UpdateData(FALSE), which would otherwise pass the old index back to the list,
    // where it may now belong to the next entry.
    m_nSel = -1;
    m_btnDelete.EnableWindow(FALSE);
    UpdateData(FALSE);
}

// Enter in the name field adds the name: the dialog stays open and nothing
// typed is lost. Done itself, clicked, has the focus by then.
void CProxyDialog::OnOK() {
    CControl* pName = GetDlgItem(IDC_NOPROXY_NAME);
    if (pName && GetFocus() == pName && !pName->GetWindowText().empty()) {
        // OnAdd empties the field, so a second Enter gets past this test and closes the dialog.
        OnAdd();
        return;
    }
    CDialog::OnOK();
}

// Delete in the list removes the selected entry, as the Delete button does.
int CProxyDialog::OnVKeyToItem(UINT nKey, CControl* pListBox, UINT nIndex) {
    if (nKey == VK_DELETE && pListBox && pListBox->GetDlgCtrlID() == IDC_NOPROXY_LIST) {
        OnDelete();
        // In the Windows convention for this message, -2 says that the key was dealt with and the
        // list box should do nothing more.
        return -2;
    }
    return CDialog::OnVKeyToItem(nKey, pListBox, nIndex);
}

void CProxyDialog::OnKillFocusServer() {
    UpdateData(TRUE);
    theApp.SetProxyServer(m_strServer);
}

void CProxyDialog::OnKillFocusPort() {
    UpdateData(TRUE);
    theApp.SetProxyPort(m_nPort);
}

void CProxyDialog::GetListText(int nIndex, std::string& strText) const {
    // Cleared first, so that an index without an item gives an empty text, not the caller's old
    // one.
    strText.clear();
    if (!m_listNoProxy.Get() || m_listNoProxy->GetTextLen(nIndex) < 0) return;
    m_listNoProxy->GetText(nIndex, strText);
}
