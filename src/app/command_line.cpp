/*
 * Turns the words of the command line into one CCommandLine: a mode, the values that override the
 * stored settings, or an error text. ParseCommandLine chooses the route: help and version first,
 * then a schedule, then the first word with a dash, which leads to the dialog or an unattended
 * run. Both of these routes use ParseOptions, which looks a word up in kOptions, checks its value
 * and passes it to Apply. AnswerAtOnce then deals with the modes that need neither dialog nor run.
 */
#include "app/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <string_view>

#include "app/schedule.h"
#include "dates/since_date.h"
#include "res/strings.h"

#ifndef LINKPEEK_VERSION
#define LINKPEEK_VERSION "1.1"
#endif

namespace {

enum class OptionID {
    anchors,
    result,
    since,
    timeout,
    errors,
    noErrors,
    lastVisit,
    noLastVisit,
    json,
    junit,
    cafile,
    connections,
    perHost,
    failOnError,
    quiet,
    notify,
    report,
    help,
    version,
};

struct Option {
    std::string_view name;  // without the leading "--"
    OptionID id;
    const char* pszNeeds;          // what its value must be; nullptr for a flag
    bool bUnattendedOnly = false;  // means nothing to the dialog: needs -u
};

// A new option takes a row here, a case in Apply and a line in UsageText. A file name or number
// must also join the bFileName or bNumber test in ParseOptions, otherwise its value reaches Apply
// unchecked, and a number as 0.
constexpr Option kOptions[] = {
    {"anchors", OptionID::anchors, "a file name"},
    {"result", OptionID::result, "a file name"},
    {"since", OptionID::since, "a date, or last-run"},
    {"timeout", OptionID::timeout, "a whole number of seconds from 0 to 60"},
    {"errors", OptionID::errors, nullptr},
    {"no-errors", OptionID::noErrors, nullptr},
    {"last-visit", OptionID::lastVisit, nullptr},
    {"no-last-visit", OptionID::noLastVisit, nullptr},
    {"json", OptionID::json, "a file name, or - for standard output"},
    {"junit", OptionID::junit, "a file name"},
    {"cafile", OptionID::cafile, "a file name"},
    {"connections", OptionID::connections, "a whole number from 1 to 256"},
    {"per-host", OptionID::perHost, "a whole number from 1 to 256"},
    {"fail-on-error", OptionID::failOnError, nullptr, true},
    {"quiet", OptionID::quiet, nullptr, true},
    {"notify", OptionID::notify, nullptr, true},
    {"report", OptionID::report, nullptr, true},
    {"help", OptionID::help, nullptr},
    {"version", OptionID::version, nullptr},
};

const Option* FindOption(std::string_view name) {
    for (const Option& option : kOptions)
        if (option.name == name) return &option;
    return nullptr;
}

bool IsRegularFile(const std::string& strPath) {
    struct stat st {};
    return !strPath.empty() && stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A whole number nMin..nMax written with digits only.
bool ReadWholeNumber(const std::string& strValue, int nMin, int nMax, int* pnValue) {
    // At most four characters are accepted, which keeps n at 9999 or below, so the sum cannot
    // overflow. Leading zeros count towards the four: 0060 reads as 60, while 00060 is refused.
    // Signs and blanks fail the digit test, and on failure *pnValue keeps its old value.
    if (strValue.empty() || strValue.size() > 4) return false;
    int n = 0;
    for (char c : strValue) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < nMin || n > nMax) return false;
    *pnValue = n;
    return true;
}

// A whole number 0..60 written with digits only.
bool ReadTimeOut(const std::string& strValue, int* pnSeconds) {
    return ReadWholeNumber(strValue, 0, 60, pnSeconds);
}

// Builds a new line, so a caller that assigns it over its own also drops the mode and the
// overrides gathered so far.
CCommandLine Error(std::string strText) {
    CCommandLine line;
    line.mode = CCommandLine::Mode::error;
    line.strError = "linkpeek: " + std::move(strText);
    return line;
}

// Takes a value that passed its check into the result (nNumber: the value
// of a number option, read).
void Apply(const Option& option, const std::string& strValue, int nNumber, CCommandLine* pLine) {
    // An option given twice overwrites its earlier value, so the last one on the line holds.
    CRunOverrides& over = pLine->overrides;
    switch (option.id) {
        case OptionID::anchors:
            over.strAnchors = strValue;
            break;
        case OptionID::result:
            over.strResult = strValue;
            break;
        case OptionID::since:
            // The word last-run empties the override, which also undoes a date from an earlier
            // --since.
            if (strValue == "last-run")
                over.strSince.reset();
            else
                over.strSince = strValue;
            break;
        case OptionID::timeout:
            over.nTimeOut = nNumber;
            break;
        case OptionID::errors:
            over.bNoDate = true;
            break;
        case OptionID::noErrors:
            over.bNoDate = false;
            break;
        case OptionID::lastVisit:
            over.bLastVisit = true;
            break;
        case OptionID::noLastVisit:
            over.bLastVisit = false;
            break;
        case OptionID::json:
            pLine->strJson = strValue;
            break;
        case OptionID::junit:
            pLine->strJunit = strValue;
            break;
        case OptionID::cafile:
            over.strCAFile = strValue;
            break;
        case OptionID::connections:
            over.nConnections = nNumber;
            break;
        case OptionID::perHost:
            over.nPerHost = nNumber;
            break;
        case OptionID::report:
            pLine->bReport = true;
            break;
        case OptionID::failOnError:
            pLine->bFailOnError = true;
            break;
        case OptionID::quiet:
            pLine->bQuiet = true;
            break;
        case OptionID::notify:
            pLine->bNotify = true;
            break;
        case OptionID::help:
        case OptionID::version:
            break;  // handled before anything else
    }
}

// How a parse of the options ended.
enum class Parsed { ok, unknownOption, error };

// What the options may hold besides options.
struct CParseRules {
    bool bDashU = false;              // a word "-u" makes the run unattended (once)
    bool bFileWord = false;           // a word naming an existing file may be the anchor file
    // Must be set whenever bFileWord is, since ParseOptions uses it without a null test. It points
    // at the caller's string, which is how the word gets back.
    std::string* pstrFile = nullptr;  // that word, once found
    std::string strUnattendedOnly;    // the first option given that needs -u
};

// The options from args[i] on. Anything but ok leaves *pLine turned into the error.
Parsed ParseOptions(const std::vector<std::string>& args, std::size_t i, CParseRules& rules,
                    CCommandLine* pLine) {
    for (; i < args.size(); ++i) {
        const std::string& strWord = args[i];
        // Tested before the check for "--", which would turn "-u" away. The mode also remembers
        // that one was seen, so a second "-u" falls through and is reported as an unknown option.
        if (rules.bDashU && strWord == "-u" && pLine->mode != CCommandLine::Mode::unattended) {
            pLine->mode = CCommandLine::Mode::unattended;
            continue;
        }
        if (strWord.rfind("--", 0) != 0) {
            // "-u FILE" is "FILE -u": one file, where none came before.
            if (strWord.rfind('-', 0) != 0 && rules.bFileWord && rules.pstrFile->empty() &&
                IsRegularFile(strWord)) {
                *rules.pstrFile = strWord;
                continue;
            }
            // The two results matter to ParseWithoutDashU, which may replace an unknown option by
            // a message for the dialog but passes other errors on.
            const bool bOption = strWord.rfind('-', 0) == 0;
            *pLine =
                Error(bOption ? "unknown option " + strWord : "unexpected argument " + strWord);
            return bOption ? Parsed::unknownOption : Parsed::error;
        }
        // The first '=' separates name and value, so --json=a=b gives the name --json and the
        // value a=b. Without one, npos makes substr keep the whole word.
        const std::size_t nEquals = strWord.find('=');
        const std::string strName = strWord.substr(0, nEquals);
        // The word begins with "--", so strName has at least the two characters dropped here. A
        // bare "--" becomes an empty name, which matches no row.
        const Option* pOption = FindOption(std::string_view(strName).substr(2));
        if (pOption == nullptr) {
            *pLine = Error("unknown option " + strName);
            return Parsed::unknownOption;
        }
        std::string strValue;
        if (pOption->pszNeeds == nullptr) {
            if (nEquals != std::string::npos) {
                *pLine = Error(strName + " takes no value");
                return Parsed::error;
            }
        } else if (nEquals != std::string::npos) {
            strValue = strWord.substr(nEquals + 1);
        } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
            // The next word is taken unless it begins with "--", so the single "-" of --json - is
            // a value. Stepping i keeps the loop from reading that word again as an option; a
            // value that begins with "--" needs the '=' form.
            strValue = args[++i];
        } else {
            *pLine = Error(strName + " needs " + pOption->pszNeeds);
            return Parsed::error;
        }

        int nNumber = 0;
        const bool bFileName = pOption->id == OptionID::anchors ||
                               pOption->id == OptionID::result || pOption->id == OptionID::json ||
                               pOption->id == OptionID::junit || pOption->id == OptionID::cafile;
        const bool bNumber =
            pOption->id == OptionID::connections || pOption->id == OptionID::perHost;
        // The numbers are read inside the test, and && limits each reader to its own options. A
        // lone "-" is accepted for --json but not for --junit. With --timeout 90 the text becomes
        // "--timeout needs a whole number of seconds from 0 to 60, not 90".
        if ((bFileName && strValue.empty()) ||
            (pOption->id == OptionID::timeout && !ReadTimeOut(strValue, &nNumber)) ||
            (bNumber && !ReadWholeNumber(strValue, 1, 256, &nNumber)) ||
            (pOption->id == OptionID::junit && strValue == "-")) {
            std::string strText = strName + " needs " + pOption->pszNeeds;
            if (!strValue.empty()) strText += ", not " + strValue;
            *pLine = Error(strText);
            return Parsed::error;
        }
        std::string strError;
        // The word last-run has to bypass ReadSinceOption, as Apply compares it literally. The
        // function gets the value by pointer, so Apply stores whatever it leaves there.
        if (pOption->id == OptionID::since && strValue != "last-run" &&
            !ReadSinceOption(&strValue, &strError)) {
            *pLine = Error(strName + ": " + strError);
            return Parsed::error;
        }
        // Recorded, not refused, because a "-u" may still follow. ParseWithoutDashU judges it
        // after the last word; when "-u" came first, it is not looked at.
        if (pOption->bUnattendedOnly && rules.strUnattendedOnly.empty())
            rules.strUnattendedOnly = strName;
        Apply(*pOption, strValue, nNumber, pLine);
    }
    // Both would write to standard output.
    if (pLine->bReport && pLine->strJson && *pLine->strJson == "-") {
        *pLine = Error("--report and --json - cannot both write to standard output");
        return Parsed::error;
    }
    return Parsed::ok;
}

