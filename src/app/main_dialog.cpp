// CMainDialog: its fields and their exchange, the "Main" settings, the window
// menu, the Browse buttons, the running-state display, and the run it starts
// and watches.
#include "app/main_dialog.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "anchors/anchor.h"
#include "anchors/browser_profiles.h"
#include "app/about_dialog.h"
#include "app/auth_dialog.h"
#include "app/main_app.h"
#include "app/proxy_dialog.h"
#include "dates/date_parser.h"
#include "history/history.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/text.h"
#include "report/bookmarks_export.h"
#include "report/json_sink.h"
#include "report/page_style.h"
#include "report/result_page.h"
#include "res/strings.h"
#include "retrieval/tls_transport.h"

namespace {

constexpr const char* kSectionMain = "Main";
// The anchor files used last: [Recent] File1= (the newest) to File4=.
constexpr const char* kSectionRecent = "Recent";
constexpr int kRecentFiles = 4;

std::string RecentKey(int nIndex) {
    return "File" + std::to_string(nIndex + 1);
}

// Shows the wait cursor for the length of a scope, also when it is left by
// an exception.
class CWaitCursor {
  public:
    CWaitCursor() { AfxGetHost().BeginWaitCursor(); }
    ~CWaitCursor() { AfxGetHost().EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

}  // namespace

CMainDialog::CMainDialog() : CDialog(IDD_MAIN) {}

// A run still going when the dialog goes is abandoned with it.
CMainDialog::~CMainDialog() = default;

void CMainDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_RESULT, m_editResult);
    DDX_Control(pDX, IDC_TIMEOUT, m_editTimeOut);
    DDX_Control(pDX, IDC_NODATE, m_checkNoDate);
    DDX_Control(pDX, IDC_LASTVISIT, m_checkLastVisit);
    DDX_Control(pDX, IDC_DATE, m_editDate);
    DDX_Control(pDX, IDC_LOCALANCHOR, m_editLocalAnchor);
    DDX_Control(pDX, IDC_SKIP, m_btnSkip);
    DDX_Control(pDX, IDOK, m_btnDone);
    DDX_Control(pDX, IDC_START, m_btnStart);
    DDX_Control(pDX, IDC_BROWSE_RESULT, m_btnBrowseResult);
    DDX_Control(pDX, IDC_BROWSE_ANCHOR, m_btnBrowseAnchor);
    DDX_Control(pDX, IDC_WAITING, m_staticWaiting);
    DDX_Control(pDX, IDC_CONNECTING, m_staticConnecting);
    DDX_Control(pDX, IDC_OPEN_RESULT, m_btnOpenResult);

    DDX_Text(pDX, IDC_DATE, m_strDate);
    DDX_Text(pDX, IDC_RESULT, m_strResult);
    DDX_Text(pDX, IDC_LOCALANCHOR, m_strLocalAnchor);
    DDX_Text(pDX, IDC_TIMEOUT, m_nTimeOut, {"Skip after", "a whole number of seconds"});
    DDV_MinMaxInt(pDX, m_nTimeOut, 0, 60);
    // Loading shows (and keeps) a value other than 0, 1 or 2 as 0.
    DDX_Check(pDX, IDC_NODATE, m_bNoDate);
    DDX_Check(pDX, IDC_LASTVISIT, m_bLastVisit);
    DDX_Text(pDX, IDC_TITLE, m_strTitle);
    DDX_Text(pDX, IDC_URL, m_strURL);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
}

