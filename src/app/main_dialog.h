// CMainDialog: the program's main window (template 102). It takes the run's
// fields, has its run session (CRunSession) start a run with them and shows
// how it goes: it observes the run and holds no run state beyond what it
// shows; the session holds the run, its outcome and what failed.
#pragma once

#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/main_settings.h"
#include "app/progress_bar.h"
#include "app/progress_line.h"
#include "platform/dialog.h"
#include "res/control_ids.h"
#include "run/run_session.h"

class CMainDialog : public CDialog, private CRunObserver {
  public:
    CMainDialog();
    ~CMainDialog() override;

    // Dialog side (app/main_dialog.cpp).
    void ShowRunState(BOOL bRunning);
    void OnBrowseAnchor();
    void OnBrowseResult();
    // Writes the anchor file with the permanent moves of the last run corrected.
    void OnSaveCorrected();
    // A file dropped on the dialog becomes the anchor file, as one chosen with
    // Browse (not during a run).
    void OnDropFiles(const std::string& strPath) override;
    // Puts a file first in the anchor field's drop-down of the files used last
    // (at most 4, newest first, each once); called when a run starts.
    void RememberAnchorFile(const std::string& strPath);

    // The run's commands.
    void OnStart();  // Start, or Stop while running
    void OnSkip();
    void StopRun();
    // The run in progress or the last one (nullptr before the first).
    CRunEngine* GetRun() const { return m_session.Engine(); }
    // The run's session: its outcome, its links by how they ended, the page
    // it wrote.
    const CRunSession& Session() const { return m_session; }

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
    CButton m_btnOpenResult;

    std::string m_strDate;
    std::string m_strResult;
    std::string m_strLocalAnchor;
    int m_nTimeOut = 0;
    int m_bNoDate = 0;
    int m_bLastVisit = 0;
    std::string m_strTitle;
    std::string m_strURL;
    std::string m_strStatus;  // how far the run is; at its end what it found
    BOOL m_bRunning = FALSE;
    CProgressBar m_progress;
    int m_nDone = 0;
    int m_nLinks = 0;  // links of the run shown: the bar's total
    BOOL m_bUnattended = FALSE;
    // What the command line asks of the runs (its overrides, the JSON and
    // JUnit documents; unattended also quiet, the report); not owned, may be null.
    const CCommandLine* m_pCommandLine = nullptr;
    // The settings could not be written back when the dialog went (the user
    // has been told why).
    bool m_bSettingsNotSaved = false;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Esc and Close during a run stop it (the page is finished), then close.
    void OnCancel() override;
    BOOL OnCommand(UINT nID, UINT nNotify) override;
    void OnSysCommand(UINT nID, LPARAM lParam) override;
    void OnDestroy() override;

  private:
    // What the run tells the dialog.
    void OnRetrievalStarted(const CAnchor& anchor, const std::string& strURL, int nDone) override;
    void OnRetrievalConnected(const CAnchor& anchor) override;
    void OnLinkFinished(const CLinkResult& result) override;
    void OnTimer(UINT_PTR nIDEvent) override;
    // With several retrievals in flight: the oldest one and the links
    // finished, shown at most about 30 times a second.
    bool ManyInFlight() const;  // the run has more than one retrieval in flight
    void ShowProgress();
    void ScheduleProgress();
    void OnRunFinished(const CRunSummary& summary) override;
    void OnRunFailed(const std::string& strMessage) override;
    void RequestCredential(const CCredentialRequest& request, CredentialReply fnReply) override;

    // The fields' members as the settings hold them, and back.
    CMainFields Fields() const;
    void SetFields(const CMainFields& fields);
    // The command line's overrides take the fields' places for this run; the
    // settings file keeps what it held (written back at the end as it was).
    void ApplyOverrides(const CRunOverrides& overrides);
    void RestoreOverridden();
    // "37 of 120 — 4 modified, 1 moved, 2 failed", and at the end
    // "Finished: 120 links — ..." or "Stopped after 37 of 120 links".
    std::string RunningStatus() const;
    std::string FinalStatus(const CRunSummary& summary) const;
    void OnOpenResult();
    void ShowMenuState(BOOL bRunning);
    void ShowDateNote();  // the date a run would use, beside the date field
    void OnRecentFile(int nIndex);  // File's Recent: the file into the anchor field

    CRunOverrides m_overridden;                      // which fields the command line overrides
    CMainFields m_stored;                            // what the settings held for them
    std::unique_ptr<CProgressLine> m_pProgressLine;  // unattended runs
    bool m_bCloseAfterRun = false;                   // closing waits for the stopped run
    bool m_bProgressDue = false;  // a refresh of the progress is waiting for its time
    long long m_nLastProgressMs = 0;
    bool m_bConnected = false;       // one at a time: the link shown has its connection
    bool m_bExchangeFailed = false;  // the last Start's exchange failed, and said why
    std::string m_strStoredPage;     // the page the settings named at the opening, if it exists
    CRunSession m_session;           // last: the run goes before the dialog it tells
};
