// The command line: only the first "-" counts, and only a lower-case u after
// it means unattended; anything else after it is refused with message 5008.
// After -u come the long options of one run; --help and --version win
// anywhere, --schedule stands alone anywhere; a file as the first word is the
// anchor file.
#include "app/command_line.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_app.h"
#include "app/messages.h"
#include "res/strings.h"
#include "support/file_text.h"
#include "support/recording_host.h"

namespace {

// The words as a shell would split the line.
std::vector<std::string> Words(const std::string& strLine) {
    // Splits on white space alone: quotes mean nothing here and an empty line gives no words. A
    // case that needs an empty word, or a value with a blank in it, has to pass its own word list
    // to ParseCommandLine instead.
    std::vector<std::string> words;
    std::istringstream in(strLine);
    for (std::string strWord; in >> strWord;)
        words.push_back(strWord);
    return words;
}

// Runs whole lines through Words and the parser, checking mode and message number together. The
// two are separate answers: a refused dash still leaves the mode at attended, so checking the mode
// alone would not tell "-U" from "a b c".
TEST(CommandLine, FirstDashDecides) {
    struct Case {
        const char* pszCommandLine;
        CCommandLine::Mode mode;
        bool bMessage;
    };
    using M = CCommandLine::Mode;
    // The dash is searched for inside words too. In "report-u" the first "-" is followed by u, so
    // the run is unattended; in "-x -u" the first one is followed by x, so the line is refused
    // although a good "-u" comes later. "/u" holds no dash and passes silently.
    const std::vector<Case> cases = {
        {"-u", M::unattended, false},
        {"-U", M::attended, true},
        {"/u", M::attended, false},
        {"-", M::attended, true},
        {"x -", M::attended, true},  // nothing after the dash
        {"-x -u", M::attended, true},
        {"report-u", M::unattended, false},
        {"-unattended", M::unattended, false},
        {"a b c", M::attended, false},
        {"", M::attended, false},
        {"-u -x", M::error, false},  // after -u only the long options may follow
    };
    for (const Case& c : cases) {
        // The rows share the same check lines, so without this trace a failure would not tell
        // which row it came from.
        SCOPED_TRACE(std::string("command line: ") + c.pszCommandLine);
        const CCommandLine line = ParseCommandLine(Words(c.pszCommandLine));
        EXPECT_EQ(line.mode, c.mode);
        // Zero stands for no message. The "-u -x" row expects zero as well: once -u has been seen,
        // a wrong word is reported through strError and the error mode, not through message 5008.
        EXPECT_EQ(line.nMessage, c.bMessage ? IDS_BAD_OPTION : 0u);
    }
    // Message 5008 as the program shows it.
    CRecordingHost host;
    // The recording host must already exist at this call, since the box is read back from its
    // m_messages list.
    AfxMessageBox(IDS_BAD_OPTION);
    // A fatal check on purpose: with an empty list the [0] below would read past the end.
    ASSERT_EQ(host.m_messages.size(), 1u);
    EXPECT_EQ(host.m_messages[0].strText,
              "The only valid command line option is '-u': run unattended.");
    // The help context is the message number added to a base: 0x30000 is 196608, so 5008 gives
    // 201616.
    EXPECT_EQ(host.m_messages[0].nHelpContext, 0x30000u + 5008u);
}

using Mode = CCommandLine::Mode;

// Joins with one blank between words, for the trace lines. It loses word borders: an empty first
// word disappears, so {} and {""} both read as an empty line, and a value holding a blank looks
// like two words.
std::string Joined(const std::vector<std::string>& args) {
    std::string str;
    for (const std::string& strWord : args)
        str += (str.empty() ? "" : " ") + strWord;
    return str;
}

// Everything a parse set, one "name=value" per field that is set, so a table
// row states the whole result and a stray field shows up.
std::string Describe(const CCommandLine& line) {
    // Parts come out in the fixed order of the lines below, not in the order typed: "--per-host 6
    // --connections 8" reads "connections=8 per-host=6". A field added to the parser's result
    // needs a line here too, or a stray value in it goes unnoticed. Mode, nMessage, strError and
    // strOutput are left out, so the tests compare those on their own.
    std::string str;
    auto add = [&str](const std::string& strPart) { str += (str.empty() ? "" : " ") + strPart; };
    const CRunOverrides& over = line.overrides;
    // The overrides are tested for being present, not for their value. That keeps "timeout=0" and
    // the empty "since=" visible and apart from an option that was not given at all.
    if (over.strAnchors) add("anchors=" + *over.strAnchors);
    if (over.strResult) add("result=" + *over.strResult);
    if (over.strSince) add("since=" + *over.strSince);
    if (over.nTimeOut) add("timeout=" + std::to_string(*over.nTimeOut));
    // Three states matter here: --errors gives errors=1, --no-errors gives errors=0, and nothing
    // is printed when neither was given, so an explicit "off" can be told from silence. The
    // last-visit pair works alike.
    if (over.bNoDate) add(std::string("errors=") + (*over.bNoDate ? "1" : "0"));
    if (over.bLastVisit) add(std::string("last-visit=") + (*over.bLastVisit ? "1" : "0"));
    if (over.strCAFile) add("cafile=" + *over.strCAFile);
    if (over.nConnections) add("connections=" + std::to_string(*over.nConnections));
    if (over.nPerHost) add("per-host=" + std::to_string(*over.nPerHost));
    if (line.strJson) add("json=" + *line.strJson);
    if (line.strJunit) add("junit=" + *line.strJunit);
    // Plain flags without a third state: false and not given look the same, so they are named only
    // when true.
    if (line.bFailOnError) add("fail-on-error");
    if (line.bQuiet) add("quiet");
    if (line.bNotify) add("notify");
    if (line.bReport) add("report");
    // For these two strings empty means not set. "open=" is a file named as a plain word for the
    // dialog, while "anchors=" above is the override; a line can carry both.
    if (!line.strSchedule.empty()) add("schedule=" + line.strSchedule);
    if (!line.strAnchorFile.empty()) add("open=" + line.strAnchorFile);
    return str;
}

// The old rule, now through the parser: a 5008 there, an unattended run, or a
// silent dialog.
TEST(ParseCommandLine, FirstDashStillDecides) {
    // Takes ready-made words instead of one string, so that a lone dash, an empty word and the
    // exact word borders reach the parser as written.
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        unsigned nMessage;
    };
    // Only the character right after the first dash matters, and the words count as joined by
    // blanks. For {"-", "u"} that character is the blank, not the u of the next word, hence the
    // refusal.
    const std::vector<Case> cases = {
        {{"-u"}, Mode::unattended, 0},
        {{"-U"}, Mode::attended, IDS_BAD_OPTION},
        {{"/u"}, Mode::attended, 0},
        {{"-"}, Mode::attended, IDS_BAD_OPTION},
        {{"x", "-"}, Mode::attended, IDS_BAD_OPTION},
        {{"-", "u"}, Mode::attended, IDS_BAD_OPTION},  // joined: "- u", a blank after the dash
        {{"-x", "-u"}, Mode::attended, IDS_BAD_OPTION},
        {{"report-u"}, Mode::unattended, 0},
        {{"-unattended"}, Mode::unattended, 0},
        {{"a", "b", "-u"}, Mode::unattended, 0},  // words before the dash are not looked at
        {{"a", "b", "c"}, Mode::attended, 0},
        {{}, Mode::attended, 0},
        {{""}, Mode::attended, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("command line: " + Joined(c.args));
        CCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.nMessage, c.nMessage);
        // Nothing may be left over from words that were merely passed by: "a" and "b" before -u
        // must not turn into an anchor file, and a refused line must set no field.
        EXPECT_EQ(Describe(line), "");
        EXPECT_EQ(line.strError, "");
    }
}