BOOL CMainDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();

    std::string strProxy = LoadStringRes(IDS_PROXY);
    std::string strAbout = LoadStringRes(IDS_ABOUTBOX);
    std::string strCorrected = LoadStringRes(IDS_SAVE_CORRECTED);
    if (!strProxy.empty() || !strAbout.empty() || !strCorrected.empty())
        AppendMenu(0, std::string());
    if (!strProxy.empty()) AppendMenu(ID_SYS_PROXY, strProxy);
    if (!strAbout.empty()) AppendMenu(ID_SYS_ABOUT, strAbout);
    if (!strCorrected.empty()) {
        AppendMenu(ID_SYS_CORRECTED, strCorrected);
        EnableMenuItem(ID_SYS_CORRECTED, FALSE);  // after a run that found permanent moves
    }

    m_strDate = theApp.GetProfileString(kSectionMain, "Date");
    m_strResult = theApp.GetProfileString(kSectionMain, "Result");
    m_strLocalAnchor = theApp.GetProfileString(kSectionMain, "LocalAnchor");
    m_nTimeOut = theApp.GetProfileInt(kSectionMain, "TimeOut", 10);
    m_bNoDate = theApp.GetProfileInt(kSectionMain, "NoDate", 1);
    m_bLastVisit = theApp.GetProfileInt(kSectionMain, "LastVisit", 1);
    for (int i = kRecentFiles - 1; i >= 0; --i)  // the oldest first, so the newest ends on top
        RememberAnchorFile(theApp.GetProfileString(kSectionRecent, RecentKey(i).c_str()));
    if (m_pCommandLine != nullptr) {
        if (m_bUnattended) ApplyOverrides(m_pCommandLine->overrides);
        // "Open with": the file given opens as the anchor file.
        if (!m_bUnattended && !m_pCommandLine->strAnchorFile.empty())
            m_strLocalAnchor = m_pCommandLine->strAnchorFile;
    }

    // Which page a run writes, until a run has something to say there.
    m_strStatus = std::string("Result page style: ") +
                  PageStyleName(ParsePageStyle(theApp.GetProfileString(kSectionMain, "PageStyle")));

    DragAcceptFiles();
    m_progress.SubclassControl(IDC_PROGRESS, this);
    m_bRunning = FALSE;
    UpdateData(FALSE);

    if (m_bUnattended) PostMessage(WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
    return TRUE;
}

BOOL CMainDialog::OnCommand(UINT nID, UINT nNotify) {
    if (nNotify == BN_CLICKED) {
        switch (nID) {
            case IDC_BROWSE_ANCHOR:
                OnBrowseAnchor();
                return TRUE;
            case IDC_BROWSE_RESULT:
                OnBrowseResult();
                return TRUE;
            case IDC_START:
                OnStart();
                return TRUE;
            case IDC_SKIP:
                OnSkip();
                return TRUE;
            case IDC_OPEN_RESULT:
                OnOpenResult();
                return TRUE;
            default:
                break;
        }
    }
    return CDialog::OnCommand(nID, nNotify);
}

void CMainDialog::OnSysCommand(UINT nID, LPARAM lParam) {
    switch (nID & 0xFFF0) {
        case ID_SYS_PROXY: {
            CProxyDialog dlg;
            dlg.DoModal();
            break;
        }
        case ID_SYS_ABOUT: {
            CAboutDialog dlg;
            dlg.DoModal();
            break;
        }
        case ID_SYS_CORRECTED:
            OnSaveCorrected();
            break;
        default:
            CDialog::OnSysCommand(nID, lParam);
            break;
    }
}

void CMainDialog::OnDestroy() {
    // A failing field shows its message (unattended, only if the Start did
    // not show it already); what the exchange stored is written.
    UpdateData(TRUE,
               m_bUnattended && m_bExchangeFailed ? FieldMessages::held : FieldMessages::shown);
    RestoreOverridden();
    theApp.m_profile.BeginBatch();  // the settings go to the file in one write
    theApp.WriteProfileString(kSectionMain, "Result", m_strResult);
    theApp.WriteProfileString(kSectionMain, "LocalAnchor", m_strLocalAnchor);
    theApp.WriteProfileInt(kSectionMain, "TimeOut", m_nTimeOut);
    theApp.WriteProfileInt(kSectionMain, "NoDate", m_bNoDate);
    theApp.WriteProfileInt(kSectionMain, "LastVisit", m_bLastVisit);
    theApp.WriteProfileString(kSectionMain, "Date", m_strDate);
    // Keys past the last file are emptied only when they hold one.
    for (int i = 0; i < kRecentFiles && m_editLocalAnchor.Get(); ++i) {
        std::string strFile;
        m_editLocalAnchor->GetText(i, strFile);
        const std::string strKey = RecentKey(i);
        if (!strFile.empty() || !theApp.GetProfileString(kSectionRecent, strKey.c_str()).empty())
            theApp.WriteProfileString(kSectionRecent, strKey.c_str(), strFile);
    }
    // Nothing is silent: the next run would not know where this one ended.
    if (!theApp.m_profile.EndBatch()) {
        m_bSettingsNotSaved = true;
        AfxMessageBox(std::string(AfxGetHost().HasDisplay() ? "Could" : "could") +
                      " not write the settings file " + theApp.m_profile.GetPath() + ": " +
                      theApp.m_profile.WriteError());
    }
    AfxGetHost().QuitHelp();
    CDialog::OnDestroy();
}

