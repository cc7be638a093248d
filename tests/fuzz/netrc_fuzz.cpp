// The netrc reader: any bytes parse into entries or into one warning.
// - A text is taken (true, no warning) or ignored whole (false, no entries)
//   with one line, "linkpeek: ignoring NAME: line N: WHY", N a line of the
//   text and WHY one of the reader's own reasons: never a value of the file.
// - Read from a file (mode 600) it gives the same as parsed from memory.
// - An entry written before the text, its login and password quoted with
//   every escape they need, is found with exactly those values, whatever the
//   text holds, and with a port for that port only; the text reads the same behind it (its lines
//   two further on), except that a login or password before any machine belongs to the entry just
//   before it.
//
// Input: the netrc text, then (from the end) the login, the password and
// the port of the entry written before it.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "retrieval/netrc.h"

namespace {

const std::string kShownName = "~/.netrc";
const std::string kPrefix = "linkpeek: ignoring " + kShownName + ": line ";
const std::set<std::string> kReasons = {
    "a word that is not machine, default, login, password, account or macdef",
    "a quoted value is not closed",
    "login has no value",
    "password has no value",
    "account has no value",
    "machine has no name",
    "macdef has no name",
    "login before any machine",
    "password before any machine",
    "account before any machine",
};

std::string g_strPath;

// Up to nMax bytes, taken from the end of the input.
std::string FromEnd(FuzzedDataProvider& in, std::size_t nMax) {
    std::string str(in.ConsumeIntegralInRange<std::size_t>(0, nMax), '\0');
    for (char& c : str)
        c = in.ConsumeIntegral<char>();
    return str;
}

// A quoted netrc value that reads back as str.
std::string Quoted(const std::string& str) {
    std::string strOut = "\"";
    for (char c : str) {
        switch (c) {
            case '"':
                strOut += "\\\"";
                break;
            case '\\':
                strOut += "\\\\";
                break;
            case '\n':
                strOut += "\\n";
                break;
            case '\r':
                strOut += "\\r";
                break;
            case '\t':
                strOut += "\\t";
                break;
            default:
                strOut += c;
        }
    }
    return strOut + "\"";
}

struct Outcome {
    bool bTaken = false;
    int nLine = 0;  // of the warning
    std::string strWhy;
};

// Checks the form of a parse's result and takes it apart.
Outcome Check(const CNetrc& netrc, bool bTaken, const std::string& strWarning,
              const std::string& strText) {
    Outcome outcome;
    outcome.bTaken = bTaken;
    if (bTaken) {
        Require(strWarning.empty(), "a text taken gives no warning");
        return outcome;
    }
    Require(netrc.IsEmpty(), "a text ignored keeps no entry");
    Require(strWarning.find_first_of("\r\n") == std::string::npos, "the warning is one line");
    Require(strWarning.starts_with(kPrefix), "the warning names the file and a line");
    std::size_t nColon = strWarning.find(": ", kPrefix.size());
    Require(nColon != std::string::npos, "the warning's line has a reason after it");
    const std::string strNumber = strWarning.substr(kPrefix.size(), nColon - kPrefix.size());
    Require(!strNumber.empty() && strNumber.size() < 10 &&
                strNumber.find_first_not_of("0123456789") == std::string::npos,
            "the warning's line is a number");
    outcome.nLine = std::atoi(strNumber.c_str());
    const long nLines = 1 + std::count(strText.begin(), strText.end(), '\n');
    Require(outcome.nLine >= 1 && outcome.nLine <= nLines, "the warning's line is in the text");
    outcome.strWhy = strWarning.substr(nColon + 2);
    Require(kReasons.count(outcome.strWhy) != 0, "the warning's reason is the reader's own");
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string strBase = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string strDir = strBase + "/lp_fuzz_netrc_" + std::to_string(getpid());
    mkdir(strDir.c_str(), 0700);
    g_strPath = strDir + "/netrc";
    std::atexit([] {
        unlink(g_strPath.c_str());
        rmdir(g_strPath.substr(0, g_strPath.rfind('/')).c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider in(pData, nSize);
    const std::string strLogin = FromEnd(in, 24);
    const std::string strPassword = FromEnd(in, 24);
    const int nPort = in.ConsumeIntegralInRange(0, 65535);
    const std::string strText = in.ConsumeRemainingBytesAsString();

    CNetrc netrc;
    std::string strWarning;
    const Outcome alone =
        Check(netrc, netrc.Parse(strText, kShownName, &strWarning), strWarning, strText);
    // Whatever was read, any host may be asked for.
    (void)netrc.Find("example.org", nPort);
    (void)netrc.Find("[::1]", 0);

    if (strText.size() <= 1024 * 1024) {  // a larger file is refused for its size
        unlink(g_strPath.c_str());
        std::ofstream(g_strPath, std::ios::binary) << strText;
        chmod(g_strPath.c_str(), 0600);
        CNetrc fromFile;
        std::string strFileWarning;
        const bool bTaken = fromFile.LoadFile(g_strPath, kShownName, &strFileWarning);
        Require(bTaken == alone.bTaken && strFileWarning == strWarning,
                "the file reads as its text");
    }

    const std::string strMachine =
        "fresh.invalid" + (nPort > 0 ? ":" + std::to_string(nPort) : std::string());
    const std::string strBefore = "machine " + strMachine + " login " + Quoted(strLogin) +
                                  " password " + Quoted(strPassword) + "\nmachine other.invalid\n";
    const std::string strBoth = strBefore + strText;
    CNetrc behind;
    const Outcome both =
        Check(behind, behind.Parse(strBoth, kShownName, &strWarning), strWarning, strBoth);
    if (alone.bTaken) Require(both.bTaken, "a text taken alone is taken behind an entry");
    if (!alone.bTaken && !alone.strWhy.ends_with("before any machine"))
        Require(!both.bTaken && both.strWhy == alone.strWhy && both.nLine == alone.nLine + 2,
                "a text ignored alone is ignored behind an entry, for the same reason");
    if (both.bTaken) {
        for (const std::string& strHost :
             {std::string("fresh.invalid"), std::string("FRESH.Invalid")}) {
            std::optional<CNetrcLogin> login = behind.Find(strHost, nPort);
            Require(login.has_value(), "the entry before the text is found");
            Require(login->strLogin == strLogin && login->strPassword == strPassword,
                    "the entry's quoted values read back as written");
        }
        // Unless the text has an entry of that name too (or may spell one with escapes).
        std::string strLower = strText;
        for (char& c : strLower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (nPort > 0 && nPort < 65535 && strLower.find("fresh") == std::string::npos &&
            strText.find('\\') == std::string::npos)
            Require(!behind.Find("fresh.invalid", nPort + 1).has_value(),
                    "an entry with a port holds for that port only");
    }
    return 0;
}
