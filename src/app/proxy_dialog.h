// CProxyDialog: the proxy server, its port and the no-proxy list (template
// 154), centred over the main dialog. Every change goes to the application
// object's setters at once, so closing the dialog has nothing to confirm or
// to undo. From the keyboard: Enter in the name field adds the name, Delete
// in the list removes the selected entry.
#pragma once

#include <string>

#include "platform/dialog.h"
#include "res/control_ids.h"

class CProxyDialog : public CDialog {
  public:
    // Takes the server and the port from the application object.
    CProxyDialog();
    ~CProxyDialog() override;

    void OnAdd();
    void OnDelete();
    void OnSelChangeList();
    void OnSelCancelList();
    void OnChangeName();
    void OnKillFocusServer();
    void OnKillFocusPort();
    // The full text of one list item.
    void GetListText(int nIndex, std::string& strText) const;

    CEdit m_editPort;
    CButton m_btnDelete;
    CButton m_btnAdd;
    CListBox m_listNoProxy;
    std::string m_strServer;
    std::string m_strNoProxyName;
    int m_nSel = -1;
    int m_nPort = 0;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(UINT nID, UINT nNotify) override;
    void OnOK() override;
    int OnVKeyToItem(UINT nKey, CControl* pListBox, UINT nIndex) override;
};