void CMainDialog::ApplyOverrides(const CRunOverrides& overrides) {
    m_stored = CStoredFields{overrides,  m_strDate, m_strResult, m_strLocalAnchor,
                             m_nTimeOut, m_bNoDate, m_bLastVisit};
    if (overrides.strSince) m_strDate = *overrides.strSince;
    if (overrides.strResult) m_strResult = *overrides.strResult;
    if (overrides.strAnchors) m_strLocalAnchor = *overrides.strAnchors;
    if (overrides.nTimeOut) m_nTimeOut = *overrides.nTimeOut;
    if (overrides.bNoDate) m_bNoDate = *overrides.bNoDate ? 1 : 0;
    if (overrides.bLastVisit) m_bLastVisit = *overrides.bLastVisit ? 1 : 0;
}

// An explicit --since also keeps the stored date: a one-off look at another
// period does not move the date the next run asks against.
void CMainDialog::RestoreOverridden() {
    const CRunOverrides& overridden = m_stored.overridden;
    if (overridden.strSince) m_strDate = m_stored.strDate;
    if (overridden.strResult) m_strResult = m_stored.strResult;
    if (overridden.strAnchors) m_strLocalAnchor = m_stored.strLocalAnchor;
    if (overridden.nTimeOut) m_nTimeOut = m_stored.nTimeOut;
    if (overridden.bNoDate) m_bNoDate = m_stored.bNoDate;
    if (overridden.bLastVisit) m_bLastVisit = m_stored.bLastVisit;
}

void CMainDialog::ShowRunState(BOOL bRunning) {
    m_btnBrowseAnchor.EnableWindow(!bRunning);
    m_btnBrowseResult.EnableWindow(!bRunning);
    m_btnSkip.EnableWindow(bRunning);
    m_btnDone.EnableWindow(!bRunning);
    m_btnStart.SetWindowText(bRunning ? "&Stop" : "&Start");
    m_staticConnecting.EnableWindow(FALSE);
    m_staticWaiting.EnableWindow(FALSE);
    m_strTitle.clear();
    m_strURL.clear();
    m_editLocalAnchor.EnableWindow(!bRunning);
    m_editDate.EnableWindow(!bRunning);
    m_checkLastVisit.EnableWindow(!bRunning);
    m_editTimeOut.EnableWindow(!bRunning);
    m_checkNoDate.EnableWindow(!bRunning);
    m_editResult.EnableWindow(!bRunning);
    EnableMenuItem(ID_SYS_PROXY, !bRunning);
    EnableMenuItem(ID_SYS_CORRECTED, !bRunning && m_pRun && m_pRun->HasCorrections());
    m_nDone = 0;
    m_progress.m_lTotal = m_nLinks;
    m_progress.SetPos(0);
    UpdateData(FALSE);
}

void CMainDialog::OnBrowseAnchor() {
    std::string strPath;
    if (!AfxGetHost().GetOpenFileName(this, m_editLocalAnchor->GetWindowText(), &strPath)) return;
    // Save first, so that what the user typed elsewhere survives the refresh.
    UpdateData(TRUE);
    m_strLocalAnchor = strPath;
    UpdateData(FALSE);
}

void CMainDialog::OnBrowseResult() {
    std::string strPath;
    if (!AfxGetHost().GetSaveFileName(this, m_editResult->GetWindowText(), &strPath)) return;
    UpdateData(TRUE);
    m_strResult = strPath;
    UpdateData(FALSE);
}

