// CFile: the result and anchor files. Open failures come back as the causes of
// the old file exception (1..14), which the program shows as messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CFile {
  public:
    enum Cause {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };
    enum OpenMode {
        modeRead,                     // read only
        modeCreateReadWriteDenyWrite  // create or truncate, read-write, others may not write
                                      // (a file; a device takes no lock)
    };

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Returns false and sets *pCause (when given) on failure.
    bool Open(const std::string& strName, OpenMode mode, int* pCause = nullptr);
    // Bytes read, 0 at the end, -1 on a read error.
    long Read(void* pBuf, std::size_t nCount);
    // Exactly nCount bytes from nOffset on, leaving the position as it is;
    // false when they cannot all be read.
    bool ReadAt(void* pBuf, std::size_t nCount, std::int64_t nOffset);
    // Writes all bytes; false on failure.
    bool Write(const void* pBuf, std::size_t nCount);
    bool Write(const std::string& str) { return Write(str.data(), str.size()); }
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // errno -> cause, for a file opened for reading or for writing.
    static int CauseFromErrno(int err, OpenMode mode);
    // Both names are one existing file (links followed), or, when neither
    // exists yet, one place; false when only one of them exists.
    static bool IsSameFile(const std::string& strA, const std::string& strB);
    // The file a path names once its symbolic links are followed; the path
    // itself when it is no link. A link to a file not there yet names where
    // that file will be; one that cannot be read, or a loop, is the path itself.
    static std::string ResolvedTarget(const std::string& strPath);
    // True when reaching strPath follows a symbolic link that the kernel's
    // rule for shared directories would not follow for us: a link in a
    // sticky directory that everyone may write, owned neither by this
    // process's user nor by the directory's owner (anyone could have put it
    // there). Every link on the way is looked at, as the path is resolved.
    static bool IsThroughForeignLink(const std::string& strPath);
    // Why writing there is refused, for a message: kForeignLink.
    static constexpr const char* kForeignLink =
        "another user's symbolic link in a shared directory";
    // A sentence that tells why a file cannot be written (access denied), for
    // after the message: " It is a directory, not a file.", or one for a
    // foreign link; empty when there is nothing more to say.
    static std::string WhyDenied(const std::string& strPath);
    // What follows a numbered message about an output that cannot be made
    // (nCause 1..14 of opening strPath for writing), so that the user need not
    // guess: ": no such folder", ": /a/b is not a folder", ": it is a pipe";
    // for access denied the sentences of WhyDenied and why writing is refused
    // (" You may not write in the folder /etc."). Empty when there is nothing
    // more to say than the message itself.
    static std::string WhyNotWritable(const std::string& strPath, int nCause);
    // Makes the folder and the folders above it that are missing (mode 0700,
    // less the umask); false with *pstrError (strerror's text) when it cannot.
    static bool MakeFolders(const std::string& strDir, std::string* pstrError);
    // Why a file cannot be read, for a message: "no such file", "it is a
    // directory", "permission denied"; "it cannot be read" for anything else.
    static std::string WhyNotReadable(const std::string& strName);
    static bool IsDirectory(const std::string& strName);

  private:
    int m_fd = -1;
};
