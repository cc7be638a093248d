/*
 * Turns a browser's short name into the path of its bookmarks file. A constant table gives each
 * browser the folders to look in; every folder goes to one of two finders, one reading
 * profiles.ini and the other Local State, and both answer with a path or an empty string. Among
 * the files found in the several folders the one modified last wins. Nothing but the table is kept
 * between calls, so each search reads the environment and the disk afresh.
 */
#include "anchors/browser_profiles.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace {

enum class Base { home, config };

struct CPlace {
    Base base;
    const char* pszPath;  // below the base
};

// bFirefox picks the finder, the wording of the message and whether a -wal file's time counts;
// false means the Chromium layout. The order of places shows in the message and settles ties,
// where the earlier place stays.
struct CBrowser {
    std::string_view strName;
    const char* pszShown;  // in the message
    bool bFirefox;
    std::vector<CPlace> places;
};

const std::vector<CBrowser>& Browsers() {
    // Built at the first call and not changed afterwards, so the pointers FindBrowser returns stay
    // good until the program ends.
    static const std::vector<CBrowser> s_browsers = {
        {"firefox",
         "Firefox",
         true,
         {{Base::home, ".mozilla/firefox"},
          {Base::config, "mozilla/firefox"},
          {Base::home, "snap/firefox/common/.mozilla/firefox"},
          {Base::home, ".var/app/org.mozilla.firefox/.mozilla/firefox"}}},
        {"chromium",
         "Chromium",
         false,
         {{Base::config, "chromium"},
          {Base::home, "snap/chromium/common/chromium"},
          {Base::home, ".var/app/org.chromium.Chromium/config/chromium"}}},
        {"chrome",
         "Google Chrome",
         false,
         {{Base::config, "google-chrome"},
          {Base::home, ".var/app/com.google.Chrome/config/google-chrome"}}},
        {"brave",
         "Brave",
         false,
         {{Base::config, "BraveSoftware/Brave-Browser"},
          {Base::home, ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"}}},
        {"edge",
         "Microsoft Edge",
         false,
         {{Base::config, "microsoft-edge"},
          {Base::home, ".var/app/com.microsoft.Edge/config/microsoft-edge"}}},
    };
    return s_browsers;
}

const CBrowser* FindBrowser(std::string_view strName) {
    for (const CBrowser& browser : Browsers())
        if (EqualNoCase(strName, browser.strName)) return &browser;
    return nullptr;
}

// An unset or empty HOME falls back to the user's entry in the password database. With neither,
// the result is empty and the places become paths from the root, such as /.mozilla/firefox.
std::string HomeFolder() {
    const char* psz = std::getenv("HOME");
    if (psz != nullptr && *psz != '\0') return psz;
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return {};
}

std::string ConfigFolder(const std::string& strHome) {
    const char* psz = std::getenv("XDG_CONFIG_HOME");
    if (psz != nullptr && *psz == '/') return psz;
    return strHome + "/.config";
}

// stat follows symbolic links, so a link to a regular file passes. *pModified is written only when
// the result is true.
bool IsRegularFile(const std::string& strPath, timespec* pModified = nullptr) {
    struct stat st {};
    if (strPath.empty() || stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (pModified != nullptr) *pModified = st.st_mtim;
    return true;
}

// Strictly later: equal times give false both ways round. Nanoseconds are compared only when the
// seconds are equal.
bool Later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A small text file whole; empty when it is missing, not a file or too large.
std::string ReadSmallFile(const std::string& strPath, std::size_t nMax) {
    struct stat st {};
    if (stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > nMax)
        return {};
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    // The file may have grown since stat gave its size, so the bound is applied again to what was
    // read.
    return ss.str().substr(0, nMax);
}

struct CSection {
    std::string strName;
    std::vector<std::pair<std::string, std::string>> values;
    // The match is exact, letter case included, and the first of several equal keys wins. The
    // pointer holds only while values is left unchanged.
    const std::string* Find(std::string_view strKey) const {
        for (const auto& [strName, strValue] : values)
            if (strName == strKey) return &strValue;
        return nullptr;
    }
};

// An INI file's sections in their order.
std::vector<CSection> ReadIni(const std::string& strText) {
    std::vector<CSection> sections;
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine)) {
        // A file with CRLF line ends leaves the '\r' on the line, and the test for a closing ']'
        // would then fail.
        while (!strLine.empty() && (strLine.back() == '\r' || strLine.back() == ' '))
            strLine.pop_back();
        if (strLine.starts_with('[') && strLine.ends_with(']')) {
            sections.push_back({strLine.substr(1, strLine.size() - 2), {}});
        } else if (auto nEquals = strLine.find('=');
                   nEquals != std::string::npos && !sections.empty()) {
            // The split is at the first '=', so "Path=a=b" gives the key "Path" and the value
            // "a=b". Pairs ahead of the first section have nowhere to go and are dropped.
            sections.back().values.emplace_back(strLine.substr(0, nEquals),
                                                strLine.substr(nEquals + 1));
        }
    }
    return sections;
}

// places.sqlite of the default profile under a folder of Firefox profiles.
std::string FirefoxBookmarks(const std::string& strFolder) {
    const std::vector<CSection> sections =
        ReadIni(ReadSmallFile(strFolder + "/profiles.ini", 1024 * 1024));
    // "abc.default" becomes a path below strFolder; one that starts with '/' stays as it is, even
    // when marked relative.
    auto Under = [&](const std::string& strPath, bool bRelative) {
        return bRelative && !strPath.starts_with('/') ? strFolder + "/" + strPath : strPath;
    };
    // The order of this list is the order of preference. A profile may be in it twice, which costs
    // one more file test and changes nothing.
    std::vector<std::string> candidates;
    for (const CSection& section : sections)
        if (section.strName.starts_with("Install"))
            if (const std::string* pDefault = section.Find("Default"))
                candidates.push_back(Under(*pDefault, true));
    std::vector<std::string> profiles;
    for (const CSection& section : sections) {
        if (!section.strName.starts_with("Profile")) continue;
        const std::string* pPath = section.Find("Path");
        if (pPath == nullptr || pPath->empty()) continue;
        const std::string* pRelative = section.Find("IsRelative");
        // A missing IsRelative counts as relative; only the exact value "0" takes the path as
        // written.
        const std::string strProfile = Under(*pPath, pRelative == nullptr || *pRelative != "0");
        const std::string* pDefault = section.Find("Default");
        if (pDefault != nullptr && *pDefault == "1") candidates.push_back(strProfile);
        profiles.push_back(strProfile);
    }
    if (!profiles.empty()) candidates.push_back(profiles.front());
    // A preferred profile without places.sqlite is passed over for the next one. A missing
    // profiles.ini gives no sections, hence no candidates and an empty result.
    for (const std::string& strProfile : candidates)
        if (IsRegularFile(strProfile + "/places.sqlite")) return strProfile + "/places.sqlite";
    return {};
}

// A profile's folder name as Local State gives it: one name, not a path.
bool IsProfileName(const std::string& strName) {
    return !strName.empty() && strName != "." && strName != ".." &&
           strName.find('/') == std::string::npos;
}

// The Bookmarks file of the default profile under a Chromium browser's folder.
std::string ChromiumBookmarks(const std::string& strFolder) {
    using ordered_json = nlohmann::ordered_json;
    // The false turns exceptions off: a missing or broken file gives a discarded value, for which
    // is_object() is false, and the search goes on with "Default" alone.
    const ordered_json state = ordered_json::parse(
        ReadSmallFile(strFolder + "/Local State", 16 * 1024 * 1024), nullptr, false);
    std::vector<std::string> candidates;
    const ordered_json* pProfile = nullptr;
    // On a const object operator[] needs the key to be there, so contains() has to come first here
    // and below.
    if (state.is_object() && state.contains("profile") && state["profile"].is_object())
        pProfile = &state["profile"];
    if (pProfile != nullptr && pProfile->contains("last_used") &&
        (*pProfile)["last_used"].is_string())
        candidates.push_back((*pProfile)["last_used"].get<std::string>());
    candidates.emplace_back("Default");
    // ordered_json keeps the keys in the file's order, so the profiles are tried as listed; plain
    // json would sort them by name.
    if (pProfile != nullptr && pProfile->contains("info_cache") &&
        (*pProfile)["info_cache"].is_object())
        for (const auto& [strName, value] : (*pProfile)["info_cache"].items())
            candidates.push_back(strName);
    for (const std::string& strName : candidates)
        if (IsProfileName(strName) && IsRegularFile(strFolder + "/" + strName + "/Bookmarks"))
            return strFolder + "/" + strName + "/Bookmarks";
    return {};
}

// "a", "a or b", "a, b or c"
std::string ListOf(const std::vector<std::string>& items) {
    std::string str;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) str += i + 1 == items.size() ? " or " : ", ";
        str += items[i];
    }
    return str;
}

}  // namespace