void CMainDialog::OnStart() {
    if (m_bRunning) {
        StopRun();  // while running, the button is the Stop button
        return;
    }
    m_bExchangeFailed = !UpdateData(TRUE);
    if (m_bExchangeFailed) {
        m_outcome = Outcome::StartFailed;  // the exchange has told the user
        return;
    }
    // A browser's short name ("firefox") stands for its bookmarks.
    std::string strAnchorFile;
    std::string strError;
    if (!ResolveAnchorName(m_strLocalAnchor, &strAnchorFile, &strError)) {
        AfxMessageBox(strError);
        m_outcome = Outcome::StartFailed;
        return;
    }
    CRunParams params;
    params.m_pstrLocalAnchor = &strAnchorFile;
    params.m_tDate = m_strDate.empty() ? 0 : ParseDate(m_strDate.c_str());
    params.m_nTimeOut = m_nTimeOut;
    params.m_pstrResult = &m_strResult;
    params.m_bNoDate = m_bNoDate;
    params.m_bLastVisit = m_bLastVisit;
    // Some servers answer 403 to agents they do not know.
    params.m_strUserAgent = theApp.GetProfileString(kSectionMain, "UserAgent", "Linkpeek");
    if (params.m_strUserAgent.empty()) params.m_strUserAgent = "Linkpeek";
    params.m_strFixedAnchors = theApp.GetProfileString(kSectionMain, "FixedAnchors");

    // Extra trusted certificates for https (an intranet's own CA).
    if (!CTlsTransport::Configure(theApp.GetProfileString(kSectionMain, "CAFile"), &strError)) {
        AfxMessageBox(strError);
        m_outcome = Outcome::StartFailed;
        return;
    }

    // The page, the JSON document, the corrected copy and the history must
    // not take the place of the settings, of the anchor file, nor of each
    // other (by any name or link): each is checked against those before it.
    const bool bCommandLine = m_bUnattended && m_pCommandLine != nullptr;
    const std::string strJson =
        bCommandLine && m_pCommandLine->strJson ? *m_pCommandLine->strJson : std::string();
    const std::string& strSettings = theApp.m_profile.GetPath();
    const std::string strHistoryFile = HistoryPath();
    const std::string strJsonFile = strJson == "-" ? std::string() : strJson;
    const std::string& strFixed = params.m_strFixedAnchors;
    struct COutput {
        const std::string& strPath;
        std::vector<const std::string*> others;
    };
    // The page meets the anchor file when its sink starts (the same message).
    const COutput outputs[] = {
        {m_strResult, {&strSettings, &strHistoryFile}},
        {strJsonFile, {&strSettings, &strHistoryFile, &strAnchorFile, &m_strResult}},
        {strFixed, {&strSettings, &strHistoryFile, &strAnchorFile, &m_strResult, &strJsonFile}},
        {strHistoryFile, {&strSettings, &strAnchorFile}},
    };
    std::string strClash;
    for (const COutput& output : outputs) {
        for (const std::string* pstrOther : output.others)
            if (strClash.empty() && CFile::IsSameFile(output.strPath, *pstrOther))
                strClash = output.strPath;
    }
    // Nor of the log or journal beside a database: a browser's store would be ruined.
    for (const char* pszSuffix : {"-wal", "-journal", "-shm"}) {
        const std::string strCompanion = strAnchorFile + pszSuffix;
        for (const COutput& output : outputs)
            if (strClash.empty() && CFile::IsSameFile(output.strPath, strCompanion))
                strClash = output.strPath;
    }
    if (!strClash.empty()) {
        const UINT nID = IDS_REFERENCE_BASE + static_cast<UINT>(CFile::sharingViolation);
        AfxMessageBox(FormatStringRes(nID, strClash), 0x30000 + nID);
        m_outcome = Outcome::StartFailed;
        return;
    }

    auto pRun = std::make_unique<CRunEngine>(params, theApp, theApp);
    if (bCommandLine) {
        // First, so that its line is gone before the dialog's messages.
        m_pProgressLine = std::make_unique<CProgressLine>(
            STDERR_FILENO,
            m_pCommandLine->bQuiet ? CProgressLine::Quiet::yes : CProgressLine::Quiet::no);
        pRun->AddObserver(m_pProgressLine.get());
    }
    pRun->AddObserver(this);
    // Retrievals in flight: Connections in all (1 is one at a time), at most
    // PerHost of them to one server.
    CRunEngine::Limits limits;
    limits.nInFlight = std::clamp(theApp.GetProfileInt(kSectionMain, "Connections", 32), 1, 256);
    limits.nPerHost =
        std::clamp(theApp.GetProfileInt(kSectionMain, "PerHost", 4), 1, limits.nInFlight);
    pRun->SetLimits(limits);
    // The page's style: modern unless PageStyle=classic; an unknown value is the default.
    const PageStyle style = ParsePageStyle(theApp.GetProfileString(kSectionMain, "PageStyle"));
    pRun->AddSink(MakeResultPage(style, m_strResult));
    if (!strJson.empty()) pRun->AddSink(std::make_unique<CJsonSink>(strJson));
    // The history is opened (and checked, which reads the whole file) while
    // the anchor file is read; what it says comes first, as if it had been
    // opened first.
    int nCode;
    const std::string& strHistory = strHistoryFile;
    std::error_code ec;
    const bool bNewHistory = !strHistory.empty() && !std::filesystem::exists(strHistory, ec);
    CHistoryOpening opening(strHistory);
    {
        CWaitCursor wait;
        nCode = pRun->ReadAnchors();
        opening.Wait();
    }
    if (!UseHistory(opening, *pRun)) {
        m_outcome = Outcome::StartFailed;
        return;
    }
    if (nCode == 0) nCode = pRun->StartSinks();
    if (nCode != 0) {
        const std::string strText =
            LoadFailureText(nCode, pRun->FailedSinkPath(), strAnchorFile,
                            nCode == 16 ? pRun->References().ReadError() : std::string());
        // A run that does not start leaves no history it made.
        pRun.reset();
        if (bNewHistory) {
            for (const char* pszSuffix : {"", "-journal", "-wal", "-shm"})
                std::filesystem::remove(strHistory + pszSuffix, ec);
        }
        AfxMessageBox(strText, 0x30000 + IDS_REFERENCE_BASE + nCode);
        m_outcome = Outcome::StartFailed;
        return;
    }
    m_pRun = std::move(pRun);
    m_nLinks = m_pRun->GetLinkCount();
    m_nFailedLinks = 0;
    m_counts = CProgressCounts{};
    m_counts.nTotal = m_nLinks;
    m_strStatus = RunningStatus();
    m_strWrittenPage.clear();
    m_btnOpenResult.EnableWindow(FALSE);
    // An anchor file given for this run only is not the user's to remember.
    if (!(m_bUnattended && m_stored.overridden.strAnchors)) RememberAnchorFile(m_strLocalAnchor);
    if (m_pProgressLine) {
        CRunInfo info;
        info.nLinks = m_nLinks;
        m_pProgressLine->OnRunStarted(info);
    }
    m_bProgressDue = false;
    m_bRunning = TRUE;
    ShowRunState(TRUE);
    m_pRun->Begin();
}