TEST(ParseCommandLine, HelpAndVersionWinAnywhere) {
    // These rows put --help behind things that would fail by themselves: a refused dash, an
    // unknown option, and --since waiting for its value. It must be found before any of them is
    // judged. With both words on the line the first one wins, here --help.
    const std::vector<std::vector<std::string>> helps = {{"--help"},
                                                         {"-u", "--help"},
                                                         {"-x", "--help"},
                                                         {"-u", "--bogus", "--help"},
                                                         {"-u", "--since", "--help"},
                                                         {"--help", "--version"}};
    for (const auto& args : helps) {
        SCOPED_TRACE("command line: " + Joined(args));
        CCommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.mode, Mode::help);
        EXPECT_EQ(line.strOutput, UsageText());
        // For {"-x", "--help"} the dash rule alone would give 5008; zero shows that the help
        // request came first.
        EXPECT_EQ(line.nMessage, 0u);
    }
    // The mirror of the rows above: --version stands before --help and wins, and the out-of-range
    // timeout of 99 in front of it goes unreported.
    const std::vector<std::vector<std::string>> versions = {
        {"--version"}, {"-U", "--version"}, {"-u", "--timeout=99", "--version", "--help"}};
    for (const auto& args : versions) {
        SCOPED_TRACE("command line: " + Joined(args));
        CCommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.mode, Mode::version);
        EXPECT_EQ(line.strOutput, std::string("linkpeek ") + LINKPEEK_VERSION + "\n");
    }
    // Not the words themselves: the old rule decides.
    EXPECT_EQ(ParseCommandLine({"--helpme"}).nMessage, IDS_BAD_OPTION);
    // With a value attached the word no longer equals --help, so it does not win the line. After
    // -u it is still a known name, though, and the complaint is about the value, not about an
    // unknown option.
    EXPECT_EQ(ParseCommandLine({"-u", "--help=x"}).strError, "linkpeek: --help takes no value");

    // The usage names every option.
    for (const char* psz : {"-u",
                            "--anchors FILE",
                            "--result FILE",
                            "--since DATE",
                            "last-run",
                            "--timeout SECONDS",
                            "--errors",
                            "--no-errors",
                            "--last-visit",
                            "--no-last-visit",
                            "--json FILE",
                            "--junit FILE",
                            "--cafile FILE",
                            "--connections N",
                            "--per-host N",
                            "--fail-on-error",
                            "--quiet",
                            "--notify",
                            "--report",
                            "--help",
                            "--version",
                            "--schedule WHEN"})
        EXPECT_NE(UsageText().find(psz), std::string::npos) << psz;
}

