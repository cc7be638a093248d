/*
 * Runs CFile against real files, folders, pipes and devices and checks both whether a call
 * succeeds and which cause it gives. The fixture hands each test an empty directory. A cause is an
 * int: Open fills it through a pointer, CauseFromErrno gets it from errno and the open mode, and
 * WhyNotWritable turns a path and a cause into words for the user. The tests of locking open one
 * file through several CFile objects in a single process, so a lock that belongs to the process as
 * a whole would not pass them.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Holds one scratch directory per test. The process id in its name keeps test programs that run at
// the same time apart; the tests of one process run in turn and reuse the name.
class FileTest : public testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::path(testing::TempDir()) / ("file_test_" + std::to_string(getpid()));
        // A run that died before TearDown may have left a directory with this process id, and its
        // leftovers would make mkfifo fail. Removing a path that is not there is no error.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    // Runs after a failed ASSERT too, since that only leaves the test's body.
    void TearDown() override { fs::remove_all(m_dir); }
    // The name may have several parts and need not exist. It must be relative: joining an absolute
    // path would drop m_dir.
    std::string PathOf(const char* pszName) const { return (m_dir / pszName).string(); }

    fs::path m_dir;
};

// The errno alone does not settle the cause. Reading "missing" and "nodir/missing" both fail with
// ENOENT, yet the first is fileNotFound and the second badPath, so the folder has to be looked at
// as well.
TEST_F(FileTest, OpenFailuresGiveTheirCause) {
    // The temporary stream is closed at the end of the statement, so the byte is in the file
    // before the next step.
    std::ofstream(PathOf("plain")) << "x";
    fs::create_directory(PathOf("sub"));
    // The test stops if the pipe cannot be made: the create row for "fifo" would otherwise make a
    // plain file and succeed.
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    struct Case {
        std::string strName;
        CFile::OpenMode mode;
        int nCause;
    };
    // The last name has 300 letters, more than the 255 bytes that common file systems allow for
    // one part of a path. It counts as a bad path, as does a plain file used as a folder.
    const Case cases[] = {
        {"", CFile::modeRead, CFile::badPath},
        {"", CFile::modeCreateReadWriteDenyWrite, CFile::badPath},
        {PathOf("missing"), CFile::modeRead, CFile::fileNotFound},
        {PathOf("nodir/missing"), CFile::modeRead, CFile::badPath},
        {PathOf("nodir/result.htm"), CFile::modeCreateReadWriteDenyWrite, CFile::badPath},
        {PathOf("plain/result.htm"), CFile::modeCreateReadWriteDenyWrite, CFile::badPath},
        {PathOf("sub"), CFile::modeRead, CFile::accessDenied},
        {PathOf("sub"), CFile::modeCreateReadWriteDenyWrite, CFile::accessDenied},
        // A pipe would block the open (no writer) or the writes (no reader).
        {PathOf("fifo"), CFile::modeRead, CFile::invalidFile},
        {PathOf("fifo"), CFile::modeCreateReadWriteDenyWrite, CFile::invalidFile},
        {"/dev/zero", CFile::modeRead, CFile::invalidFile},  // would never end
        {PathOf(std::string(300, 'n').c_str()), CFile::modeCreateReadWriteDenyWrite,
         CFile::badPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strName + (c.mode == CFile::modeRead ? " read" : " create"));
        CFile file;
        // Set anew for each row, so that a cause left from the row before cannot pass for this
        // one.
        int nCause = -1;
        EXPECT_FALSE(file.Open(c.strName, c.mode, &nCause));
        EXPECT_EQ(nCause, c.nCause);
        EXPECT_FALSE(file.IsOpen());
    }
    // A device takes the page as a file does; it has nothing to truncate.
    CFile device;
    // Success is reported as well: Open has to replace the -1 with CFile::none.
    int nCause = -1;
    EXPECT_TRUE(device.Open("/dev/null", CFile::modeCreateReadWriteDenyWrite, &nCause));
    EXPECT_EQ(nCause, CFile::none);
    EXPECT_TRUE(device.Write("page"));
}

// What a message about an output that cannot be made adds, so that the user
// need not guess why.
TEST_F(FileTest, WhyAnOutputCannotBeMade) {
    std::ofstream(PathOf("plain")) << "x";
    fs::create_directory(PathOf("sub"));
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    const std::string strLong(300, 'n');
    // strWhy is appended to a message as it stands, so it brings its own joint: a colon where it
    // continues the sentence, a space where it starts a new one.
    struct Case {
        std::string strPath;
        int nCause;
        std::string strWhy;
    };
    // The cause is handed in, not found by opening: r.html does not exist here, yet
    // sharingViolation gets its text. For badPath the path itself is examined, and the part at
    // fault is named: "plain/deeper/r.html" blames "plain", the file in the way, not
    // "plain/deeper".
    const Case cases[] = {
        {PathOf("nodir/r.html"), CFile::badPath, ": no such folder"},
        {PathOf("no/such/dir/r.html"), CFile::badPath, ": no such folder"},
        {PathOf("plain/r.html"), CFile::badPath, ": " + PathOf("plain") + " is not a folder"},
        {PathOf("plain/deeper/r.html"), CFile::badPath,
         ": " + PathOf("plain") + " is not a folder"},
        {PathOf(strLong.c_str()), CFile::badPath, ": the name is too long"},
        {"", CFile::badPath, ": no file name is set"},
        {"nodir-here-" + std::to_string(getpid()) + "/r.html", CFile::badPath, ": no such folder"},
        {PathOf("sub"), CFile::accessDenied, " It is a directory, not a file."},
        {PathOf("fifo"), CFile::invalidFile, ": it is a pipe, not a file"},
        {PathOf("r.html"), CFile::sharingViolation, ": another program is writing it"},
        {PathOf("r.html"), CFile::diskFull, ""},  // the message says it all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strPath);
        EXPECT_EQ(CFile::WhyNotWritable(c.strPath, c.nCause), c.strWhy);
    }
    // Permissions bind everyone but root.
    if (geteuid() != 0) {
        fs::create_directory(PathOf("locked"));
        // Made before the folder loses its write permission, as no entry can be added to it
        // afterwards.
        std::ofstream(PathOf("locked/old.html")) << "x";
        chmod(PathOf("locked/old.html").c_str(), 0444);
        chmod(PathOf("locked").c_str(), 0555);
        // new.html does not exist, so the folder is to blame; old.html below exists, so the answer
        // is about the file itself.
        EXPECT_EQ(CFile::WhyNotWritable(PathOf("locked/new.html"), CFile::accessDenied),
                  " You may not write in the folder " + PathOf("locked") + ".");
        EXPECT_EQ(CFile::WhyNotWritable(PathOf("locked/old.html"), CFile::accessDenied),
                  " You may not write to it.");
        // Deleting old.html needs write permission on its folder, so without this TearDown could
        // not clear the directory.
        chmod(PathOf("locked").c_str(), 0755);
    }
}

// Makes all missing levels in one call, and a folder that is there already counts as success.
TEST_F(FileTest, MakeFoldersMakesWhatIsMissing) {
    std::string strError;
    EXPECT_TRUE(CFile::MakeFolders(PathOf("a/b/c"), &strError));
    EXPECT_TRUE(fs::is_directory(PathOf("a/b/c")));
    EXPECT_TRUE(CFile::MakeFolders(PathOf("a/b/c"), &strError)) << "there already";
    std::ofstream(PathOf("plain")) << "x";
    EXPECT_FALSE(CFile::MakeFolders(PathOf("plain/d"), &strError));
    // This is the system's text for ENOTDIR without the path, so a message built from it has to
    // name the folder itself.
    EXPECT_EQ(strError, "Not a directory");
}

// These errors mean the same whether reading or creating, so each is checked in both modes. Only
// ENOENT, below the loop, depends on the mode.
TEST_F(FileTest, CauseTable) {
    const std::pair<int, int> cases[] = {
        {ENOTDIR, CFile::badPath},
        {ENAMETOOLONG, CFile::badPath},
        {EACCES, CFile::accessDenied},
        {EPERM, CFile::accessDenied},
        {EROFS, CFile::accessDenied},
        {EISDIR, CFile::accessDenied},
        {EMFILE, CFile::tooManyOpenFiles},
        {ENFILE, CFile::tooManyOpenFiles},
        {ENOSPC, CFile::diskFull},
        {EDQUOT, CFile::diskFull},
        {EIO, CFile::hardIO},
        {ETXTBSY, CFile::sharingViolation},
        {EXDEV, CFile::genericException},
    };
    for (auto [err, nCause] : cases) {
        SCOPED_TRACE(err);
        EXPECT_EQ(CFile::CauseFromErrno(err, CFile::modeRead), nCause);
        EXPECT_EQ(CFile::CauseFromErrno(err, CFile::modeCreateReadWriteDenyWrite), nCause);
    }
    // A create makes the file if it is missing, so ENOENT there can only mean a missing folder.
    EXPECT_EQ(CFile::CauseFromErrno(ENOENT, CFile::modeRead), CFile::fileNotFound);
    EXPECT_EQ(CFile::CauseFromErrno(ENOENT, CFile::modeCreateReadWriteDenyWrite), CFile::badPath);
}

// The lock has to be taken before the file is emptied. An open that truncated at once would
// destroy the four bytes of the first writer and only then be refused.
TEST_F(FileTest, HeldResultFileIsRefusedAndKeepsItsContent) {
    std::string strPath = PathOf("result.htm");
    CFile first;
    ASSERT_TRUE(first.Open(strPath, CFile::modeCreateReadWriteDenyWrite));
    // The size is checked below while first is still open, so Write must hand its bytes to the
    // system without waiting for Close.
    ASSERT_TRUE(first.Write("kept"));

    CFile second;
    int nCause = 0;
    EXPECT_FALSE(second.Open(strPath, CFile::modeCreateReadWriteDenyWrite, &nCause));
    EXPECT_EQ(nCause, CFile::sharingViolation);
    EXPECT_EQ(fs::file_size(strPath), 4u);  // not truncated by the refused open

    // Readers are not kept out.
    CFile reader;
    ASSERT_TRUE(reader.Open(strPath, CFile::modeRead));
    // Larger than the four bytes in the file, so Read has to return the number it got, not the
    // number asked for.
    char buf[8];
    EXPECT_EQ(reader.Read(buf, sizeof buf), 4);

    first.Close();
    // Closing first has released the lock, and a CFile whose Open failed can be used for another
    // try.
    EXPECT_TRUE(second.Open(strPath, CFile::modeCreateReadWriteDenyWrite, &nCause));
    EXPECT_EQ(nCause, CFile::none);
    EXPECT_EQ(fs::file_size(strPath), 0u);  // create truncates
}

// A device is no file that two runs could spoil for each other: it takes no
// lock, so a lock someone else holds on it, or a second run, does not refuse it.
TEST_F(FileTest, ADeviceTakesNoLock) {
    // Opened for writing too, because a write lock needs a descriptor that may write.
    int fdOther = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fdOther, 0);
    // The zeros matter: start 0 and length 0 cover the whole file, and this kind of lock requires
    // l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // An F_OFD_SETLK lock belongs to this one open, so it conflicts with other opens in the same
    // process. A plain F_SETLK lock would not, and the test would prove nothing.
    ASSERT_EQ(fcntl(fdOther, F_OFD_SETLK, &fl), 0);

    CFile first, second;
    int nCause = -1;
    EXPECT_TRUE(first.Open("/dev/null", CFile::modeCreateReadWriteDenyWrite, &nCause));
    EXPECT_EQ(nCause, CFile::none);
    // first is still open here and plays the other run.
    EXPECT_TRUE(second.Open("/dev/null", CFile::modeCreateReadWriteDenyWrite, &nCause));
    EXPECT_EQ(nCause, CFile::none);
    EXPECT_TRUE(second.Write("page"));
    close(fdOther);
}

TEST_F(FileTest, SameFileByWhatItIsOrByWhereItWillBe) {
    std::ofstream(PathOf("a")) << "x";
    std::ofstream(PathOf("b")) << "x";
    fs::create_symlink(PathOf("a"), PathOf("link"));
    fs::create_directories(m_dir / "sub");
    // The target is relative to the link's own folder, so it means m_dir/new, which is never
    // created.
    fs::create_symlink("new", PathOf("dangling"));
    const fs::path oldDir = fs::current_path();
    // The current directory belongs to the whole process, so it is put back below, before TearDown
    // deletes m_dir.
    fs::current_path(m_dir);  // for the bare name
    const std::string strA = PathOf("a"), strNew = PathOf("new");
    const struct {
        std::string strOne, strTwo;
        bool bSame;
    } cases[] = {
        {strA, PathOf("link"), true},          // a link to it
        {strA, PathOf("sub/../a"), true},      // another way to write it
        {strA, PathOf("b"), false},            // another file with the same bytes
        {strNew, PathOf("sub/../new"), true},  // neither there yet: one place
        {"new", strNew, true},                 // a bare name, from its folder
        {PathOf("dangling"), strNew, true},    // a link to where it will be
        {strNew, PathOf("other"), false},
        {strNew, strA, false},  // only one of them there
        {strA, "", false},
    };
    // Each pair is asked in one order only; the table does not show that swapping the paths gives
    // the same answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strOne + " / " + c.strTwo);
        EXPECT_EQ(CFile::IsSameFile(c.strOne, c.strTwo), c.bSame);
    }
    fs::current_path(oldDir);
}

TEST_F(FileTest, ReadsToTheEnd) {
    std::ofstream(PathOf("anchors.htm")) << "abcdef";
    CFile file;
    ASSERT_TRUE(file.Open(PathOf("anchors.htm"), CFile::modeRead));
    // Six bytes through a buffer of four give 4, then 2, then 0, and 0 marks the end.
    char buf[4];
    EXPECT_EQ(file.Read(buf, sizeof buf), 4);
    EXPECT_EQ(file.Read(buf, sizeof buf), 2);
    EXPECT_EQ(file.Read(buf, sizeof buf), 0);
    EXPECT_FALSE(file.Write("x", 1));  // opened for reading only
}

}  // namespace
