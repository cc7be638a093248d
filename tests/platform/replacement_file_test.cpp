// A file written whole or not at all: the old content until the commit, the
// failures that keep it, devices and links, the lock between two writers.
#include "platform/replacement_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "support/file_text.h"

namespace {

class ReplacementFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char szTemplate[] = "/tmp/lp-replace-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        m_strPath = m_strDir + "/page.htm";
    }
    void TearDown() override { std::filesystem::remove_all(m_strDir); }

    void WriteOld(const std::string& strPath) { std::ofstream(strPath) << "old page"; }
    // Every name in the directory: no temporary may be left behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_strDir))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_strDir;
    std::string m_strPath;
};

TEST_F(ReplacementFileTest, TheOldContentStaysUntilTheCommit) {
    WriteOld(m_strPath);
    {
        CReplacementFile file;
        ASSERT_EQ(file.Open(m_strPath), 0);
        EXPECT_TRUE(file.Write("new "));
        EXPECT_TRUE(file.Write(std::string(100000, 'x')));  // past the buffer
        EXPECT_EQ(ReadFileText(m_strPath), "old page");
        ASSERT_TRUE(file.Commit()) << file.Error();
    }
    EXPECT_EQ(ReadFileText(m_strPath), "new " + std::string(100000, 'x'));
    EXPECT_EQ(Names(), std::vector<std::string>{"page.htm"});

    {
        CReplacementFile file;
        ASSERT_EQ(file.Open(m_strPath), 0);
        file.Write("abandoned");
    }  // never committed
    EXPECT_EQ(ReadFileText(m_strPath).substr(0, 4), "new ");
    EXPECT_EQ(Names(), std::vector<std::string>{"page.htm"});
}

TEST_F(ReplacementFileTest, ADeviceIsWrittenInPlaceAndItsFailureReported) {
    {
        CReplacementFile file;
        ASSERT_EQ(file.Open("/dev/null", CReplacementFile::Lock::target), 0);
        file.Write("gone");
        EXPECT_TRUE(file.Commit());
    }
    CReplacementFile file;
    ASSERT_EQ(file.Open("/dev/full"), 0);
    file.Write("nowhere");
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(file.Error(), "No space left on device");
}

TEST_F(ReplacementFileTest, WhatCannotBeATarget) {
    ASSERT_EQ(mkfifo((m_strDir + "/pipe").c_str(), 0600), 0);
    struct Case {
        std::string strPath;
        int nCause;
    };
    const Case cases[] = {
        {"", CFile::badPath},
        {m_strDir, CFile::accessDenied},
        {m_strDir + "/missing/page.htm", CFile::badPath},
        {m_strDir + "/pipe", CFile::invalidFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strPath);
        CReplacementFile file;
        EXPECT_EQ(file.Open(c.strPath), c.nCause);
    }
}

