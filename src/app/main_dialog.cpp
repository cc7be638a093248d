// CMainDialog: its fields and their exchange, the "Main" settings, the window
// menu and the menu bar's commands, the Browse buttons, the running-state
// display, and the run it has its session start and watches.
#include "app/main_dialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "anchors/anchor.h"
#include "anchors/browser_profiles.h"
#include "app/about_dialog.h"
#include "app/auth_dialog.h"
#include "app/main_app.h"
#include "app/proxy_dialog.h"
#include "app/unattended_run.h"
#include "dates/date_field.h"
#include "platform/clock.h"
#include "platform/framework_strings.h"
#include "platform/host.h"
#include "report/bookmarks_export.h"
#include "report/page_style.h"
#include "res/strings.h"

namespace {

constexpr const char* kSectionMain = "Main";

// Help's contents: a context no dialog or message has.
constexpr UINT kHelpContents = 0;

bool IsRegularFile(const std::string& strPath) {
    struct stat st {};
    return !strPath.empty() && stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The browsers whose own bookmarks Browse offers, when they are found.
struct CBrowserPlace {
    const char* pszName;  // the short name the anchor field takes
    const char* pszLabel;
};
constexpr CBrowserPlace kBrowserPlaces[] = {
    {"firefox", "Firefox bookmarks"}, {"chromium", "Chromium bookmarks"},
    {"chrome", "Chrome bookmarks"},   {"brave", "Brave bookmarks"},
    {"edge", "Edge bookmarks"},
};

// The name proposed for the corrected copy of an anchor file: beside it,
// "NAME-corrected.html", so the file itself is never the one proposed.
std::string CorrectedCopyName(const std::string& strAnchor) {
    const std::size_t nSlash = strAnchor.find_last_of('/');
    const std::size_t nNameStart = nSlash == std::string::npos ? 0 : nSlash + 1;
    std::string strName = strAnchor.substr(nNameStart);
    const std::size_t nDot = strName.find_last_of('.');
    if (nDot != std::string::npos && nDot > 0) strName.erase(nDot);
    if (strName.empty()) strName = "anchors";
    return strAnchor.substr(0, nNameStart) + strName + "-corrected.html";
}

// A file's path as a menu item's text: "&1 /home/ann/links.html".
std::string RecentItemText(int nIndex, const std::string& strPath) {
    std::string strText = "&" + std::to_string(nIndex + 1) + " ";
    for (char c : strPath) {
        if (c == '&') strText += '&';
        strText += c;
    }
    return strText;
}

}  // namespace

CMainDialog::CMainDialog()
    : CDialog(IDD_MAIN), m_session(theApp, theApp, [](const std::string& strText, UINT nContext) {
          AfxMessageBox(strText, nContext);
      }) {}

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
    DDX_Text(pDX, IDC_TIMEOUT, m_nTimeOut, TimeOutFieldName());
    DDV_MinMaxInt(pDX, m_nTimeOut, 0, 60);
    // Loading shows (and keeps) a value other than 0, 1 or 2 as 0.
    DDX_Check(pDX, IDC_NODATE, m_bNoDate);
    DDX_Check(pDX, IDC_LASTVISIT, m_bLastVisit);
    DDX_Text(pDX, IDC_TITLE, m_strTitle);
    DDX_Text(pDX, IDC_URL, m_strURL);
    DDX_Text(pDX, IDC_STATUS, m_strStatus);
    if (!pDX->m_bSaveAndValidate) ShowDateNote();
}