// The history of earlier runs: [Main] History= names it, "none" runs
// without one. A history that cannot be used is a message and no run; one
// that was damaged is moved aside, said so, and begun anew.
std::string CMainDialog::HistoryPath() {
    std::string strPath = theApp.GetProfileString(kSectionMain, "History");
    if (EqualNoCase(strPath, "none")) return {};
    return strPath.empty() ? CHistory::DefaultPath() : strPath;
}

CMainDialog::CHistoryOpening::CHistoryOpening(const std::string& strPath) {
    if (strPath.empty()) return;
    m_pHistory = std::make_unique<CHistory>();
    m_opener =
        std::jthread([this, strPath] { m_result = m_pHistory->Open(strPath, &m_strMessage); });
}

bool CMainDialog::UseHistory(CHistoryOpening& opening, CRunEngine& run) {
    m_bHistory = FALSE;
    if (!opening.m_pHistory) return true;
    opening.Wait();
    if (!opening.m_strMessage.empty()) AfxMessageBox(opening.m_strMessage);
    if (!CHistory::IsUsable(opening.m_result)) return false;
    run.SetHistory(std::move(opening.m_pHistory));
    m_bHistory = TRUE;
    return true;
}

void CMainDialog::OnSkip() {
    if (m_bRunning && m_pRun) m_pRun->Skip();
}

void CMainDialog::StopRun() {
    if (m_bRunning && m_pRun) m_pRun->Stop();
}

namespace {

// The progress timer, and how often the progress may be redrawn.
constexpr UINT_PTR kProgressTimer = 0x7001;
constexpr long long kProgressMs = 33;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void CMainDialog::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kProgressTimer) return;
    KillTimer(kProgressTimer);
    m_bProgressDue = false;
    if (m_bRunning) ShowProgress();
}

void CMainDialog::ScheduleProgress() {
    if (m_bProgressDue) return;
    long long nWait = m_nLastProgressMs + kProgressMs - NowMs();
    if (nWait <= 0) {
        ShowProgress();
        return;
    }
    m_bProgressDue = true;
    SetTimer(kProgressTimer, static_cast<UINT>(nWait));
}

