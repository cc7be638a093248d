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

// The fields from [Main], with their defaults. The check boxes' keys take
// yes/no, true/false and on/off (any case) as 1 and 0 besides numbers.
CMainFields ReadMainFields();
// What [Main] holds that is out of range or not understood, one line each
// with the value used instead ("Connections=100000 is out of range (1 to
// 256): 256 is used"); the keys whose values the command line gives are
// not looked at. A time-out out of range is the field's to refuse at Start.
std::vector<std::string> SettingsWarnings(const CRunOverrides& overrides);
// Each of them as a line "linkpeek: warning: TEXT" on standard error.
void PrintSettingsWarnings(const std::vector<std::string>& warnings);
// One message for a box that lists them all; empty for none.
std::string SettingsWarningsMessage(const std::vector<std::string>& warnings);

// The page when no result page is set: $XDG_DATA_HOME/linkpeek/result.html,
// else ~/.local/share/linkpeek/result.html.
std::string DefaultResultPath();
// When the fields name no result page, they take the default, and its
// folder is made: true then, with *pstrNote saying where the page goes.
bool TakeDefaultResult(CMainFields& fields, std::string* pstrNote);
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
// PageStyle) with the command line's overrides of them, the settings file's
// own path, and the command line's outputs (--json, --junit, --report);
// pCommandLine null for none. bCommandLine: the run was asked for on the
// command line (-u), so its messages may name options.
CRunOptions MakeRunOptions(const CMainFields& fields, const CCommandLine* pCommandLine,
                           bool bCommandLine);
