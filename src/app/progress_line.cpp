/*
 * Shows how a run is going on one terminal line and words the closing summary. The link events
 * first update m_counts and m_inFlight and then call Redraw, which applies the throttle, has
 * FormatProgress compose the text and sends it out through WriteOut. Redraw also starts the timer,
 * whose ticks come back to it through WindowProc. Stop blocks further drawing until OnRunStarted
 * resets the state, but leaves m_counts as it is for the summary. m_bShown says whether there is a
 * line to erase.
 */
#include "app/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

constexpr std::int64_t kRedrawMs = 100;  // at most ten lines a second
constexpr char kEraseLine[] = "\r\x1b[K";

// Steady rather than wall-clock time, so setting the system's clock during a run cannot bend the
// elapsed time or the throttle.
std::int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The terminal's width in columns; 0 when it does not say.
int TerminalColumns(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

}  // namespace

// Fractions are already gone here and a negative time counts as 0. Hours appear only when there
// are some: 3723 seconds are 1 hour, 62 % 60 = 2 minutes and 3 seconds, "1:02:03".
std::string FormatDuration(std::int64_t nSeconds) {
    if (nSeconds < 0) nSeconds = 0;
    const std::int64_t nHours = nSeconds / 3600;
    const int nMinutes = static_cast<int>(nSeconds / 60 % 60);
    const int nSecs = static_cast<int>(nSeconds % 60);
    char sz[48];
    if (nHours > 0)
        std::snprintf(sz, sizeof sz, "%lld:%02d:%02d", static_cast<long long>(nHours), nMinutes,
                      nSecs);
    else
        std::snprintf(sz, sizeof sz, "%d:%02d", nMinutes, nSecs);
    return sz;
}

std::string FormatProgress(const CProgressCounts& counts, std::int64_t nElapsedMs,
                           const CInFlightNote& inFlight) {
    std::string str = std::to_string(counts.nDone);
    if (counts.nTotal > 0) {
        // Widened before the multiplication, so that a large count times 100 does not overflow an
        // int. The division rounds down: 119 of 120 is 99%, and 100% waits for the last link.
        const long long nPercent = static_cast<long long>(counts.nDone) * 100 / counts.nTotal;
        str += "/" + std::to_string(counts.nTotal) + (counts.nTotal == 1 ? " link (" : " links (") +
               std::to_string(nPercent) + "%)";
    } else {
        str += counts.nDone == 1 ? " link" : " links";
    }
    str += ": " + std::to_string(counts.nModified) + " modified, " + std::to_string(counts.nMoved) +
           " moved, " + std::to_string(counts.nFailed) + " failed; " +
           FormatDuration(nElapsedMs / 1000) + " elapsed";
    // Near the end what the run waits for; before it what is left, at the pace so far.
    if (inFlight.nCount > 0 && counts.nTotal - counts.nDone <= inFlight.nCount) {
        // With a total still unknown (0) the difference above is never positive, so the links in
        // flight are named as soon as there is one.
        str += "; " + std::to_string(inFlight.nCount) +
               (inFlight.nCount == 1 ? " in flight: " : " in flight, the slowest ") +
               inFlight.strHost + " (" + FormatDuration(inFlight.nLongestMs / 1000) + ")";
    } else if (counts.nDone > 0 && counts.nTotal > counts.nDone) {
        // Multiplied before dividing, to keep the precision: 37 of 120 links in 12000 ms give
        // 12000 * 83 / 37 = 26918 ms. The test for nDone > 0 keeps the divisor from being zero.
        const std::int64_t nLeftMs = nElapsedMs * (counts.nTotal - counts.nDone) / counts.nDone;
        // Rounded up to whole seconds, so 26918 ms read as 0:27 and a last fraction of a second
        // does not read as 0:00.
        str += ", about " + FormatDuration((nLeftMs + 999) / 1000) + " left";
    }
    return str;
}

std::string FormatSummaryLine(const CProgressCounts& counts, const std::string& strResultPage) {
    // Links that never came in are added to those reported as not checked: a total of 120 with 118
    // done and 3 of these not checked gives 5. When more were done than announced, the number done
    // serves as the total.
    const int nUnreported = counts.nTotal > counts.nDone ? counts.nTotal - counts.nDone : 0;
    const int nTotal = counts.nTotal > counts.nDone ? counts.nTotal : counts.nDone;
    return std::to_string(nTotal) + (nTotal == 1 ? " link: " : " links: ") +
           std::to_string(counts.nModified) + " modified, " + std::to_string(counts.nMoved) +
           " moved, " + std::to_string(counts.nFailed) + " failed, " +
           std::to_string(counts.nNotChecked + nUnreported) +
           " not checked \xe2\x80\x94 result page: " + strResultPage;
}

