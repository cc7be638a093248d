// Every test program's main: each runs with a home of its own, so that what a
// run keeps by default (the history, the settings, a .netrc) is never the
// user's, nor shared between tests that run at once; and each has the
// application's dialog templates, as the program has from its start.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "res/dialog_templates.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    SetDlgTemplates(&AppDlgTemplates());
    char szTemplate[] = "/tmp/lp-test-home-XXXXXX";
    if (mkdtemp(szTemplate) == nullptr) return 2;
    const std::string strHome = szTemplate;
    setenv("HOME", strHome.c_str(), 1);
    setenv("XDG_DATA_HOME", (strHome + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (strHome + "/.config").c_str(), 1);
    unsetenv("LINKPEEK_INI");
    unsetenv("NETRC");
    const int nResult = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(strHome, ec);
    return nResult;
}