// "--schedule WHEN" or "--schedule=WHEN" at args[i], alone on the line.
CCommandLine ParseSchedule(const std::vector<std::string>& args, std::size_t i) {
    // nWords is how many words the schedule itself takes: 1 for --schedule=daily, 2 for --schedule
    // daily. It is compared with the size of the whole line below, so words before it are refused
    // as well as words after it.
    std::string strWhen;
    std::size_t nWords = 1;
    const std::size_t nEquals = args[i].find('=');
    if (nEquals != std::string::npos) {
        strWhen = args[i].substr(nEquals + 1);
    } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        strWhen = args[i + 1];
        nWords = 2;
    }
    if (!IsScheduleWord(strWhen)) {
        std::string strText = "--schedule needs daily, weekly or off";
        if (!strWhen.empty()) strText += ", not " + strWhen;
        return Error(strText);
    }
    if (args.size() != nWords)
        return Error("--schedule takes nothing else: the scheduled runs use the stored settings");
    CCommandLine line;
    line.mode = CCommandLine::Mode::schedule;
    line.strSchedule = strWhen;
    return line;
}

// "--name" or "--name=VALUE" of an option of a run (not --help, --version or --schedule).
bool IsRunOption(const std::string& strWord) {
    if (strWord.rfind("--", 0) != 0) return false;
    // For --json=x, find gives 6 and the length is 4, leaving json. With no '=' the length is npos
    // - 2, still far beyond the end, and substr cuts it to the rest of the word. --schedule has no
    // row in kOptions, so it gives false.
    const Option* pOption = FindOption(std::string_view(strWord).substr(2, strWord.find('=') - 2));
    return pOption != nullptr && pOption->id != OptionID::help && pOption->id != OptionID::version;
}

