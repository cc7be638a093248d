/*
 * Turns the stored settings and the command line's overrides into the fields and options of a run,
 * and writes the fields back. The settings live in theApp's profile, which the functions here
 * share. The readers of limits, flags, history and page style take an optional list: with null
 * they just give the value, with a list they also explain a value they replaced, so warnings and
 * runs go through the same code. OverrideFields lays a run's choices over the fields;
 * RestoreStoredFields has to undo that before WriteMainSettings, which writes whatever fields it
 * is given.
 */
#include "app/main_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/main_app.h"
#include "dates/date_field.h"
#include "history/history.h"
#include "platform/file.h"
#include "platform/text.h"
#include "report/page_style.h"

namespace {

constexpr const char* kSectionMain = "Main";
constexpr const char* kSectionRecent = "Recent";

// Retrievals in flight: Connections in all (1 is one at a time), at most
// PerHost of them to one server.
constexpr int kConnectionsDefault = 32;
constexpr int kPerHostDefault = 6;  // what browsers open to one server over HTTP/1.1
// Upper end for both Connections and PerHost as read from the settings; the lower end is 1.
constexpr int kLimitMax = 256;

// Indexes count from 0 and the stored keys from 1: index 0 is "File1".
std::string RecentKey(int nIndex) {
    return "File" + std::to_string(nIndex + 1);
}

// The text of a [Main] key as stored, blanks around it trimmed; none when
// the key is missing (no value holds a line feed).
std::optional<std::string> StoredValue(const char* pszKey) {
    // The line feed stands for a missing key. A key that is there but empty gives an empty string,
    // so callers still treat it as a value.
    std::string str = theApp.GetProfileString(kSectionMain, pszKey, "\n");
    if (str == "\n") return std::nullopt;
    return str;
}

// An optional sign and digits, nothing else.
bool IsWholeNumber(const std::string& str) {
    const CLeadingNumber number = ReadLeadingNumber(str);
    // Comparing nEnd with the size turns away trailing text, as in "10s"; the two tests of the
    // first character turn away leading blanks. Reading str[0] of an empty string is allowed and
    // gives a null character.
    return number.bDigits && number.nEnd == str.size() && str[0] != ' ' && str[0] != '\t';
}

// A number setting beyond the fields: a text that is no number gives the
// default, one out of range the nearest end of it.
int ReadLimit(const char* pszKey, int nDefault, std::vector<std::string>* pWarnings) {
    const std::optional<std::string> strValue = StoredValue(pszKey);
    if (!strValue) return nDefault;
    const std::string strShown = std::string(pszKey) + "=" + *strValue;
    if (!IsWholeNumber(*strValue)) {
        if (pWarnings != nullptr)
            pWarnings->push_back(strShown + " is not a whole number: " + std::to_string(nDefault) +
                                 " is used");
        return nDefault;
    }
    const CLeadingNumber number = ReadLeadingNumber(*strValue);
    // Connections=1000 becomes 256 and Connections=0 becomes 1.
    const int nValue = static_cast<int>(number.Clamped(1, kLimitMax));
    // Clamping to the whole 64-bit range gives the number as written, so a difference from nValue
    // means the limits changed it: 300 against 256 warns, 256 against 256 does not.
    if (pWarnings != nullptr && number.Clamped(INT64_MIN, INT64_MAX) != nValue)
        pWarnings->push_back(strShown + " is out of range (1 to " + std::to_string(kLimitMax) +
                             "): " + std::to_string(nValue) + " is used");
    return nValue;
}

// A check box's key: yes/no, true/false, on/off in any case, else a number
// read as the settings always read numbers (the box shows 0 for one other
// than 0, 1 or 2).
int ReadFlag(const char* pszKey, int nDefault, std::vector<std::string>* pWarnings) {
    const std::optional<std::string> strValue = StoredValue(pszKey);
    if (!strValue) return nDefault;
    // The words have to be tried before GetProfileInt, which reads the text as a number.
    for (const char* pszYes : {"yes", "true", "on"})
        if (EqualNoCase(*strValue, pszYes)) return 1;
    for (const char* pszNo : {"no", "false", "off"})
        if (EqualNoCase(*strValue, pszNo)) return 0;
    const int nValue = theApp.GetProfileInt(kSectionMain, pszKey, nDefault);
    if (pWarnings == nullptr) return nValue;
    const std::string strShown = std::string(pszKey) + "=" + *strValue;
    const std::string strUsed = ": " + std::to_string(CheckStateOf(nValue)) + " is used";
    // Text that is no number is reported first, since GetProfileInt still gives some number for
    // it. The second test lets 0, 1 and 2 pass without a warning.
    if (!IsWholeNumber(*strValue))
        pWarnings->push_back(strShown + " is not understood (1 or 0, yes or no)" + strUsed);
    else if (CheckStateOf(nValue) != nValue)
        pWarnings->push_back(strShown + " is neither 1 nor 0" + strUsed);
    return nValue;
}

// The history of earlier runs: [Main] History= names it, "none" runs
// without one; empty for none. A folder named there holds it; a file in a
// folder that is not there means none, rather than folders made from a typo.
std::string HistoryPath(std::vector<std::string>* pWarnings) {
    const std::string strPath = theApp.GetProfileString(kSectionMain, "History");
    if (EqualNoCase(strPath, "none")) return {};
    // An empty or missing History takes the default path and returns here, so the back() below
    // always has a character to look at.
    if (strPath.empty()) return CHistory::DefaultPath();
    if (CFile::IsDirectory(strPath)) {
        // Both "/data" and "/data/" give "/data/history.sqlite3".
        const std::string strFile =
            strPath + (strPath.back() == '/' ? "" : "/") + "history.sqlite3";
        if (pWarnings != nullptr)
            pWarnings->push_back("History=" + strPath + " is a folder: " + strFile + " is used");
        return strFile;
    }
    // Finds the folder to check: "h.sqlite3" gives ".", "/h.sqlite3" gives "/" and
    // "/a/b/h.sqlite3" gives "/a/b". The middle case is separate because cutting at position 0
    // would leave an empty path.
    const auto nSlash = strPath.find_last_of('/');
    const std::string strDir = nSlash == std::string::npos ? std::string(".")
                               : nSlash == 0               ? std::string("/")
                                                           : strPath.substr(0, nSlash);
    // Just the folder has to exist; the file itself may still be missing, and its path is returned
    // either way.
    if (!CFile::IsDirectory(strDir)) {
        if (pWarnings != nullptr)
            pWarnings->push_back("History=" + strPath + ": there is no folder " + strDir +
                                 ": no history is kept");
        return {};
    }
    return strPath;
}

PageStyle ReadPageStyle(std::vector<std::string>* pWarnings) {
    const std::string strValue = theApp.GetProfileString(kSectionMain, "PageStyle");
    bool bKnown = true;
    const PageStyle style = ParsePageStyle(strValue, &bKnown);
    if (!bKnown && pWarnings != nullptr)
        pWarnings->push_back("PageStyle=" + strValue + " is not understood (modern or classic): " +
                             PageStyleName(style) + " is used");
    return style;
}

}  // namespace

