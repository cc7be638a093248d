#include "report/corrected_anchors.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/file.h"
#include "platform/replacement_file.h"
#include "res/strings.h"

namespace {

constexpr char g_szNoName[] = "No file name was given for the corrected anchor file.";
constexpr char g_szSameFile[] =
    "The corrected anchor file cannot replace the anchor file itself: choose another name.";
constexpr char g_szChanged[] =
    "The anchor file has changed since the run; run again to correct its links.";
constexpr char g_szNoFit[] = "The corrections do not fit the anchor file; run again.";
constexpr char g_szLineBreak[] = "A corrected address holds a line break.";

bool IsTagBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool SameFile(const CFileStamp& a, const CFileStamp& b) {
    return a.nDevice == b.nDevice && a.nInode == b.nInode;
}

// The whole file; false when it cannot be opened or read.
bool ReadWhole(const std::string& strFile, std::string* pstrData) {
    CFile file;
    if (!file.Open(strFile, CFile::modeRead)) return false;
    pstrData->clear();
    char buffer[64 * 1024];
    for (;;) {
        long nRead = file.Read(buffer, sizeof buffer);
        if (nRead < 0) return false;
        if (nRead == 0) break;
        pstrData->append(buffer, static_cast<std::size_t>(nRead));
    }
    return true;
}

// The quote around a value at [nStart, nEnd): '"' or '\'', or 0 for an
// unquoted value. False when no value of a tag can stand there: the bytes
// around it are not those around a quoted or an unquoted value.
bool QuoteAround(const std::string& strData, std::size_t nStart, std::size_t nEnd, char* pcQuote) {
    if (nStart == 0 || nEnd >= strData.size()) return false;
    char cBefore = strData[nStart - 1];
    char cAfter = strData[nEnd];
    if (cBefore == '"' || cBefore == '\'') {
        *pcQuote = cBefore;
        return cAfter == cBefore;
    }
    *pcQuote = 0;
    return nEnd > nStart && (cBefore == '=' || IsTagBlank(cBefore)) &&
           (cAfter == '>' || IsTagBlank(cAfter));
}

// The new address as the value's bytes: the run decodes character references
// in an HREF, so & and the value's own quote are written as references.
std::string EncodeValue(const std::string& strURL, char cQuote) {
    std::string strOut;
    if (cQuote == 0) strOut += '"';
    for (char c : strURL) {
        if (c == '&') {
            strOut += "&amp;";
        } else if (c == '"' && cQuote != '\'') {
            strOut += "&quot;";
        } else if (c == '\'' && cQuote == '\'') {
            strOut += "&#39;";
        } else {
            strOut += c;
        }
    }
    if (cQuote == 0) strOut += '"';
    return strOut;
}

void SetError(std::string* pstrError, const std::string& strText) {
    if (pstrError != nullptr) *pstrError = strText;
}

}  // namespace

bool ReadFileStamp(const std::string& strFile, CFileStamp* pStamp) {
    struct stat st {};
    if (strFile.empty() || stat(strFile.c_str(), &st) != 0) return false;
    pStamp->nDevice = static_cast<std::uint64_t>(st.st_dev);
    pStamp->nInode = static_cast<std::uint64_t>(st.st_ino);
    pStamp->nSize = static_cast<std::int64_t>(st.st_size);
    pStamp->nModifiedSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    pStamp->nModifiedNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return true;
}

bool WriteCorrectedAnchorFile(const std::string& strAnchorFile, const CFileStamp& stamp,
                              const std::vector<CCorrection>& corrections,
                              const std::string& strOut, std::string* pstrError) {
    if (strOut.empty()) {
        SetError(pstrError, g_szNoName);
        return false;
    }
    // The output's name may lead to the anchor file by another path, a
    // symbolic link or a hard link: all of them reach its inode.
    CFileStamp now;
    CFileStamp out;
    bool bAnchorThere = ReadFileStamp(strAnchorFile, &now);
    if (ReadFileStamp(strOut, &out) &&
        ((bAnchorThere && SameFile(out, now)) || SameFile(out, stamp))) {
        SetError(pstrError, g_szSameFile);
        return false;
    }
    if (!bAnchorThere) {
        SetError(pstrError, LoadStringRes(IDS_REFERENCE_BASE + 16));
        return false;
    }
    if (!(now == stamp)) {
        SetError(pstrError, g_szChanged);
        return false;
    }

    std::string strData;
    if (!ReadWhole(strAnchorFile, &strData)) {
        SetError(pstrError, LoadStringRes(IDS_REFERENCE_BASE + 16));
        return false;
    }
    // Changed while it was read.
    if (static_cast<std::int64_t>(strData.size()) != stamp.nSize ||
        !ReadFileStamp(strAnchorFile, &now) || !(now == stamp)) {
        SetError(pstrError, g_szChanged);
        return false;
    }

    std::vector<const CCorrection*> sorted;
    sorted.reserve(corrections.size());
    for (const CCorrection& correction : corrections)
        sorted.push_back(&correction);
    std::sort(sorted.begin(), sorted.end(),
              [](const CCorrection* a, const CCorrection* b) { return a->nStart < b->nStart; });

    // The copy: each stretch between two ranges as it is, each range anew.
    std::string strCopy;
    strCopy.reserve(strData.size() + strData.size() / 8);
    std::size_t nDone = 0;
    for (const CCorrection* pCorrection : sorted) {
        if (pCorrection->nStart < static_cast<std::int64_t>(nDone) ||
            pCorrection->nEnd < pCorrection->nStart ||
            pCorrection->nEnd > static_cast<std::int64_t>(strData.size())) {
            SetError(pstrError, g_szNoFit);
            return false;
        }
        auto nStart = static_cast<std::size_t>(pCorrection->nStart);
        auto nEnd = static_cast<std::size_t>(pCorrection->nEnd);
        char cQuote = 0;
        if (!QuoteAround(strData, nStart, nEnd, &cQuote)) {
            SetError(pstrError, g_szNoFit);
            return false;
        }
        // A line break would be dropped when the value is read back.
        if (pCorrection->strNewURL.find_first_of("\r\n") != std::string::npos) {
            SetError(pstrError, g_szLineBreak);
            return false;
        }
        strCopy.append(strData, nDone, nStart - nDone);
        strCopy += EncodeValue(pCorrection->strNewURL, cQuote);
        nDone = nEnd;
    }
    strCopy.append(strData, nDone, std::string::npos);

    CReplacementFile file;
    int nCause = file.Open(strOut);
    if (nCause != CFile::none) {
        std::string strText = FormatStringRes(IDS_REFERENCE_BASE + nCause, strOut);
        strText += CFile::WhyNotWritable(strOut, nCause);
        SetError(pstrError, strText);
        return false;
    }
    file.Write(strCopy);
    if (!file.Commit()) {
        SetError(pstrError, "The corrected anchor file could not be written: " + file.Error());
        return false;
    }
    return true;
}
