// A host for tests: records what the program shows or asks for, answers as it
// is told, and can act for the user when a dialog opens.
//
//   CRecordingHost host;  // installed until it goes out of scope
//   host.m_strOpenFileAnswer = "/tmp/a.htm";
//   host.OnDialogOpen(IDD_AUTH, [](CDialog& dlg) {
//       dlg.GetDlgItem(IDC_AUTH_USER)->TypeText("user");
//       dlg.GetDlgItem(IDOK)->Click();
//   });
//   ... run the code under test ...
//   EXPECT_EQ(host.MessageTexts(), std::vector<std::string>{"Please enter an integer."});
//
// Message boxes return at once (as if OK was pressed); no views are made
// unless m_bCountChanges asks for views that count what each control shows.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/wnd.h"

class CRecordingHost : public CHost {
  public:
    struct CMessage {
        std::string strText;
        UINT nHelpContext;
    };

    // Installs itself as the host; the destructor puts the previous one back.
    CRecordingHost();
    ~CRecordingHost() override;
    CRecordingHost(const CRecordingHost&) = delete;
    CRecordingHost& operator=(const CRecordingHost&) = delete;

    // Every time a dialog of this template opens, fn runs inside its modal loop
    // (after OnInitDialog, as the first thing the loop does). A later call for
    // the same template replaces fn; an empty fn removes it.
    void OnDialogOpen(UINT nIDTemplate, std::function<void(CDialog&)> fn);

    // The texts of m_messages, in order.
    std::vector<std::string> MessageTexts() const;

    // Answers. A file dialog returns the path given here, or is cancelled when
    // there is none (the default).
    std::optional<std::string> m_strOpenFileAnswer;
    std::optional<std::string> m_strSaveFileAnswer;
    bool m_bHelpAvailable = true;  // what WinHelp returns
    bool m_bOpenWorks = true;      // what OpenDocument returns

    // Records.
    std::vector<CMessage> m_messages;
    std::vector<UINT> m_dialogsOpened;   // template ids, in the order they opened
    std::vector<UINT> m_helpContexts;    // every WinHelp call
    std::string m_strFileDialogCurrent;  // the current path the last file dialog was given
    int m_nOpenFileCalls = 0;
    int m_nSaveFileCalls = 0;
    int m_nQuitHelpCalls = 0;
    int m_nWaitCursor = 0;              // BeginWaitCursor minus EndWaitCursor
    std::vector<std::string> m_opened;  // every OpenDocument call
    // With m_bCountChanges set before a dialog opens, how many times each of
    // its controls changed (text, enabled state, ...), by control id.
    bool m_bCountChanges = false;
    std::map<int, int> m_controlChanges;

    // CHost
    std::unique_ptr<CDialogView> CreateView(CDialog& dlg) override;
    void RunModal(CDialog& dlg) override;
    void MessageBox(const std::string& strText, UINT nHelpContext) override;
    bool GetOpenFileName(CDialog* pOwner, const std::string& strCurrent,
                         std::string* pPath) override;
    bool GetSaveFileName(CDialog* pOwner, const std::string& strCurrent,
                         std::string* pPath) override;
    bool WinHelp(UINT nContext) override;
    void QuitHelp() override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    bool OpenDocument(const std::string& strPath) override {
        m_opened.push_back(strPath);
        return m_bOpenWorks;
    }

  private:
    // Receives the posted message that runs a dialog's open callback in its loop.
    class CCallbackWnd : public CWnd {
      public:
        explicit CCallbackWnd(CRecordingHost* pHost) : m_pHost(pHost) {}
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

      private:
        CRecordingHost* m_pHost;
    };
    struct CPending {
        CDialog* pDialog;
        std::function<void(CDialog&)> fn;
    };

    CHost* m_pPrevious;
    std::map<UINT, std::function<void(CDialog&)>> m_mapOnOpen;
    std::map<WPARAM, CPending> m_mapPending;  // by serial; dropped when the dialog ends
    WPARAM m_nNextSerial = 1;
    CCallbackWnd m_wndCallback{this};
};