// Covers the accepted spellings: a value as the next word or after "=", repeats, and opposite
// pairs. Each row must parse without an error and yield exactly the fields listed.
TEST(ParseCommandLine, OptionsAfterTheDashU) {
    struct Case {
        std::vector<std::string> args;  // after "-u"
        const char* pszExpected;
    };
    // last-run is not stored as text: it leaves the since field unset, and it also removes a date
    // given earlier, so "--since 2026-01-01 --since=last-run" ends empty. In the reverse order the
    // later date stays. Leading zeros do not change the base: "007" is 7.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"--anchors", "bm.html"}, "anchors=bm.html"},
        {{"--anchors=bm.html"}, "anchors=bm.html"},
        {{"--anchors=a=b.html"}, "anchors=a=b.html"},  // only the first "=" splits
        {{"--anchors", "-"}, "anchors=-"},             // a lone dash is a value
        {{"--result", "out/page.html"}, "result=out/page.html"},
        {{"--result=/tmp/r.htm"}, "result=/tmp/r.htm"},
        {{"--since", "Dec 1 2026"}, "since=Dec 1 2026"},
        {{"--since="}, "since="},  // an empty date field
        {{"--since", "last-run"}, ""},
        {{"--since", "2026-01-01", "--since=last-run"}, ""},
        {{"--since=last-run", "--since", "1 Jan 2026"}, "since=1 Jan 2026"},
        {{"--timeout", "0"}, "timeout=0"},
        {{"--timeout=60"}, "timeout=60"},
        {{"--timeout", "007"}, "timeout=7"},
        {{"--errors"}, "errors=1"},
        {{"--no-errors"}, "errors=0"},
        {{"--errors", "--no-errors"}, "errors=0"},  // the last one wins
        {{"--no-errors", "--errors"}, "errors=1"},
        {{"--last-visit"}, "last-visit=1"},
        {{"--no-last-visit"}, "last-visit=0"},
        {{"--json", "out.json"}, "json=out.json"},
        {{"--json", "-"}, "json=-"},
        {{"--json=-"}, "json=-"},
        {{"--fail-on-error"}, "fail-on-error"},
        {{"--quiet"}, "quiet"},
        {{"--notify"}, "notify"},
        {{"--report"}, "report"},
        {{"--junit", "ci/links.xml"}, "junit=ci/links.xml"},
        {{"--cafile=/etc/ssl/intranet.pem"}, "cafile=/etc/ssl/intranet.pem"},
        {{"--connections", "1"}, "connections=1"},
        {{"--connections=256"}, "connections=256"},
        {{"--per-host", "6", "--connections", "8"}, "connections=8 per-host=6"},
        {{"--report", "--json", "out.json", "--quiet"}, "json=out.json quiet report"},
        {{"--anchors", "a", "--anchors", "b"}, "anchors=b"},
        {{"--quiet", "--anchors=a.html", "--result", "r.html", "--since", "last-run", "--timeout",
          "5", "--no-errors", "--last-visit", "--json", "-", "--fail-on-error"},
         "anchors=a.html result=r.html timeout=5 errors=0 last-visit=1 json=- fail-on-error "
         "quiet"},
    };
    for (const Case& c : cases) {
        // The rows hold only what follows, so -u is put in front here; the empty row then tests a
        // bare -u.
        std::vector<std::string> args = {"-u"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE("command line: " + Joined(args));
        CCommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.mode, Mode::unattended);
        EXPECT_EQ(line.strError, "");
        EXPECT_EQ(Describe(line), c.pszExpected);
    }
    // The options follow the word that holds the "-u", whatever it is.
    EXPECT_EQ(Describe(ParseCommandLine({"report-u", "--quiet"})), "quiet");
    // One plain word before the dash is taken as the anchor file, even when no such file is there.
    EXPECT_EQ(Describe(ParseCommandLine({"x", "-unattended", "--json=j"})), "anchors=x json=j");
    // With two plain words in front neither is taken, so the result has no "anchors=" part.
    EXPECT_EQ(Describe(ParseCommandLine({"x", "y", "-u", "--json=j"})), "json=j");
}