// Beside the date field, the date a run would use, as the field reads now
// ("since Fri Jan 01 2027"): a text that names no date shows before Start.
void CMainDialog::ShowDateNote() {
    CControl* pNote = GetDlgItem(IDC_DATE_PREVIEW);
    const CControl* pField = m_editDate.Get();
    if (!pNote || !pField) return;
    const std::string strNote =
        DateFieldNote(ReadDateField(pField->GetWindowText(), CurrentTime()));
    if (pNote->GetWindowText() != strNote) pNote->SetWindowText(strNote);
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

    SetFields(ReadMainFields());
    const std::vector<std::string> recent = ReadRecentFiles();
    for (auto it = recent.rbegin(); it != recent.rend();
         ++it)  // the oldest first, so the newest ends on top
        RememberAnchorFile(*it);
    if (m_pCommandLine != nullptr) {
        // "Open with": the file given opens as the anchor file.
        if (!m_bUnattended && !m_pCommandLine->strAnchorFile.empty())
            m_strLocalAnchor = m_pCommandLine->strAnchorFile;
        // Long options, with -u or without: the fields hold them for this run.
        ApplyOverrides(m_pCommandLine->overrides);
    }
    // Settings that are not understood: a line each unattended, else one box.
    const std::vector<std::string> warnings =
        SettingsWarnings(m_pCommandLine ? m_pCommandLine->overrides : CRunOverrides{});
    if (m_bUnattended)
        PrintSettingsWarnings(warnings);
    else if (!warnings.empty())
        AfxMessageBox(SettingsWarningsMessage(warnings));

    // Which page a run writes, until a run has something to say there.
    m_strStatus = std::string("Result page style: ") +
                  PageStyleName(ParsePageStyle(theApp.GetProfileString(kSectionMain, "PageStyle")));

    // The page the settings name, from a run before: there to be opened.
    if (IsRegularFile(m_strResult)) m_strStoredPage = m_strResult;

    DragAcceptFiles();
    m_progress.SubclassControl(IDC_PROGRESS, this);
    m_bRunning = FALSE;
    ShowMenuState(FALSE);
    UpdateData(FALSE);
    m_btnOpenResult.EnableWindow(!m_strStoredPage.empty());

    if (m_bUnattended) PostMessage(WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0);
    return TRUE;
}

BOOL CMainDialog::OnCommand(UINT nID, UINT nNotify) {
    if (nID == IDC_DATE && nNotify == EN_CHANGE) {
        ShowDateNote();
        return TRUE;
    }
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
            // The menu's Start and Stop are two commands: neither is the other.
            case IDM_RUN_START:
                if (!m_bRunning) OnStart();
                return TRUE;
            case IDM_RUN_STOP:
                StopRun();
                return TRUE;
            case IDM_HELP_CONTENTS:
                if (!AfxGetHost().WinHelp(kHelpContents))
                    AfxFrameworkMessage(AFX_IDP_FAILED_TO_LAUNCH_HELP);
                return TRUE;
            default:
                if (nID >= IDM_RECENT_FIRST && nID < IDM_RECENT_FIRST + kRecentFiles) {
                    OnRecentFile(static_cast<int>(nID - IDM_RECENT_FIRST));
                    return TRUE;
                }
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
    // The anchor field's drop-down holds the files used last.
    const CControl* pAnchorField = m_editLocalAnchor.Get();
    const std::vector<std::string> recent =
        pAnchorField ? pAnchorField->GetItems() : std::vector<std::string>();
    // Nothing is silent: the next run would not know where this one ended.
    if (!WriteMainSettings(Fields(), pAnchorField ? &recent : nullptr)) {
        m_bSettingsNotSaved = true;
        AfxMessageBox(SettingsNotSavedMessage(AfxGetHost().HasDisplay()));
    }
    AfxGetHost().QuitHelp();
    CDialog::OnDestroy();
}

CMainFields CMainDialog::Fields() const {
    return CMainFields{m_strDate,  m_strResult, m_strLocalAnchor,
                       m_nTimeOut, m_bNoDate,   m_bLastVisit};
}

void CMainDialog::SetFields(const CMainFields& fields) {
    m_strDate = fields.strDate;
    m_strResult = fields.strResult;
    m_strLocalAnchor = fields.strLocalAnchor;
    m_nTimeOut = fields.nTimeOut;
    m_bNoDate = fields.bNoDate;
    m_bLastVisit = fields.bLastVisit;
}

void CMainDialog::ApplyOverrides(const CRunOverrides& overrides) {
    m_overridden = overrides;
    m_stored = Fields();
    CMainFields fields = m_stored;
    OverrideFields(overrides, fields);
    SetFields(fields);
}

void CMainDialog::RestoreOverridden() {
    CMainFields fields = Fields();
    RestoreStoredFields(m_overridden, m_stored, fields);
    SetFields(fields);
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
    EnableMenuItem(ID_SYS_CORRECTED, !bRunning && GetRun() && GetRun()->HasCorrections());
    ShowMenuState(bRunning);
    m_nDone = 0;
    m_progress.m_lTotal = m_nLinks;
    m_progress.SetPos(0);
    UpdateData(FALSE);
}

