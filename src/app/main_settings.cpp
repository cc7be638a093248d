#include "app/main_settings.h"

#include <algorithm>

#include "app/main_app.h"
#include "dates/date_field.h"
#include "history/history.h"
#include "platform/text.h"
#include "report/page_style.h"

namespace {

constexpr const char* kSectionMain = "Main";
constexpr const char* kSectionRecent = "Recent";

std::string RecentKey(int nIndex) {
    return "File" + std::to_string(nIndex + 1);
}

// The history of earlier runs: [Main] History= names it, "none" runs
// without one; empty for none.
std::string HistoryPath() {
    std::string strPath = theApp.GetProfileString(kSectionMain, "History");
    if (EqualNoCase(strPath, "none")) return {};
    return strPath.empty() ? CHistory::DefaultPath() : strPath;
}

}  // namespace

const CFieldName& TimeOutFieldName() {
    static const CFieldName name{"Skip after", "a whole number of seconds"};
    return name;
}

CMainFields ReadMainFields() {
    CMainFields fields;
    fields.strDate = theApp.GetProfileString(kSectionMain, "Date");
    fields.strResult = theApp.GetProfileString(kSectionMain, "Result");
    fields.strLocalAnchor = theApp.GetProfileString(kSectionMain, "LocalAnchor");
    fields.nTimeOut = theApp.GetProfileInt(kSectionMain, "TimeOut", 10);
    fields.bNoDate = theApp.GetProfileInt(kSectionMain, "NoDate", 1);
    fields.bLastVisit = theApp.GetProfileInt(kSectionMain, "LastVisit", 1);
    return fields;
}

std::vector<std::string> ReadRecentFiles() {
    std::vector<std::string> files;
    for (int i = 0; i < kRecentFiles; ++i)
        files.push_back(theApp.GetProfileString(kSectionRecent, RecentKey(i).c_str()));
    return files;
}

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
    if (overrides.bNoDate) fields.bNoDate = *overrides.bNoDate ? 1 : 0;
    if (overrides.bLastVisit) fields.bLastVisit = *overrides.bLastVisit ? 1 : 0;
}

// An explicit --since also keeps the stored date: a one-off look at another
// period does not move the date the next run asks against.
void RestoreStoredFields(const CRunOverrides& overrides, const CMainFields& stored,
                         CMainFields& fields) {
    if (overrides.strSince) fields.strDate = stored.strDate;
    if (overrides.strResult) fields.strResult = stored.strResult;
    if (overrides.strAnchors) fields.strLocalAnchor = stored.strLocalAnchor;
    if (overrides.nTimeOut) fields.nTimeOut = stored.nTimeOut;
    if (overrides.bNoDate) fields.bNoDate = stored.bNoDate;
    if (overrides.bLastVisit) fields.bLastVisit = stored.bLastVisit;
}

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

std::string SettingsNotSavedMessage(bool bSentence) {
    return std::string(bSentence ? "Could" : "could") + " not write the settings file " +
           theApp.m_profile.GetPath() + ": " + theApp.m_profile.WriteError();
}

CRunOptions MakeRunOptions(const CMainFields& fields, const std::string& strJson) {
    CRunOptions options;
    options.strLocalAnchor = fields.strLocalAnchor;
    options.strResult = fields.strResult;
    options.tDate = ParseDateField(fields.strDate);
    options.nTimeOut = fields.nTimeOut;
    options.bNoDate = fields.bNoDate;
    options.bLastVisit = fields.bLastVisit;
    // Some servers answer 403 to agents they do not know.
    options.strUserAgent = theApp.GetProfileString(kSectionMain, "UserAgent", "Linkpeek");
    if (options.strUserAgent.empty()) options.strUserAgent = "Linkpeek";
    options.strFixedAnchors = theApp.GetProfileString(kSectionMain, "FixedAnchors");
    options.strJson = strJson;
    options.strSettingsFile = theApp.m_profile.GetPath();
    options.strHistory = HistoryPath();
    options.strCAFile = theApp.GetProfileString(kSectionMain, "CAFile");
    // Retrievals in flight: Connections in all (1 is one at a time), at most
    // PerHost of them to one server.
    options.limits.nInFlight =
        std::clamp(theApp.GetProfileInt(kSectionMain, "Connections", 32), 1, 256);
    options.limits.nPerHost =
        std::clamp(theApp.GetProfileInt(kSectionMain, "PerHost", 4), 1, options.limits.nInFlight);
    // The page's style: modern unless PageStyle=classic; an unknown value is the default.
    options.pageStyle = ParsePageStyle(theApp.GetProfileString(kSectionMain, "PageStyle"));
    return options;
}
