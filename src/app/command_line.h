// The command line: what this start of the program is asked to do.
//
// Rules, in this order:
// - "--help" or "--version" as a word anywhere: that text on standard
//   output; nothing else is looked at, no settings read or written.
// - Else "--schedule WHEN" (or "--schedule=WHEN") anywhere, WHEN one of daily,
//   weekly, off: the user's timer is set so (app/schedule.h), and nothing is
//   run. It stands alone: any other word beside it is an error, since the
//   timer's runs take the stored settings.
// - A first word that does not begin with "-" and names an existing regular
//   file is the anchor file ("Open with Linkpeek" from a file manager). Any
//   "-" inside it does not count below, since file managers pass whole paths
//   ("/home/ann/my-urls.html" must not start an unattended run).
// - The rest of the words, joined by single blanks: the first "-" decides.
//   A lower-case "u" right after it: unattended. Anything else after it, or
//   nothing: attended, with message 5008. No "-" at all: attended, silently.
//   Words before the one that holds that "-" are not looked at (as before).
// - A first "-" in a word that begins with "--" and names one of the run's
//   options below: those options without -u, for the dialog, which opens
//   with their values for this run. A word "-u" among them makes the run
//   unattended after all. An unknown option there, with no "-u" anywhere
//   after the first, is message 5008 as above; the options that only an
//   unattended run has (--quiet, --fail-on-error, --notify, --report) are an
//   error without -u.
// - Attended: the file word, if any, opens the dialog as its anchor file.
// - Unattended: the file word, if any, is the run's anchor file (as
//   --anchors would be; an explicit --anchors wins). The words after the one
//   that holds the "-u" are GNU-style long options, "--name VALUE" or
//   "--name=VALUE", exact names only, the last of a repeated one winning:
//     --anchors FILE   --result FILE   --since DATE|last-run
//     --timeout SECONDS (0..60)   --errors / --no-errors
//     --last-visit / --no-last-visit   --json FILE|-   --junit FILE
//     --cafile FILE   --connections N (1..256)   --per-host N (1..256)
//     --fail-on-error   --quiet   --notify   --report
//   --anchors also takes a browser's short name (firefox, chromium, chrome,
//   brave, edge), which the run turns into that browser's bookmarks
//   (anchors/browser_profiles.h); it stays a name here, as the stored
//   anchor file may be one too. Flags take no value. In the "--name VALUE"
//   form a next word that begins with "--" is not taken as the value (the
//   value is missing). A word there that names an existing regular file is
//   the anchor file ("-u FILE" as "FILE -u"), once, when no file word came
//   first. Anything else there, an unknown or malformed option, a missing
//   value, or --report with --json - (both on standard output) is an error:
//   a one-line message naming it, and nothing is run or written.
//
// The overrides hold for this run only: nobody writes them to the settings file.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Settings of the main dialog that an unattended run takes from the command
// line instead of the settings file. Unset: the stored value applies.
struct CRunOverrides {
    std::optional<std::string> strAnchors;  // --anchors, or the file word before -u
    std::optional<std::string> strResult;   // --result
    // --since: the date field's text for it (dates/since_date.h, SinceFieldText);
    // "last-run" clears it again (the stored date, which holds the last run's start).
    std::optional<std::string> strSince;
    std::optional<int> nTimeOut;     // --timeout, seconds 0..60 (0 waits 64 seconds)
    std::optional<bool> bNoDate;     // --errors / --no-errors: the "with unknown date" box
    std::optional<bool> bLastVisit;  // --last-visit / --no-last-visit
    // Settings beyond the fields.
    std::optional<std::string> strCAFile;  // --cafile: CAFile=
    std::optional<int> nConnections;       // --connections, 1..256: Connections=
    std::optional<int> nPerHost;           // --per-host, 1..256: PerHost=
};

struct CCommandLine {
    enum class Mode {
        attended,    // the dialog; nMessage may name a message to show first
        unattended,  // -u: the run starts at once
        help,        // print strOutput and exit 0
        version,     // print strOutput and exit 0
        schedule,    // set the user's timer to strSchedule, and exit
        error,       // print strError on standard error and exit 2
    };

    Mode mode = Mode::attended;
    unsigned nMessage = 0;               // attended: IDS_BAD_OPTION, or 0 for none
    std::string strOutput;               // help, version: the whole text, ending in a line feed
    std::string strError;                // error: "linkpeek: unknown option --foo" (no line feed)
    std::string strSchedule;             // schedule: daily, weekly or off
    std::string strAnchorFile;           // attended: the file the dialog opens with; empty for none
    CRunOverrides overrides;             // unattended, or attended with long options
    std::optional<std::string> strJson;  // --json: a path, or "-" for standard output
    std::optional<std::string> strJunit;  // --junit: a path
    bool bReport = false;       // --report: what the page lists, as text on standard output
    bool bFailOnError = false;  // --fail-on-error: exit 3 when a link ended in error
    bool bQuiet = false;        // --quiet: no progress line, no summary line
    bool bNotify = false;       // --notify: a desktop notification when the run found something
};

// args: the arguments without the program's own name.
CCommandLine ParseCommandLine(const std::vector<std::string>& args);

// Help, version, the schedule and errors are answered before anything else:
// the text on standard output (help, version; exit 0), the timer set (exit 0,
// or 2 when it cannot be), or standard error (error; exit 2). Returns that
// exit code, or -1 for a command line that runs the program.
int AnswerAtOnce(const CCommandLine& line);

// The --help text (every option), and the --version text.
std::string UsageText();
std::string VersionText();
