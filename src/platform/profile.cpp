#include "platform/profile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "platform/replacement_file.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace {

constexpr std::size_t kMaxValue = 259;     // a 260-byte buffer with its terminator
constexpr std::size_t kKeyListSize = 260;  // the buffer that receives a section's key names

bool IsBlankChar(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& str) {
    std::size_t nStart = 0;
    std::size_t nEnd = str.size();
    while (nStart < nEnd && IsBlankChar(str[nStart]))
        ++nStart;
    while (nEnd > nStart && IsBlankChar(str[nEnd - 1]))
        --nEnd;
    return str.substr(nStart, nEnd - nStart);
}

// Byte by byte, so a stray NUL in the file cannot end the comparison early.
bool SameName(const std::string& a, const std::string& b) {
    return EqualNoCase(a, b);
}

// The settings file as lines without their ends. Each line keeps its own end
// ("" or "\r" for a last line without a line feed), so lines that are not
// written come back byte for byte; new lines take the end of the file's first line.
struct CIniText {
    std::vector<std::string> lines;
    std::vector<std::string> eols;
    std::string strEol = "\n";
    std::string strBom;  // a UTF-8 mark before the first line (an editor's), kept as it was

    void Insert(std::size_t nAt, std::string strLine) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(nAt), std::move(strLine));
        eols.insert(eols.begin() + static_cast<std::ptrdiff_t>(nAt), strEol);
    }
    void Append(std::string strLine) { Insert(lines.size(), std::move(strLine)); }
};

bool LoadIni(const std::string& strPath, CIniText* pText) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string strAll = ss.str();
    std::size_t nPos = 0;
    if (strAll.starts_with("\xEF\xBB\xBF")) {
        pText->strBom = strAll.substr(0, 3);
        nPos = 3;
    }
    bool bFirst = true;
    while (nPos < strAll.size()) {
        std::size_t nEnd = strAll.find('\n', nPos);
        std::string strLine =
            strAll.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
        bool bCr = !strLine.empty() && strLine.back() == '\r';
        if (bCr) strLine.pop_back();
        if (bFirst && nEnd != std::string::npos) pText->strEol = bCr ? "\r\n" : "\n";
        bFirst = false;
        pText->lines.push_back(std::move(strLine));
        const char* pszEol = nEnd == std::string::npos ? "" : "\n";
        pText->eols.push_back(std::string(bCr ? "\r" : "") + pszEol);
        if (nEnd == std::string::npos) break;
        nPos = nEnd + 1;
    }
    return true;
}

// "[name]" -> name; false for any other line.
bool SectionName(const std::string& strLine, std::string* pName) {
    std::string str = Trim(strLine);
    if (str.empty() || str[0] != '[') return false;
    auto nClose = str.find(']');
    *pName = Trim(str.substr(1, nClose == std::string::npos ? std::string::npos : nClose - 1));
    return true;
}

// "key = value" -> key and value, both trimmed; comments and lines without "=" are no keys.
bool KeyLine(const std::string& strLine, std::string* pKey, std::string* pValue) {
    std::string str = Trim(strLine);
    if (str.empty() || str[0] == ';' || str[0] == '#' || str[0] == '[') return false;
    auto nEq = str.find('=');
    if (nEq == std::string::npos) return false;
    *pKey = Trim(str.substr(0, nEq));
    if (pValue != nullptr) *pValue = Trim(str.substr(nEq + 1));
    return !pKey->empty();
}

// The lines of the first block of a section: [nFirst, nEnd), nFirst after the section line.
bool FindSection(const CIniText& text, const std::string& strSection, std::size_t* pFirst,
                 std::size_t* pEnd) {
    std::string strName;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (!SectionName(text.lines[i], &strName) || !SameName(strName, strSection)) continue;
        std::size_t j = i + 1;
        while (j < text.lines.size() && !SectionName(text.lines[j], &strName))
            ++j;
        *pFirst = i + 1;
        *pEnd = j;
        return true;
    }
    return false;
}

bool FindKey(const CIniText& text, std::size_t nFirst, std::size_t nEnd, const std::string& strKey,
             std::size_t* pLine, std::string* pKey, std::string* pValue) {
    for (std::size_t i = nFirst; i < nEnd; ++i) {
        if (KeyLine(text.lines[i], pKey, pValue) && SameName(*pKey, strKey)) {
            *pLine = i;
            return true;
        }
    }
    return false;
}

bool LookupIn(const CIniText& text, const std::string& strSection, const std::string& strKey,
              std::string* pValue) {
    std::size_t nFirst = 0, nEnd = 0, nLine = 0;
    std::string strFileKey;
    return FindSection(text, Trim(strSection), &nFirst, &nEnd) &&
           FindKey(text, nFirst, nEnd, Trim(strKey), &nLine, &strFileKey, pValue);
}

