// CProgressLine: the progress of an unattended run on a terminal, one line
// redrawn in place:
//   37/120 links (30%): 4 modified, 1 moved, 2 failed; 0:12 elapsed, about 0:27 left
// and near the end, when every link not finished is in flight, what the run
// still waits for instead of a guess:
//   118/120 links (98%): 4 modified, 1 moved, 2 failed; 0:31 elapsed; 2 in flight,
//   the slowest slow.example (0:14)
// - Only when its descriptor is a terminal (or the caller says it is) and the
//   run is not quiet; otherwise it writes nothing at all (and keeps no
//   timer), so cron mail and CI logs stay clean. It still counts, for the
//   summary line.
// - Links are counted as they finish. Redrawn on the run's events, at most
//   every 100 ms, and by a timer of its own in between (every 250 ms), so a
//   count held back by that limit shows soon after, and the clock goes on
//   while the run waits for slow links.
// - Drawn as a carriage return, the line (cut to the terminal's width), erase
//   to the end of the line.
// - Cleared before the run's outputs are written, and when it fails; Clear()
//   before anything else is written to the same terminal (a message line).
// - The clock is its own (monotonic milliseconds), replaceable in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/wnd.h"
#include "run/links_in_flight.h"
#include "run/progress_counts.h"
#include "run/run_observer.h"

// The links still in flight: how many, and the one in flight longest.
struct CInFlightNote {
    int nCount = 0;
    std::string strHost;          // of the one in flight longest
    std::int64_t nLongestMs = 0;  // how long it has been
};

// The line without its control characters. With links in flight and none
// left to take, those instead of the time left.
std::string FormatProgress(const CProgressCounts& counts, std::int64_t nElapsedMs,
                           const CInFlightNote& inFlight = {});
// "N links: M modified, K moved, F failed, U not checked — result page: PATH"
// (no line feed). Links never reported count as not checked.
std::string FormatSummaryLine(const CProgressCounts& counts, const std::string& strResultPage);
// "0:07", "12:34", "1:02:03".
std::string FormatDuration(std::int64_t nSeconds);

class CProgressLine : public CWnd, public CRunObserver {
  public:
    using Clock = std::function<std::int64_t()>;  // milliseconds, monotonic
    enum class Terminal { detect, yes };          // yes: draw even where isatty says no (tests)
    enum class Quiet { no, yes };

    // fd: where the line goes (standard error); not owned.
    CProgressLine(int fd, Quiet quiet, Terminal terminal = Terminal::detect, Clock fnNowMs = {});
    ~CProgressLine() override;
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    // The run has its anchor file read: the total, and the start of the clock.
    void OnRunStarted(const CRunInfo& run);
    void OnLinkStarted(const CAnchor& anchor, int nDone) override;
    void OnRetrievalStarted(const CAnchor& anchor, const std::string& strURL, int nDone) override;
    void OnLinkFinished(const CLinkResult& result) override;
    void OnRunEnding() override;
    void OnRunFinished(const CRunSummary& summary) override;
    void OnRunFailed(const std::string& strMessage) override;

    // Erases the line if it shows; the next event draws it again.
    void Clear();
    bool IsDrawing() const { return m_bDraw; }
    const CProgressCounts& Counts() const { return m_counts; }
    const CLinksInFlight& InFlight() const { return m_inFlight; }

    // Its timer: the line drawn as it stands now.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    static constexpr UINT_PTR kTimer = 1;
    static constexpr UINT kTickMs = 250;

  private:
    void Redraw(bool bForce);
    void WriteOut(const std::string& str);
    void Stop();  // the run has ended: nothing more is drawn

    int m_fd;
    bool m_bDraw;  // a terminal, and not quiet
    Clock m_fnNowMs;
    CProgressCounts m_counts;
    CLinksInFlight m_inFlight;
    bool m_bTimer = false;  // its timer runs
    std::int64_t m_nStartMs = 0;
    bool m_bStarted = false;  // m_nStartMs is set
    bool m_bShown = false;    // the line is on the terminal now
    std::int64_t m_nLastDrawMs = 0;
    bool m_bFinished = false;  // the run ended: nothing more is drawn
};
