// CModernPage: the result page in its modern style, a page made to be read at
// a glance.
// - One self-contained HTML5 file (UTF-8, inline CSS, no script, nothing
//   loaded from elsewhere), for a phone or a desktop, light or dark, printable.
// - In this order: a header (links checked, start, end, elapsed time, the
//   anchor file, and a mark when the run was stopped), a row of figures that
//   lead to their sections, the sections Modified, Moved permanently, Moved
//   temporarily, Failed (new failures, then ongoing ones) and Not checked
//   (folded), and last the run's parameters and statistics in a small table.
//   Empty sections are left out. Within a section, anchor-file order.
// - Each link is in one place, by its kind (report/link_kind.h), as the
//   figures count it: a link that moved is under Moved permanently (every
//   move permanent) or Moved temporarily, with where its chain ended and how
//   that end was judged (its date, or why it failed); a failure is always
//   under Failed, whether or not the run lists failures (NoDate only says
//   whether documents without a date are listed as modified). Links the run
//   did not reach are counted under "not checked", not listed.
// - Links arrive in file order but sections come in a fixed order, so each
//   section's entries are kept as their finished markup until Finish writes
//   the page; a link that is not checked keeps only its title and URL.
// - Every outside text (titles, URLs, folder names, server texts, the anchor
//   file's name) is escaped for where it stands; invalid UTF-8 shows as U+FFFD.
//   A link points only to an http, https, ftp or mailto URL or a relative one;
//   any other URL is shown as text only.
// - The page goes through a CReplacementFile: the old page stays in place
//   until Finish commits the new one whole, and Abandon leaves it untouched.
#pragma once

#include <string>
#include <string_view>

#include "platform/replacement_file.h"
#include "report/result_sink.h"

class CModernPage : public CResultSink {
  public:
    explicit CModernPage(std::string strPath);
    CModernPage(const CModernPage&) = delete;
    CModernPage& operator=(const CModernPage&) = delete;

    // 0, or the file cause: sharingViolation when the result file is the
    // anchor file, else the cause why it cannot be written.
    int Start(const CRunInfo& run) override;
    void Link(const CLinkResult& link) override;
    bool Finish(const CRunSummary& summary) override;
    void Abandon() override;
    std::string Path() const override { return m_strPath; }
    std::string Error() const override { return m_strError; }

  private:
    struct CSection {
        std::string strItems;  // the entries' markup, in file order
        int nCount = 0;
        int nFailing = 0;  // moved links whose end failed
    };

    // pEnd: a moved entry's end (its modified or error entry), shown with it.
    void AddEntry(CSection* pSection, const CLinkResult& link, const CEntry& entry,
                  const std::string& strFolders, const CEntry* pEnd = nullptr);
    void AddMoved(const CLinkResult& link, const std::string& strFolders);
    CSection* FailedPart(const CEntry& error);
    std::string Facts(const CLinkResult& link, const CEntry& entry) const;
    void AddNotChecked(const CLinkResult& link);
    void WriteHead(const CRunSummary& summary);
    void WriteFigures();
    void WriteSections(const CRunSummary& summary);
    void WriteSection(std::string_view strId, std::string_view strHeading, const CSection& section,
                      const std::string& strNote = {});
    void WriteRunTable(const CRunSummary& summary);
    void Write(std::string_view str) { m_file.Write(str); }
    void Clear();

    std::string m_strPath;
    std::string m_strError;
    CRunInfo m_run;
    CReplacementFile m_file;

    CSection m_modified;
    CSection m_movedPermanently;
    CSection m_movedTemporarily;
    CSection m_failedNew;      // every failure when there is no history
    CSection m_failedOngoing;  // failed at the last check too
    CSection m_notChecked;
    int m_nUnchanged = 0;
    int m_nNotReached = 0;
};