// --schedule stands alone, anywhere, and runs nothing; --help still wins.
TEST(ParseCommandLine, ScheduleStandsAlone) {
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        const char* pszResult;  // Describe(), or the error
    };
    // Three kinds of refusal: no usable value, a value that is not one of the three words, and
    // company on the line. An empty value counts as missing, and a following option such as
    // --quiet is not swallowed as the value. Case matters, so "Daily" is refused and quoted back.
    // With -u on the line too, the result is an error, not an unattended run.
    const std::vector<Case> cases = {
        {{"--schedule", "daily"}, Mode::schedule, "schedule=daily"},
        {{"--schedule=weekly"}, Mode::schedule, "schedule=weekly"},
        {{"--schedule", "off"}, Mode::schedule, "schedule=off"},
        {{"--schedule", "daily", "--help"}, Mode::help, ""},
        {{"--schedule"}, Mode::error, "linkpeek: --schedule needs daily, weekly or off"},
        {{"--schedule="}, Mode::error, "linkpeek: --schedule needs daily, weekly or off"},
        {{"--schedule", "--quiet"}, Mode::error, "linkpeek: --schedule needs daily, weekly or off"},
        {{"--schedule", "Daily"},
         Mode::error,
         "linkpeek: --schedule needs daily, weekly or off, not Daily"},
        {{"--schedule=hourly"},
         Mode::error,
         "linkpeek: --schedule needs daily, weekly or off, not hourly"},
        {{"--schedule", "weekly", "extra"},
         Mode::error,
         "linkpeek: --schedule takes nothing else: the scheduled runs use the stored settings"},
        {{"-u", "--quiet", "--schedule", "daily"},
         Mode::error,
         "linkpeek: --schedule takes nothing else: the scheduled runs use the stored settings"},
        {{"bookmarks.html", "--schedule=off"},
         Mode::error,
         "linkpeek: --schedule takes nothing else: the scheduled runs use the stored settings"},
        // Not the word itself: the old rule decides.
        {{"--scheduled"}, Mode::attended, ""},
        {{"-u", "--schedules=daily"}, Mode::error, "linkpeek: unknown option --schedules"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("command line: " + Joined(c.args));
        const CCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.mode, c.mode);
        // pszResult holds one of two things, and the mode the parser returned picks which: the
        // error text in error mode, the described fields otherwise.
        EXPECT_EQ(line.mode == Mode::error ? line.strError : Describe(line), c.pszResult);
    }
}

