// linkpeek --schedule daily|weekly|off: the user's timer for unattended runs,
// through systemd's user manager. The service and the timer (linkpeek.service,
// linkpeek.timer: daily) are installed with the program; the user's choice
// lives beside them in the user's own unit folder:
// - daily, weekly: $XDG_CONFIG_HOME/systemd/user/linkpeek.timer.d/schedule.conf
//   names the calendar; the manager reloads its units, and the timer is
//   enabled and restarted, so the new calendar holds at once.
// - off: that file goes; the timer is disabled and stopped.
// So each choice leaves one state: the timer on with that calendar, or off.
// systemctl is run by an argument vector from fixed words only. Without
// systemctl on PATH, without a user manager that it can reach, or without the
// installed timer: one line on standard error saying so, exit 2, and nothing
// is written.
#pragma once

#include <string>
#include <string_view>

// true for the words --schedule takes: daily, weekly, off.
bool IsScheduleWord(std::string_view strWhen);

// Carries out the choice; the exit code (0 done, 2 not).
int ApplySchedule(const std::string& strWhen);

// Where the choice is written, and what goes there for daily or weekly.
std::string ScheduleDropInPath();
std::string ScheduleDropInText(const std::string& strWhen);
