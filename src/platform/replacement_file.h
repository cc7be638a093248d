// CReplacementFile: an output file that is written whole or not at all.
// - The new content goes to a temporary file beside the target (unnamed where
//   the file system allows it, else a hidden ".name.PID.XXXXXX"), and Commit
//   renames it over the target (an unnamed one is named ".name.PID.N" first);
//   until then the target keeps its old content, and a failed or killed run
//   leaves it in place. A temporary that a killed process left beside the
//   target (its PID is gone) is removed by the next Open of that target.
// - A new target gets nNewMode less the umask; an existing one keeps its mode.
// - A target that is a symbolic link is written through it (the file it names
//   is replaced), unless a link on the way is another user's in a shared
//   directory (CFile::IsThroughForeignLink): that is refused. A device
//   (/dev/null, /dev/full) is written in place, since there is nothing to
//   rename over; a pipe, a socket or a directory cannot be a target.
// - With Lock::target the target holds an advisory write lock from Open to
//   the end, so a second writer of the same file is refused (a sharing
//   violation); a missing target is created empty for that, and removed
//   again when nothing is committed (unless the process is killed). Devices
//   take no lock.
// - Writes are buffered; every write, the flush, the close and the rename are
//   checked, and the first failure is kept (Error) and fails Commit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CReplacementFile {
  public:
    enum class Lock { none, target };

    CReplacementFile() = default;
    ~CReplacementFile();  // abandons what was not committed
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;

    // 0, or the file cause (CFile::Cause 1..14) why the target cannot be written.
    int Open(const std::string& strPath, Lock lock = Lock::none, unsigned nNewMode = 0666);
    bool IsOpen() const { return m_fd >= 0; }
    // False once any write has failed (later writes are dropped).
    bool Write(const void* pBuf, std::size_t nCount);
    bool Write(std::string_view str) { return Write(str.data(), str.size()); }
    // Puts the new content in place. False with Error() when it could not.
    bool Commit();
    // Drops the new content; the target stays as it was.
    void Abandon();
    // Why the file could not be opened or written ("No space left on
    // device"); empty when it could.
    const std::string& Error() const { return m_strError; }
    const std::string& Path() const { return m_strPath; }

  private:
    // Open's failure: the cause, with the reason kept for Error().
    int Refuse(int nCause, int err);
    int Refuse(int nCause, const char* pszWhy);
    bool Flush();
    void Fail(int err);
    void CloseAll();

    std::string m_strPath;    // as given
    std::string m_strTarget;  // the file that is replaced (symbolic links resolved)
    std::string m_strTemp;    // the temporary's name, when it has one
    int m_fd = -1;            // where the content goes
    int m_fdLock = -1;        // the target, held for its lock
    bool m_bInPlace = false;  // a device: written directly
    bool m_bCreated = false;  // the target was made empty here, for the lock
    bool m_bUnnamed = false;  // the temporary has no name yet
    bool m_bFailed = false;
    std::string m_strError;
    std::string m_buffer;
};
