/*
 * Builds an output file beside its target and swaps it in by rename, so a reader of the target
 * finds either the old content or the whole new one. Open settles the target, takes the lock if
 * asked and picks where the bytes go: the device itself, an unnamed temporary or a named one.
 * Write gathers bytes and Flush sends them on, while Fail latches the first error so that later
 * steps are skipped. Commit and Abandon both end in CloseAll, which reads the member flags to know
 * what is left to undo.
 */
#include "platform/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/file.h"

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// The temporary has to be in the target's own directory, because rename cannot cross file systems.
// "a.ini" gives ".", "/a.ini" gives "/" and "/etc/a.ini" gives "/etc".
std::string DirectoryOf(const std::string& strPath) {
    auto pos = strPath.find_last_of('/');
    if (pos == std::string::npos) return ".";
    return pos == 0 ? std::string("/") : strPath.substr(0, pos);
}

std::string BaseNameOf(const std::string& strPath) {
    auto pos = strPath.find_last_of('/');
    return pos == std::string::npos ? strPath : strPath.substr(pos + 1);
}

// A length left at 0 locks the whole file however long it grows. The lock that belongs to the open
// descriptor is tried first; EINVAL means the kernel lacks it, and the per-process lock is taken
// instead. Neither call waits, so a held lock comes back at once as an error in *pErr.
bool LockForWriting(int fd, int* pErr) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int nRc = fcntl(fd, F_OFD_SETLK, &fl);
    if (nRc != 0 && errno == EINVAL) nRc = fcntl(fd, F_SETLK, &fl);
    if (nRc == 0) return true;
    *pErr = errno;
    return false;
}

// The umask can only be read by setting it, hence the second call that puts it back.
mode_t CurrentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

int CreateCause(int err) {
    return CFile::CauseFromErrno(err, CFile::modeCreateReadWriteDenyWrite);
}

// The name a temporary of this process takes beside the target, up to its last part.
std::string TemporaryPrefix(const std::string& strTarget) {
    return DirectoryOf(strTarget) + "/." + BaseNameOf(strTarget) + "." + std::to_string(getpid()) +
           ".";
}

bool AllOf(std::string_view str, const char* pszChars) {
    return !str.empty() && str.find_first_not_of(pszChars) == std::string_view::npos;
}