// Checks the exact wording, since the text has to name the option and, where there is one, the
// value that was refused.
TEST(ParseCommandLine, BadOptionsNameWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;  // after "-u"
        const char* pszError;
    };
    // A missing or empty value ends the text after the rule; a wrong one is added as ", not" and
    // the value. A next word beginning with "--" is not taken as a value, so "--anchors --quiet"
    // lacks a file name, but "-5" after --per-host is taken and then fails the range. For " 5" the
    // text has two blanks, one of its own and one from the value. The twenty nines exceed 64 bits
    // and must be refused, not wrapped into range.
    const std::vector<Case> cases = {
        {{"--foo"}, "linkpeek: unknown option --foo"},
        {{"--foo=bar"}, "linkpeek: unknown option --foo"},
        {{"--Quiet"}, "linkpeek: unknown option --Quiet"},
        {{"--qui"}, "linkpeek: unknown option --qui"},  // no abbreviations
        {{"--"}, "linkpeek: unknown option --"},
        {{"-x"}, "linkpeek: unknown option -x"},
        {{"-u"}, "linkpeek: unknown option -u"},
        {{"-q"}, "linkpeek: unknown option -q"},
        {{"bookmarks.html"}, "linkpeek: unexpected argument bookmarks.html"},
        {{"--quiet", "extra"}, "linkpeek: unexpected argument extra"},
        {{"--quiet=1"}, "linkpeek: --quiet takes no value"},
        {{"--notify=yes"}, "linkpeek: --notify takes no value"},
        {{"--errors="}, "linkpeek: --errors takes no value"},
        {{"--no-last-visit=yes"}, "linkpeek: --no-last-visit takes no value"},
        {{"--anchors"}, "linkpeek: --anchors needs a file name"},
        {{"--anchors="}, "linkpeek: --anchors needs a file name"},
        {{"--anchors", ""}, "linkpeek: --anchors needs a file name"},
        {{"--anchors", "--quiet"}, "linkpeek: --anchors needs a file name"},
        {{"--result"}, "linkpeek: --result needs a file name"},
        {{"--json"}, "linkpeek: --json needs a file name, or - for standard output"},
        {{"--json", "--quiet"}, "linkpeek: --json needs a file name, or - for standard output"},
        {{"--since"}, "linkpeek: --since needs a date, or last-run"},
        {{"--since=yesterday, or so"}, "linkpeek: --since: not a date: yesterday, or so"},
        {{"--since", "banana"}, "linkpeek: --since: not a date: banana"},
        {{"--since", "31 Feb 2026"}, "linkpeek: --since: not a date: 31 Feb 2026"},
        {{"--since", "2026-02-30"}, "linkpeek: --since: not a date: 2026-02-30"},
        {{"--timeout"}, "linkpeek: --timeout needs a whole number of seconds from 0 to 60"},
        {{"--timeout", "99"},
         "linkpeek: --timeout needs a whole number of seconds from 0 to 60, not 99"},
        {{"--timeout=61"},
         "linkpeek: --timeout needs a whole number of seconds from 0 to 60, not 61"},
        {{"--timeout=-1"},
         "linkpeek: --timeout needs a whole number of seconds from 0 to 60, not -1"},
        {{"--timeout", "5s"},
         "linkpeek: --timeout needs a whole number of seconds from 0 to 60, not 5s"},
        {{"--timeout", "+5"},
         "linkpeek: --timeout needs a whole number of seconds from 0 to 60, not +5"},
        {{"--timeout", " 5"},
         "linkpeek: --timeout needs a whole number of seconds from 0 to 60, not  5"},
        {{"--timeout", "99999999999999999999"},
         "linkpeek: --timeout needs a whole number of seconds from 0 to 60, not "
         "99999999999999999999"},
        {{"--timeout="}, "linkpeek: --timeout needs a whole number of seconds from 0 to 60"},
        {{"--connections", "100000"},
         "linkpeek: --connections needs a whole number from 1 to 256, not 100000"},
        {{"--connections=0"}, "linkpeek: --connections needs a whole number from 1 to 256, not 0"},
        {{"--per-host", "-5"}, "linkpeek: --per-host needs a whole number from 1 to 256, not -5"},
        {{"--per-host=257"}, "linkpeek: --per-host needs a whole number from 1 to 256, not 257"},
        {{"--per-host"}, "linkpeek: --per-host needs a whole number from 1 to 256"},
        {{"--cafile="}, "linkpeek: --cafile needs a file name"},
        {{"--junit"}, "linkpeek: --junit needs a file name"},
        {{"--junit", "-"}, "linkpeek: --junit needs a file name, not -"},
        {{"--report=yes"}, "linkpeek: --report takes no value"},
        {{"--report", "--json", "-"},
         "linkpeek: --report and --json - cannot both write to standard output"},
        {{"--quiet", "--timeout", "10", "--bogus", "--json", "j"},
         "linkpeek: unknown option --bogus"},  // the first wrong word is named
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-u"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE("command line: " + Joined(args));
        CCommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.mode, Mode::error);
        EXPECT_EQ(line.strError, c.pszError);
        // Nothing of the line is half taken.
        EXPECT_EQ(Describe(line), "");
        // A wrong option after -u is reported as text in strError, so the message number has to
        // stay zero.
        EXPECT_EQ(line.nMessage, 0u);
    }
}

