// A result page in a fresh directory, for tests that read back what a page
// holds after its head. Times are UTC.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "report/result_page.h"

class CResultFileTest : public ::testing::Test {
  protected:
    // strDirName: the start of the directory's name under /tmp; strAnchorFile:
    // the anchor file name the page's head shows.
    CResultFileTest(std::string strDirName, std::string strAnchorFile);

    void SetUp() override;
    void TearDown() override;

    // The run as the page's head shows it: this test's anchor file.
    CRunInfo Run() const;
    // Opens a page for the run at m_strResult.
    void StartPage(const CRunInfo& run);
    // Finishes the open page with summary.
    bool FinishPage(const CRunSummary& summary);
    // The page as written: a page still open is finished first (the page is
    // put in place when it ends), with an empty summary.
    std::string ReadPage();
    // What the page holds after its head: the entries, up to the end of run
    // when this test did not finish the page itself.
    std::string Entries();

    std::string m_strDirName;
    std::string m_strDir;
    std::string m_strAnchorFile;
    std::string m_strResult;
    std::unique_ptr<CResultPage> m_pPage;
    bool m_bFinished = false;
};