// Long options from args[i] on, without a "-u" before them: the dialog with
// their values, unless a "-u" among them asks for an unattended run.
CCommandLine ParseWithoutDashU(const std::vector<std::string>& args, std::size_t i,
                               std::string strFile) {
    CCommandLine line;
    // Kept apart because ParseOptions may put a later word into strFile, while the message for a
    // bad option goes with the file that came first.
    const std::string strFirstFile = strFile;
    CParseRules rules;
    rules.bDashU = true;
    rules.bFileWord = strFile.empty();
    rules.pstrFile = &strFile;
    const Parsed parsed = ParseOptions(args, i, rules, &line);
    // The line already holds the error text here, so the message needs a fresh one, and values
    // read before the bad option are dropped. If a "-u" stands anywhere from args[i] on, the error
    // text is kept, even when the bad option came before it.
    if (parsed == Parsed::unknownOption &&
        std::find(args.begin() + static_cast<std::ptrdiff_t>(i), args.end(), "-u") == args.end()) {
        // Without -u, the message an unknown option always had.
        CCommandLine attended;
        attended.nMessage = IDS_BAD_OPTION;
        attended.strAnchorFile = strFirstFile;
        return attended;
    }
    if (parsed != Parsed::ok) return line;
    if (line.mode == CCommandLine::Mode::unattended) {
        // For links.html --quiet -u, strFile holds links.html and becomes the run's anchor file.
        // An --anchors on the same line wins over it.
        if (!strFile.empty() && !line.overrides.strAnchors) line.overrides.strAnchors = strFile;
        return line;
    }
    if (!rules.strUnattendedOnly.empty())
        return Error(rules.strUnattendedOnly + " is for unattended runs: add -u");
    // The dialog gets the file through strAnchorFile and leaves overrides.strAnchors to --anchors,
    // so both may be set.
    line.strAnchorFile = strFile;
    return line;
}

}  // namespace

CCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CCommandLine line;
    // Looks at the words before any option is parsed, even one that would be another option's
    // value, so --result --help shows the help. The first of the two on the line decides.
    for (const std::string& strWord : args) {
        if (strWord == "--help" || strWord == "--version") {
            line.mode =
                strWord == "--help" ? CCommandLine::Mode::help : CCommandLine::Mode::version;
            line.strOutput = strWord == "--help" ? UsageText() : VersionText();
            return line;
        }
    }

    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--schedule" || args[i].rfind("--schedule=", 0) == 0)
            return ParseSchedule(args, i);

    std::size_t iFirst = 0;
    std::string strFile;
    // A first word that names no file leaves strFile empty and is still searched for a dash below,
    // since iFirst remains 0.
    if (!args.empty() && args[0].rfind('-', 0) != 0 && IsRegularFile(args[0])) {
        strFile = args[0];
        iFirst = 1;
    }

    // The first "-" of the words joined by blanks: a "-" at the end of a word
    // is followed by a blank there, never by "u".
    for (std::size_t i = iFirst; i < args.size(); ++i) {
        // The dash is looked for inside words too: a first word my-list.html that is no existing
        // file has one at index 2, followed by 'l', and ends in the bad option message.
        const std::size_t nDash = args[i].find('-');
        if (nDash == std::string::npos) continue;
        // Must precede the 'u' test: the character after the first dash of --json is another dash,
        // which would count as a bad option.
        if (IsRunOption(args[i])) return ParseWithoutDashU(args, i, strFile);
        if (nDash + 1 >= args[i].size() || args[i][nDash + 1] != 'u') {
            line.nMessage = IDS_BAD_OPTION;
            line.strAnchorFile = strFile;
            return line;
        }
        line.mode = CCommandLine::Mode::unattended;
        CParseRules rules;
        rules.bFileWord = strFile.empty();
        rules.pstrFile = &strFile;
        // Unlike in ParseWithoutDashU, both kinds of failure return the error text here.
        if (ParseOptions(args, i + 1, rules, &line) != Parsed::ok) return line;
        if (!strFile.empty() && !line.overrides.strAnchors) line.overrides.strAnchors = strFile;
        // "FILE -u" with no such file: that file is still the one meant (its
        // run says it cannot be opened), not the stored one.
        if (strFile.empty() && i == 1 && args[1].rfind('-', 0) == 0 && !line.overrides.strAnchors)
            line.overrides.strAnchors = args[0];
        return line;
    }
    // No word had a dash: words after the first file, or a first word that names no file, are
    // ignored.
    line.strAnchorFile = strFile;
    return line;
}

