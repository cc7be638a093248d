// The corrected anchor file: the anchor file is read as a run reads it, some
// of its anchors get new addresses, and the copy is written.
// - Every file reads, but one that begins as a browser's store and cannot be
//   read as one (it then says why).
// - The HREF ranges the reader found always fit the file: the copy is
//   written, unless a new address holds a line break (then nothing is).
// - Read again, the copy has the same anchors: each corrected one with its
//   new address exactly, every other with its address as before; titles and
//   last visits as before.
// - Every byte outside the corrected values is the file's own (an unquoted
//   value gains its two quotes).
// - The copy never goes over the anchor file, and a changed anchor file is
//   not corrected.
//
// Input: the anchor file, then (from the end) for each anchor whether it is
// corrected and which stretch of the file is its new address.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "anchors/references.h"
#include "fuzz_check.h"
#include "report/corrected_anchors.h"

namespace {

constexpr std::size_t kMaxCorrected = 8;

std::string g_strDir;

std::string ReadAll(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string strBase = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_strDir = strBase + "/lp_fuzz_corrected_" + std::to_string(getpid());
    mkdir(g_strDir.c_str(), 0700);
    std::atexit([] {
        unlink((g_strDir + "/anchors.htm").c_str());
        unlink((g_strDir + "/fixed.htm").c_str());
        rmdir(g_strDir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider in(pData, nSize);
    // A new address is a stretch of the file itself: what the file holds
    // (references, quotes, markup) is what the addresses hold.
    struct CChoice {
        bool bCorrect;
        std::uint16_t nFrom;
        std::uint8_t nLength;
    };
    std::vector<CChoice> choices;
    for (std::size_t i = 0; i < kMaxCorrected; ++i) {
        CChoice choice{in.ConsumeBool(), 0, 0};
        if (choice.bCorrect) {
            choice.nFrom = in.ConsumeIntegral<std::uint16_t>();
            choice.nLength = in.ConsumeIntegralInRange<std::uint8_t>(0, 48);
        }
        choices.push_back(choice);
    }
    const std::string strFile = in.ConsumeRemainingBytesAsString();

    const std::string strAnchors = g_strDir + "/anchors.htm";
    const std::string strOut = g_strDir + "/fixed.htm";
    unlink(strOut.c_str());
    unlink(strAnchors.c_str());
    std::ofstream(strAnchors, std::ios::binary) << strFile;
    CFileStamp stamp;
    Require(ReadFileStamp(strAnchors, &stamp), "the anchor file has a stamp");
    CReferences refs(strAnchors);
    // A file that begins as a browser's store does is read as one, and one
    // that is none is refused with its reason: nothing to correct then.
    if (refs.ReadAnchorFile() != TRUE) {
        Require(!refs.ReadError().empty(), "an anchor file that does not read says why");
        return 0;
    }

    // The anchors a run could correct: those whose HREF lies where it is known.
    std::vector<CCorrection> corrections;
    std::vector<const CAnchor*> corrected;
    std::vector<std::string> newURLs(refs.m_anchors.size());
    std::vector<bool> isCorrected(refs.m_anchors.size(), false);
    bool bLineBreak = false;
    std::size_t nChoice = 0;
    for (std::size_t i = 0; i < refs.m_anchors.size() && nChoice < choices.size(); ++i) {
        const CAnchor& anchor = *refs.m_anchors[i];
        if (anchor.m_nHrefStart < 0 || anchor.m_bURLTooLong) continue;
        const CChoice& choice = choices[nChoice++];
        if (!choice.bCorrect) continue;
        const std::string strNew =
            strFile.substr(choice.nFrom % (strFile.size() + 1), choice.nLength);
        corrections.push_back({anchor.m_nHrefStart, anchor.HrefEnd(), strNew});
        isCorrected[i] = true;
        newURLs[i] = strNew;
        bLineBreak = bLineBreak || strNew.find_first_of("\r\n") != std::string::npos;
    }
    // Written in any order.
    std::reverse(corrections.begin(), corrections.end());

    std::string strError;
    Require(!WriteCorrectedAnchorFile(strAnchors, stamp, corrections, strAnchors, &strError) &&
                !strError.empty(),
            "the copy never goes over the anchor file");
    Require(ReadAll(strAnchors) == strFile, "the anchor file is as it was");

    const bool bWritten =
        WriteCorrectedAnchorFile(strAnchors, stamp, corrections, strOut, &strError);
    if (bLineBreak) {
        Require(!bWritten && access(strOut.c_str(), F_OK) != 0,
                "a new address with a line break writes nothing");
        return 0;
    }
    Require(bWritten, "the ranges the reader found fit the file");

    const std::string strCopy = ReadAll(strOut);
    CReferences copy(strOut);
    Require(copy.ReadAnchorFile() == TRUE, "the copy reads");
    Require(copy.m_anchors.size() == refs.m_anchors.size(), "the copy has the same anchors");
    // The copy rebuilt from the file and the new values where the copy has them.
    std::string strExpected;
    std::size_t nDone = 0;
    for (std::size_t i = 0; i < refs.m_anchors.size(); ++i) {
        const CAnchor& before = *refs.m_anchors[i];
        const CAnchor& after = *copy.m_anchors[i];
        Require(after.m_strTitle == before.m_strTitle, "titles are as before");
        Require(after.m_tLastVisit == before.m_tLastVisit, "last visits are as before");
        if (!isCorrected[i]) {
            Require(after.m_strURL == before.m_strURL, "an address not corrected is as before");
            continue;
        }
        Require(after.m_strURL == newURLs[i], "a corrected address reads back as given");
        Require(after.m_nHrefStart >= 0, "a corrected value lies where it is known");
        const std::size_t nStart = static_cast<std::size_t>(before.m_nHrefStart);
        const std::size_t nEnd = static_cast<std::size_t>(before.HrefEnd());
        const bool bQuoted = nStart > 0 && IsQuote(strFile[nStart - 1]) && nEnd < strFile.size() &&
                             strFile[nEnd] == strFile[nStart - 1];
        strExpected.append(strFile, nDone, nStart - nDone);
        if (!bQuoted) strExpected += '"';
        strExpected.append(strCopy, static_cast<std::size_t>(after.m_nHrefStart),
                           after.m_nHrefLength);
        if (!bQuoted) strExpected += '"';
        nDone = nEnd;
    }
    strExpected.append(strFile, nDone);
    Require(strCopy == strExpected, "every other byte is the file's own");

    // A file changed since the run read it is not corrected.
    if (!corrections.empty()) {
        unlink(strOut.c_str());
        std::ofstream(strAnchors, std::ios::binary | std::ios::app) << "x";
        Require(!WriteCorrectedAnchorFile(strAnchors, stamp, corrections, strOut, &strError) &&
                    access(strOut.c_str(), F_OK) != 0,
                "a changed anchor file is not corrected");
    }
    return 0;
}
