// The "Main" settings of a run: the main dialog's fields as the settings file
// holds them, the anchor files used last ([Recent]), how they are written
// back (one batch, in their order), and the options a run takes from the
// fields and the settings beyond them. The main dialog and the unattended
// front end both go through here, so that a run leaves the same settings
// file whichever of them ran it.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/dialog.h"
#include "run/run_session.h"

// The fields of the main dialog, as stored.
struct CMainFields {
    std::string strDate;
    std::string strResult;
    std::string strLocalAnchor;
    int nTimeOut = 10;  // seconds
    int bNoDate = 1;
    int bLastVisit = 1;
};

// The anchor files used last: [Recent] File1= (the newest) to File4=.
constexpr int kRecentFiles = 4;

// How the time-out field's messages name it: "Skip after: please enter a
// whole number of seconds".
const CFieldName& TimeOutFieldName();

// The fields from [Main], with their defaults.
CMainFields ReadMainFields();
// [Recent] File1= to File4= as they stand (an entry is empty when its key is).
std::vector<std::string> ReadRecentFiles();
// Puts a file first in a list of the files used last (newest first, each
// once, at most kRecentFiles); an empty name changes nothing.
void RememberRecentFile(std::vector<std::string>& files, const std::string& strPath);

// The command line's overrides in the fields' places, for one run; and
// afterwards what was stored back in the places of those overridden.
void OverrideFields(const CRunOverrides& overrides, CMainFields& fields);
void RestoreStoredFields(const CRunOverrides& overrides, const CMainFields& stored,
                         CMainFields& fields);

// Writes the fields ("Result", "LocalAnchor", "TimeOut", "NoDate",
// "LastVisit", "Date") and, when given, the files used last (newest first;
// a key past the last file is emptied only when it holds one) to the
// settings file in one write. False when the file could not be written; the
// message then says why.
bool WriteMainSettings(const CMainFields& fields, const std::vector<std::string>* pRecent);
// "could not write the settings file PATH: WHY" (bSentence: "Could ...").
std::string SettingsNotSavedMessage(bool bSentence);

// The options of a run with these fields: the settings beyond them
// (UserAgent, FixedAnchors, CAFile, History, Connections, PerHost,
// PageStyle), the settings file's own path, and strJson (the JSON
// document's path or "-"; empty for none).
CRunOptions MakeRunOptions(const CMainFields& fields, const std::string& strJson);
