// CTextReport: what the page lists, as plain text on standard output after
// the run (--report), one line a link, so that a cron job that mails its
// output mails exactly the changes (docs/report.md gives the format):
//   modified  http://a.example/news.html  (Sun, 20 Dec 2026 07:39:22 GMT)
//   moved     http://c.example/old -> https://c.example/new  (permanent)
//   failed    http://d.example/gone  (404 Not Found)
// - Only what the page lists: an error the run was not asked to list, an
//   unchanged link or one not checked gives no line. A link with several
//   listed entries gives one line, the strongest: failed, else modified,
//   else moved; a link that moved shows where it went ("-> TARGET") whatever
//   its kind.
// - Nothing at all when nothing is listed, and nothing when the run is
//   abandoned; the lines go out in one write at Finish, after the progress
//   line has gone.
// - Addresses have their blanks and control bytes percent-encoded, so a line
//   stays one line and its fields split at blanks; control bytes in the
//   texts in parentheses become "?".
#pragma once

#include <string>

#include "report/result_sink.h"

class CTextReport : public CResultSink {
  public:
    // fd: where the report goes at Finish (standard output); not owned.
    explicit CTextReport(int fd);

    int Start(const CRunInfo& run) override;
    void Link(const CLinkResult& link) override;
    bool Finish(const CRunSummary& summary) override;
    void Abandon() override;
    std::string Path() const override { return "-"; }
    std::string What() const override { return "the report to standard output"; }
    std::string Error() const override { return m_strError; }

  private:
    int m_fd;
    bool m_bStarted = false;
    std::string m_strOut;  // the lines so far
    std::string m_strError;
};

// The report's line for one link, with its line feed; empty when the page
// lists nothing for it.
std::string ReportLine(const CLinkResult& link);
