// A result page in a fresh directory, for tests that read back the entries a
// run writes after the page's head. Times are UTC.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "anchors/references.h"
#include "run/run_params.h"

class CResultFileTest : public ::testing::Test {
  protected:
    // strDirName: the start of the directory's name under /tmp; strAnchorFile:
    // the anchor file name the page's head shows.
    CResultFileTest(std::string strDirName, std::string strAnchorFile);

    void SetUp() override;
    void TearDown() override;

    // Run parameters that name this test's anchor and result files.
    CRunParams Params();
    // Takes pRefs as m_pRefs, opens its page and notes where the head ends.
    void StartPage(std::unique_ptr<CReferences> pRefs);
    std::string ReadPage() const;
    std::string Entries() const { return ReadPage().substr(m_nHead); }

    std::string m_strDirName;
    std::string m_strDir;
    std::string m_strAnchorFile;
    std::string m_strResult;
    std::unique_ptr<CReferences> m_pRefs;
    std::size_t m_nHead = 0;
};