CProgressLine::CProgressLine(int fd, Quiet quiet, Terminal terminal, Clock fnNowMs)
    : m_fd(fd),
      m_bDraw(quiet == Quiet::no && (terminal == Terminal::yes || isatty(fd) == 1)),
      m_fnNowMs(fnNowMs ? std::move(fnNowMs) : Clock(SteadyNowMs)) {}

CProgressLine::~CProgressLine() {
    Clear();
}

// Resets what an earlier run left behind. m_bFinished has to be cleared before Redraw, which
// otherwise returns at once.
void CProgressLine::OnRunStarted(const CRunInfo& run) {
    m_counts = CProgressCounts{};
    m_counts.nTotal = run.nLinks;
    m_inFlight.Clear();
    m_nStartMs = m_fnNowMs();
    m_bStarted = true;
    m_bFinished = false;
    Redraw(true);
}

void CProgressLine::OnLinkStarted(const CAnchor& anchor, int) {
    m_inFlight.Started(anchor, m_fnNowMs());
    Redraw(false);
}

void CProgressLine::OnRetrievalStarted(const CAnchor& anchor, const std::string& strURL, int) {
    m_inFlight.Retrieval(anchor, strURL);
    Redraw(false);
}

void CProgressLine::OnLinkFinished(const CLinkResult& result) {
    m_counts.Add(result);
    m_inFlight.Finished(result);
    Redraw(false);
}

// The JSON document may go to the same terminal.
void CProgressLine::OnRunEnding() {
    Stop();
}

void CProgressLine::OnRunFinished(const CRunSummary& summary) {
    // Only ever raised, so links the run knew of but never reported still reach the summary line
    // as not checked.
    if (summary.nTotal > m_counts.nTotal) m_counts.nTotal = summary.nTotal;
    Stop();
}

void CProgressLine::OnRunFailed(const std::string&) {
    Stop();
}

// Can run twice for one run, from OnRunEnding and then OnRunFinished; the second time it finds
// neither a timer nor a line. With m_bFinished set, Redraw returns before it could start the timer
// again.
void CProgressLine::Stop() {
    m_bFinished = true;
    m_inFlight.Clear();
    if (m_bTimer) KillTimer(kTimer);
    m_bTimer = false;
    Clear();
}

LRESULT CProgressLine::WindowProc(UINT message, WPARAM wParam, LPARAM) {
    // Forced, so that a count the throttle held back appears even if the last drawing was less
    // than 100 ms ago.
    if (message == WM_TIMER && wParam == kTimer) Redraw(true);
    return 0;
}

void CProgressLine::Clear() {
    if (!m_bShown) return;
    WriteOut(kEraseLine);
    m_bShown = false;
}

void CProgressLine::Redraw(bool bForce) {
    if (!m_bDraw || m_bFinished) return;
    const std::int64_t nNow = m_fnNowMs();
    if (!m_bStarted) {  // no start was reported: the clock starts now
        m_nStartMs = nNow;
        m_bStarted = true;
    }
    // Between the run's events the line goes on by itself; without a timer
    // (none could be made) it waits for them.
    if (!m_bTimer) m_bTimer = SetTimer(kTimer, kTickMs) != 0;
    // A line that was cleared comes back at once; otherwise at the throttle's pace.
    if (!bForce && m_bShown && nNow - m_nLastDrawMs < kRedrawMs) return;
    // Noted for forced drawings too, so an event just after a timer tick waits its turn.
    m_nLastDrawMs = nNow;

    // Stays at a count of 0 when nothing is in flight, which makes FormatProgress fall back to the
    // time left.
    CInFlightNote inFlight;
    if (const CLinksInFlight::CLink* pOldest = m_inFlight.Oldest()) {
        inFlight.nCount = m_inFlight.Count();
        inFlight.strHost = pOldest->strHost;
        inFlight.nLongestMs = nNow - pOldest->nSinceMs;
    }
    std::string strLine = FormatProgress(m_counts, nNow - m_nStartMs, inFlight);
    // A line longer than the terminal would wrap, and the carriage return
    // would then redraw only its last part.
    const int nColumns = TerminalColumns(m_fd);
    // One column stays free, as filling the last one can already move the cursor on: 80 columns
    // take 79 bytes. An unknown width (0) leaves the line uncut.
    if (nColumns > 1 && strLine.size() >= static_cast<std::size_t>(nColumns))
        strLine.resize(static_cast<std::size_t>(nColumns - 1));
    // The erase follows the text, to remove what a longer line before it left on the right.
    WriteOut("\r" + strLine + "\x1b[K");
    m_bShown = true;
}

void CProgressLine::WriteOut(const std::string& str) {
    std::size_t nDone = 0;
    while (nDone < str.size()) {
        // A write may take only part of the text, so the loop goes on from nDone; one interrupted
        // by a signal is tried again.
        const ssize_t n = ::write(m_fd, str.data() + nDone, str.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that takes nothing: the line is only a courtesy
        nDone += static_cast<std::size_t>(n);
    }
}
