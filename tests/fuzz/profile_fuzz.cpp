// The settings file: any bytes load as a settings file; writing a key changes
// that key only (every other key reads as before), a refused write changes no
// byte, and the same write again gives the same bytes.
//
// Input: the settings file. The keys written are the last one the file has
// (of those looked at), one of the program's and one in a new section.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "platform/profile.h"

namespace {

using Name = std::pair<std::string, std::string>;  // section, key

const std::string kMissing("\0missing", 8);
constexpr std::size_t kMaxNames = 16;
constexpr std::size_t kMaxValue = 259;

std::string g_strPath;

std::string ReadAll() {
    std::ifstream in(g_strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Trim(const std::string& str) {
    std::size_t nStart = str.find_first_not_of(" \t");
    if (nStart == std::string::npos) return "";
    return str.substr(nStart, str.find_last_not_of(" \t") - nStart + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    std::string strA = Trim(a), strB = Trim(b);
    if (strA.size() != strB.size()) return false;
    for (std::size_t i = 0; i < strA.size(); ++i) {
        char cA = strA[i] >= 'A' && strA[i] <= 'Z' ? static_cast<char>(strA[i] + 32) : strA[i];
        char cB = strB[i] >= 'A' && strB[i] <= 'Z' ? static_cast<char>(strB[i] + 32) : strB[i];
        if (cA != cB) return false;
    }
    return true;
}

// Names to look at: what looks like a key in what looks like its section,
// the first few of the file, and one of the program's.
std::vector<Name> NamesIn(const std::string& strFile) {
    std::vector<Name> names{{"Main", "Result"}};
    std::string strSection;
    std::istringstream in(strFile);
    std::string strLine;
    while (std::getline(in, strLine) && names.size() < kMaxNames) {
        std::string str = Trim(strLine);
        if (str.empty()) continue;
        if (str[0] == '[') {
            strSection = str.substr(1, str.find(']') - 1);
        } else if (str.find('=') != std::string::npos) {
            names.emplace_back(strSection, str.substr(0, str.find('=')));
        }
    }
    return names;
}

// What a value reads back as.
std::string Stored(std::string strValue) {
    for (char& c : strValue)
        if (c == '\r' || c == '\n') c = ' ';
    return Trim(strValue).substr(0, kMaxValue);
}

void CheckWrite(CProfile& profile, const Name& written, const std::string& strValue) {
    const std::string strBefore = ReadAll();
    const std::vector<Name> names = NamesIn(strBefore);
    std::vector<std::string> values;
    for (const auto& [strSection, strKey] : names)
        values.push_back(profile.GetString(strSection, strKey, kMissing));

    if (!profile.WriteString(written.first, written.second, strValue)) {
        Require(ReadAll() == strBefore, "a refused write changes no byte");
        return;
    }
    Require(profile.GetString(written.first, written.second, kMissing) == Stored(strValue),
            "the written key reads back its value");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (SameName(names[i].first, written.first) && SameName(names[i].second, written.second))
            continue;
        Require(profile.GetString(names[i].first, names[i].second, kMissing) == values[i],
                "every other key reads as before");
    }
    const std::string strAfter = ReadAll();
    Require(profile.WriteString(written.first, written.second, strValue),
            "the same write succeeds again");
    Require(ReadAll() == strAfter, "the same write again changes no byte");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // On a memory file system where there is one: every write is synced.
    std::string strBase = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string strDir = strBase + "/lp_fuzz_profile_" + std::to_string(getpid());
    mkdir(strDir.c_str(), 0700);
    g_strPath = strDir + "/linkpeek.ini";
    std::atexit([] {
        unlink(g_strPath.c_str());
        rmdir(g_strPath.substr(0, g_strPath.rfind('/')).c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strFile(reinterpret_cast<const char*>(pData), nSize);
    std::ofstream(g_strPath, std::ios::binary | std::ios::trunc) << strFile;
    CProfile profile(g_strPath);

    const std::vector<Name> names = NamesIn(strFile);
    CheckWrite(profile, names.back(), "from the file");
    CheckWrite(profile, {"Main", "Result"}, " two\r\nlines ");
    CheckWrite(profile, {"New Section", "Key"}, std::string(300, 'v'));
    return 0;
}
