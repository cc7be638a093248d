// CResultPage: the result page in its classic form. The head and the run's
// parameters when the run starts, one entry for each listed move,
// modification or failure of a link as the links come in (in file order),
// and the end of run with the statistics when it finishes. It is written to a
// temporary file beside the page and put in its place whole when the run
// finishes, so a run that fails or is killed leaves the page before it.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/replacement_file.h"
#include "report/result_sink.h"

// Where the page's two maker links point.
constexpr char g_szMakerHome[] = "http://www.linkpeek.example/";

// "<A HREF=...>text</A>", "[Image]" for an empty text.
std::string MakeLinkTo(const std::string& url, const std::string& text);

// Server text for the page: & < > " as entities.
std::string EscapeText(const std::string& str);
// A URL for inside HREF="...": only " < > as entities, so an & stays as written.
std::string EscapeHref(const std::string& str);

// One entry as the classic page writes it, from "<li>" to "</dl>\r\n".
// Without bLinked its A element has no HREF (the entry's URL is not the
// link's address: only the start of one too long to show).
std::string ClassicEntry(const CEntry& entry, const std::string& strTitle, BOOL bLastVisit,
                         time64 tLastVisit, bool bLinked = true);

class CResultPage final : public CResultSink {
  public:
    explicit CResultPage(std::string strPath);

    int Start(const CRunInfo& run) override;
    void Link(const CLinkResult& link) override;
    bool Finish(const CRunSummary& summary) override;
    void Abandon() override;
    std::string Path() const override { return m_strPath; }
    std::string Error() const override { return m_strError; }

  private:
    void Write(const std::string& strText);

    std::string m_strPath;
    CReplacementFile m_file;
    CRunInfo m_run;
    std::string m_strError;
};