// Long options without -u open the dialog with their values; a "-u" among
// them runs unattended after all; an unknown one is message 5008 as ever
// when no -u follows; the options of an unattended run alone need -u.
TEST(ParseCommandLine, LongOptionsWithoutTheDashU) {
    // Carries both ways of refusing a line, the message number and the error text, because without
    // -u either can occur depending on what is wrong.
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        unsigned nMessage;
        const char* pszResult;  // Describe(), or the error
    };
    // What comes first decides between the two refusals. "--foo -u" starts with an unknown option
    // and gets 5008, but in "--timeout 5 --foo -u" a known option leads and a -u follows, so the
    // text names --foo. A known option with a bad value, like a timeout of 99, gets the text even
    // without -u. On 5008 the good values are dropped too: "--timeout 5 --foo" leaves nothing set.
    const std::vector<Case> cases = {
        {{"--anchors", "a.html"}, Mode::attended, 0, "anchors=a.html"},
        {{"--timeout=5", "--no-errors", "--since", "Dec 1 2026"},
         Mode::attended,
         0,
         "since=Dec 1 2026 timeout=5 errors=0"},
        {{"--connections", "4", "--per-host", "2", "--cafile", "ca.pem"},
         Mode::attended,
         0,
         "cafile=ca.pem connections=4 per-host=2"},
        {{"--json", "run.json", "--junit", "run.xml"},
         Mode::attended,
         0,
         "json=run.json junit=run.xml"},
        {{"a", "b", "--result", "r.html"}, Mode::attended, 0, "result=r.html"},
        {{"--anchors", "a.html", "-u"}, Mode::unattended, 0, "anchors=a.html"},
        {{"--quiet", "-u", "--report"}, Mode::unattended, 0, "quiet report"},
        {{"--timeout", "5", "-u", "-u"}, Mode::error, 0, "linkpeek: unknown option -u"},
        {{"--foo"}, Mode::attended, IDS_BAD_OPTION, ""},
        {{"--foo", "-u"}, Mode::attended, IDS_BAD_OPTION, ""},  // the first "-" decides
        {{"--timeout", "5", "--foo"}, Mode::attended, IDS_BAD_OPTION, ""},
        {{"--timeout", "5", "-x"}, Mode::attended, IDS_BAD_OPTION, ""},
        {{"--timeout", "5", "--foo", "-u"}, Mode::error, 0, "linkpeek: unknown option --foo"},
        {{"--timeout", "99"},
         Mode::error,
         0,
         "linkpeek: --timeout needs a whole number of seconds from 0 to 60, not 99"},
        {{"--anchors", "a.html", "stray"}, Mode::error, 0, "linkpeek: unexpected argument stray"},
        {{"--quiet"}, Mode::error, 0, "linkpeek: --quiet is for unattended runs: add -u"},
        {{"--anchors=a", "--report", "--notify"},
         Mode::error,
         0,
         "linkpeek: --report is for unattended runs: add -u"},
        {{"--fail-on-error"},
         Mode::error,
         0,
         "linkpeek: --fail-on-error is for unattended runs: add -u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("command line: " + Joined(c.args));
        const CCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.mode, c.mode);
        // Error rows expect zero here and the 5008 rows expect the attended mode, so a line is
        // never reported in both ways at once.
        EXPECT_EQ(line.nMessage, c.nMessage);
        EXPECT_EQ(line.mode == Mode::error ? line.strError : Describe(line), c.pszResult);
    }
}

