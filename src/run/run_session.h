// CRunSession: one run from the settings and the options it is asked with to
// its end, below whoever shows it (the main dialog, the unattended front end).
//
// Start, in this order (the first failure is told and nothing runs):
//   the TLS context (the CA file) -> no output over another file of the run
//   (the page, the JSON and JUnit documents, the corrected copy and the
//   history against the settings, the anchor file and each other, by any name
//   or link; the message names the two) -> the engine with its sinks (the page
//   of the chosen style, the JSON document, the JUnit document, the report)
//   -> the history opened on a thread of its own while the anchor file is
//   read -> the history's message, then the history given to the run -> the
//   sinks started. Begin then posts the first step.
//
// It holds the run's state: the engine (the run in progress or the last one
// that started), whether it keeps a history, the links by how they ended, the
// outcome, and what failed and why. It is the engine's one observer and tells
// its own observers of each event after it has taken the event in, in the
// order they were given; the first of them is asked for credentials.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/page_style.h"
#include "run/progress_counts.h"
#include "run/run_engine.h"
#include "run/run_observer.h"

class CCredentials;
class CProxySettings;

// Everything one run is asked: the fields, and the settings beyond them.
struct CRunOptions {
    std::string strLocalAnchor;  // the anchor file
    std::string strResult;       // the result page
    time64 tDate = 0;            // "modified since"; 0 for an empty date field
    int nTimeOut = 0;            // seconds, 0..60
    BOOL bNoDate = FALSE;
    BOOL bLastVisit = FALSE;
    std::string strUserAgent = "Linkpeek";
    std::string strFixedAnchors;  // where the corrected anchor file goes; empty: nowhere
    std::string strJson;          // the JSON document: a path, "-" for standard output, or none
    std::string strJunit;         // the JUnit document: a path, or none
    bool bReport = false;  // the plain-text report of what the page lists, on standard output
    std::string strSettingsFile;  // no output may take its place
    std::string strHistory;       // the history file; empty: none
    std::string strCAFile;        // extra trusted certificates for https; empty: none
    CRunEngine::Limits limits;
    PageStyle pageStyle = PageStyle::modern;
    // Started from the command line (-u): a message says which option sets
    // what is missing.
    bool bCommandLine = false;
};

class CRunSession final : private CRunObserver {
  public:
    // How the last start or run ended.
    enum class Outcome { None, RunFinished, StartFailed, OutputFailed };
    // Shows a message to the user; nHelpContext 0 for none of its own.
    using Tell = std::function<void(const std::string& strText, UINT nHelpContext)>;

    // The proxy settings and credentials are the application's and outlive the session.
    CRunSession(const CProxySettings& proxy, CCredentials& credentials, Tell fnTell);
    ~CRunSession() override;
    CRunSession(const CRunSession&) = delete;  // the engine holds `this`
    CRunSession& operator=(const CRunSession&) = delete;

    // Everything before the first link, as above, with the observers of this
    // run. True when the run can begin; false when it cannot (the user has
    // been told why; the outcome is StartFailed and the last run stays).
    bool Start(const CRunOptions& options, std::vector<CRunObserver*> observers);
    void Begin();
    // A start refused before the session was asked (a field to put right).
    void Refuse() { m_outcome = Outcome::StartFailed; }
    void Skip();
    void Stop();

    // The run in progress or the last one that started; nullptr before the first.
    CRunEngine* Engine() const { return m_pEngine.get(); }
    const CRunOptions& Options() const { return m_options; }
    bool HasHistory() const { return m_bHistory; }
    Outcome GetOutcome() const { return m_outcome; }
    // The links of the run so far by how they ended (nTotal: its anchors).
    const CProgressCounts& Counts() const { return m_counts; }
    // Links of the last finished run that ended in an error (where they
    // stand, or at the end of their chain of moves).
    int FailedLinks() const { return m_nFailedLinks; }
    // The page the last run wrote; empty when it wrote none.
    const std::string& WrittenPage() const { return m_strWrittenPage; }
    // After a run: the date the next run asks against (the run's start in
    // the date field's form), or none when the date stays as it was: a
    // stopped run with a history (the links it did not reach are asked
    // against the old date again), a run whose page or JSON was not written
    // (what it found would never be told).
    const std::optional<std::string>& NextDate() const { return m_strNextDate; }
    // Why the run could not go on (no timer), or empty.
    const std::string& Failure() const { return m_strFailure; }

    // The messages of a run's end, as the user reads them; empty for none.
    static std::string CorrectionMessage(const CRunSummary& summary);
    static std::string HistoryMessage(const CRunSummary& summary);
    // bSentence: the message stands alone in a box (capital first letter);
    // otherwise it follows the program's name on a line.
    static std::string OutputMessage(const CRunSummary& summary, bool bSentence);

  private:
    // CRunObserver: taken in, then told to the observers.
    void OnLinkStarted(const CAnchor& anchor, int nDone) override;
    void OnRetrievalStarted(const CAnchor& anchor, const std::string& strURL, int nDone) override;
    void OnRetrievalConnected(const CAnchor& anchor) override;
    void OnLinkFinished(const CLinkResult& result) override;
    void OnRunEnding() override;
    void OnRunFinished(const CRunSummary& summary) override;
    void OnRunFailed(const std::string& strMessage) override;
    void RequestCredential(const CCredentialRequest& request, CredentialReply fnReply) override;

    // The message for a run that could not start (code 1..16 of Load);
    // strFile: the file of a sink that failed to start, else the page's.
    // strWhy: why the anchor file could not be read, when the reader knows.
    static std::string LoadFailureText(const CRunOptions& options, int nCode,
                                       const std::string& strFile, const std::string& strWhy);

    const CProxySettings& m_proxy;
    CCredentials& m_credentials;
    Tell m_fnTell;
    std::vector<CRunObserver*> m_observers;
    CRunOptions m_options;  // of the run in m_pEngine
    bool m_bHistory = false;
    Outcome m_outcome = Outcome::None;
    CProgressCounts m_counts;
    int m_nFailedLinks = 0;
    std::string m_strWrittenPage;
    std::optional<std::string> m_strNextDate;
    std::string m_strFailure;
    std::unique_ptr<CRunEngine> m_pEngine;  // last: it goes first, and calls nothing on its way
};