// Sets the key's value in the text: in place when the key is there, else at
// the end of its section, else in a new section at the end.
void SetIn(CIniText& text, const std::string& strSect, const std::string& strName,
           const std::string& strLineValue) {
    std::size_t nFirst = 0, nEnd = 0, nLine = 0;
    std::string strFileKey, strOld;
    if (FindSection(text, strSect, &nFirst, &nEnd)) {
        if (FindKey(text, nFirst, nEnd, strName, &nLine, &strFileKey, &strOld)) {
            text.lines[nLine] = strFileKey + "=" + strLineValue;
        } else {
            // After the section's last non-blank line, so blank separators stay below it.
            std::size_t nAt = nEnd;
            while (nAt > nFirst && Trim(text.lines[nAt - 1]).empty())
                --nAt;
            text.Insert(nAt, strName + "=" + strLineValue);
        }
    } else {
        if (!text.lines.empty() && !Trim(text.lines.back()).empty()) text.Append("");
        text.Append("[" + strSect + "]");
        text.Append(strName + "=" + strLineValue);
    }
}

// The file's text for a write: false, with the reason, when it exists but
// cannot be read, since writing then would replace every setting it holds.
bool LoadForWrite(const std::string& strPath, CIniText* pText, std::string* pstrWhy) {
    if (LoadIni(strPath, pText)) return true;
    const int errRead = errno;
    struct stat st {};
    if (stat(strPath.c_str(), &st) != 0) return true;  // not there: a new file
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errRead;
    *pstrWhy = std::string("it cannot be read (") + std::strerror(err) + ")";
    Trace("profile: cannot read %s: %s", strPath.c_str(), std::strerror(err));
    return false;
}

// As atoi reads: leading white space, an optional sign, then digits; the rest
// is ignored. Held to the range of int instead of overflowing.
int AtoiValue(const std::string& str) {
    return static_cast<int>(ReadLeadingNumber(str).Clamped(INT_MIN, INT_MAX));
}

bool MakeDirs(const std::string& strDir) {
    if (strDir.empty()) return true;
    struct stat st {};
    if (stat(strDir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    auto nSlash = strDir.find_last_of('/');
    if (nSlash != std::string::npos && nSlash > 0 && !MakeDirs(strDir.substr(0, nSlash)))
        return false;
    return mkdir(strDir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string DirOf(const std::string& strPath) {
    auto nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos) return ".";
    return nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash);
}

// Replaces the file in one step: a reader or a crash sees the old file or the
// new one, never a part of it, and a kill leaves no temporary for long. False
// with the reason when it could not.
bool SaveIni(const std::string& strPath, const CIniText& text, std::string* pstrWhy) {
    // Made read-only by its owner: not to be replaced by a new file.
    if (access(strPath.c_str(), F_OK) == 0 && access(strPath.c_str(), W_OK) != 0) {
        *pstrWhy = std::strerror(errno);
        Trace("profile: %s is not writable: %s", strPath.c_str(), pstrWhy->c_str());
        return false;
    }
    std::string strDir = DirOf(strPath);
    if (!MakeDirs(strDir)) {
        *pstrWhy = "the directory " + strDir + " cannot be made (" + std::strerror(errno) + ")";
        Trace("profile: cannot create directory %s: %s", strDir.c_str(), std::strerror(errno));
        return false;
    }
    std::string strAll = text.strBom;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        // A line without a whole end gets one when others follow it.
        strAll += text.lines[i];
        if (i + 1 == text.lines.size() || text.eols[i].ends_with('\n'))
            strAll += text.eols[i];
        else
            strAll += text.eols[i].empty() ? text.strEol : "\r\n";
    }
    CReplacementFile file;
    int nCause = file.Open(strPath, CReplacementFile::Lock::none, 0600);
    if (nCause != CFile::none) {
        *pstrWhy = file.Error();
        Trace("profile: cannot write %s (file cause %d): %s", strPath.c_str(), nCause,
              pstrWhy->c_str());
        return false;
    }
    file.Write(strAll);
    if (!file.Commit()) {
        *pstrWhy = file.Error();
        Trace("profile: cannot write %s: %s", strPath.c_str(), pstrWhy->c_str());
        return false;
    }
    return true;
}

}  // namespace

// The file's text while a batch is open, as far as the batch has read or changed it.
struct CProfile::CBatchText {
    int nDepth = 0;
    bool bLoaded = false;    // the file has been read (at the first write)
    bool bReadable = false;  // ... and may be replaced
    bool bDirty = false;
    bool bRefused = false;  // a write was refused since the file could not be read
    CIniText text;
};

CProfile::CProfile() = default;
CProfile::CProfile(std::string strPath) : m_strPath(std::move(strPath)) {}
CProfile::~CProfile() {
    if (m_pBatch) {
        m_pBatch->nDepth = 1;
        EndBatch();
    }
}

