#include "run/run_session.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "anchors/browser_profiles.h"
#include "history/history.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/host.h"
#include "report/json_sink.h"
#include "report/junit_sink.h"
#include "report/text_report.h"
#include "res/strings.h"
#include "retrieval/tls_transport.h"

namespace {

// Help contexts of numbered messages start here.
constexpr UINT kHelpPromptBase = 0x30000;

// The history the options name, opened (and checked, which reads the whole
// file) on a thread of its own from construction; nothing for none. The
// thread is joined at the latest when the opening goes.
struct CHistoryOpening {
    explicit CHistoryOpening(const std::string& strPath) {
        if (strPath.empty()) return;
        m_pHistory = std::make_unique<CHistory>();
        m_opener =
            std::jthread([this, strPath] { m_result = m_pHistory->Open(strPath, &m_strMessage); });
    }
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

// Shows the wait cursor for the length of a scope, also when it is left by
// an exception.
class CWaitCursor {
  public:
    CWaitCursor() { AfxGetHost().BeginWaitCursor(); }
    ~CWaitCursor() { AfxGetHost().EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// An output that would take the place of another file of the run: its path,
// and the two files by what they are to the user.
struct CClash {
    std::string strPath;
    std::string strOutput;  // "the JSON document (--json)"
    std::string strOther;   // "the settings file"
};

// What each file of a run is called in a message: its setting, or the option
// that gives it for one run.
constexpr const char* kSettingsName = "the settings file";
constexpr const char* kAnchorsName = "the anchor file (LocalAnchor=)";
constexpr const char* kResultName = "the result page (Result=)";
constexpr const char* kJsonName = "the JSON document (--json)";
constexpr const char* kJunitName = "the JUnit document (--junit)";
constexpr const char* kFixedName = "the corrected anchor file (FixedAnchors=)";
constexpr const char* kHistoryName = "the history (History=)";

// The first output of these options that takes the place of the settings, of
// the anchor file, or of an output before it (by any name or link); none when
// none does.
std::optional<CClash> ClashingOutput(const CRunOptions& options) {
    struct CFileOf {
        const std::string& strPath;
        const char* pszName;
    };
    const std::string strJsonFile = options.strJson == "-" ? std::string() : options.strJson;
    const CFileOf settings{options.strSettingsFile, kSettingsName};
    const CFileOf history{options.strHistory, kHistoryName};
    const CFileOf anchors{options.strLocalAnchor, kAnchorsName};
    const CFileOf result{options.strResult, kResultName};
    const CFileOf json{strJsonFile, kJsonName};
    const CFileOf junit{options.strJunit, kJunitName};
    const CFileOf fixed{options.strFixedAnchors, kFixedName};
    struct COutput {
        CFileOf output;
        std::vector<CFileOf> others;
    };
    // The page meets the anchor file when its sink starts (the same message).
    const COutput outputs[] = {
        {result, {settings, history}},
        {json, {settings, history, anchors, result}},
        {junit, {settings, history, anchors, result, json}},
        {fixed, {settings, history, anchors, result, json, junit}},
        {history, {settings, anchors}},
    };
    for (const COutput& output : outputs) {
        for (const CFileOf& other : output.others)
            if (CFile::IsSameFile(output.output.strPath, other.strPath))
                return CClash{output.output.strPath, output.output.pszName, other.pszName};
    }
    // Nor of the log or journal beside a database: a browser's store would be ruined.
    for (const char* pszSuffix : {"-wal", "-journal", "-shm"}) {
        const std::string strCompanion = options.strLocalAnchor + pszSuffix;
        for (const COutput& output : outputs)
            if (CFile::IsSameFile(output.output.strPath, strCompanion))
                return CClash{output.output.strPath, output.output.pszName,
                              std::string("the anchor file's ") + pszSuffix + " file"};
    }
    return std::nullopt;
}

// "Sharing violation on FILE: A and B are the same file".
std::string SharingViolationText(const std::string& strPath, const std::string& strOutput,
                                 const std::string& strOther) {
    return FormatStringRes(IDS_REFERENCE_BASE + static_cast<UINT>(CFile::sharingViolation),
                           strPath) +
           ": " + strOutput + " and " + strOther + " are the same file";
}

}  // namespace

CRunSession::CRunSession(const CProxySettings& proxy, CCredentials& credentials, Tell fnTell)
    : m_proxy(proxy), m_credentials(credentials), m_fnTell(std::move(fnTell)) {}

// A run still going when the session goes is abandoned with it.
CRunSession::~CRunSession() = default;

bool CRunSession::Start(const CRunOptions& given, std::vector<CRunObserver*> observers) {
    // A browser's short name ("firefox") stands for its bookmarks.
    CRunOptions options = given;
    std::string strError;
    if (!ResolveAnchorName(given.strLocalAnchor, &options.strLocalAnchor, &strError)) {
        m_fnTell(strError, 0);
        m_outcome = Outcome::StartFailed;
        return false;
    }
    // Extra trusted certificates for https (an intranet's own CA).
    if (!CTlsTransport::Configure(options.strCAFile, &strError)) {
        m_fnTell(strError, 0);
        m_outcome = Outcome::StartFailed;
        return false;
    }
    // A chain a server left short is completed by a fetch that takes the links' route.
    CTlsTransport::SetIssuerFetch(CTlsTransport::IssuerFetch::on, m_proxy);

    if (const std::optional<CClash> clash = ClashingOutput(options)) {
        const UINT nID = IDS_REFERENCE_BASE + static_cast<UINT>(CFile::sharingViolation);
        m_fnTell(SharingViolationText(clash->strPath, clash->strOutput, clash->strOther),
                 kHelpPromptBase + nID);
        m_outcome = Outcome::StartFailed;
        return false;
    }

    CRunParams params;
    params.m_pstrLocalAnchor = &options.strLocalAnchor;
    params.m_tDate = options.tDate;
    params.m_nTimeOut = options.nTimeOut;
    params.m_pstrResult = &options.strResult;
    params.m_bNoDate = options.bNoDate;
    params.m_bLastVisit = options.bLastVisit;
    params.m_strUserAgent = options.strUserAgent;
    params.m_strFixedAnchors = options.strFixedAnchors;
    // The one-at-a-time program, page and all: its rules stand whole.
    params.m_bClassic = options.pageStyle == PageStyle::classic && options.limits.nInFlight <= 1;
    auto pRun = std::make_unique<CRunEngine>(params, m_proxy, m_credentials);
    pRun->AddObserver(this);
    pRun->SetLimits(options.limits);
    pRun->AddSink(MakeResultPage(options.pageStyle, options.strResult));
    if (!options.strJson.empty()) pRun->AddSink(std::make_unique<CJsonSink>(options.strJson));
    if (!options.strJunit.empty()) pRun->AddSink(std::make_unique<CJUnitSink>(options.strJunit));
    if (options.bReport) pRun->AddSink(std::make_unique<CTextReport>(STDOUT_FILENO));

    // The history is opened while the anchor file is read; what it says
    // comes first, as if it had been opened first.
    const std::string& strHistory = options.strHistory;
    std::error_code ec;
    const bool bNewHistory = !strHistory.empty() && !std::filesystem::exists(strHistory, ec);
    CHistoryOpening opening(strHistory);
    int nCode;
    {
        CWaitCursor wait;
        nCode = pRun->ReadAnchors();
        opening.Wait();
    }
    // A history that cannot be used is a message and no run; one that was
    // damaged is moved aside, said so, and begun anew.
    const bool bHistory = opening.m_pHistory != nullptr;
    if (bHistory) {
        if (!opening.m_strMessage.empty()) m_fnTell(opening.m_strMessage, 0);
        if (!CHistory::IsUsable(opening.m_result)) {
            m_outcome = Outcome::StartFailed;
            return false;
        }
        pRun->SetHistory(std::move(opening.m_pHistory));
    }
    if (nCode == 0) nCode = pRun->StartSinks();
    if (nCode != 0) {
        const std::string strText =
            LoadFailureText(options, nCode, pRun->FailedSinkPath(),
                            nCode == 16 ? pRun->References().ReadError() : std::string());
        // A run that does not start leaves no history it made.
        pRun.reset();
        if (bNewHistory) {
            for (const char* pszSuffix : {"", "-journal", "-wal", "-shm"})
                std::filesystem::remove(strHistory + pszSuffix, ec);
        }
        m_fnTell(strText, kHelpPromptBase + IDS_REFERENCE_BASE + static_cast<UINT>(nCode));
        m_outcome = Outcome::StartFailed;
        return false;
    }

    m_observers = std::move(observers);
    m_options = options;
    m_bHistory = bHistory;
    m_counts = CProgressCounts{};
    m_counts.nTotal = pRun->GetLinkCount();
    m_nFailedLinks = 0;
    m_strWrittenPage.clear();
    m_strNextDate.reset();
    m_strFailure.clear();
    m_pEngine = std::move(pRun);
    return true;
}

void CRunSession::Begin() {
    if (m_pEngine) m_pEngine->Begin();
}

void CRunSession::Skip() {
    if (m_pEngine) m_pEngine->Skip();
}

void CRunSession::Stop() {
    if (m_pEngine) m_pEngine->Stop();
}

std::string CRunSession::LoadFailureText(const CRunOptions& options, int nCode,
                                         const std::string& strFile, const std::string& strWhy) {
    const UINT nID = IDS_REFERENCE_BASE + static_cast<UINT>(nCode);
    if (nCode == 16) {
        // Which file, and why.
        if (options.strLocalAnchor.empty()) {
            std::string strText = "Error opening anchor file: no anchor file is set.";
            if (options.bCommandLine)
                strText +=
                    " Give one with --anchors FILE, or --anchors firefox (or chromium, "
                    "chrome, brave, edge) for a browser's own bookmarks.";
            return strText;
        }
        return "Error opening anchor file " + options.strLocalAnchor + ": " +
               (strWhy.empty() ? CFile::WhyNotReadable(options.strLocalAnchor) : strWhy);
    }
    // A sink's file: the page's, or the JSON document's.
    const bool bPage = strFile.empty() || strFile == options.strResult;
    const std::string strPath = strFile.empty()  ? options.strResult
                                : strFile == "-" ? std::string("standard output")
                                                 : strFile;
    // The page refuses to take the place of the anchor file when it starts.
    if (nCode == CFile::sharingViolation && bPage &&
        CFile::IsSameFile(options.strResult, options.strLocalAnchor))
        return SharingViolationText(strPath, kResultName, kAnchorsName);
    std::string strText = FormatStringRes(nID, strPath);
    if (strFile == "-")
        return nCode == CFile::invalidFile ? strText + ": it is not open for writing" : strText;
    return strText + CFile::WhyNotWritable(strPath, nCode);
}

std::string CRunSession::CorrectionMessage(const CRunSummary& summary) {
    if (summary.strCorrectionError.empty()) return {};
    return "The corrected anchor file was not written: " + summary.strCorrectionError;
}

std::string CRunSession::HistoryMessage(const CRunSummary& summary) {
    if (summary.strHistoryError.empty()) return {};
    return "The history was not kept whole: " + summary.strHistoryError;
}

// Nothing is silent: the page before stays, and the user is told.
std::string CRunSession::OutputMessage(const CRunSummary& summary, bool bSentence) {
    if (summary.strFailedOutput.empty()) return {};
    return std::string(bSentence ? "Could" : "could") + " not write " + summary.strFailedWhat +
           ": " + summary.strOutputError;
}

void CRunSession::OnLinkStarted(const CAnchor& anchor, int nDone) {
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnLinkStarted(anchor, nDone);
}

void CRunSession::OnRetrievalStarted(const CAnchor& anchor, const std::string& strURL, int nDone) {
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnRetrievalStarted(anchor, strURL, nDone);
}

void CRunSession::OnRetrievalConnected(const CAnchor& anchor) {
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnRetrievalConnected(anchor);
}

void CRunSession::OnLinkFinished(const CLinkResult& result) {
    m_counts.Add(result);
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnLinkFinished(result);
}

void CRunSession::OnRunEnding() {
    for (CRunObserver* pObserver : m_observers)
        pObserver->OnRunEnding();
}

void CRunSession::OnRunFinished(const CRunSummary& summary) {
    if (!(summary.bStopped && m_bHistory) && summary.strFailedOutput.empty()) {
        std::string strStart = DateText(summary.tStart);
        if (!strStart.empty() && strStart.back() == '\n') strStart.pop_back();
        m_strNextDate = strStart;
    } else {
        m_strNextDate.reset();
    }
    m_outcome = summary.strFailedOutput.empty() ? Outcome::RunFinished : Outcome::OutputFailed;
    m_nFailedLinks = m_counts.nFailed + m_counts.nMovedFailing;
    if (m_outcome == Outcome::RunFinished) m_strWrittenPage = m_options.strResult;
    // The observers may end what runs the session; nothing here after them.
    const std::vector<CRunObserver*> observers = m_observers;
    for (CRunObserver* pObserver : observers)
        pObserver->OnRunFinished(summary);
}

void CRunSession::OnRunFailed(const std::string& strMessage) {
    m_strFailure = strMessage;
    const std::vector<CRunObserver*> observers = m_observers;
    for (CRunObserver* pObserver : observers)
        pObserver->OnRunFailed(strMessage);
}

// The first observer answers; with none, nobody is there to ask.
void CRunSession::RequestCredential(const CCredentialRequest& request, CredentialReply fnReply) {
    if (m_observers.empty()) {
        fnReply(false, {}, {});
        return;
    }
    m_observers.front()->RequestCredential(request, std::move(fnReply));
}