// The menu bar's commands as the state allows them; the window menu's items
// have their own rules (ShowRunState).
void CMainDialog::ShowMenuState(BOOL bRunning) {
    EnableMenuItem(IDM_RUN_START, !bRunning);
    EnableMenuItem(IDM_RUN_STOP, bRunning);
    EnableMenuItem(IDC_SKIP, bRunning);
    EnableMenuItem(IDC_BROWSE_ANCHOR, !bRunning);
    const CControl* pField = m_editLocalAnchor.Get();
    EnableMenuItem(IDM_RECENT, !bRunning && pField != nullptr && pField->GetCount() > 0);
}

// Besides a file, a browser's own bookmarks, where they are found: the
// field then holds the browser's short name, which a run looks up again.
void CMainDialog::OnBrowseAnchor() {
    std::vector<CFilePlace> places;
    for (const CBrowserPlace& place : kBrowserPlaces) {
        std::string strStore, strError;
        if (FindBrowserBookmarks(place.pszName, &strStore, &strError))
            places.push_back(CFilePlace{place.pszLabel, place.pszName});
    }
    // A short name is no file to start the dialog at.
    std::string strCurrent = m_editLocalAnchor->GetWindowText();
    if (IsBrowserName(strCurrent) && !IsRegularFile(strCurrent)) strCurrent.clear();
    std::string strPath;
    if (!AfxGetHost().GetOpenFileNameOrPlace(this, strCurrent, places, &strPath)) return;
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
        m_session.Refuse();  // the exchange has told the user
        return;
    }
    // No result page set: the default one, shown in its field from now on.
    CMainFields fields = Fields();
    std::string strNote;
    if (TakeDefaultResult(fields, &strNote)) {
        m_strResult = fields.strResult;
        UpdateData(FALSE);
        if (m_bUnattended) std::fprintf(stderr, "linkpeek: %s\n", strNote.c_str());
    }
    // Unattended, a line on the terminal shows the progress: first, so that
    // its line is gone before the dialog's messages.
    const bool bCommandLine = m_bUnattended && m_pCommandLine != nullptr;
    std::vector<CRunObserver*> observers;
    if (bCommandLine) {
        if (!m_pProgressLine) m_pProgressLine = MakeProgressLine(*m_pCommandLine);
        observers.push_back(m_pProgressLine.get());
    }
    observers.push_back(this);
    // The command line's outputs (--json, --junit) and settings, with -u or without.
    if (!m_session.Start(MakeRunOptions(Fields(), m_pCommandLine, m_bUnattended != FALSE),
                         observers))
        return;
    m_nLinks = GetRun()->GetLinkCount();
    m_strStatus = RunningStatus();
    m_btnOpenResult.EnableWindow(FALSE);
    // An anchor file given for this run only is not the user's to remember.
    if (!m_overridden.strAnchors) RememberAnchorFile(m_strLocalAnchor);
    if (m_pProgressLine) {
        CRunInfo info;
        info.nLinks = m_nLinks;
        m_pProgressLine->OnRunStarted(info);
    }
    m_bProgressDue = false;
    m_bRunning = TRUE;
    ShowRunState(TRUE);
    m_session.Begin();
}

void CMainDialog::OnSkip() {
    if (m_bRunning) m_session.Skip();
}

void CMainDialog::StopRun() {
    if (m_bRunning) m_session.Stop();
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
    return GetRun() && GetRun()->GetLimits().nInFlight > 1;
}

// One at a time the link taken is shown as its start left it; many at once,
// the oldest in flight and the links finished.
void CMainDialog::ShowProgress() {
    m_nLastProgressMs = NowMs();
    // One of the two at a time: the link shown is connecting, or it waits
    // for its answer.
    BOOL bConnecting = !m_bConnected;
    BOOL bWaiting = m_bConnected;
    if (ManyInFlight()) {
        const CAnchor* pOldest = GetRun()->OldestAnchor();
        const CRetrieval* pRetrieval = GetRun()->OldestInFlight();
        m_strTitle = pOldest ? pOldest->m_strTitle : std::string();
        m_strURL = pOldest ? pOldest->m_strURL : std::string();
        bWaiting = pRetrieval != nullptr && pRetrieval->m_bConnected;
        bConnecting = pOldest != nullptr && !bWaiting;
        m_nDone = GetRun()->GetFinished();
    }
    m_progress.SetPos(m_nDone);
    m_staticConnecting.EnableWindow(bConnecting);
    m_staticWaiting.EnableWindow(bWaiting);
    UpdateData(FALSE);
}

