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
    m_pRefs.reset();
    std::remove(m_strResult.c_str());
    rmdir(m_strDir.c_str());
}

CRunParams CResultFileTest::Params() {
    CRunParams params;
    params.m_pstrLocalAnchor = &m_strAnchorFile;
    params.m_pstrResult = &m_strResult;
    return params;
}

void CResultFileTest::StartPage(std::unique_ptr<CReferences> pRefs) {
    m_pRefs = std::move(pRefs);
    ASSERT_EQ(m_pRefs->StartResultPage(m_strResult), 0);
    m_nHead = ReadPage().size();
}

std::string CResultFileTest::ReadPage() const {
    return ReadFileText(m_strResult);
}
