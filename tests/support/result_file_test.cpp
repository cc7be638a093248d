#include "support/result_file_test.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "support/file_text.h"

CResultFileTest::CResultFileTest(std::string strDirName, std::string strAnchorFile)
    : m_strDirName(std::move(strDirName)), m_strAnchorFile(std::move(strAnchorFile)) {}

void CResultFileTest::SetUp() {
    setenv("TZ", "UTC", 1);
    tzset();
    std::string strTemplate = "/tmp/" + m_strDirName + "XXXXXX";
    ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
    m_strDir = strTemplate;
    m_strResult = m_strDir + "/result.htm";
}

void CResultFileTest::TearDown() {
    m_pPage.reset();
    std::remove(m_strResult.c_str());
    rmdir(m_strDir.c_str());
}

CRunInfo CResultFileTest::Run() const {
    CRunInfo run;
    run.strAnchorFile = m_strAnchorFile;
    run.nTimeOutMs = 64000;
    return run;
}

void CResultFileTest::StartPage(const CRunInfo& run) {
    m_pPage = std::make_unique<CResultPage>(m_strResult);
    ASSERT_EQ(m_pPage->Start(run), 0);
    m_nHead = ReadPage().size();
}

std::string CResultFileTest::ReadPage() const {
    return ReadFileText(m_strResult);
}
