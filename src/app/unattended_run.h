// CUnattendedRun: the front end of a run with no window (-u where there is no
// display: cron, CI, ssh). It does what the main dialog does for an
// unattended run, without a dialog:
// - the fields from the "Main" settings, the command line's overrides in
//   their places, checked as the dialog's exchange checks them (a check box
//   other than 0..2 is 0; the time-out must be a 16-bit number from 0 to 60);
//   what the settings hold that is not understood a warning line each; no
//   result page set, the default one (said, and kept in the settings);
// - one CRunSession started and run on the event loop, the progress line on
//   standard error watching, the summary line on standard output at its end;
// - the settings written back as the dialog writes them (what the overrides
//   replaced as it was stored, the date moved on as the session says, the
//   anchor file remembered unless the command line gave it);
// - every message one line "linkpeek: TEXT" on standard error (the headless
//   host's message box).
// Exit codes: 0 the run finished; 1 it could not go on (no timer); 2 it could
// not start, an output or the settings could not be written; 3 with
// --fail-on-error, a link ended in an error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_settings.h"
#include "app/progress_line.h"
#include "platform/wnd.h"
#include "run/run_session.h"

class CUnattendedRun final : public CWnd, private CRunObserver {
  public:
    explicit CUnattendedRun(const CCommandLine& commandLine);
    ~CUnattendedRun() override;

    // The whole run, its settings written back; returns the exit code.
    int Run();
    // The session of the run (its outcome, counts and page, for the notice).
    const CRunSession& Session() const { return m_session; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void OnStart();
    // False, with the message told, when the time-out is no 16-bit number
    // from 0 to 60.
    bool CheckTimeOut() const;
    void OnRunFinished(const CRunSummary& summary) override;
    void OnRunFailed(const std::string& strMessage) override;
    void WriteBack();

    const CCommandLine& m_commandLine;
    CMainFields m_stored;  // as the settings hold them
    CMainFields m_fields;  // this run's
    std::vector<std::string> m_recent;
    std::unique_ptr<CProgressLine> m_pProgressLine;
    bool m_bRunFailed = false;  // no timer: the run could not go on
    bool m_bSettingsNotSaved = false;
    CRunSession m_session;  // last: the run goes before those it tells
};

// The progress line of an unattended run on standard error (quiet as asked).
std::unique_ptr<CProgressLine> MakeProgressLine(const CCommandLine& commandLine);
// Unattended, after a finished run: one line of counts and the page on
// standard output, unless quiet or standard output carries the JSON document.
void PrintRunSummary(const CCommandLine& commandLine, const CProgressCounts& counts,
                     const std::string& strResult);