bool CMainDialog::ManyInFlight() const {
    return m_pRun && m_pRun->GetLimits().nInFlight > 1;
}

// One at a time the link taken is shown as its start left it; many at once,
// the oldest in flight and the links finished.
void CMainDialog::ShowProgress() {
    m_nLastProgressMs = NowMs();
    BOOL bConnecting = TRUE;
    BOOL bWaiting = m_bConnected;
    if (ManyInFlight()) {
        const CAnchor* pOldest = m_pRun->OldestAnchor();
        const CRetrieval* pRetrieval = m_pRun->OldestInFlight();
        m_strTitle = pOldest ? pOldest->m_strTitle : std::string();
        m_strURL = pOldest ? pOldest->m_strURL : std::string();
        bConnecting = pOldest != nullptr;
        bWaiting = pRetrieval != nullptr && pRetrieval->m_bConnected;
        m_nDone = m_pRun->GetFinished();
    }
    m_progress.SetPos(m_nDone);
    m_staticConnecting.EnableWindow(bConnecting);
    m_staticWaiting.EnableWindow(bWaiting);
    UpdateData(FALSE);
}

void CMainDialog::OnLinkFinished(const CLinkResult& result) {
    m_counts.Add(result);
    m_strStatus = RunningStatus();
    // One at a time, the next link's start shows it.
    if (ManyInFlight()) ScheduleProgress();
}

namespace {

std::string Links(int n) {
    return std::to_string(n) + (n == 1 ? " link" : " links");
}

}  // namespace

std::string CMainDialog::RunningStatus() const {
    return std::to_string(m_counts.nDone) + " of " + std::to_string(m_counts.nTotal) +
           " \xE2\x80\x94 " + std::to_string(m_counts.nModified) + " modified, " +
           std::to_string(m_counts.nMoved) + " moved, " + std::to_string(m_counts.nFailed) +
           " failed";
}

std::string CMainDialog::FinalStatus(const CRunSummary& summary) const {
    // Checked: the links the Stop ended before any answer are not among them.
    if (summary.bStopped)
        return "Stopped after " + std::to_string(summary.nDone) + " of " + Links(m_counts.nTotal);
    return "Finished: " + Links(m_counts.nTotal) + " \xE2\x80\x94 " +
           std::to_string(m_counts.nModified) + " modified, " + std::to_string(m_counts.nMoved) +
           " moved, " + std::to_string(m_counts.nFailed) + " failed";
}

void CMainDialog::OnOpenResult() {
    if (m_strWrittenPage.empty()) return;
    if (!AfxGetHost().OpenDocument(m_strWrittenPage))
        AfxMessageBox("The result page " + m_strWrittenPage + " could not be opened.");
}

void CMainDialog::OnCancel() {
    if (m_bRunning) {
        m_bCloseAfterRun = true;
        StopRun();
        return;
    }
    CDialog::OnCancel();
}

std::string CMainDialog::LoadFailureText(int nCode, const std::string& strFile,
                                         const std::string& strAnchorFile,
                                         const std::string& strWhy) const {
    const UINT nID = IDS_REFERENCE_BASE + static_cast<UINT>(nCode);
    if (nCode == 16) {
        // Which file, and why.
        if (strAnchorFile.empty()) return "Error opening anchor file: no anchor file is set.";
        return "Error opening anchor file " + strAnchorFile + ": " +
               (strWhy.empty() ? CFile::WhyNotReadable(strAnchorFile) : strWhy);
    }
    // A sink's file: the page's, or the JSON document's.
    const std::string strPath = strFile.empty()  ? m_strResult
                                : strFile == "-" ? std::string("standard output")
                                                 : strFile;
    std::string strText = FormatStringRes(nID, strPath);
    if (nCode == CFile::accessDenied) strText += CFile::WhyDenied(strPath);
    return strText;
}

void CMainDialog::OnRetrievalStarted(const CAnchor& anchor, const std::string&, int nDone) {
    if (ManyInFlight()) {
        ScheduleProgress();  // the links finished count, not the ones taken
        return;
    }
    // One at a time: the link taken is shown, at most kProgressMs apart.
    m_strTitle = anchor.m_strTitle;
    m_strURL = anchor.m_strURL;
    m_nDone = nDone;
    m_bConnected = false;
    ScheduleProgress();
}