void CProfile::BeginBatch() {
    if (!m_pBatch) m_pBatch = std::make_unique<CBatchText>();
    ++m_pBatch->nDepth;
}

bool CProfile::EndBatch() {
    if (!m_pBatch || --m_pBatch->nDepth > 0) return true;
    std::unique_ptr<CBatchText> pBatch = std::move(m_pBatch);
    if (pBatch->bRefused) return false;  // m_strWriteError says why
    return !pBatch->bDirty || SaveIni(m_strPath, pBatch->text, &m_strWriteError);
}

bool CProfile::Lookup(const std::string& strSection, const std::string& strKey,
                      std::string* pValue) const {
    if (m_pBatch && m_pBatch->bLoaded) return LookupIn(m_pBatch->text, strSection, strKey, pValue);
    CIniText text;
    return LoadIni(m_strPath, &text) && LookupIn(text, strSection, strKey, pValue);
}

std::string CProfile::DefaultPath() {
    const char* psz = std::getenv("LINKPEEK_INI");
    if (psz != nullptr && *psz != '\0') return psz;
    psz = std::getenv("XDG_CONFIG_HOME");
    if (psz != nullptr && *psz == '/') return std::string(psz) + "/linkpeek/linkpeek.ini";
    psz = std::getenv("HOME");
    std::string strHome = psz != nullptr ? psz : "";
    if (strHome.empty()) {
        if (const passwd* pw = getpwuid(getuid())) strHome = pw->pw_dir;
    }
    return strHome + "/.config/linkpeek/linkpeek.ini";
}

std::string CProfile::GetString(const std::string& strSection, const std::string& strKey,
                                const std::string& strDefault) const {
    std::string strValue;
    if (!Lookup(strSection, strKey, &strValue)) strValue = strDefault;
    if (strValue.size() > kMaxValue) strValue.resize(kMaxValue);
    return strValue;
}

int CProfile::GetInt(const std::string& strSection, const std::string& strKey, int nDefault) const {
    std::string strValue;
    if (!Lookup(strSection, strKey, &strValue)) return nDefault;
    if (strValue.size() > kMaxValue) strValue.resize(kMaxValue);
    return AtoiValue(strValue);
}

bool CProfile::WriteString(const std::string& strSection, const std::string& strKey,
                           const std::string& strValue) {
    std::string strSect = Trim(strSection);
    std::string strName = Trim(strKey);
    // Names that the file cannot hold would be read back as other names or
    // other lines: refuse them instead of damaging the file.
    if (strSect.find_first_of("]\r\n") != std::string::npos || strName.empty() ||
        strName.find_first_of("=\r\n") != std::string::npos ||
        std::strchr("[;#", strName[0]) != nullptr) {
        Trace("profile: cannot store key \"%s\" in section \"%s\"", strKey.c_str(),
              strSection.c_str());
        return false;
    }
    // A line break in a value would start a new line of the file.
    std::string strLineValue = strValue;
    for (char& c : strLineValue) {
        if (c == '\r' || c == '\n') c = ' ';
    }

    if (m_pBatch) {
        if (!m_pBatch->bLoaded) {
            m_pBatch->bLoaded = true;
            m_pBatch->bReadable = LoadForWrite(m_strPath, &m_pBatch->text, &m_strWriteError);
        }
        if (!m_pBatch->bReadable) {
            m_pBatch->bRefused = true;
            return false;
        }
        SetIn(m_pBatch->text, strSect, strName, strLineValue);
        m_pBatch->bDirty = true;
        return true;
    }
    CIniText text;
    if (!LoadForWrite(m_strPath, &text, &m_strWriteError)) return false;
    SetIn(text, strSect, strName, strLineValue);
    return SaveIni(m_strPath, text, &m_strWriteError);
}

bool CProfile::WriteInt(const std::string& strSection, const std::string& strKey, int nValue) {
    return WriteString(strSection, strKey, std::to_string(nValue));
}

std::vector<std::string> CProfile::GetKeyNames(const std::string& strSection) const {
    std::vector<std::string> names;
    CIniText loaded;
    const CIniText* pText = m_pBatch && m_pBatch->bLoaded ? &m_pBatch->text : nullptr;
    if (pText == nullptr) {
        if (!LoadIni(m_strPath, &loaded)) return names;
        pText = &loaded;
    }
    const CIniText& text = *pText;
    std::size_t nFirst = 0, nEnd = 0;
    if (!FindSection(text, Trim(strSection), &nFirst, &nEnd)) return names;
    std::size_t nUsed = 1;  // the final terminator
    std::string strKey;
    for (std::size_t i = nFirst; i < nEnd; ++i) {
        if (!KeyLine(text.lines[i], &strKey, nullptr)) continue;
        if (nUsed + strKey.size() + 1 > kKeyListSize) break;  // only whole names
        nUsed += strKey.size() + 1;
        names.push_back(strKey);
    }
    return names;
}
