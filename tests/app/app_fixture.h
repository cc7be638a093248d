// Each test gets its own settings file in a fresh directory, and the one
// application object is put back to its start-up state around it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "anchors/references.h"
#include "app/main_app.h"

class CAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "linkpeek-app-XXXXXX").string();
        ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_strDir = strTemplate;
        m_strIni = m_strDir + "/linkpeek.ini";
        theApp.m_profile.SetPath(m_strIni);
        setenv("LINKPEEK_INI", m_strIni.c_str(), 1);  // the history goes beside it
        ResetApp();
    }
    void TearDown() override {
        ResetApp();
        std::filesystem::remove_all(m_strDir);
    }

    static void ResetApp() {
        theApp.m_strProxyServer.clear();
        theApp.m_strNoProxy.clear();
        theApp.m_nProxyPort = 8080;
        theApp.m_bUnattended = FALSE;
        theApp.m_nExitCode = -1;
    }

    // The settings file's whole text; empty when it does not exist.
    std::string ReadIni() const {
        std::ifstream in(m_strIni, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    void WriteIni(const std::string& strText) const {
        std::ofstream(m_strIni, std::ios::binary) << strText;
    }
    bool IniExists() const { return std::filesystem::exists(m_strIni); }

    std::string m_strDir;
    std::string m_strIni;
};