// "Open with Linkpeek": the file manager passes a whole path as the first word.
class ParseCommandLineFile : public ::testing::Test {
  protected:
    // Builds real files because the parser's answer depends on what is on disk. One file has a
    // link in it and the other is empty; both must be accepted, so the content plays no part. The
    // folder and the symbolic link test what counts as a file: the link does, the folder does not.
    void SetUp() override {
        // The directory's path must hold no "-": the rows with missing files fall back to the dash
        // rule, which would then judge a dash in the directory instead of the one in
        // "missing-u.html".
        m_dir = MakeFreshDir("lpcmdline");
        std::ofstream(m_dir / "bookmarks.html") << "<a href=\"http://a/\">a</a>";
        std::ofstream(m_dir / "my-urls.html") << "";
        std::filesystem::create_directory(m_dir / "folder");
        std::filesystem::create_symlink(m_dir / "bookmarks.html", m_dir / "link.html");
    }
    // Also removes the file named "-u" that the test creates later. Removing the symbolic link
    // does not follow it.
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string Path(const char* pszName) const { return (m_dir / pszName).string(); }

    std::filesystem::path m_dir;
};

TEST_F(ParseCommandLineFile, AnExistingFileIsTheAnchorFile) {
    // A plain existing file, with no dash in its name, for the rows where only the file itself
    // should matter.
    const std::string strFile = Path("bookmarks.html");
    // By the dash rule alone this path would start an unattended run, as "-u" is the first dash
    // and letter in "my-urls.html". Being an existing file must take it out of that search.
    const std::string strHyphen = Path("my-urls.html");  // "-u" inside the path
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        unsigned nMessage;
        std::string strExpected;
    };
    // Without -u the file goes to "open=" and lives beside an --anchors value; with -u both mean
    // the same field, and --anchors wins. A refused dash after the file gives 5008 but keeps the
    // file, unlike long option values, which are dropped. Before -u a path is taken even if it is
    // missing or a folder; alone on the line such a path sets nothing.
    const std::vector<Case> cases = {
        {{strFile}, Mode::attended, 0, "open=" + strFile},
        {{strHyphen}, Mode::attended, 0, "open=" + strHyphen},
        {{Path("link.html")}, Mode::attended, 0, "open=" + Path("link.html")},
        {{Path("missing.html")}, Mode::attended, 0, ""},
        {{Path("folder")}, Mode::attended, 0, ""},
        {{Path("missing-u.html")}, Mode::unattended, 0, ""},  // no file: the old rule
        {{strFile, "second"}, Mode::attended, 0, "open=" + strFile},
        {{strFile, "-x"}, Mode::attended, IDS_BAD_OPTION, "open=" + strFile},
        // With long options and no -u: the dialog, with the file and their values.
        {{strFile, "--timeout", "5"}, Mode::attended, 0, "timeout=5 open=" + strFile},
        {{"--timeout", "5", strFile}, Mode::attended, 0, "timeout=5 open=" + strFile},
        {{strFile, "--anchors", "other.html"},
         Mode::attended,
         0,
         "anchors=other.html open=" + strFile},
        {{strFile, "--bogus"}, Mode::attended, IDS_BAD_OPTION, "open=" + strFile},
        {{"--quiet", strFile, "-u"}, Mode::unattended, 0, "anchors=" + strFile + " quiet"},
        // Followed by -u: the anchor file of the unattended run.
        {{strFile, "-u"}, Mode::unattended, 0, "anchors=" + strFile},
        {{strHyphen, "-u", "--quiet"}, Mode::unattended, 0, "anchors=" + strHyphen + " quiet"},
        {{strFile, "-u", "--anchors", "other.html"}, Mode::unattended, 0, "anchors=other.html"},
        // No such file: still the one meant, and its run says it cannot be opened.
        {{Path("missing.html"), "-u"}, Mode::unattended, 0, "anchors=" + Path("missing.html")},
        {{Path("folder"), "-u"}, Mode::unattended, 0, "anchors=" + Path("folder")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("command line: " + Joined(c.args));
        CCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.nMessage, c.nMessage);
        EXPECT_EQ(Describe(line), c.strExpected);
    }
    // A file given after -u is the anchor file as one given before it, once;
    // any other word there is a stray one, and a word that begins with "-"
    // is an option even when a file has that name.
    const std::vector<std::pair<std::vector<std::string>, std::string>> after = {
        {{"-u", strFile}, "anchors=" + strFile},
        {{"-u", "--quiet", strHyphen}, "anchors=" + strHyphen + " quiet"},
        {{"-u", strFile, "--anchors", "other.html"}, "anchors=other.html"},
        {{"-u", "--anchors", "other.html", strFile}, "anchors=other.html"},
    };
    // --anchors wins over the plain file in either order. That differs from a repeated --anchors,
    // where the last one counts.
    for (const auto& [args, strExpected] : after) {
        SCOPED_TRACE("command line: " + Joined(args));
        const CCommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.mode, Mode::unattended);
        EXPECT_EQ(Describe(line), strExpected);
    }
    // After -u the rule is stricter than before it: a missing path or a folder is a stray word
    // here. So is a second file, whether the first stood before or after -u, and the error names
    // the second one.
    for (const auto& [args, strStray] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-u", Path("missing.html")}, Path("missing.html")},
             {{"-u", Path("folder")}, Path("folder")},
             {{"-u", strFile, strHyphen}, strHyphen},
             {{strFile, "-u", strHyphen}, strHyphen}}) {
        SCOPED_TRACE("command line: " + Joined(args));
        EXPECT_EQ(ParseCommandLine(args).strError, "linkpeek: unexpected argument " + strStray);
    }
    // Makes the option's own spelling the name of a real file, to show that the leading dash is
    // judged before the disk is asked.
    std::ofstream(m_dir / "-u") << "";
    const auto cwd = std::filesystem::current_path();
    // "-u" is a relative name, so it matches the new file only while the working directory is
    // m_dir.
    std::filesystem::current_path(m_dir);
    EXPECT_EQ(ParseCommandLine({"-u"}).mode, Mode::unattended);
    // Has to happen before TearDown deletes m_dir, or later tests in this process would run from a
    // directory that is gone. The check in between is a non-fatal EXPECT, so a failure there still
    // reaches this line.
    std::filesystem::current_path(cwd);
    // A good file in front does not soften the option check after -u.
    EXPECT_EQ(ParseCommandLine({strFile, "-u", "--bogus"}).strError,
              "linkpeek: unknown option --bogus");
}

}  // namespace
