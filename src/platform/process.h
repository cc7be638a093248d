// Other programs the program starts: systemctl for the schedule, the desktop's
// opener for a result page. Always by an argument vector, never through a
// shell, so no word of it can become a command of its own. The program is
// looked up on PATH; the child gets standard input from /dev/null, none of our
// other descriptors, and default signal handling (an unattended run ignores
// SIGPIPE; the child must not inherit that).
#pragma once

#include <string>
#include <vector>

// Runs args[0] with args and waits for it to end. Its standard output and
// standard error, together, go to *pstrOutput. Returns its exit status (128 +
// the signal when a signal ended it), or -1 when it could not be started
// (*pstrOutput then says why, such as "No such file or directory").
int RunProgram(const std::vector<std::string>& args, std::string* pstrOutput);

// Starts args[0] with args in a session of its own and does not wait for it:
// what it starts (a browser) outlives us. Its output goes where ours goes.
// false with the reason when it could not be started.
bool StartProgram(const std::vector<std::string>& args, std::string* pstrError);
