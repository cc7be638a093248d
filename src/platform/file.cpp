#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// True when the directory part of strName exists as a directory.
bool ParentDirExists(const std::string& strName) {
    auto pos = strName.find_last_of('/');
    if (pos == std::string::npos) return true;  // the current directory
    std::string strDir = pos == 0 ? std::string("/") : strName.substr(0, pos);
    struct stat st {};
    return stat(strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An exclusive write lock on the whole file. Open-file-description locks
// conflict even between two opens in one process, so a second writer in this
// program is refused as well as one in another program.
bool LockForWriting(int fd, int* pErr) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int nRc = fcntl(fd, F_OFD_SETLK, &fl);
    if (nRc != 0 && errno == EINVAL) nRc = fcntl(fd, F_SETLK, &fl);  // kernel without OFD locks
    if (nRc == 0) return true;
    *pErr = errno;
    return false;
}

// The kernel's rule for a link found in strDir (fs.protected_symlinks): in a
// sticky directory that everyone may write, only a link of the follower or
// of the directory's owner is followed.
bool MayFollow(const struct stat& stLink, const std::string& strDir) {
    if (stLink.st_uid == geteuid()) return true;
    struct stat stDir {};
    if (stat(strDir.c_str(), &stDir) != 0) return true;
    const bool bShared = (stDir.st_mode & S_ISVTX) != 0 && (stDir.st_mode & S_IWOTH) != 0;
    return !bShared || stDir.st_uid == stLink.st_uid;
}

// The parts of a path, last first, onto the end of pParts.
void PushParts(const std::string& strPath, std::vector<std::string>* pParts) {
    std::vector<std::string> parts;
    std::size_t nStart = 0;
    while (nStart <= strPath.size()) {
        std::size_t nSlash = strPath.find('/', nStart);
        if (nSlash == std::string::npos) nSlash = strPath.size();
        if (nSlash > nStart) parts.push_back(strPath.substr(nStart, nSlash - nStart));
        nStart = nSlash + 1;
    }
    pParts->insert(pParts->end(), parts.rbegin(), parts.rend());
}

}  // namespace

// Resolves the path part by part as the kernel does: strDone holds no links
// ("" is the root), and a link's target takes the place of the link.
bool CFile::IsThroughForeignLink(const std::string& strPath) {
    if (strPath.empty()) return false;
    std::string strDone;
    if (strPath[0] != '/') {
        char szCwd[PATH_MAX];
        if (getcwd(szCwd, sizeof szCwd) == nullptr) return false;
        strDone = std::string(szCwd) == "/" ? std::string() : std::string(szCwd);
    }
    std::vector<std::string> toGo;
    PushParts(strPath, &toGo);
    for (int nLinks = 0; !toGo.empty();) {
        const std::string strPart = std::move(toGo.back());
        toGo.pop_back();
        if (strPart == ".") continue;
        if (strPart == "..") {
            strDone.erase(std::min(strDone.size(), strDone.find_last_of('/')));
            continue;
        }
        const std::string strAt = strDone + "/" + strPart;
        struct stat st {};
        if (lstat(strAt.c_str(), &st) != 0) return false;  // not there: nothing more to follow
        if (!S_ISLNK(st.st_mode)) {
            strDone = strAt;
            continue;
        }
        if (!MayFollow(st, strDone.empty() ? std::string("/") : strDone)) return true;
        if (++nLinks > 40) return false;  // a loop, which the open itself refuses
        char szLink[PATH_MAX];
        const ssize_t n = readlink(strAt.c_str(), szLink, sizeof szLink);
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof szLink)) return false;
        if (szLink[0] == '/') strDone.clear();
        PushParts(std::string(szLink, static_cast<std::size_t>(n)), &toGo);
    }
    return false;
}

std::string CFile::WhyDenied(const std::string& strPath) {
    if (IsThroughForeignLink(strPath)) return std::string(" It is ") + kForeignLink + ".";
    if (IsDirectory(strPath)) return " It is a directory, not a file.";
    return {};
}

