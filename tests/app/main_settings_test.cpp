// The "Main" settings a run takes: the limits and their defaults, check boxes
// written as words, the history's place, the page style, one warning for each
// value not understood (and none for what the command line gives instead),
// the default result page, and the command line's settings and outputs.
#include "app/main_settings.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_fixture.h"

namespace {

using CMainSettingsTest = CAppTest;

std::string Joined(const std::vector<std::string>& lines) {
    std::string str;
    for (const std::string& strLine : lines)
        str += (str.empty() ? "" : " | ") + strLine;
    return str;
}

TEST_F(CMainSettingsTest, LimitsTheirDefaultsAndWhatIsNotUnderstood) {
    struct Case {
        const char* pszMain;                        // lines of [Main]
        std::optional<int> nConnections, nPerHost;  // --connections, --per-host
        int nInFlight, nPerHostUsed;
        const char* pszWarnings;
    };
    const std::vector<Case> cases = {
        {"", {}, {}, 32, 6, ""},
        {"Connections=1\n", {}, {}, 1, 1, ""},              // one at a time, as ever
        {"Connections=8\nPerHost=64\n", {}, {}, 8, 8, ""},  // held to Connections, silently
        {"Connections=+16\nPerHost=4\n", {}, {}, 16, 4, ""},
        {"Connections=100000\n",
         {},
         {},
         256,
         6,
         "Connections=100000 is out of range (1 to 256): 256 is used"},
        {"PerHost=-5\n", {}, {}, 32, 1, "PerHost=-5 is out of range (1 to 256): 1 is used"},
        {"Connections=0\n", {}, {}, 1, 1, "Connections=0 is out of range (1 to 256): 1 is used"},
        {"Connections=abc\nPerHost=4 links\n",
         {},
         {},
         32,
         6,
         "Connections=abc is not a whole number: 32 is used | "
         "PerHost=4 links is not a whole number: 6 is used"},
        {"Connections=99999999999999999999\n",
         {},
         {},
         256,
         6,
         "Connections=99999999999999999999 is out of range (1 to 256): 256 is used"},
        // The command line's values are used, and the stored ones not looked at.
        {"Connections=100000\nPerHost=-5\n", 4, 2, 4, 2, ""},
        {"Connections=2\n", {}, 5, 2, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszMain);
        WriteIni(std::string("[Main]\n") + c.pszMain);
        CCommandLine line;
        line.overrides.nConnections = c.nConnections;
        line.overrides.nPerHost = c.nPerHost;
        const CRunOptions options = MakeRunOptions(ReadMainFields(), &line, true);
        EXPECT_EQ(options.limits.nInFlight, c.nInFlight);
        EXPECT_EQ(options.limits.nPerHost, c.nPerHostUsed);
        EXPECT_EQ(Joined(SettingsWarnings(line.overrides)), c.pszWarnings);
    }
}

TEST_F(CMainSettingsTest, CheckBoxesTakeWordsAndNumbers) {
    struct Case {
        const char* pszValue;
        int nRead;  // as the field gets it (the box shows 0 for what is not 0..2)
        const char* pszWarning;
    };
    const std::vector<Case> cases = {
        {"1", 1, ""},
        {"0", 0, ""},
        {"2", 2, ""},
        {"yes", 1, ""},
        {"No", 0, ""},
        {"TRUE", 1, ""},
        {"false", 0, ""},
        {"on", 1, ""},
        {"OFF", 0, ""},
        {" yes ", 1, ""},  // blanks around a value never count
        {"7", 7, "NoDate=7 is neither 1 nor 0: 0 is used"},
        {"-3", -3, "NoDate=-3 is neither 1 nor 0: 0 is used"},
        {"maybe", 0, "NoDate=maybe is not understood (1 or 0, yes or no): 0 is used"},
        {"1x", 1, "NoDate=1x is not understood (1 or 0, yes or no): 1 is used"},
        {"", 0, "NoDate= is not understood (1 or 0, yes or no): 0 is used"},
        {"y", 0, "NoDate=y is not understood (1 or 0, yes or no): 0 is used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszValue);
        WriteIni(std::string("[Main]\nNoDate=") + c.pszValue + "\nLastVisit=" + c.pszValue + "\n");
        const CMainFields fields = ReadMainFields();
        EXPECT_EQ(fields.bNoDate, c.nRead);
        EXPECT_EQ(fields.bLastVisit, c.nRead);
        CRunOverrides overrides;
        overrides.bLastVisit = true;  // given on the command line: not looked at
        EXPECT_EQ(Joined(SettingsWarnings(overrides)), c.pszWarning);
    }
    // Written back as numbers.
    WriteIni("[Main]\nNoDate=yes\nLastVisit=Off\n");
    ASSERT_TRUE(WriteMainSettings(ReadMainFields(), nullptr));
    EXPECT_EQ(theApp.m_profile.GetString("Main", "NoDate"), "1");
    EXPECT_EQ(theApp.m_profile.GetString("Main", "LastVisit"), "0");
}

TEST_F(CMainSettingsTest, TheHistoryThePageStyleAndTheTimeOut) {
    std::filesystem::create_directory(m_strDir + "/keep");
    struct Case {
        std::string strMain;
        std::string strHistory;  // the history the run keeps; empty for none
        std::string strWarnings;
    };
    const std::string strDefault = m_strDir + "/history.sqlite3";  // beside LINKPEEK_INI
    const std::vector<Case> cases = {
        {"", strDefault, ""},
        {"History=none\n", "", ""},
        {"History=NONE\n", "", ""},
        {"History=" + m_strDir + "/h.sqlite3\n", m_strDir + "/h.sqlite3", ""},
        {"History=" + m_strDir + "/keep\n", m_strDir + "/keep/history.sqlite3",
         "History=" + m_strDir + "/keep is a folder: " + m_strDir +
             "/keep/history.sqlite3 is used"},
        {"History=" + m_strDir + "/typo/h.sqlite3\n", "",
         "History=" + m_strDir + "/typo/h.sqlite3: there is no folder " + m_strDir +
             "/typo: no history is kept"},
        {"PageStyle=Classic\n", strDefault, ""},
        {"PageStyle=fancy\n", strDefault,
         "PageStyle=fancy is not understood (modern or classic): modern is used"},
        {"TimeOut=90\n", strDefault, ""},  // the field refuses it at Start
        {"TimeOut=abc\n", strDefault, "TimeOut=abc is not a whole number of seconds: 0 is used"},
        {"TimeOut=5s\n", strDefault, "TimeOut=5s is not a whole number of seconds: 5 is used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strMain);
        WriteIni("[Main]\n" + c.strMain);
        EXPECT_EQ(MakeRunOptions(ReadMainFields(), nullptr, false).strHistory, c.strHistory);
        EXPECT_EQ(Joined(SettingsWarnings({})), c.strWarnings);
    }
    EXPECT_FALSE(std::filesystem::exists(m_strDir + "/typo")) << "no folder is made for a typo";
    // A time-out given on the command line: the stored one is not looked at.
    WriteIni("[Main]\nTimeOut=abc\n");
    CRunOverrides overrides;
    overrides.nTimeOut = 5;
    EXPECT_EQ(Joined(SettingsWarnings(overrides)), "");
}

TEST_F(CMainSettingsTest, TheDefaultResultPage) {
    const char* pszData = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(pszData, nullptr) << "the test program gives each a home of its own";
    const std::string strPage = std::string(pszData) + "/linkpeek/result.html";
    std::filesystem::remove_all(std::string(pszData) + "/linkpeek");
    EXPECT_EQ(DefaultResultPath(), strPage);

    CMainFields fields;
    std::string strNote;
    ASSERT_TRUE(TakeDefaultResult(fields, &strNote));
    EXPECT_EQ(fields.strResult, strPage);
    EXPECT_EQ(strNote, "no result page was set; it goes to " + strPage +
                           " (Result= in the settings; --result FILE for one run)");
    EXPECT_TRUE(std::filesystem::is_directory(std::string(pszData) + "/linkpeek"));
    // One set is kept as it is.
    fields.strResult = "mine.html";
    strNote.clear();
    EXPECT_FALSE(TakeDefaultResult(fields, &strNote));
    EXPECT_EQ(fields.strResult, "mine.html");
    EXPECT_EQ(strNote, "");

    // Without XDG_DATA_HOME (or with one that is no absolute path): under the home.
    const std::string strData = pszData;
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(DefaultResultPath(),
              std::string(std::getenv("HOME")) + "/.local/share/linkpeek/result.html");
    setenv("XDG_DATA_HOME", strData.c_str(), 1);
}

TEST_F(CMainSettingsTest, TheCommandLinesSettingsAndOutputs) {
    WriteIni("[Main]\nCAFile=/etc/stored.pem\n");
    CCommandLine line;
    EXPECT_EQ(MakeRunOptions(ReadMainFields(), &line, true).strCAFile, "/etc/stored.pem");
    line.overrides.strCAFile = "/tmp/ca.pem";
    line.strJson = "-";
    line.strJunit = "ci/links.xml";
    line.bReport = true;
    const CRunOptions options = MakeRunOptions(ReadMainFields(), &line, true);
    EXPECT_EQ(options.strCAFile, "/tmp/ca.pem");
    EXPECT_EQ(options.strJson, "-");
    EXPECT_EQ(options.strJunit, "ci/links.xml");
    EXPECT_TRUE(options.bReport);
    EXPECT_TRUE(options.bCommandLine);
    const CRunOptions none = MakeRunOptions(ReadMainFields(), nullptr, false);
    EXPECT_EQ(none.strJson, "");
    EXPECT_EQ(none.strJunit, "");
    EXPECT_FALSE(none.bReport);
    EXPECT_FALSE(none.bCommandLine);
}

}  // namespace