void CMainDialog::OnRetrievalConnected(const CAnchor&) {
    if (!ManyInFlight()) m_bConnected = true;
    ScheduleProgress();
}

void CMainDialog::OnSaveCorrected() {
    if (m_bRunning || !m_pRun || !m_pRun->HasCorrections()) return;
    std::string strPath;
    // A browser's store is never written: its copy is a bookmarks file.
    const bool bStore = m_pRun->References().Source() != AnchorSource::html;
    if (!AfxGetHost().GetSaveFileName(
            this, bStore ? DefaultExportName(m_strResult) : m_strLocalAnchor, &strPath))
        return;
    std::string strError;
    if (!m_pRun->WriteCorrections(strPath, &strError))
        AfxMessageBox("The corrected anchor file was not written: " + strError);
}

void CMainDialog::OnRunFinished(const CRunSummary& summary) {
    m_bRunning = FALSE;
    KillTimer(kProgressTimer);
    m_bProgressDue = false;
    if (!summary.strCorrectionError.empty())
        AfxMessageBox("The corrected anchor file was not written: " + summary.strCorrectionError);
    if (!summary.strHistoryError.empty())
        AfxMessageBox("The history was not kept whole: " + summary.strHistoryError);
    // A stopped run leaves the date as it was, so the links it did not reach
    // are asked against it again (with a history; without one, as always);
    // so does a run whose page (or JSON) could not be written, or what it
    // found would never be told.
    if (!(summary.bStopped && m_bHistory) && summary.strFailedOutput.empty()) {
        std::string strStart = DateText(summary.tStart);
        if (!strStart.empty() && strStart.back() == '\n') strStart.pop_back();
        m_strDate = strStart;
    }
    m_strStatus = FinalStatus(summary);
    ShowRunState(FALSE);
    m_outcome = Outcome::RunFinished;
    if (!summary.strFailedOutput.empty()) {
        // Nothing is silent: the page before stays, and the user is told.
        AfxMessageBox(std::string(AfxGetHost().HasDisplay() ? "Could" : "could") + " not write " +
                      summary.strFailedWhat + ": " + summary.strOutputError);
        m_outcome = Outcome::OutputFailed;
    }
    m_nFailedLinks = m_counts.nFailed;
    if (m_outcome == Outcome::RunFinished) m_strWrittenPage = m_strResult;
    m_btnOpenResult.EnableWindow(!m_strWrittenPage.empty());
    if (m_pProgressLine && m_outcome == Outcome::RunFinished) PrintSummary();
    if (m_bCloseAfterRun) {
        m_bCloseAfterRun = false;
        PostMessage(WM_COMMAND, IDCANCEL, 0);
    } else if (m_bUnattended) {
        PostMessage(WM_COMMAND, IDOK, 0);
    }
}

void CMainDialog::PrintSummary() {
    if (m_pCommandLine == nullptr || m_pCommandLine->bQuiet) return;
    if (m_pCommandLine->strJson && *m_pCommandLine->strJson == "-") return;
    const std::string strLine = FormatSummaryLine(m_pProgressLine->Counts(), m_strResult) + "\n";
    std::fwrite(strLine.data(), 1, strLine.size(), stdout);
    std::fflush(stdout);
}

void CMainDialog::OnRunFailed(const std::string& strMessage) {
    // The program cannot go on: the message, then the dialog ends.
    AfxMessageBox(strMessage);
    theApp.m_nExitCode = 1;
    EndDialog(IDCANCEL);
}

void CMainDialog::RequestCredential(const CCredentialRequest& request, CredentialReply fnReply) {
    AskForCredential(this, request, fnReply);
}

void CMainDialog::OnDropFiles(const std::string& strPath) {
    if (m_bRunning) return;
    UpdateData(TRUE);
    m_strLocalAnchor = strPath;
    UpdateData(FALSE);
}

void CMainDialog::RememberAnchorFile(const std::string& strPath) {
    CControl* pField = m_editLocalAnchor.Get();
    if (!pField || strPath.empty()) return;
    std::string strItem;
    for (int i = pField->GetCount() - 1; i >= 0; --i)
        if (pField->GetText(i, strItem) >= 0 && strItem == strPath) pField->DeleteString(i);
    pField->InsertString(0, strPath);
    while (pField->GetCount() > kRecentFiles)
        pField->DeleteString(kRecentFiles);
}