void CMainDialog::OnLinkFinished(const CLinkResult&) {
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
    const CProgressCounts& counts = m_session.Counts();
    return std::to_string(counts.nDone) + " of " + std::to_string(counts.nTotal) +
           " \xE2\x80\x94 " + std::to_string(counts.nModified) + " modified, " +
           std::to_string(counts.nMoved) + " moved, " + std::to_string(counts.nFailed) + " failed";
}

std::string CMainDialog::FinalStatus(const CRunSummary& summary) const {
    const CProgressCounts& counts = m_session.Counts();
    // Checked: the links the Stop ended before any answer are not among them.
    if (summary.bStopped)
        return "Stopped after " + std::to_string(summary.nDone) + " of " + Links(counts.nTotal);
    return "Finished: " + Links(counts.nTotal) + " \xE2\x80\x94 " +
           std::to_string(counts.nModified) + " modified, " + std::to_string(counts.nMoved) +
           " moved, " + std::to_string(counts.nFailed) + " failed";
}

void CMainDialog::OnOpenResult() {
    const std::string& strPage =
        m_session.WrittenPage().empty() ? m_strStoredPage : m_session.WrittenPage();
    if (strPage.empty()) return;
    if (!AfxGetHost().OpenDocument(strPage))
        AfxMessageBox("The result page " + strPage + " could not be opened.");
}

void CMainDialog::OnCancel() {
    if (m_bRunning) {
        m_bCloseAfterRun = true;
        StopRun();
        return;
    }
    CDialog::OnCancel();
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
    if (m_bRunning || !GetRun() || !GetRun()->HasCorrections()) return;
    std::string strPath;
    // A browser's store is never written: its copy is a bookmarks file.
    const bool bStore = GetRun()->References().Source() != AnchorSource::html;
    if (!AfxGetHost().GetSaveFileName(
            this, bStore ? DefaultExportName(m_strResult) : CorrectedCopyName(m_strLocalAnchor),
            &strPath))
        return;
    std::string strError;
    if (!GetRun()->WriteCorrections(strPath, &strError))
        AfxMessageBox("The corrected anchor file was not written: " + strError);
}

void CMainDialog::OnRunFinished(const CRunSummary& summary) {
    m_bRunning = FALSE;
    KillTimer(kProgressTimer);
    m_bProgressDue = false;
    for (const std::string& strMessage :
         {CRunSession::CorrectionMessage(summary), CRunSession::HistoryMessage(summary)})
        if (!strMessage.empty()) AfxMessageBox(strMessage);
    if (m_session.NextDate()) m_strDate = *m_session.NextDate();
    m_strStatus = FinalStatus(summary);
    ShowRunState(FALSE);
    // The bar says how far the run came: all the way when it finished (an
    // empty list too), where it was stopped otherwise.
    m_progress.m_lTotal = std::max(m_nLinks, 1);
    m_progress.SetPos(summary.bStopped ? summary.nDone : m_progress.m_lTotal);
    const std::string strOutput = CRunSession::OutputMessage(summary, AfxGetHost().HasDisplay());
    if (!strOutput.empty()) AfxMessageBox(strOutput);
    m_btnOpenResult.EnableWindow(!m_session.WrittenPage().empty());
    if (m_pProgressLine && m_session.GetOutcome() == CRunSession::Outcome::RunFinished)
        PrintRunSummary(*m_pCommandLine, m_pProgressLine->Counts(), m_strResult);
    if (m_bCloseAfterRun) {
        m_bCloseAfterRun = false;
        PostMessage(WM_COMMAND, IDCANCEL, 0);
    } else if (m_bUnattended) {
        PostMessage(WM_COMMAND, IDOK, 0);
    }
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
    // File's Recent holds the same files.
    std::vector<CMenuItem> items;
    for (int i = 0; i < pField->GetCount(); ++i) {
        pField->GetText(i, strItem);
        items.push_back(CMenuItem{IDM_RECENT_FIRST + static_cast<UINT>(i),
                                  RecentItemText(i, strItem), true});
    }
    SetMenuPopup(IDM_RECENT, std::move(items));
    EnableMenuItem(IDM_RECENT, !m_bRunning);
}

void CMainDialog::OnRecentFile(int nIndex) {
    const CControl* pField = m_editLocalAnchor.Get();
    std::string strPath;
    if (m_bRunning || !pField || pField->GetText(nIndex, strPath) < 0) return;
    UpdateData(TRUE);
    m_strLocalAnchor = strPath;
    UpdateData(FALSE);
}
