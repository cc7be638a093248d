/*
 * Words and shows the desktop notice of a finished run, and opens the result page if the user asks
 * for it. NotifyRunResult takes the summary first, since an empty one means there is nothing to
 * show. It offers the action only when it has an absolute path for the page, and hands that same
 * path to xdg-open.
 */
#include "app/run_notification.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/desktop_notification.h"
#include "platform/process.h"
#include "platform/trace.h"

namespace {

constexpr int kDefaultWaitSeconds = 60;
constexpr int kMaxWaitSeconds = 3600;

// What a run can have found that is worth telling, in the order told. A new
// kind of finding is one line here.
struct CFinding {
    const char* pszName;
    // A pointer to member: the table names the field, and counts.*pnCount reads it from the counts
    // at hand.
    int CProgressCounts::*pnCount;
};
constexpr CFinding kFindings[] = {
    {"modified", &CProgressCounts::nModified},
    {"moved", &CProgressCounts::nMoved},
    {"failed", &CProgressCounts::nFailed},
};

// A whole number of seconds 0..kMaxWaitSeconds, digits only; -1 otherwise.
int ReadSeconds(std::string_view str) {
    // The length limit also keeps n from overflowing; more than four characters are refused even
    // when they are leading zeros, as in "00060".
    if (str.empty() || str.size() > 4) return -1;
    int n = 0;
    for (char c : str) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    // Too large a number is refused, not cut down to the limit: "3601" gives -1, and the caller
    // then uses its default.
    return n <= kMaxWaitSeconds ? n : -1;
}

}  // namespace

std::string RunNotificationSummary(const CProgressCounts& counts) {
    std::string str;
    for (const CFinding& finding : kFindings) {
        const int n = counts.*finding.pnCount;
        if (n <= 0) continue;
        // The first kind found brings the program's name, later ones a comma: counts of 0, 2 and 1
        // give "Linkpeek: 2 moved, 1 failed".
        str += str.empty() ? "Linkpeek: " : ", ";
        str += std::to_string(n) + " " + finding.pszName;
    }
    return str;
}

std::string RunNotificationBody(const CProgressCounts& counts) {
    return std::to_string(counts.nDone) + (counts.nDone == 1 ? " link" : " links") + " checked";
}

int RunNotificationWaitMs() {
    const char* psz = std::getenv("LINKPEEK_NOTIFY_WAIT");
    // Unset and unreadable both become -1. A 0 is a valid wait, hence the test for >= 0 below.
    const int nSeconds = psz != nullptr ? ReadSeconds(psz) : -1;
    return (nSeconds >= 0 ? nSeconds : kDefaultWaitSeconds) * 1000;
}

void NotifyRunResult(const CProgressCounts& counts, const std::string& strPage) {
    CDesktopNotification notification;
    notification.strSummary = RunNotificationSummary(counts);
    if (notification.strSummary.empty()) return;
    notification.strAppName = "Linkpeek";
    notification.strIcon = "linkpeek";
    notification.strDesktopId = "linkpeek";
    notification.strBody = RunNotificationBody(counts);
    // Takes the error in place of an exception; if the path cannot be made absolute, the notice is
    // still shown, without the action.
    std::error_code ec;
    // An absolute path: the opener reads no word beginning with "-" as an option.
    const std::string strAbsolute =
        strPage.empty() ? std::string() : std::filesystem::absolute(strPage, ec).string();
    if (!strAbsolute.empty() && !ec) {
        notification.strActionLabel = "Open result page";
        notification.nWaitMs = RunNotificationWaitMs();
    }
    if (ShowDesktopNotification(notification) != NotificationAnswer::action) return;
    std::string strError;
    // The notice has been shown by now, so an opener that does not start is only traced.
    if (!StartProgram({"xdg-open", strAbsolute}, &strError))
        Trace("notification: xdg-open cannot be run: %s", strError.c_str());
}
