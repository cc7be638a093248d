// CMainDialog: the program's main window (template 102) and the home of the
// run controller. The dialog side lives in app/main_dialog.cpp; the run
// controller's handlers in run/main_dialog_run.cpp.
#pragma once

#include <map>
#include <string>

#include "app/progress_bar.h"
#include "platform/dialog.h"

class CReferences;
class CAnchor;
class CWebSocket;

// Control ids of template 102.
enum : int {
    IDC_LOCALANCHOR = 1000,
    IDC_BROWSE_ANCHOR = 1001,
    IDC_BROWSE_RESULT = 1003,
    IDC_RESULT = 1004,
    IDC_DATE = 1009,
    IDC_START = 1010,
    IDC_SKIP = 1018,
    IDC_TITLE = 1019,
    IDC_URL = 1020,
    IDC_TIMEOUT = 1022,
    IDC_NODATE = 1023,
    IDC_LASTVISIT = 1024,
    IDC_CONNECTING = 1030,
    IDC_WAITING = 1032,
    IDC_PROGRESS = 1033,
};

constexpr UINT IDD_MAIN = 102;
constexpr UINT ID_SYS_ABOUT = 0x0010;
constexpr UINT ID_SYS_PROXY = 0x0030;
constexpr UINT WM_STARTNEXT = WM_USER + 2;
constexpr UINT WM_RUNFINISHED = WM_USER + 3;

class CMainDialog : public CDialog {
  public:
    CMainDialog();
    ~CMainDialog() override;

    // How the dialog ended, for the exit code of a headless run.
    enum class Outcome { None, RunFinished, StartFailed };

    // Dialog side (app/main_dialog.cpp).
    void ShowRunState(BOOL bRunning);
    void OnBrowseAnchor();
    void OnBrowseResult();
    // A file dropped on the dialog becomes the anchor file, as one chosen with
    // Browse (not during a run).
    void OnDropFiles(const std::string& strPath) override;
    // Puts a file first in the anchor field's drop-down of the files used last
    // (at most 4, newest first, each once); called when a run starts.
    void RememberAnchorFile(const std::string& strPath);

    // Run controller (run/main_dialog_run.cpp).
    void OnStart();
    void OnSkip();
    void OnStartNext();
    void OnRunFinished();
    void OnTimer(UINT_PTR nIDEvent) override;
    void BeginRun();
    void StopRun();
    BOOL EndAnyRetrieval();
    void EndRetrieval(int hSocket, BOOL bTimedOut);
    void PostStartNext();
    // Deletes the retrievals still in flight, unjudged (the dialog is going away).
    void AbandonRun();

    // Control objects, in the order they are bound.
    CEdit m_editResult;
    CEdit m_editTimeOut;
    CButton m_checkNoDate;
    CButton m_checkLastVisit;
    CEdit m_editDate;
    CEdit m_editLocalAnchor;
    CButton m_btnSkip;
    CButton m_btnDone;
    CButton m_btnStart;
    CButton m_btnBrowseResult;
    CButton m_btnBrowseAnchor;
    CStatic m_staticWaiting;
    CStatic m_staticConnecting;

    std::string m_strDate;
    std::string m_strResult;
    std::string m_strLocalAnchor;
    int m_nTimeOut = 0;
    int m_bNoDate = 0;
    int m_bLastVisit = 0;
    std::string m_strTitle;
    std::string m_strURL;
    BOOL m_bRunning = FALSE;
    CReferences* m_pRefs = nullptr;  // not owning
    CAnchor* m_pAnchor = nullptr;
    CProgressBar m_progress;
    int m_nDone = 0;
    std::map<int, CWebSocket*> m_mapSockets;  // key = socket handle + 1; owns nothing
    BOOL m_bUnattended = FALSE;
    Outcome m_outcome = Outcome::None;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnCommand(UINT nID, UINT nNotify) override;
    void OnSysCommand(UINT nID, LPARAM lParam) override;
    void OnDestroy() override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};
