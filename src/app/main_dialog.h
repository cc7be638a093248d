// CMainDialog: the program's main window (template 102). It takes the run's
// fields, starts a run (CRunEngine) with them and shows how it goes: it
// observes the run and holds no run state beyond what it shows.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "app/command_line.h"
#include "app/progress_bar.h"
#include "app/progress_line.h"
#include "platform/dialog.h"
#include "res/control_ids.h"
#include "run/run_engine.h"

constexpr UINT ID_SYS_ABOUT = 0x0010;
constexpr UINT ID_SYS_PROXY = 0x0030;
constexpr UINT ID_SYS_CORRECTED = 0x0050;

class CMainDialog : public CDialog, private CRunObserver {
  public:
    CMainDialog();
    ~CMainDialog() override;

    // How the dialog ended, for the exit code of a headless run.
    enum class Outcome { None, RunFinished, StartFailed, OutputFailed };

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
    CRunEngine* GetRun() const { return m_pRun.get(); }
    // The links of the run shown by how they ended, and the page the last
    // run wrote (empty when none was written).
    const CProgressCounts& GetCounts() const { return m_counts; }
    const std::string& GetWrittenPage() const { return m_strWrittenPage; }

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
    // What the command line asks of an unattended run (its overrides, the
    // JSON document, quiet); not owned, may be null.
    const CCommandLine* m_pCommandLine = nullptr;
    Outcome m_outcome = Outcome::None;
    int m_nFailedLinks = 0;  // links of the last run that ended in an error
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

    // The history the settings name, opened on a thread of its own from
    // construction (nothing for none); the thread is joined at the latest
    // when the opening goes.
    struct CHistoryOpening {
        explicit CHistoryOpening(const std::string& strPath);
        CHistoryOpening(const CHistoryOpening&) = delete;  // the thread holds `this`
        CHistoryOpening& operator=(const CHistoryOpening&) = delete;
        void Wait() {
            if (m_opener.joinable()) m_opener.join();
        }
        std::unique_ptr<CHistory> m_pHistory;
        CHistory::OpenResult m_result = CHistory::OpenResult::failed;
        std::string m_strMessage;
        std::jthread m_opener;  // last: joined before the rest goes
    };
    // Waits for the opening and gives the history to the run; false when the
    // run cannot start (the user has been told why).
    bool UseHistory(CHistoryOpening& opening, CRunEngine& run);
    // The history the settings name; empty for none.
    static std::string HistoryPath();

    // The command line's overrides take the fields' places for this run; the
    // settings file keeps what it held (written back at the end as it was).
    void ApplyOverrides(const CRunOverrides& overrides);
    void RestoreOverridden();
    // Unattended, after the run: one line of counts and the page on standard
    // output, unless quiet or standard output carries the JSON document.
    void PrintSummary();
    // "37 of 120 — 4 modified, 1 moved, 2 failed", and at the end
    // "Finished: 120 links — ..." or "Stopped after 37 of 120 links".
    std::string RunningStatus() const;
    std::string FinalStatus(const CRunSummary& summary) const;
    void OnOpenResult();
    // The message for a run that could not start (code 1..16 of Load).
    // strFile: the file of a sink that failed to start, else the page's.
    std::string LoadFailureText(int nCode, const std::string& strFile) const;

    struct CStoredFields {
        CRunOverrides overridden;  // which fields were overridden
        std::string strDate;
        std::string strResult;
        std::string strLocalAnchor;
        int nTimeOut = 0;
        int bNoDate = 0;
        int bLastVisit = 0;
    };
    CStoredFields m_stored;
    std::unique_ptr<CProgressLine> m_pProgressLine;  // unattended runs
    CProgressCounts m_counts;                        // the run shown, as its links finish
    std::string m_strWrittenPage;                    // the page the last run wrote
    bool m_bCloseAfterRun = false;                   // closing waits for the stopped run
    std::unique_ptr<CRunEngine> m_pRun;
    BOOL m_bHistory = FALSE;      // the run shown keeps a history
    bool m_bProgressDue = false;  // a refresh of the progress is waiting for its time
    long long m_nLastProgressMs = 0;
    bool m_bConnected = false;       // one at a time: the link shown has its connection
    bool m_bExchangeFailed = false;  // the last Start's exchange failed, and said why
};