TEST_F(ReplacementFileTest, ALinkIsWrittenThroughAndTheModeKept) {
    std::string strReal = m_strDir + "/real.htm";
    WriteOld(strReal);
    chmod(strReal.c_str(), 0640);
    ASSERT_EQ(symlink(strReal.c_str(), m_strPath.c_str()), 0);
    CReplacementFile file;
    ASSERT_EQ(file.Open(m_strPath), 0);
    file.Write("through the link");
    ASSERT_TRUE(file.Commit());
    struct stat st {};
    ASSERT_EQ(lstat(m_strPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileText(strReal), "through the link");
    ASSERT_EQ(stat(strReal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// In a directory that everyone may write and only owners may clean (/tmp),
// a link that someone else put there is not followed: it could name any file
// of ours. The user's own link, and the directory owner's, are; so is any link
// where the directory is not shared that way. Making another user's link takes root.
TEST_F(ReplacementFileTest, AnotherUsersLinkInASharedDirectoryIsNotFollowed) {
    const uid_t me = geteuid();
    const uid_t other = 65534;
    struct Case {
        const char* pszName;
        mode_t dirMode;
        uid_t dirOwner;
        uid_t linkOwner;
        bool bRefused;
    };
    const Case cases[] = {
        {"another user's link in a shared directory", 01777, me, other, true},
        {"my own link there", 01777, me, me, false},
        {"the directory owner's link", 01777, other, other, false},
        {"another user's link, the directory not sticky", 0777, me, other, false},
        {"another user's link, the directory not world-writable", 01775, me, other, false},
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (me != 0 && (c.dirOwner != me || c.linkOwner != me)) continue;  // needs root
        const std::string strShared = m_strDir + "/shared" + std::to_string(++nCase);
        const std::string strTarget = m_strDir + "/mine" + std::to_string(nCase) + ".htm";
        const std::string strLink = strShared + "/page.htm";
        ASSERT_EQ(mkdir(strShared.c_str(), 0700), 0);
        WriteOld(strTarget);
        ASSERT_EQ(symlink(strTarget.c_str(), strLink.c_str()), 0);
        ASSERT_EQ(lchown(strLink.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chown(strShared.c_str(), c.dirOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(strShared.c_str(), c.dirMode), 0);
        EXPECT_EQ(CFile::IsThroughForeignLink(strLink), c.bRefused);
        CReplacementFile file;
        EXPECT_EQ(file.Open(strLink), c.bRefused ? CFile::accessDenied : CFile::none);
        EXPECT_EQ(file.Error(), c.bRefused ? CFile::kForeignLink : "");
        file.Write("new page");
        EXPECT_EQ(file.Commit(), !c.bRefused);
        EXPECT_EQ(ReadFileText(strTarget), c.bRefused ? "old page" : "new page");
    }
    if (me != 0) return;
    // Anywhere on the way: a directory reached through such a link, a chain
    // of links that passes one.
    const std::string strShared = m_strDir + "/shared";
    ASSERT_EQ(mkdir(strShared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(strShared.c_str(), 01777), 0);
    ASSERT_EQ(symlink(m_strDir.c_str(), (strShared + "/folder").c_str()), 0);
    ASSERT_EQ(lchown((strShared + "/folder").c_str(), other, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(symlink("folder/real.htm", (strShared + "/mine").c_str()), 0);
    WriteOld(m_strDir + "/real.htm");
    for (const char* pszVia : {"/folder/real.htm", "/mine"}) {
        SCOPED_TRACE(pszVia);
        EXPECT_TRUE(CFile::IsThroughForeignLink(strShared + pszVia));
        CReplacementFile file;
        EXPECT_EQ(file.Open(strShared + pszVia), CFile::accessDenied);
    }
    EXPECT_FALSE(CFile::IsThroughForeignLink(m_strDir + "/real.htm"));
    EXPECT_FALSE(CFile::IsThroughForeignLink(strShared + "/not-there-yet.htm"));
}

// A link to a file not there yet (relative, through a second link) makes that
// file and stays a link.
TEST_F(ReplacementFileTest, ALinkToAFileNotThereYetMakesIt) {
    ASSERT_EQ(symlink("middle.htm", m_strPath.c_str()), 0);
    ASSERT_EQ(symlink("later.htm", (m_strDir + "/middle.htm").c_str()), 0);
    CReplacementFile file;
    ASSERT_EQ(file.Open(m_strPath), 0);
    file.Write("made");
    ASSERT_TRUE(file.Commit());
    struct stat st {};
    ASSERT_EQ(lstat(m_strPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileText(m_strDir + "/later.htm"), "made");
}

// What a killed writer left (its process is gone) goes at the next write of
// the same target; anything else stays.
TEST_F(ReplacementFileTest, TemporariesOfAGoneProcessAreRemoved) {
    pid_t pidGone = fork();
    ASSERT_GE(pidGone, 0);
    if (pidGone == 0) _exit(0);
    ASSERT_EQ(waitpid(pidGone, nullptr, 0), pidGone);
    const std::string strGone = std::to_string(pidGone);
    const std::string strRunning = "1";  // init runs as long as the machine does
    const std::vector<std::string> removed = {
        ".page.htm." + strGone + ".0",       // named for its rename
        ".page.htm." + strGone + ".a1B2c3",  // made where unnamed ones cannot be
    };
    const std::vector<std::string> kept = {
        ".page.htm." + strRunning + ".0",
        ".other.htm." + strGone + ".0",
        ".page.htm." + strGone + ".~backup",
        "page.htm.a1B2c3",
        "page.htm",
    };
    for (const auto& name : removed)
        WriteOld(m_strDir + "/" + name);
    for (const auto& name : kept)
        WriteOld(m_strDir + "/" + name);

    CReplacementFile file;
    ASSERT_EQ(file.Open(m_strPath), 0);
    file.Write("new page");
    ASSERT_TRUE(file.Commit());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
}

TEST_F(ReplacementFileTest, ASecondWriterOfALockedTargetIsRefused) {
    CReplacementFile first;
    ASSERT_EQ(first.Open(m_strPath, CReplacementFile::Lock::target), 0);
    CReplacementFile second;
    EXPECT_EQ(second.Open(m_strPath, CReplacementFile::Lock::target), CFile::sharingViolation);
    first.Write("first");
    ASSERT_TRUE(first.Commit());
    EXPECT_EQ(second.Open(m_strPath, CReplacementFile::Lock::target), 0);
    EXPECT_EQ(ReadFileText(m_strPath), "first");
}

// The empty target made for the lock does not outlast a write that failed or
// was dropped; one that was there before stays.
TEST_F(ReplacementFileTest, ANewTargetIsGoneAgainWhenNothingIsCommitted) {
    {
        CReplacementFile file;
        ASSERT_EQ(file.Open(m_strPath, CReplacementFile::Lock::target), 0);
        EXPECT_TRUE(std::filesystem::exists(m_strPath));
        file.Write("lost");
        file.Abandon();
    }
    EXPECT_FALSE(std::filesystem::exists(m_strPath));
    {
        CReplacementFile file;
        ASSERT_EQ(file.Open(m_strPath, CReplacementFile::Lock::target), 0);
    }  // dropped by its end
    EXPECT_FALSE(std::filesystem::exists(m_strPath));
    std::ofstream(m_strPath) << "";  // an empty page of its own
    {
        CReplacementFile file;
        ASSERT_EQ(file.Open(m_strPath, CReplacementFile::Lock::target), 0);
        file.Abandon();
    }
    EXPECT_TRUE(std::filesystem::exists(m_strPath));
}

}  // namespace