constexpr char kDigits[] = "0123456789";
constexpr char kAlphanumerics[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// True for a process that no longer runs; one that runs as another user still runs.
bool ProcessIsGone(std::string_view strPid) {
    // Nine digits at most keep the number within pid_t. Text that is longer or not all digits
    // counts as a running process, so its file is left alone.
    if (strPid.size() > 9 || !AllOf(strPid, kDigits)) return false;
    pid_t pid = static_cast<pid_t>(std::strtol(std::string(strPid).c_str(), nullptr, 10));
    if (pid <= 0 || pid == getpid()) return false;
    // Signal 0 delivers nothing and only tests that the process exists. EPERM means it exists
    // under another user, so ESRCH alone counts as gone.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Temporaries of the target that a killed process left: ".name.PID.N" (an
// unnamed one being named) or ".name.PID.XXXXXX", ours, of a PID that is gone.
void RemoveStaleTemporaries(const std::string& strTarget) {
    DIR* pDir = opendir(DirectoryOf(strTarget).c_str());
    if (pDir == nullptr) return;
    std::string strPrefix = ".";
    strPrefix.append(BaseNameOf(strTarget)).append(".");
    while (const dirent* pEntry = readdir(pDir)) {
        std::string_view name(pEntry->d_name);
        if (name.substr(0, strPrefix.size()) != strPrefix) continue;
        name.remove_prefix(strPrefix.size());
        auto nDot = name.find('.');
        // With target "a.ini", the entry ".a.ini.4711.3" is down to "4711.3" here: "4711" must be
        // a PID that is gone and "3" purely alphanumeric. A further dot in the last part rules the
        // entry out, which spares files that merely share the prefix.
        if (nDot == std::string_view::npos || !AllOf(name.substr(nDot + 1), kAlphanumerics) ||
            !ProcessIsGone(name.substr(0, nDot)))
            continue;
        struct stat st {};
        if (fstatat(dirfd(pDir), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        unlinkat(dirfd(pDir), pEntry->d_name, 0);
    }
    closedir(pDir);
}

// So that the rename outlives a crash of the machine too.
void SyncDirectory(const std::string& strDir) {
    int fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

CReplacementFile::~CReplacementFile() {
    Abandon();
}

int CReplacementFile::Open(const std::string& strPath, Lock lock, unsigned nNewMode) {
    // An object can be opened again: whatever an earlier Open left uncommitted is dropped before
    // the members are set anew.
    Abandon();
    m_strPath = strPath;
    m_strError.clear();
    m_bFailed = false;
    if (strPath.empty()) return Refuse(CFile::badPath, "no file name");
    // Someone else's link in a shared directory (/tmp) is not followed: it
    // could lead anywhere this user may write.
    if (CFile::IsThroughForeignLink(strPath))
        return Refuse(CFile::accessDenied, CFile::kForeignLink);
    m_strTarget = CFile::ResolvedTarget(strPath);

    // The mode for a target that does not exist yet: 0666 under a umask of 022 becomes 0644. The
    // umask is taken off here because fchmod, used on the named temporary below, does not apply
    // it.
    mode_t mode = static_cast<mode_t>(nNewMode & 07777) & ~CurrentUmask();
    struct stat st {};
    if (stat(m_strTarget.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Refuse(CFile::accessDenied, EISDIR);
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
            return Refuse(CFile::invalidFile, "not a file");
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            m_fd = open(m_strTarget.c_str(), O_WRONLY | O_CLOEXEC);
            if (m_fd < 0) return Refuse(CreateCause(errno), errno);
            m_bInPlace = true;
            return CFile::none;
        }
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return Refuse(CreateCause(errno), errno);
    }

    if (lock == Lock::target) {
        // O_EXCL tells whether this call made the file or found it, which decides later whether a
        // failure may remove it. Only EEXIST leads to the second open, without O_CREAT.
        m_fdLock = open(m_strTarget.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const bool bMissing = m_fdLock >= 0;
        if (!bMissing && errno == EEXIST) m_fdLock = open(m_strTarget.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fdLock < 0) return Refuse(CreateCause(errno), errno);
        int err = 0;
        if (!LockForWriting(m_fdLock, &err)) {
            // m_bCreated is still false here, so CloseAll leaves the target in place even if this
            // call made it: the program that got the lock first is using it.
            CloseAll();
            if (err == EAGAIN || err == EACCES)
                return Refuse(CFile::sharingViolation, "another program is writing it");
            return Refuse(CreateCause(err), err);
        }
        m_bCreated = bMissing;  // ours, once it holds our lock
    }

    const std::string strDir = DirectoryOf(m_strTarget);
    RemoveStaleTemporaries(m_strTarget);
    // An unnamed temporary leaves nothing behind when the program is killed;
    // naming it later needs /proc.
    if (access("/proc/self/fd", X_OK) == 0) {
        m_fd = open(strDir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_bUnnamed = true;
            return CFile::none;
        }
        // These errors mean that the file system or kernel offers no unnamed temporaries, so the
        // named kind below is tried. Others, such as EACCES or ENOSPC, end Open.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            // Kept before CloseAll, whose own system calls may overwrite errno.
            int err = errno;
            CloseAll();
            return Refuse(CreateCause(err), err);
        }
    }
    std::string strTemp = TemporaryPrefix(m_strTarget) + "XXXXXX";
    m_fd = mkostemp(strTemp.data(), O_CLOEXEC);
    if (m_fd < 0) {
        int err = errno;
        CloseAll();
        return Refuse(CreateCause(err), err);
    }
    m_strTemp = strTemp;
    // mkostemp creates the file with mode 0600, so the intended mode has to be set afterwards.
    fchmod(m_fd, mode);
    return CFile::none;
}

int CReplacementFile::Refuse(int nCause, int err) {
    return Refuse(nCause, std::strerror(err));
}

int CReplacementFile::Refuse(int nCause, const char* pszWhy) {
    m_strError = pszWhy;
    return nCause;
}

bool CReplacementFile::Write(const void* pBuf, std::size_t nCount) {
    if (m_fd < 0 || m_bFailed) return false;
    m_buffer.append(static_cast<const char*>(pBuf), nCount);
    // Bytes stay in memory until 64 KiB have gathered: after writes of 40,000 and 30,000 bytes the
    // second one flushes all 70,000. An error from the system may therefore show only in a later
    // Write or in Commit.
    return m_buffer.size() < kBufferSize || Flush();
}

bool CReplacementFile::Flush() {
    const char* p = m_buffer.data();
    std::size_t nLeft = m_buffer.size();
    while (nLeft > 0 && !m_bFailed) {
        ssize_t n = write(m_fd, p, nLeft);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
            break;
        }
        // write may take fewer bytes than offered; the loop goes on with the rest.
        p += n;
        nLeft -= static_cast<std::size_t>(n);
    }
    m_buffer.clear();
    return !m_bFailed;
}

void CReplacementFile::Fail(int err) {
    if (m_bFailed) return;
    m_bFailed = true;
    m_strError = std::strerror(err);
}

// The order matters: content is flushed and synced, named if need be, closed, and only then
// renamed, so nothing incomplete gets the target's name. After a refused Open the reason it gave
// is kept; without one the error is EBADF.
bool CReplacementFile::Commit() {
    if (m_fd < 0) {
        if (m_strError.empty()) m_strError = std::strerror(EBADF);
        return false;
    }
    Flush();
    // Synced before the rename, or a crash could leave the target's name on content that never
    // reached the disk. Devices are left out, as they may not support fsync.
    if (!m_bFailed && !m_bInPlace && fsync(m_fd) != 0) Fail(errno);
    if (!m_bFailed && m_bUnnamed) {
        // Give the temporary a name beside the target, then rename that over it.
        std::string strProc = "/proc/self/fd/" + std::to_string(m_fd);
        // linkat never replaces an existing name, so it cannot put the file over the target
        // itself. A name already taken gives EEXIST and the next number is tried, up to 99; any
        // other error ends the loop.
        for (int nTry = 0; nTry < 100 && m_strTemp.empty(); ++nTry) {
            std::string strName = TemporaryPrefix(m_strTarget) + std::to_string(nTry);
            if (linkat(AT_FDCWD, strProc.c_str(), AT_FDCWD, strName.c_str(), AT_SYMLINK_FOLLOW) ==
                0)
                m_strTemp = strName;
            else if (errno != EEXIST)
                Fail(errno);
            if (m_bFailed) break;
        }
        if (!m_bFailed && m_strTemp.empty()) Fail(EEXIST);
    }
    int fd = m_fd;
    // Cleared before close, so that CloseAll does not close the same number a second time, even
    // when close reports an error.
    m_fd = -1;
    if (close(fd) != 0) Fail(errno);
    if (!m_bFailed && !m_bInPlace && rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0)
        Fail(errno);
    if (!m_bFailed && !m_bInPlace) SyncDirectory(DirectoryOf(m_strTarget));
    if (!m_bFailed) m_strTemp.clear();
    bool bDone = !m_bFailed;
    if (bDone) m_bCreated = false;  // the target is the new content now
    CloseAll();
    return bDone;
}

void CReplacementFile::Abandon() {
    CloseAll();
}

// Resets the object for success, failure and Abandon alike, and may be called repeatedly.
// m_strError and m_bFailed stay, so Error() still answers afterwards. The lock is released last,
// after the temporary and an empty target are removed.
void CReplacementFile::CloseAll() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    if (!m_strTemp.empty()) unlink(m_strTemp.c_str());
    m_strTemp.clear();
    // A target made empty only to hold the lock goes again with what failed,
    // if it is still that empty file.
    struct stat stHeld {
    }, stNow{};
    if (m_bCreated && m_fdLock >= 0 && fstat(m_fdLock, &stHeld) == 0 && stHeld.st_size == 0 &&
        stat(m_strTarget.c_str(), &stNow) == 0 && stNow.st_ino == stHeld.st_ino &&
        stNow.st_dev == stHeld.st_dev)
        unlink(m_strTarget.c_str());
    m_bCreated = false;
    if (m_fdLock >= 0) close(m_fdLock);
    m_fdLock = -1;
    m_bInPlace = false;
    m_bUnnamed = false;
    m_buffer.clear();
}
