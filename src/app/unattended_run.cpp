#include "app/unattended_run.h"

#include <unistd.h>

#include <cstdio>

#include "app/main_app.h"
#include "platform/dialog.h"
#include "platform/event_loop.h"
#include "platform/framework_strings.h"
#include "platform/host.h"

namespace {

// Its own messages: the start (posted, so that it runs inside the loop as a
// command would) and the end (posted, so that what waits goes first).
constexpr UINT WM_UNATTENDED_START = WM_USER + 20;
constexpr UINT WM_UNATTENDED_DONE = WM_USER + 21;

}  // namespace

std::unique_ptr<CProgressLine> MakeProgressLine(const CCommandLine& commandLine) {
    return std::make_unique<CProgressLine>(
        STDERR_FILENO, commandLine.bQuiet ? CProgressLine::Quiet::yes : CProgressLine::Quiet::no);
}

void PrintRunSummary(const CCommandLine& commandLine, const CProgressCounts& counts,
                     const std::string& strResult) {
    if (commandLine.bQuiet) return;
    if (commandLine.strJson && *commandLine.strJson == "-") return;
    const std::string strLine = FormatSummaryLine(counts, strResult) + "\n";
    std::fwrite(strLine.data(), 1, strLine.size(), stdout);
    std::fflush(stdout);
}

CUnattendedRun::CUnattendedRun(const CCommandLine& commandLine)
    : m_commandLine(commandLine),
      m_session(theApp, theApp, [](const std::string& strText, UINT nContext) {
          AfxMessageBox(strText, nContext);
      }) {}

CUnattendedRun::~CUnattendedRun() = default;

int CUnattendedRun::Run() {
    m_stored = ReadMainFields();
    const std::vector<std::string> stored = ReadRecentFiles();
    for (auto it = stored.rbegin(); it != stored.rend(); ++it)  // the oldest first
        RememberRecentFile(m_recent, *it);
    m_fields = m_stored;
    OverrideFields(m_commandLine.overrides, m_fields);
    // What the settings hold that cannot be used as it stands: said once, before the run.
    PrintSettingsWarnings(SettingsWarnings(m_commandLine.overrides));
    // No result page set: the default one, kept in the settings from now on.
    std::string strNote;
    if (TakeDefaultResult(m_fields, &strNote))
        std::fprintf(stderr, "linkpeek: %s\n", strNote.c_str());
    // As the dialog's check boxes take them.
    m_fields.bNoDate = CheckStateOf(m_fields.bNoDate);
    m_fields.bLastVisit = CheckStateOf(m_fields.bLastVisit);
    m_pProgressLine = MakeProgressLine(m_commandLine);

    PostMessage(WM_UNATTENDED_START);
    CEventLoop::Current().Run();
    WriteBack();

    int nExitCode = 0;
    if (m_session.GetOutcome() != CRunSession::Outcome::RunFinished) {
        nExitCode = 2;
    } else if (m_commandLine.bFailOnError && m_session.FailedLinks() > 0) {
        nExitCode = 3;
    }
    // Unsaved settings are a failure too: the next run would start from the
    // date before this one.
    if (m_bSettingsNotSaved) nExitCode = 2;
    if (m_bRunFailed) nExitCode = 1;
    return nExitCode;
}

LRESULT CUnattendedRun::WindowProc(UINT message, WPARAM, LPARAM) {
    if (message == WM_UNATTENDED_START) {
        OnStart();
    } else if (message == WM_UNATTENDED_DONE) {
        CEventLoop::Current().Quit(0);
    }
    return 0;
}

void CUnattendedRun::OnStart() {
    // The fields as the dialog's exchange takes them: only the time-out can fail.
    if (!CheckTimeOut()) {
        m_session.Refuse();
        CEventLoop::Current().Quit(0);
        return;
    }
    // The progress line first, so that its line is gone before the messages.
    if (!m_session.Start(MakeRunOptions(m_fields, &m_commandLine, true),
                         {m_pProgressLine.get(), this})) {
        CEventLoop::Current().Quit(0);
        return;
    }
    // An anchor file given for this run only is not the user's to remember.
    if (!m_commandLine.overrides.strAnchors) RememberRecentFile(m_recent, m_fields.strLocalAnchor);
    CRunInfo info;
    info.nLinks = m_session.Engine()->GetLinkCount();
    m_pProgressLine->OnRunStarted(info);
    m_session.Begin();
}

// The time-out goes through the field as its text: a number that does not
// fit 16 bits, or lies outside 0..60, is refused with the field's message.
bool CUnattendedRun::CheckTimeOut() const {
    int nValue = 0;
    if (!ParseFieldInt(std::to_string(m_fields.nTimeOut), &nValue)) {
        AfxMessageBox(AFX_IDP_PARSE_INT, FieldIntMessage(TimeOutFieldName()));
        return false;
    }
    if (nValue < 0 || nValue > 60) {
        AfxMessageBox(AFX_IDP_PARSE_INT_RANGE, FieldRangeMessage(TimeOutFieldName(), 0, 60));
        return false;
    }
    return true;
}

void CUnattendedRun::OnRunFinished(const CRunSummary& summary) {
    for (const std::string& strMessage :
         {CRunSession::CorrectionMessage(summary), CRunSession::HistoryMessage(summary)})
        if (!strMessage.empty()) AfxMessageBox(strMessage);
    if (m_session.NextDate()) m_fields.strDate = *m_session.NextDate();
    const std::string strOutput = CRunSession::OutputMessage(summary, false);
    if (!strOutput.empty()) AfxMessageBox(strOutput);
    if (m_session.GetOutcome() == CRunSession::Outcome::RunFinished)
        PrintRunSummary(m_commandLine, m_pProgressLine->Counts(), m_fields.strResult);
    PostMessage(WM_UNATTENDED_DONE);
}

// The program cannot go on: the message, then the end.
void CUnattendedRun::OnRunFailed(const std::string& strMessage) {
    AfxMessageBox(strMessage);
    m_bRunFailed = true;
    CEventLoop::Current().Quit(0);
}

void CUnattendedRun::WriteBack() {
    RestoreStoredFields(m_commandLine.overrides, m_stored, m_fields);
    // Nothing is silent: the next run would not know where this one ended.
    if (!WriteMainSettings(m_fields, &m_recent)) {
        m_bSettingsNotSaved = true;
        AfxMessageBox(SettingsNotSavedMessage(false));
    }
}