const CFieldName& TimeOutFieldName() {
    static const CFieldName name{"Skip after", "a whole number of seconds"};
    return name;
}

// Gives the fields as stored, without warnings. The defaults for missing keys, 10 for TimeOut and
// 1 for both check boxes, are repeated in SettingsWarnings and must stay the same there, or a
// warning would name a value that is not used.
CMainFields ReadMainFields() {
    CMainFields fields;
    fields.strDate = theApp.GetProfileString(kSectionMain, "Date");
    fields.strResult = theApp.GetProfileString(kSectionMain, "Result");
    fields.strLocalAnchor = theApp.GetProfileString(kSectionMain, "LocalAnchor");
    fields.nTimeOut = theApp.GetProfileInt(kSectionMain, "TimeOut", 10);
    fields.bNoDate = ReadFlag("NoDate", 1, nullptr);
    fields.bLastVisit = ReadFlag("LastVisit", 1, nullptr);
    return fields;
}

// Runs the readers for their warnings and drops the values they return. A key the command line
// overrides is skipped, as its stored value plays no part in this run.
std::vector<std::string> SettingsWarnings(const CRunOverrides& overrides) {
    std::vector<std::string> warnings;
    // TimeOut is read with GetProfileInt and has no range here, so ReadLimit does not fit; the
    // warning quotes the number that same call gives.
    if (!overrides.nTimeOut) {
        const std::optional<std::string> strValue = StoredValue("TimeOut");
        if (strValue && !IsWholeNumber(*strValue))
            warnings.push_back("TimeOut=" + *strValue + " is not a whole number of seconds: " +
                               std::to_string(theApp.GetProfileInt(kSectionMain, "TimeOut", 10)) +
                               " is used");
    }
    if (!overrides.bNoDate) ReadFlag("NoDate", 1, &warnings);
    if (!overrides.bLastVisit) ReadFlag("LastVisit", 1, &warnings);
    if (!overrides.nConnections) ReadLimit("Connections", kConnectionsDefault, &warnings);
    if (!overrides.nPerHost) ReadLimit("PerHost", kPerHostDefault, &warnings);
    // The overrides are not consulted for History and PageStyle, so these two are checked on every
    // call.
    HistoryPath(&warnings);
    ReadPageStyle(&warnings);
    return warnings;
}

void PrintSettingsWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& strWarning : warnings)
        std::fprintf(stderr, "linkpeek: warning: %s\n", strWarning.c_str());
}

// An empty list gives an empty string, which tells the caller there is nothing to show.
std::string SettingsWarningsMessage(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return {};
    std::string str =
        "Not all of the settings in " + theApp.m_profile.GetPath() + " are understood:";
    for (const std::string& strWarning : warnings)
        str += "\n" + strWarning;
    return str;
}

// Tries XDG_DATA_HOME, then HOME, then the home folder in the user database.
std::string DefaultResultPath() {
    const char* psz = std::getenv("XDG_DATA_HOME");
    // A relative or empty value is passed over, so the page does not depend on the folder the
    // program was started from.
    if (psz != nullptr && *psz == '/') return std::string(psz) + "/linkpeek/result.html";
    psz = std::getenv("HOME");
    std::string strHome = psz != nullptr ? psz : "";
    if (strHome.empty()) {
        if (const passwd* pw = getpwuid(getuid())) strHome = pw->pw_dir;
    }
    return strHome + "/.local/share/linkpeek/result.html";
}

// Returns true when the default was filled in; pstrNote is written only then and must not be null
// in that case.
bool TakeDefaultResult(CMainFields& fields, std::string* pstrNote) {
    if (!fields.strResult.empty()) return false;
    fields.strResult = DefaultResultPath();
    // A folder that cannot be made is the page's message at the start.
    std::string strError;
    CFile::MakeFolders(fields.strResult.substr(0, fields.strResult.find_last_of('/')), &strError);
    *pstrNote = "no result page was set; it goes to " + fields.strResult +
                " (Result= in the settings; --result FILE for one run)";
    return true;
}

// The list has kRecentFiles entries whatever is stored, with empty strings for unused places.
std::vector<std::string> ReadRecentFiles() {
    std::vector<std::string> files;
    for (int i = 0; i < kRecentFiles; ++i)
        files.push_back(theApp.GetProfileString(kSectionRecent, RecentKey(i).c_str()));
    return files;
}

// With a, b, c, d and room for four, remembering c gives c, a, b, d, and remembering e gives e, a,
// b, c. strPath must not refer to an element of files, because the erase moves the elements before
// the insert reads it.
void RememberRecentFile(std::vector<std::string>& files, const std::string& strPath) {
    if (strPath.empty()) return;
    files.erase(std::remove(files.begin(), files.end(), strPath), files.end());
    files.insert(files.begin(), strPath);
    if (files.size() > static_cast<std::size_t>(kRecentFiles)) files.resize(kRecentFiles);
}

void OverrideFields(const CRunOverrides& overrides, CMainFields& fields) {
    if (overrides.strSince) fields.strDate = *overrides.strSince;
    if (overrides.strResult) fields.strResult = *overrides.strResult;
    if (overrides.strAnchors) fields.strLocalAnchor = *overrides.strAnchors;
    if (overrides.nTimeOut) fields.nTimeOut = *overrides.nTimeOut;
    // The condition asks whether an override was given, not what it says, so an explicit false
    // still replaces a stored 1.
    if (overrides.bNoDate) fields.bNoDate = *overrides.bNoDate ? 1 : 0;
    if (overrides.bLastVisit) fields.bLastVisit = *overrides.bLastVisit ? 1 : 0;
}

// An explicit --since also keeps the stored date: a one-off look at another
// period does not move the date the next run asks against.
void RestoreStoredFields(const CRunOverrides& overrides, const CMainFields& stored,
                         CMainFields& fields) {
    // Covers the same six fields as OverrideFields; a field added to one belongs in the other.
    // Fields without an override keep their present values, including changes made since they were
    // read.
    if (overrides.strSince) fields.strDate = stored.strDate;
    if (overrides.strResult) fields.strResult = stored.strResult;
    if (overrides.strAnchors) fields.strLocalAnchor = stored.strLocalAnchor;
    if (overrides.nTimeOut) fields.nTimeOut = stored.nTimeOut;
    if (overrides.bNoDate) fields.bNoDate = stored.bNoDate;
    if (overrides.bLastVisit) fields.bLastVisit = stored.bLastVisit;
}

