// The command line: only the first "-" counts, and only a lower-case u after
// it means unattended; anything else after it is refused with message 5008.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_app.h"
#include "support/recording_host.h"

namespace {

TEST(CommandLine, FirstDashDecides) {
    const std::string strBadOption = "The only valid command line option is '-u': run unattended.";
    struct Case {
        const char* pszCommandLine;
        BOOL bUnattended;
        bool bMessage;
    };
    const std::vector<Case> cases = {
        {"-u", TRUE, false},     {"-U", FALSE, true},       {"/u", FALSE, false},
        {"-", FALSE, true},      {"x -", FALSE, true},  // nothing after the dash
        {"-x -u", FALSE, true},  {"report-u", TRUE, false}, {"-unattended", TRUE, false},
        {"a b c", FALSE, false}, {"", FALSE, false},        {"-u -x", TRUE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("command line: ") + c.pszCommandLine);
        CRecordingHost host;
        EXPECT_EQ(theApp.CheckCommandLine(c.pszCommandLine), c.bUnattended);
        if (c.bMessage) {
            ASSERT_EQ(host.m_messages.size(), 1u);
            EXPECT_EQ(host.m_messages[0].strText, strBadOption);
            EXPECT_EQ(host.m_messages[0].nHelpContext, 0x30000u + 5008u);
        } else {
            EXPECT_TRUE(host.m_messages.empty());
        }
    }
}

}  // namespace
