/*
 * Gives each test its own directory under /tmp with one result page in it, and removes both
 * afterwards. StartPage has to come before FinishPage; ReadPage and Entries finish a page still
 * open, and m_bFinished keeps them from finishing it twice.
 */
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
    // mkdtemp writes the unique name over the six X's in place, so strTemplate holds the real path
    // afterwards.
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
    m_bFinished = false;
    ASSERT_EQ(m_pPage->Start(run), 0);
}

bool CResultFileTest::FinishPage(const CRunSummary& summary) {
    m_bFinished = true;
    return m_pPage->Finish(summary);
}

std::string CResultFileTest::ReadPage() {
    if (m_pPage && !m_bFinished) FinishPage(CRunSummary{});
    return ReadFileText(m_strResult);
}

std::string CResultFileTest::Entries() {
    // Noted before ReadPage, which may finish the page and set m_bFinished.
    const bool bFinishing = m_pPage && !m_bFinished;
    std::string strPage = ReadPage();
    const std::string strHeadEnd = "</pre><hr><ul>\r\n";
    auto posStart = strPage.find(strHeadEnd);
    if (posStart == std::string::npos) return strPage;
    posStart += strHeadEnd.size();
    if (!bFinishing) return strPage.substr(posStart);
    // If the end mark is not found, npos - posStart still exceeds what is left, so substr returns
    // the whole rest.
    return strPage.substr(posStart, strPage.find("</ul><hr>", posStart) - posStart);
}
