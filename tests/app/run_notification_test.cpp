// The notice of a run that found something: which kinds it names, in which
// order, and how long it waits for its action.
#include "app/run_notification.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Two table tests check the notice's summary and body against progress counts, and its wait
// against values of LINKPEEK_NOTIFY_WAIT. Counts gives a finished run, its total equal to the
// links done. The summary is expected empty when nothing was modified, moved or failed, though the
// body still gives the number of links. The wait is read from the process environment, so each
// case sets or clears the variable first.
CProgressCounts Counts(int nDone, int nModified, int nMoved, int nFailed) {
    CProgressCounts counts;
    counts.nTotal = nDone;
    counts.nDone = nDone;
    counts.nModified = nModified;
    counts.nMoved = nMoved;
    counts.nFailed = nFailed;
    return counts;
}

}  // namespace

TEST(RunNotification, NamesWhatWasFoundInAFixedOrder) {
    struct Case {
        CProgressCounts counts;
        const char* pszSummary;  // empty: nothing to tell
        const char* pszBody;
    };
    CProgressCounts notChecked = Counts(3, 0, 0, 0);
    // All three links are done yet unchecked, so the body still counts 3.
    notChecked.nNotChecked = 3;
    const std::vector<Case> cases = {
        {Counts(120, 3, 0, 1), "Linkpeek: 3 modified, 1 failed", "120 links checked"},
        {Counts(5, 1, 2, 3), "Linkpeek: 1 modified, 2 moved, 3 failed", "5 links checked"},
        {Counts(1, 0, 1, 0), "Linkpeek: 1 moved", "1 link checked"},
        {Counts(1, 0, 0, 1), "Linkpeek: 1 failed", "1 link checked"},
        {Counts(40, 0, 0, 0), "", "40 links checked"},
        {Counts(0, 0, 0, 0), "", "0 links checked"},
        {notChecked, "", "3 links checked"},  // other schemes are not news
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("expected: ") + c.pszSummary);
        EXPECT_EQ(RunNotificationSummary(c.counts), c.pszSummary);
        EXPECT_EQ(RunNotificationBody(c.counts), c.pszBody);
    }
}

TEST(RunNotification, WaitsAMinuteUnlessToldOtherwise) {
    struct Case {
        const char* pszValue;  // nullptr: unset
        int nMs;
    };
    // Plain whole seconds from 0 to 3600 become milliseconds; 3601 falls back to 60000 and is not
    // clamped to 3600000.
    const std::vector<Case> cases = {
        {nullptr, 60000}, {"0", 0},      {"5", 5000}, {"3600", 3600000}, {"3601", 60000},
        {"-1", 60000},    {"5s", 60000}, {"", 60000}, {" 5", 60000},     {"99999", 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszValue ? c.pszValue : "(unset)");
        if (c.pszValue)
            setenv("LINKPEEK_NOTIFY_WAIT", c.pszValue, 1);
        else
            unsetenv("LINKPEEK_NOTIFY_WAIT");
        EXPECT_EQ(RunNotificationWaitMs(), c.nMs);
    }
    // The environment outlives the test; without this the last value would stay set for later
    // tests in the process.
    unsetenv("LINKPEEK_NOTIFY_WAIT");
}
