// CJUnitSink: the run as a JUnit XML document (--junit FILE), for the test
// dashboards of CI systems (docs/junit.md gives its shape):
//   <testsuites> with one <testsuite> for the anchor file, and in it one
//   <testcase> for every anchor, in file order: name the link, classname its
//   bookmark folders joined by "/" (the anchor file's name at the top level).
// - A link that failed is a <failure> (message: the status and reason,
//   "404 Not Found"); a link the run did not decide on (another scheme, not
//   reached after Stop, and any later outcome that is neither passed nor
//   failed, such as a link blocked from being checked) is <skipped> with why;
//   every other link passed, with a <system-out> line when it moved or was
//   modified. Failures count whether or not the page lists errors.
// - Every outside text is made valid UTF-8 for XML (U+FFFD for what is not)
//   and escaped for where it stands.
// - The counts stand in the opening tags, so the test cases are kept as text
//   until Finish; the document is put in place whole then (a temporary and a
//   rename), and Abandon leaves an old one as it was.
#pragma once

#include <string>

#include "platform/replacement_file.h"
#include "report/result_sink.h"

class CJUnitSink : public CResultSink {
  public:
    explicit CJUnitSink(std::string strPath);
    CJUnitSink(const CJUnitSink&) = delete;
    CJUnitSink& operator=(const CJUnitSink&) = delete;

    int Start(const CRunInfo& run) override;
    void Link(const CLinkResult& link) override;
    bool Finish(const CRunSummary& summary) override;
    void Abandon() override;
    std::string Path() const override { return m_strPath; }
    std::string What() const override { return "the JUnit file " + m_strPath; }
    std::string Error() const override { return m_strError; }

  private:
    std::string m_strPath;
    std::string m_strError;
    CReplacementFile m_file;
    CRunInfo m_run;
    bool m_bStarted = false;
    std::string m_strCases;  // the test cases so far
    int m_nTests = 0;
    int m_nFailures = 0;
    int m_nSkipped = 0;
};

// Text for XML: valid UTF-8 (ValidText), and &, <, >, " escaped; in an
// attribute (bAttribute) tab and line ends too, so that they survive.
std::string XmlText(const std::string& str, bool bAttribute);