// The ranges and accepted words are written out again here; they also stand in kOptions and in the
// checks of ParseOptions, so a change has to reach all three.
std::string UsageText() {
    return "Usage: linkpeek [FILE] [OPTION]...\n"
           "       linkpeek [FILE] -u [OPTION]...\n"
           "Tells which pages on a list of links have changed, moved or failed.\n"
           "\n"
           "Without -u the dialog opens, with FILE as the anchor file when one is given,\n"
           "and with the values of the options below in its fields and settings.\n"
           "  -u                     run unattended with the stored settings, then exit;\n"
           "                         FILE, when given (before or after -u), is the anchor\n"
           "                         file of the run\n"
           "\n"
           "Each of these holds for this run only (the settings file keeps its values):\n"
           "  --anchors FILE         the anchor file to read: an HTML page, a Firefox\n"
           "                         places.sqlite or a Chromium Bookmarks file; firefox,\n"
           "                         chromium, chrome, brave or edge: that browser's own\n"
           "                         bookmarks (a file of that name wins)\n"
           "  --result FILE          the result page to write\n"
           "  --since DATE           list documents modified since DATE;\n"
           "                         last-run: since the stored date (the last run's start)\n"
           "  --timeout SECONDS      skip a link after SECONDS, 0 to 60 (0 waits 64)\n"
           "  --errors               list failures and documents without a date\n"
           "  --no-errors            leave them off the page\n"
           "  --last-visit           a link's last visit overrides the date\n"
           "  --no-last-visit        compare every link with the date\n"
           "  --json FILE            also write the result as JSON to FILE;\n"
           "                         - for standard output\n"
           "  --junit FILE           also write the result as JUnit XML to FILE, one test\n"
           "                         case a link (for CI dashboards)\n"
           "  --cafile FILE          also trust the certificates (PEM) in FILE for https\n"
           "                         (as CAFile=)\n"
           "  --connections N        check up to N links at once, 1 to 256 (as Connections=)\n"
           "  --per-host N           up to N of them at once to one server, 1 to 256\n"
           "                         (as PerHost=)\n"
           "Only with -u:\n"
           "  --fail-on-error        exit with 3 when a link ended in an error\n"
           "  --quiet                no progress line and no summary line\n"
           "  --notify               a desktop notification when the run found something\n"
           "                         modified, moved or failed; its action opens the page\n"
           "  --report               after the run, what the page lists (modified, moved,\n"
           "                         failed) on standard output, one line a link; also\n"
           "                         with --quiet\n"
           "Options take their value as --name VALUE or --name=VALUE.\n"
           "\n"
           "  --help                 show this help and exit\n"
           "  --version              show the version and exit\n"
           "  --schedule WHEN        run unattended daily or weekly from now on, or off:\n"
           "                         sets the user's systemd timer (linkpeek.timer), nothing\n"
           "                         else; the scheduled runs use the stored settings\n"
           "\n"
           "Exit status: 0 the run finished; 1 no timer could be made; 2 the run could not\n"
           "start, a bad option, no display without -u, the result or the settings could not\n"
           "be written, or --schedule could not set the timer; 3 with --fail-on-error, at\n"
           "least one link in error.\n"
           "Credentials for servers and proxies come from the keyring, else from ~/.netrc\n"
           "(or the file named by NETRC). See linkpeek(1).\n";
}

std::string VersionText() {
    return std::string("linkpeek ") + LINKPEEK_VERSION + "\n";
}

// Returns the exit status when the line is settled without a run, or -1 to tell the caller to go
// on. The switch has no default, so a compiler that checks enum switches can point out a mode
// added later.
int AnswerAtOnce(const CCommandLine& line) {
    switch (line.mode) {
        case CCommandLine::Mode::help:
        case CCommandLine::Mode::version:
            std::fwrite(line.strOutput.data(), 1, line.strOutput.size(), stdout);
            std::fflush(stdout);
            return 0;
        case CCommandLine::Mode::error:
            // Goes to standard error, so that standard output, which --json - and --report use,
            // carries no message; 2 is the status UsageText gives for a bad option.
            std::fprintf(stderr, "%s\n", line.strError.c_str());
            return 2;
        case CCommandLine::Mode::schedule:
            return ApplySchedule(line.strSchedule);
        case CCommandLine::Mode::attended:
        case CCommandLine::Mode::unattended:
            break;
    }
    return -1;
}
