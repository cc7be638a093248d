// The desktop notification of an unattended run asked for one (--notify, as
// the scheduled runs are): one notice when the run finished and found
// something, none when it found nothing, none without a session bus.
//   summary  "Linkpeek: 3 modified, 1 failed"  (the kinds found, in a fixed
//            order, those with none left out)
//   body     "120 links checked"  (counts only: nothing a server sent)
//   action   "Open result page": the page in the default browser (xdg-open,
//            by an argument vector), when the user takes it within the wait.
// The wait: LINKPEEK_NOTIFY_WAIT seconds (0 to 3600; 0 offers no action and
// ends at once), else 60, so a scheduled run lingers a minute at most.
#pragma once

#include <string>

#include "app/progress_line.h"

// The summary, or empty when the run found nothing to tell.
std::string RunNotificationSummary(const CProgressCounts& counts);
std::string RunNotificationBody(const CProgressCounts& counts);
// How long to wait for the action, in milliseconds.
int RunNotificationWaitMs();

// Shows the notice for a run that found something, strPage the page it wrote
// (empty: no action); opens the page when the user takes the action.
void NotifyRunResult(const CProgressCounts& counts, const std::string& strPage);
