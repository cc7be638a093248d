// Where the list's links stand: the anchors' own addresses, compared whole
// and without letter case, until the run moves a link elsewhere; the list
// itself keeps what the file says.
#include "run/current_addresses.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "anchors/references.h"

namespace {

class CurrentAddressesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char szDir[] = "/tmp/lp-addresses-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_strDir = szDir;
    }
    void TearDown() override { std::filesystem::remove_all(m_strDir); }

    std::string WriteFile(const std::string& strContent) {
        const std::string strName = m_strDir + "/anchors.html";
        std::ofstream(strName, std::ios::binary) << strContent;
        return strName;
    }

    std::string m_strDir;
};

TEST_F(CurrentAddressesTest, ComparesWholeURLsWithoutCase) {
    CReferences refs;
    ASSERT_TRUE(refs.ReadAnchorFile(
        WriteFile("<A HREF=\"http://Example.com/Path\">x</A><A NAME=n>y</A>").c_str()));
    CCurrentAddresses addresses(refs);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://Example.com/Path", true},   {"HTTP://EXAMPLE.COM/PATH", true},
        {"http://example.com/path", true},   {"http://example.com/", false},
        {"http://example.com/path/", false}, {"", true},  // the named anchor's empty URL
    };
    for (const auto& [strURL, bExpected] : cases) {
        EXPECT_EQ(addresses.Contains(strURL), bExpected) << strURL;
    }
    // A link moved to another address is found there, and no longer where it was.
    addresses.Move(refs.m_anchors[0]->m_strURL, "http://other.example/");
    EXPECT_TRUE(addresses.Contains("HTTP://OTHER.example/"));
    EXPECT_FALSE(addresses.Contains("http://Example.com/Path"));
    EXPECT_EQ(refs.m_anchors[0]->m_strURL, "http://Example.com/Path");  // the list as it was
}

// Two links at one address: one of them moving away leaves the other there.
// A move before the first question counts too.
TEST_F(CurrentAddressesTest, CountsEveryLinkAtAnAddress) {
    CReferences refs;
    ASSERT_TRUE(refs.ReadAnchorFile(
        WriteFile("<A HREF=\"http://h/a\">1</A><A HREF=\"http://H/A\">2</A>").c_str()));
    CCurrentAddresses addresses(refs);
    addresses.Move("http://h/a", "http://h/b");
    EXPECT_TRUE(addresses.Contains("http://h/a"));
    EXPECT_TRUE(addresses.Contains("http://h/b"));
    addresses.Move("http://H/A", "http://h/c");
    EXPECT_FALSE(addresses.Contains("http://h/a"));
    addresses.Move("http://h/b", "http://h/c");
    EXPECT_FALSE(addresses.Contains("http://h/b"));
    EXPECT_TRUE(addresses.Contains("http://h/c"));
}

}  // namespace