// A null pRecent leaves the stored list of recent files alone. The result is that of EndBatch, so
// a return added before it would leave the batch open.
bool WriteMainSettings(const CMainFields& fields, const std::vector<std::string>* pRecent) {
    theApp.m_profile.BeginBatch();  // the settings go to the file in one write
    theApp.WriteProfileString(kSectionMain, "Result", fields.strResult);
    theApp.WriteProfileString(kSectionMain, "LocalAnchor", fields.strLocalAnchor);
    theApp.WriteProfileInt(kSectionMain, "TimeOut", fields.nTimeOut);
    theApp.WriteProfileInt(kSectionMain, "NoDate", fields.bNoDate);
    theApp.WriteProfileInt(kSectionMain, "LastVisit", fields.bLastVisit);
    theApp.WriteProfileString(kSectionMain, "Date", fields.strDate);
    // Keys past the last file are emptied only when they hold one.
    for (int i = 0; pRecent != nullptr && i < kRecentFiles; ++i) {
        const std::string strFile =
            i < static_cast<int>(pRecent->size()) ? (*pRecent)[i] : std::string();
        const std::string strKey = RecentKey(i);
        if (!strFile.empty() || !theApp.GetProfileString(kSectionRecent, strKey.c_str()).empty())
            theApp.WriteProfileString(kSectionRecent, strKey.c_str(), strFile);
    }
    return theApp.m_profile.EndBatch();
}

// WriteError is read at the time of the call, so ask for this message right after a failed write.
// bSentence only picks the capital letter.
std::string SettingsNotSavedMessage(bool bSentence) {
    return std::string(bSentence ? "Could" : "could") + " not write the settings file " +
           theApp.m_profile.GetPath() + ": " + theApp.m_profile.WriteError();
}

// Expects fields with the overrides already laid over them: of the overrides, only the CA file and
// the two connection limits are taken here.
CRunOptions MakeRunOptions(const CMainFields& fields, const CCommandLine* pCommandLine,
                           bool bCommandLine) {
    // Stands in for a null command line. It is static, so the reference below has an object to
    // refer to and the rest needs no null tests.
    static const CCommandLine kNone;
    const CCommandLine& line = pCommandLine != nullptr ? *pCommandLine : kNone;
    const CRunOverrides& over = line.overrides;
    CRunOptions options;
    options.strLocalAnchor = fields.strLocalAnchor;
    options.strResult = fields.strResult;
    options.tDate = ParseDateField(fields.strDate);
    options.nTimeOut = fields.nTimeOut;
    options.bNoDate = fields.bNoDate;
    options.bLastVisit = fields.bLastVisit;
    // Some servers answer 403 to agents they do not know.
    options.strUserAgent = theApp.GetProfileString(kSectionMain, "UserAgent", "Linkpeek");
    // The default in the call above covers a missing key; this covers one that is present but
    // empty.
    if (options.strUserAgent.empty()) options.strUserAgent = "Linkpeek";
    options.strFixedAnchors = theApp.GetProfileString(kSectionMain, "FixedAnchors");
    options.strJson = line.strJson.value_or(std::string());
    options.strJunit = line.strJunit.value_or(std::string());
    options.bReport = line.bReport;
    options.strSettingsFile = theApp.m_profile.GetPath();
    options.strHistory = HistoryPath(nullptr);
    options.strCAFile =
        over.strCAFile ? *over.strCAFile : theApp.GetProfileString(kSectionMain, "CAFile");
    options.limits.nInFlight = over.nConnections
                                   ? *over.nConnections
                                   : ReadLimit("Connections", kConnectionsDefault, nullptr);
    // Needs nInFlight set first, as it caps the number per server: with Connections=4 and the
    // default PerHost of 6, the result is 4.
    options.limits.nPerHost =
        std::min(over.nPerHost ? *over.nPerHost : ReadLimit("PerHost", kPerHostDefault, nullptr),
                 options.limits.nInFlight);
    // The page's style: modern unless PageStyle=classic; an unknown value is the default.
    options.pageStyle = ReadPageStyle(nullptr);
    options.bCommandLine = bCommandLine;
    return options;
}