// Links are followed by hand when the file is not there yet: realpath
// cannot, and the link must stay a link.
std::string CFile::ResolvedTarget(const std::string& strPath) {
    struct stat st {};
    if (lstat(strPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return strPath;
    char szResolved[PATH_MAX];
    if (realpath(strPath.c_str(), szResolved) != nullptr) return szResolved;
    std::string strAt = strPath;
    for (int nHop = 0; nHop < 40; ++nHop) {
        if (lstat(strAt.c_str(), &st) != 0) return errno == ENOENT ? strAt : strPath;
        if (!S_ISLNK(st.st_mode)) return strPath;  // there after all: not a dangling link
        char szLink[PATH_MAX];
        const ssize_t n = readlink(strAt.c_str(), szLink, sizeof szLink - 1);
        if (n <= 0) return strPath;
        const std::string strLink(szLink, static_cast<std::size_t>(n));
        const auto nSlash = strAt.find_last_of('/');
        strAt = strLink[0] == '/' || nSlash == std::string::npos
                    ? strLink
                    : strAt.substr(0, nSlash + 1) + strLink;
    }
    return strPath;
}

bool CFile::IsSameFile(const std::string& strA, const std::string& strB) {
    struct stat stA {
    }, stB{};
    if (strA.empty() || strB.empty()) return false;
    const bool bA = stat(strA.c_str(), &stA) == 0;
    const bool bB = stat(strB.c_str(), &stB) == 0;
    if (bA && bB) return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
    if (bA || bB) return false;
    // Neither is there yet: the same place once made (through a link to it too).
    auto place = [](const std::string& str, std::error_code& ec) {
        const std::filesystem::path path = std::filesystem::absolute(ResolvedTarget(str), ec);
        return ec ? path : std::filesystem::weakly_canonical(path, ec);
    };
    std::error_code ecA, ecB;
    const std::filesystem::path a = place(strA, ecA);
    const std::filesystem::path b = place(strB, ecB);
    return !ecA && !ecB && a == b;
}

namespace {

std::string FolderOf(const std::string& strPath) {
    const auto nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos) return ".";
    return nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash);
}

// Why a path cannot be made (a bad path): what on the way is missing or no folder.
std::string WhyBadPath(const std::string& strPath) {
    if (strPath.empty()) return ": no file name is set";
    if (strPath.size() >= PATH_MAX) return ": the name is too long";
    for (std::size_t nStart = 0; nStart < strPath.size();) {
        std::size_t nSlash = strPath.find('/', nStart);
        if (nSlash == std::string::npos) nSlash = strPath.size();
        if (nSlash - nStart > NAME_MAX) return ": the name is too long";
        nStart = nSlash + 1;
    }
    // The nearest folder above that is there, and whether it is one.
    for (std::string strAt = FolderOf(strPath);; strAt = FolderOf(strAt)) {
        struct stat st {};
        if (stat(strAt.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return ": " + strAt + " is not a folder";
            return strAt == FolderOf(strPath) ? std::string() : ": no such folder";
        }
        if (errno != ENOENT && errno != ENOTDIR) return {};
        if (strAt == "/" || strAt == ".") return ": no such folder";
    }
}

// Why this user may not write there: the file itself, else its folder.
std::string WhyNoWriteAccess(const std::string& strPath) {
    struct stat st {};
    if (stat(strPath.c_str(), &st) == 0 && access(strPath.c_str(), W_OK) != 0) {
        return errno == EROFS ? " It is on a read-only file system." : " You may not write to it.";
    }
    const std::string strDir = FolderOf(strPath);
    if (access(strDir.c_str(), W_OK | X_OK) != 0) {
        return errno == EROFS ? " The folder " + strDir + " is on a read-only file system."
                              : " You may not write in the folder " + strDir + ".";
    }
    return {};
}

}  // namespace

std::string CFile::WhyNotWritable(const std::string& strPath, int nCause) {
    switch (nCause) {
        case badPath:
            return WhyBadPath(strPath);
        case accessDenied: {
            const std::string str = WhyDenied(strPath);
            return str.empty() ? WhyNoWriteAccess(strPath) : str;
        }
        case invalidFile: {
            struct stat st {};
            if (stat(strPath.c_str(), &st) != 0) return {};
            if (S_ISFIFO(st.st_mode)) return ": it is a pipe, not a file";
            if (S_ISSOCK(st.st_mode)) return ": it is a socket, not a file";
            return {};
        }
        case sharingViolation:
            return ": another program is writing it";
        default:
            return {};
    }
}

bool CFile::MakeFolders(const std::string& strDir, std::string* pstrError) {
    struct stat st {};
    if (strDir.empty() || stat(strDir.c_str(), &st) == 0) {
        if (strDir.empty() || S_ISDIR(st.st_mode)) return true;
        if (pstrError != nullptr) *pstrError = std::strerror(ENOTDIR);
        return false;
    }
    const auto nSlash = strDir.find_last_of('/');
    if (nSlash != std::string::npos && nSlash > 0 &&
        !MakeFolders(strDir.substr(0, nSlash), pstrError))
        return false;
    if (mkdir(strDir.c_str(), 0700) == 0 || errno == EEXIST) return true;
    if (pstrError != nullptr) *pstrError = std::strerror(errno);
    return false;
}

std::string CFile::WhyNotReadable(const std::string& strName) {
    struct stat st {};
    if (stat(strName.c_str(), &st) != 0) {
        switch (errno) {
            case ENOENT:
            case ENOTDIR:
                return "no such file";
            case EACCES:
                return "permission denied";
            default:
                return "it cannot be read";
        }
    }
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (access(strName.c_str(), R_OK) != 0) return "permission denied";
    return "it cannot be read";
}

bool CFile::IsDirectory(const std::string& strName) {
    struct stat st {};
    return !strName.empty() && stat(strName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

CFile::~CFile() {
    Close();
}

int CFile::CauseFromErrno(int err, OpenMode mode) {
    switch (err) {
        case ENOENT:
            // Creating fails with ENOENT only when a directory on the path is missing.
            return mode == modeRead ? fileNotFound : badPath;
        case ENOTDIR:
        case ENAMETOOLONG:
            return badPath;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return accessDenied;
        case EMFILE:
        case ENFILE:
            return tooManyOpenFiles;
        case ENOSPC:
        case EDQUOT:
            return diskFull;
        case EIO:
            return hardIO;
        case ETXTBSY:
            return sharingViolation;
        default:
            return genericException;
    }
}

bool CFile::Open(const std::string& strName, OpenMode mode, int* pCause) {
    Close();
    int nCause = none;
    if (strName.empty()) {
        nCause = badPath;
    } else if (mode == modeRead) {
        // Without O_NONBLOCK a pipe with no writer would hold the open for ever.
        m_fd = open(strName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            int err = errno;
            nCause = (err == ENOENT && !ParentDirExists(strName)) ? static_cast<int>(badPath)
                                                                  : CauseFromErrno(err, mode);
        } else {
            // A directory opens for reading here, but it is no file to read; a
            // pipe or a device may never end or never answer.
            struct stat st {};
            if (fstat(m_fd, &st) != 0)
                nCause = CauseFromErrno(errno, mode);
            else if (S_ISDIR(st.st_mode))
                nCause = accessDenied;
            else if (!S_ISREG(st.st_mode))
                nCause = invalidFile;
        }
    } else {
        // Truncate only once the lock is ours, so a file another writer holds stays whole.
        m_fd = open(strName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        int err = 0;
        struct stat st {};
        if (m_fd < 0) {
            nCause = CauseFromErrno(errno, mode);
        } else if (fstat(m_fd, &st) != 0) {
            nCause = CauseFromErrno(errno, mode);
        } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            // Writes to a pipe nobody reads would block the program once it is full.
            nCause = invalidFile;
        } else if (S_ISREG(st.st_mode)) {
            // Only a file is locked and truncated: a device such as /dev/null is
            // everyone's, and a lock on it would refuse another run's page.
            if (!LockForWriting(m_fd, &err)) {
                nCause = (err == EAGAIN || err == EACCES) ? static_cast<int>(sharingViolation)
                                                          : CauseFromErrno(err, mode);
            } else if (ftruncate(m_fd, 0) != 0) {
                nCause = CauseFromErrno(errno, mode);
            }
        }
    }
    if (nCause != none) Close();
    if (pCause != nullptr) *pCause = nCause;
    return nCause == none;
}

long CFile::Read(void* pBuf, std::size_t nCount) {
    if (m_fd < 0) return -1;
    for (;;) {
        ssize_t n = read(m_fd, pBuf, nCount);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

bool CFile::ReadAt(void* pBuf, std::size_t nCount, std::int64_t nOffset) {
    if (m_fd < 0 || nOffset < 0) return false;
    char* p = static_cast<char*>(pBuf);
    while (nCount > 0) {
        ssize_t n = pread(m_fd, p, nCount, static_cast<off_t>(nOffset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        nCount -= static_cast<std::size_t>(n);
        nOffset += n;
    }
    return true;
}

bool CFile::Write(const void* pBuf, std::size_t nCount) {
    if (m_fd < 0) return false;
    const char* p = static_cast<const char*>(pBuf);
    while (nCount > 0) {
        ssize_t n = write(m_fd, p, nCount);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        nCount -= static_cast<std::size_t>(n);
    }
    return true;
}

void CFile::Close() {
    if (m_fd >= 0) close(m_fd);  // also releases the lock
    m_fd = -1;
}
