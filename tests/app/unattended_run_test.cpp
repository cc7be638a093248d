// The unattended front end in-process: a run that finishes but whose
// settings cannot be written back is no success (the whole table of runs and
// the settings they leave is tests/integration/settings_after_run_test.sh).
#include "app/unattended_run.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/main_app.h"
#include "support/file_text.h"
#include "support/recording_host.h"

namespace {

class UnattendedRunTest : public CAppTest {
  protected:
    CRecordingHost m_host;
};

TEST_F(UnattendedRunTest, AFinishedRunWhoseSettingsCannotBeWrittenBackIsNoSuccess) {
    const std::string strAnchors = m_strDir + "/mail.htm";
    const std::string strPage = m_strDir + "/page.htm";
    std::ofstream(strAnchors) << "<A HREF=\"mailto:someone@example.com\">Mail</A>\n";
    std::ofstream(m_strDir + "/plain") << "not a folder";
    const std::string strIni = m_strDir + "/plain/linkpeek.ini";
    theApp.m_profile.SetPath(strIni);
    const CCommandLine line =
        ParseCommandLine({"-u", "--anchors", strAnchors, "--result", strPage, "--quiet"});
    {
        CUnattendedRun run(line);
        EXPECT_EQ(run.Run(), 2);
        EXPECT_EQ(run.Session().GetOutcome(), CRunSession::Outcome::RunFinished);
        EXPECT_EQ(run.Session().WrittenPage(), strPage);
    }
    EXPECT_EQ(m_host.MessageTexts(),
              std::vector<std::string>{"could not write the settings file " + strIni +
                                       ": the directory " + m_strDir +
                                       "/plain cannot be made (Not a directory)"});
    EXPECT_FALSE(ReadFileText(strPage).empty()) << "the page is written";
    theApp.m_profile.SetPath(m_strIni);
}

}  // namespace