bool IsBrowserName(std::string_view strName) {
    return FindBrowser(strName) != nullptr;
}

bool FindBrowserBookmarks(std::string_view strName, std::string* pstrPath, std::string* pstrError) {
    const CBrowser* pBrowser = FindBrowser(strName);
    if (pBrowser == nullptr) {
        *pstrError = "No browser is called " + std::string(strName) + ".";
        return false;
    }
    const std::string strHome = HomeFolder();
    const std::string strConfig = ConfigFolder(strHome);
    std::vector<std::string> looked;
    std::string strBest;
    timespec tBest{};
    for (const CPlace& place : pBrowser->places) {
        const std::string strFolder =
            (place.base == Base::home ? strHome : strConfig) + "/" + place.pszPath;
        looked.push_back(strFolder);
        const std::string strFile =
            pBrowser->bFirefox ? FirefoxBookmarks(strFolder) : ChromiumBookmarks(strFolder);
        timespec tModified{};
        // An empty strFile, the finders' answer for nothing found, is turned away here too.
        if (!IsRegularFile(strFile, &tModified)) continue;
        // Firefox writes to the log while it runs, the database itself seldom.
        timespec tLog{};
        if (pBrowser->bFirefox && IsRegularFile(strFile + "-wal", &tLog) && Later(tLog, tModified))
            tModified = tLog;
        // The first file found is taken whatever its time; a later place replaces it only with a
        // strictly later time.
        if (strBest.empty() || Later(tModified, tBest)) {
            strBest = strFile;
            tBest = tModified;
        }
    }
    if (strBest.empty()) {
        *pstrError = std::string("No ") + pBrowser->pszShown +
                     " bookmarks were found: no profile with " +
                     (pBrowser->bFirefox ? "places.sqlite" : "a Bookmarks file") + " in " +
                     ListOf(looked) + ".";
        return false;
    }
    *pstrPath = strBest;
    return true;
}

bool ResolveAnchorName(const std::string& strText, std::string* pstrPath, std::string* pstrError) {
    // The file test comes first, so a file in the current folder hides the browser of the same
    // name.
    if (IsRegularFile(strText) || !IsBrowserName(strText)) {
        *pstrPath = strText;
        return true;
    }
    return FindBrowserBookmarks(strText, pstrPath, pstrError);
}
