// CJsonSink: the run as one JSON document (docs/json.md gives its schema),
// for scripts, cron jobs and CI steps.
// - Every anchor of the anchor file appears once, in file order, whatever its
//   outcome: also those the page does not list.
// - The document is put in place whole at Finish: to a file through a
//   temporary and a rename, or to standard output ("-"), where nothing else
//   is written and nothing at all when the run is abandoned or fails.
// - Each link is turned into text as it arrives, so memory does not grow
//   with the anchor file for a file target (standard output keeps the text
//   until Finish: it has no temporary).
// - Text that is not valid UTF-8 (titles and URLs are bytes as the anchor file
//   and the servers gave them) has its bad bytes replaced by U+FFFD.
#pragma once

#include <string>

#include "platform/replacement_file.h"
#include "platform/types.h"
#include "report/link_kind.h"
#include "report/result_sink.h"

class CJsonSink : public CResultSink {
  public:
    // strPath: the file to write, or "-" for standard output.
    explicit CJsonSink(std::string strPath);
    CJsonSink(const CJsonSink&) = delete;
    CJsonSink& operator=(const CJsonSink&) = delete;

    int Start(const CRunInfo& run) override;
    void Link(const CLinkResult& link) override;
    bool Finish(const CRunSummary& summary) override;
    void Abandon() override;
    std::string Path() const override { return m_strPath; }
    std::string What() const override {
        return ToStandardOutput() ? "the JSON document to standard output"
                                  : "the JSON file " + m_strPath;
    }
    std::string Error() const override { return m_strError; }

  private:
    void Write(const std::string& str);
    bool ToStandardOutput() const { return m_strPath == "-"; }

    std::string m_strPath;
    std::string m_strError;
    CReplacementFile m_file;  // unused for standard output
    std::string m_strOut;     // standard output: the document so far
    bool m_bStarted = false;
    int m_nLinks = 0;  // links written so far
    // Links by verdict, for the statistics.
    int m_nModified = 0;
    int m_nUnchanged = 0;
    int m_nUnknownDate = 0;
    int m_nMoved = 0;
    int m_nErrors = 0;
    int m_nNotChecked = 0;
    int m_nNotReached = 0;
    CKindCounts m_counts;  // the one count
};

// "2026-12-20T09:39:22+01:00": t in local time with its offset from UTC.
// Empty when the calendar cannot show it in four digits of year; an offset
// that is not whole minutes (old local mean times) gives the UTC time, +00:00.
std::string IsoTime(time64 t);
