#include "platform/private_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

struct CStamp {
    bool bThere = false;
    dev_t nDevice = 0;
    ino_t nInode = 0;
    off_t nSize = 0;
    timespec tModified{};
    bool operator==(const CStamp& other) const {
        return bThere == other.bThere &&
               (!bThere || (nDevice == other.nDevice && nInode == other.nInode &&
                            nSize == other.nSize && tModified.tv_sec == other.tModified.tv_sec &&
                            tModified.tv_nsec == other.tModified.tv_nsec));
    }
};

CStamp StampOf(const std::string& strPath) {
    CStamp stamp;
    struct stat st {};
    if (stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
    stamp.bThere = true;
    stamp.nDevice = st.st_dev;
    stamp.nInode = st.st_ino;
    stamp.nSize = st.st_size;
    stamp.tModified = st.st_mtim;
    return stamp;
}

class CDescriptor {
  public:
    explicit CDescriptor(int fd) : m_fd(fd) {}
    ~CDescriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_fd; }

  private:
    int m_fd;
};

// Copies strFrom to the new file strTo (mode 0600); false with errno's text.
bool CopyFile(const std::string& strFrom, const std::string& strTo, std::string* pstrError) {
    CDescriptor from(open(strFrom.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.Get() < 0) {
        *pstrError = std::strerror(errno);
        return false;
    }
    CDescriptor to(open(strTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (to.Get() < 0) {
        *pstrError = "no copy could be made: " + std::string(std::strerror(errno));
        return false;
    }
    constexpr std::size_t kBlock = 256 * 1024;
    std::unique_ptr<char[]> pBuffer(new char[kBlock]);
    for (;;) {
        ssize_t nRead = read(from.Get(), pBuffer.get(), kBlock);
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead < 0) {
            *pstrError = std::strerror(errno);
            return false;
        }
        if (nRead == 0) return true;
        for (ssize_t nDone = 0; nDone < nRead;) {
            ssize_t nWritten =
                write(to.Get(), pBuffer.get() + nDone, static_cast<std::size_t>(nRead - nDone));
            if (nWritten < 0 && errno == EINTR) continue;
            if (nWritten < 0) {
                *pstrError = "no copy could be made: " + std::string(std::strerror(errno));
                return false;
            }
            nDone += nWritten;
        }
    }
}

}  // namespace

CPrivateCopy::~CPrivateCopy() {
    Remove();
}

void CPrivateCopy::Remove() {
    if (m_strDir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_strDir, ec);
    m_strDir.clear();
    m_strCopy.clear();
}

bool CPrivateCopy::Make(const std::string& strFile, std::initializer_list<const char*> companions,
                        std::uint64_t nMaxBytes, std::string* pstrError) {
    Remove();
    std::vector<std::string> names{strFile};
    for (const char* pszSuffix : companions)
        names.push_back(strFile + pszSuffix);
    if (!StampOf(strFile).bThere) {
        *pstrError = "it is not a regular file";
        return false;
    }

    const char* pszTmp = std::getenv("TMPDIR");
    std::string strTemplate =
        std::string(pszTmp != nullptr && *pszTmp == '/' ? pszTmp : "/tmp") + "/linkpeek-XXXXXX";
    std::vector<char> szDir(strTemplate.begin(), strTemplate.end());
    szDir.push_back('\0');
    if (mkdtemp(szDir.data()) == nullptr) {
        *pstrError = "no copy could be made: " + std::string(std::strerror(errno));
        return false;
    }
    m_strDir = szDir.data();
    const std::string strBase = m_strDir + "/" + std::filesystem::path(strFile).filename().string();

    for (int nTry = 0; nTry < 3; ++nTry) {
        std::vector<CStamp> before;
        std::uint64_t nTotal = 0;
        for (const std::string& strName : names) {
            before.push_back(StampOf(strName));
            if (before.back().bThere) nTotal += static_cast<std::uint64_t>(before.back().nSize);
        }
        if (nTotal > nMaxBytes) {
            Remove();
            *pstrError = "it is too large (" + std::to_string(nTotal / (1024 * 1024)) + " MiB)";
            return false;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string strTo = strBase + names[i].substr(strFile.size());
            std::error_code ec;
            std::filesystem::remove(strTo, ec);
            if (!before[i].bThere || CopyFile(names[i], strTo, pstrError)) continue;
            if (i == 0) {
                Remove();
                return false;
            }
            // A companion may go while the set is copied (a log checkpointed
            // away): as if it had not been there, and the set is taken again.
            std::filesystem::remove(strTo, ec);
        }
        bool bSame = true;
        for (std::size_t i = 0; i < names.size(); ++i)
            bSame = bSame && StampOf(names[i]) == before[i];
        if (bSame) break;
    }
    m_strCopy = strBase;
    return true;
}
