/*
 * Checks CProfile, which keeps settings as key=value lines under section headers, by its getters
 * and by the exact bytes it leaves in the file. A write builds the whole new text in a second file
 * and renames that over the old one, so tests watch inodes, count renames, read during writes and
 * kill a writer halfway. A write that fails returns false and WriteError says why; a batch delays
 * the replacement until its outermost end. The umask, the file size limit and a signal handler
 * belong to the whole process, so tests that change them put them back.
 */
#include "platform/profile.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/rename_counter.h"

namespace {

namespace fs = std::filesystem;

// Points m_profile at linkpeek.ini in an empty directory. The file itself is not created, so a
// test starts without settings until it calls WriteFile or writes through the profile.
class ProfileTest : public testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::path(testing::TempDir()) / ("profile_test_" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_profile.SetPath((m_dir / "linkpeek.ini").string());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Replaces the whole text without CProfile's knowledge. Tests that call it more than once also
    // depend on the profile seeing the new text rather than one it read before.
    void WriteFile(const std::string& str) { std::ofstream(m_profile.GetPath()) << str; }
    // Returns the bytes as they are, carriage returns included. A file that cannot be opened reads
    // as an empty string, just like an empty file.
    std::string ReadFile() const {
        std::ifstream in(m_profile.GetPath());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path m_dir;
    CProfile m_profile;
};

// Section and key names match in either case, and blanks around names and values are dropped.
// Values are cut to 259 characters. If a section name occurs twice, only the first block is
// searched, so "Later" under the second [main] is not found.
TEST_F(ProfileTest, ReadsStringsWithOldSemantics) {
    const std::string str300(300, 'v');
    WriteFile(
        "; comment=not a key\n"
        "[Main]\n"
        "Result = /tmp/out.htm  \n"
        "Date=\n"
        "Long=" +
        str300 +
        "\n"
        "[Proxy]\r\n"
        "HTTP_Proxy_Server=proxy.example\r\n"
        "[main]\n"
        "Later=ignored, only the first block counts\n");
    struct Case {
        const char* pszSection;
        const char* pszKey;
        std::string strExpected;
    };
    // "Date=" is there but empty and gives "", not the default; the default is for a key or
    // section that is not found. The last row asks for the commented line before the first
    // section, which is no key.
    const Case cases[] = {
        {"Main", "Result", "/tmp/out.htm"},
        {"MAIN", "result", "/tmp/out.htm"},
        {"Main", "Date", ""},
        {"Main", "Long", std::string(259, 'v')},
        {"proxy", "http_proxy_server", "proxy.example"},
        {"Main", "Missing", "default"},
        {"Nowhere", "Result", "default"},
        {"Main", "Later", "default"},
        {"", "comment", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszSection) + "/" + c.pszKey);
        EXPECT_EQ(m_profile.GetString(c.pszSection, c.pszKey, "default"), c.strExpected);
    }
    EXPECT_EQ(m_profile.GetString("Main", "Missing"), "");
    // The cut applies to the default as well: 300 characters go in, 259 come out.
    EXPECT_EQ(m_profile.GetString("Main", "Missing", str300), std::string(259, 'v'));
}

// Leading blanks and a sign are accepted and reading stops at the first other character, so "
// -5x" gives -5. A key without digits gives 0, not the default 3, which only the missing key gets.
// A number too large, as in G, becomes the largest int.
TEST_F(ProfileTest, ReadsIntegersAsAtoi) {
    WriteFile("[Main]\nA=10\nB=  -5x\nC=+7\nD=abc\nE=\nF=90\nG=99999999999\n");
    const std::pair<const char*, int> cases[] = {
        {"A", 10}, {"B", -5}, {"C", 7},       {"D", 0},
        {"E", 0},  {"F", 90}, {"Missing", 3}, {"G", 2147483647},
    };
    for (auto [pszKey, nExpected] : cases) {
        SCOPED_TRACE(pszKey);
        EXPECT_EQ(m_profile.GetInt("main", pszKey, 3), nExpected);
    }
}

TEST_F(ProfileTest, MissingFileGivesDefaultsAndFirstWriteCreatesDirectoryAndFile) {
    // Two folder levels are missing, and the first write has to make both.
    m_profile.SetPath((m_dir / "deeper" / "dir" / "linkpeek.ini").string());
    EXPECT_EQ(m_profile.GetInt("Main", "TimeOut", 10), 10);
    EXPECT_TRUE(m_profile.GetKeyNames("Main").empty());
    EXPECT_TRUE(m_profile.WriteInt("Main", "TimeOut", -10));
    EXPECT_TRUE(m_profile.WriteString("Proxy", "NoProxy", "a,b"));
    // A new section is set off by a blank line, except at the top of the file.
    EXPECT_EQ(ReadFile(), "[Main]\nTimeOut=-10\n\n[Proxy]\nNoProxy=a,b\n");
    EXPECT_EQ(m_profile.GetInt("Main", "TimeOut", 10), -10);
}

TEST_F(ProfileTest, WriteKeepsEveryOtherLine) {
    WriteFile(
        "; settings\r\n"
        "[Main]\r\n"
        "result=old\r\n"
        "Unknown = kept  \r\n"
        "\r\n"
        "[Proxy]\r\n"
        "# a comment\r\n"
        "HTTP_Proxy_Port=8080\r\n");
    // Only the value changes: the key is found in another case and keeps the spelling it has in
    // the file, "result".
    EXPECT_TRUE(m_profile.WriteString("MAIN", "Result", "new"));
    // A new key goes after the last line of its section but before the blank line that separates
    // it from the next. It takes the file's "\r\n" line end.
    EXPECT_TRUE(m_profile.WriteString("Main", "Date", "Mon Aug 07 09:05:03 1995"));
    // An empty value is still written, as "File1=", so the key exists afterwards.
    EXPECT_TRUE(m_profile.WriteString("Recent File List", "File1", ""));
    EXPECT_EQ(ReadFile(),
              "; settings\r\n"
              "[Main]\r\n"
              "result=new\r\n"
              "Unknown = kept  \r\n"
              "Date=Mon Aug 07 09:05:03 1995\r\n"
              "\r\n"
              "[Proxy]\r\n"
              "# a comment\r\n"
              "HTTP_Proxy_Port=8080\r\n"
              "\r\n"
              "[Recent File List]\r\n"
              "File1=\r\n");
    // Nothing but the settings file is left in its directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(ProfileTest, OddFilesAreReadAndTheirOtherLinesKeptByteForByte) {
    const std::string strHuge(1 << 20, 'h');
    // The length is given because the text contains NULs, and a string built from the bare literal
    // would end at the first one. Its 10 bytes include the newline.
    const std::string strNul("na\0me=x\0y\n", 10);
    struct Case {
        const char* pszName;
        std::string strBefore;
        std::string strAfter;  // after Main/Result is set to "new"
    };
    // A line that is replaced keeps its own line end, or its lack of one. A key that is added gets
    // a line end, and so does an unfinished last line before it: "Date=d" becomes "Date=d\n", then
    // "Result=new\n" follows. For "Date=d\r" only the "\n" is added, so the old bytes all stay.
    const Case cases[] = {
        {"no line end at the end", "[Main]\nResult=old", "[Main]\nResult=new"},
        {"no line end after another key", "[Main]\nResult=old\nDate=d",
         "[Main]\nResult=new\nDate=d"},
        {"key added after a last line without end", "[Main]\nDate=d",
         "[Main]\nDate=d\nResult=new\n"},
        {"mixed line ends", "[Main]\r\nA=1\nResult=old\r\nB=2\n",
         "[Main]\r\nA=1\nResult=new\r\nB=2\n"},
        // Found by fuzzing: each write took one carriage return off the end.
        {"carriage returns at the end", "[Main]\nResult=old\nDate=d\r\r",
         "[Main]\nResult=new\nDate=d\r\r"},
        {"key added after a last line ending in a carriage return", "[Main]\nDate=d\r",
         "[Main]\nDate=d\r\nResult=new\n"},
        {"NULs", "[Main]\n" + strNul + "Result=old\n", "[Main]\n" + strNul + "Result=new\n"},
        {"a 1 MB line", "[Main]\n;" + strHuge + "\nResult=old\n",
         "[Main]\n;" + strHuge + "\nResult=new\n"},
        // An editor's UTF-8 mark: the first section is still the first section.
        {"a byte order mark", "\xEF\xBB\xBF[Main]\r\nResult=old\r\n",
         "\xEF\xBB\xBF[Main]\r\nResult=new\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteFile(c.strBefore);
        EXPECT_TRUE(m_profile.WriteString("Main", "Result", "new"));
        // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both texts, and one
        // row is over 1 MB.
        EXPECT_TRUE(ReadFile() == c.strAfter);
        EXPECT_EQ(m_profile.GetString("Main", "Result"), "new");
        // Writing the same value again must change nothing; an error that adds or drops a byte
        // with each write shows here.
        EXPECT_TRUE(m_profile.WriteString("Main", "Result", "new"));
        EXPECT_TRUE(ReadFile() == c.strAfter) << "the same write again";
    }
    WriteFile("[Main]\nHuge=" + strHuge + "\n");
    EXPECT_EQ(m_profile.GetString("Main", "Huge"), strHuge.substr(0, 259));
    // A NUL inside a name does not end the comparison: "na\0me" is not "na\0zz".
    WriteFile("[Main]\n" + strNul);
    EXPECT_EQ(m_profile.GetString("Main", std::string("na\0zz", 5), "default"), "default");
    // Ignoring case goes on past the NUL in the name, and the value keeps its own NUL.
    EXPECT_EQ(m_profile.GetString("Main", std::string("NA\0ME", 5)), std::string("x\0y", 3));
}

TEST_F(ProfileTest, AFileThatCannotBeReadIsNotReplaced) {
    // A directory in the file's place: nothing is read, and nothing replaces it.
    fs::create_directories(m_profile.GetPath());
    EXPECT_FALSE(m_profile.WriteString("Main", "Result", "x"));
    EXPECT_TRUE(fs::is_directory(m_profile.GetPath()));

    if (geteuid() != 0) {  // root reads anything
        fs::remove(m_profile.GetPath());
        WriteFile("[Main]\nResult=old\nDate=kept\n");
        // The file may be written but not read, and its directory allows a replacement. A write
        // that took the unreadable text for empty would therefore succeed and lose "Date=kept".
        fs::permissions(m_profile.GetPath(), fs::perms::owner_write);
        EXPECT_FALSE(m_profile.WriteString("Main", "Result", "new"));
        // Without read permission the check below would see an empty string.
        fs::permissions(m_profile.GetPath(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(ReadFile(), "[Main]\nResult=old\nDate=kept\n");
    }
}

TEST_F(ProfileTest, UnwritableFileIsIgnored) {
    // A plain file stands where the profile needs a directory, so making the directory fails, even
    // for root.
    std::ofstream(m_dir / "plain") << "not a directory";
    CProfile profile((m_dir / "plain" / "linkpeek.ini").string());
    EXPECT_FALSE(profile.WriteString("Main", "Result", "x"));
    EXPECT_EQ(profile.WriteError(),
              "the directory " + (m_dir / "plain").string() + " cannot be made (Not a directory)");
    EXPECT_EQ(profile.GetString("Main", "Result", "default"), "default");

    if (geteuid() != 0) {  // root may write anything
        WriteFile("[Main]\nResult=old\n");
        // Renaming over a file needs permission on the directory only, which is granted here. The
        // refusal therefore has to come from a look at the file's own mode.
        fs::permissions(m_profile.GetPath(), fs::perms::owner_read);
        EXPECT_FALSE(m_profile.WriteString("Main", "Result", "new"));
        EXPECT_EQ(m_profile.GetString("Main", "Result"), "old");
    }
}

// Files bigger than the limit cannot be written in this scope: a real write
// failure (EFBIG) without a full disk of our own.
class CScopedFileSizeLimit {
  public:
    // Lowers only the soft limit; the hard one stays, so the old value can be set again without
    // privileges. The limit covers all files the process writes, so the scope should hold little
    // besides the write under test.
    explicit CScopedFileSizeLimit(rlim_t nBytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = nBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        // By default SIGXFSZ ends the process. With the signal ignored, the write fails with EFBIG
        // instead, and that is the error to be tested.
        m_pfnOldHandler = signal(SIGXFSZ, SIG_IGN);
    }
    // The limit goes first, so that the signal's old action is back only when nothing is left to
    // raise it.
    ~CScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_pfnOldHandler);
    }

  private:
    rlimit m_old{};
    sighandler_t m_pfnOldHandler = SIG_DFL;
};

// The write goes to a new file that replaces the old one: a failed write leaves
// the old file whole, and the old file itself is never written to.
TEST_F(ProfileTest, AWriteReplacesTheFileAndAFailedOneLeavesItWhole) {
    // The text is 7 + 11 + 1 + 6000 + 1 = 6020 bytes, above the limit of 4096 set below, so a new
    // copy cannot be written in full.
    const std::string strOld = "[Main]\nResult=old\n;" + std::string(6000, 'c') + "\n";
    WriteFile(strOld);
    std::string strLink = (m_dir / "hard link").string();
    // A second name for the same inode: a write into the old file would show through it, while a
    // replacement leaves it with the old text.
    ASSERT_EQ(link(m_profile.GetPath().c_str(), strLink.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat(m_profile.GetPath().c_str(), &before), 0);
    {
        CScopedFileSizeLimit limit(4096);
        EXPECT_FALSE(m_profile.WriteString("Main", "Result", "new"));
    }
    EXPECT_EQ(m_profile.WriteError(), "File too large");
    EXPECT_TRUE(ReadFile() == strOld);

    EXPECT_TRUE(m_profile.WriteString("Main", "Result", "new"));
    EXPECT_EQ(m_profile.GetString("Main", "Result"), "new");
    struct stat after {};
    ASSERT_EQ(stat(m_profile.GetPath().c_str(), &after), 0);
    // The hard link keeps the old inode in use, so its number cannot be given to the new file and
    // the comparison is reliable.
    EXPECT_NE(after.st_ino, before.st_ino);
    std::ifstream in(strLink);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_TRUE(ss.str() == strOld);
    // Removed so that the count below sees nothing but the settings file and any temporary left
    // behind.
    fs::remove(strLink);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

// Writes in a batch read back at once, reach the file only when the batch
// ends, in one replacement, and leave the file as the same writes one by one would.
TEST_F(ProfileTest, ABatchOfWritesReplacesTheFileOnce) {
    const std::string strStart = "; mine\n[Main]\nResult=old\n\n[Other]\nKept=1\n";
    // The last call names the first key in another case, so Result is written twice and must end
    // as "newer" without a second line.
    auto writeAll = [](CProfile& profile) {
        profile.WriteString("Main", "Result", "new");
        profile.WriteInt("Main", "TimeOut", 30);
        profile.WriteString("Recent File List", "File1", "/a.htm");
        profile.WriteString("main", "result", "newer");
    };
    CProfile oneByOne((m_dir / "one by one.ini").string());
    std::ofstream(oneByOne.GetPath()) << strStart;
    // Done before the rename counter exists, since this file lies in the watched directory and its
    // replacements would be counted too.
    writeAll(oneByOne);

    WriteFile(strStart);
    CRenameCounter renames(m_dir.string());
    {
        CProfile::CBatch batch(m_profile);
        writeAll(m_profile);
        EXPECT_EQ(m_profile.GetString("Main", "Result"), "newer");
        EXPECT_EQ(m_profile.GetInt("Main", "TimeOut", 0), 30);
        EXPECT_EQ(m_profile.GetKeyNames("Recent File List"), std::vector<std::string>{"File1"});
        {
            CProfile::CBatch inner(m_profile);  // ends inside the outer one: nothing yet
            // Writes the value that is already there, so the final text still equals the one made
            // by writeAll alone.
            m_profile.WriteString("Other", "Kept", "1");
        }
        // The getters above already show the new values while the file still has the old text: a
        // batch is read from memory.
        EXPECT_EQ(ReadFile(), strStart);
        EXPECT_EQ(renames.Count(), 0);
    }
    EXPECT_EQ(renames.Count(), 1);
    std::ifstream in(oneByOne.GetPath());
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ReadFile(), ss.str());

    {
        CProfile::CBatch batch(m_profile);  // nothing written: nothing replaced
        EXPECT_EQ(m_profile.GetString("Main", "Result"), "newer");
    }
    EXPECT_EQ(renames.Count(), 1);

    // What cannot be replaced is not, and the end of the batch says so.
    fs::remove(m_profile.GetPath());
    fs::create_directories(m_profile.GetPath());
    // Begun and ended by hand because EndBatch returns whether the file was replaced, which the
    // end of a CBatch scope cannot tell.
    m_profile.BeginBatch();
    m_profile.WriteString("Main", "Result", "x");
    EXPECT_FALSE(m_profile.EndBatch());
    EXPECT_EQ(m_profile.WriteError(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(m_profile.GetPath()));
    EXPECT_EQ(renames.Count(), 1);
}

// A reader that comes at any moment finds a whole file: never none (the old one
// removed before the new one is in place), never a part (written in place).
TEST_F(ProfileTest, ReadersAlwaysFindAWholeFile) {
    // About 20,000 bytes after the value make a half-written file easy to catch: its tail would be
    // missing or short.
    const std::string strTail = std::string(";") + std::string(20000, 't') + "\n";
    WriteFile("[Main]\nResult=start\n" + strTail);
    // Tells the reader to stop. The two counters are plain ints, because only the reader touches
    // them until join has returned.
    std::atomic<bool> bDone{false};
    int nReads = 0, nBad = 0;
    std::thread reader([&] {
        while (!bDone) {
            std::string strText = ReadFile();
            ++nReads;
            // The value's length changes from round to round, so the start and the tail are
            // compared rather than the whole text. The size check also keeps the subtraction from
            // going below zero on a short read.
            bool bWhole =
                strText.rfind("[Main]\nResult=", 0) == 0 && strText.size() > strTail.size() &&
                strText.compare(strText.size() - strTail.size(), strTail.size(), strTail) == 0;
            if (!bWhole) ++nBad;
        }
    });
    for (int i = 0; i < 200; ++i)
        m_profile.WriteString("Main", "Result", "round " + std::to_string(i));
    bDone = true;
    reader.join();
    // Without at least one read, a count of no bad ones would prove nothing.
    EXPECT_GT(nReads, 0);
    EXPECT_EQ(nBad, 0);
}

// What a new settings file and its directory may be read by: their owner only.
TEST_F(ProfileTest, ANewFileAndDirectoryAreTheOwnersOnly) {
    m_profile.SetPath((m_dir / "new" / "linkpeek.ini").string());
    // With this mask, ordinary creation would give 0644 and 0755, so the 0600 and 0700 below must
    // come from CProfile. A stricter mask inherited from the shell could hide a wider mode.
    mode_t oldMask = umask(022);
    EXPECT_TRUE(m_profile.WriteString("Main", "Result", "x"));
    umask(oldMask);
    struct stat st {};
    ASSERT_EQ(stat(m_profile.GetPath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((m_dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // An existing file keeps its mode.
    chmod(m_profile.GetPath().c_str(), 0640);
    // The write puts a new file in place, so the old file's 0640 has to be carried over to it.
    EXPECT_TRUE(m_profile.WriteString("Main", "Result", "y"));
    ASSERT_EQ(stat(m_profile.GetPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A write killed at any moment leaves the old file or the new one, and nothing
// else once the next write is done.
TEST_F(ProfileTest, AKilledWriteLeavesNoTemporaryBehind) {
    WriteFile("[Main]\nResult=start\n; " + std::string(20000, 'k') + "\n");
    for (int nRound = 0; nRound < 40; ++nRound) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child writes without end and never returns into the test framework, which would
            // otherwise run on in two processes.
            for (int i = 0;; ++i)
                m_profile.WriteString("Main", "Result", "round " + std::to_string(i));
        }
        // The wait grows from 500 to 10,250 microseconds over the 40 rounds, so the kill hits the
        // write at different points.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 250 * nRound));
        // SIGKILL cannot be caught, so the child gets no chance to tidy up and may leave a
        // temporary file.
        kill(pid, SIGKILL);
        int nStatus = 0;
        // Makes sure the child is gone before the file is read, and leaves no zombie process.
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        std::string strValue = m_profile.GetString("Main", "Result");
        // "start" is possible only until some child has completed a write; later rounds find a
        // value from an earlier one.
        EXPECT_TRUE(strValue == "start" || strValue.rfind("round ", 0) == 0) << strValue;
    }
    // Temporaries from the killed writers may still lie in the directory, and this one completed
    // write has to clear them all away.
    EXPECT_TRUE(m_profile.WriteString("Main", "Result", "last"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"linkpeek.ini"});
    EXPECT_EQ(m_profile.GetString("Main", "Result"), "last");
}

// A name that could not be read back as the same key is refused: one that is empty, or contains
// "=" or a line break, or looks like a header. A value is changed instead: each line break
// character becomes a space, so its text stays on one line and cannot open a section of its own.
TEST_F(ProfileTest, NamesAndValuesThatWouldBreakTheFileAreNotWritten) {
    WriteFile("[Main]\nResult=old\n");
    EXPECT_FALSE(m_profile.WriteString("Main", "a=b", "x"));
    EXPECT_FALSE(m_profile.WriteString("Main", "[Proxy]", "x"));
    EXPECT_FALSE(m_profile.WriteString("Main", "", "x"));
    EXPECT_FALSE(m_profile.WriteString("Ma]in", "Key", "x"));
    EXPECT_FALSE(m_profile.WriteString("Main", "Ke\ny", "x"));
    EXPECT_TRUE(m_profile.WriteString("Main", "Result", "one\r\n[Proxy]\nHTTP_Proxy_Server=evil"));
    EXPECT_EQ(m_profile.GetString("Main", "Result"), "one  [Proxy] HTTP_Proxy_Server=evil");
    EXPECT_EQ(m_profile.GetString("Proxy", "HTTP_Proxy_Server", "none"), "none");
}

TEST_F(ProfileTest, KeyNamesFitIn260Characters) {
    // 25 names of 9 characters take 25 * 10 + 1 = 251; a 26th would need 261.
    std::string strFile = "[WWW-Authentication]\n; not a key\n";
    std::vector<std::string> expected;
    for (int i = 0; i < 26; ++i) {
        char szName[16];
        std::snprintf(szName, sizeof szName, "realm%04d", i);
        strFile += std::string(szName) + "=cred\n";
        // The list keeps the file's order, and the name that no longer fits is left out whole
        // rather than cut. The comment line takes up no room.
        if (i < 25) expected.push_back(szName);
    }
    WriteFile(strFile + "[Other]\nx=1\n");
    EXPECT_EQ(m_profile.GetKeyNames("www-authentication"), expected);
    EXPECT_EQ(m_profile.GetKeyNames("Other"), std::vector<std::string>{"x"});
}

// LINKPEEK_INI names the file itself, while the other two name a folder to which the rest of the
// path is added. A variable that is set but empty counts as not set, as the last row shows.
TEST(ProfilePath, FollowsTheEnvironment) {
    struct Case {
        const char* pszIni;
        const char* pszXdg;
        const char* pszHome;
        const char* pszExpected;
    };
    const Case cases[] = {
        {"/etc/lp.ini", "/x", "/h", "/etc/lp.ini"},
        {nullptr, "/x", "/h", "/x/linkpeek/linkpeek.ini"},
        {nullptr, nullptr, "/h", "/h/.config/linkpeek/linkpeek.ini"},
        {"", "", "/h", "/h/.config/linkpeek/linkpeek.ini"},
    };
    // A null pointer removes the variable and "" sets it to empty; the table needs both.
    auto set = [](const char* pszName, const char* pszValue) {
        if (pszValue) {
            setenv(pszName, pszValue, 1);
        } else {
            unsetenv(pszName);
        }
    };
    // Copied into a string, since the pointer getenv returns may no longer hold once the variable
    // is changed.
    std::string strOldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszExpected);
        set("LINKPEEK_INI", c.pszIni);
        set("XDG_CONFIG_HOME", c.pszXdg);
        set("HOME", c.pszHome);
        EXPECT_EQ(CProfile::DefaultPath(), c.pszExpected);
    }
    unsetenv("LINKPEEK_INI");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", strOldHome.c_str(), 1);
}

}  // namespace
