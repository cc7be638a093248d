/*
 * Switches the scheduled runs on or off through systemd's user manager. ApplySchedule first checks
 * that the manager answers, then writes or removes a drop-in file that overrides the timer's
 * calendar, and has systemd reload its files before it acts on the timer. When switching on fails
 * after the drop-in was written, the earlier state of that file is put back. Systemctl and
 * WriteFile leave the reason of a failure in a string, which Refuse prints while giving the status
 * 2; success gives 0.
 */
#include "app/schedule.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/process.h"
#include "platform/replacement_file.h"

namespace {

constexpr const char* kTimer = "linkpeek.timer";

// The first line of what a program said, without its line end.
std::string FirstLine(const std::string& strOutput) {
    // Blank lines are passed over, so the reason is the first line with text in it. The fallback
    // is worded to fit after "failed: ".
    std::istringstream in(strOutput);
    std::string strLine;
    while (std::getline(in, strLine))
        if (strLine.find_first_not_of(" \t\r") != std::string::npos) return strLine;
    return "it said nothing";
}

// systemctl --user with these words; false with *pstrWhy when it failed.
bool Systemctl(const std::vector<std::string>& words, std::string* pstrWhy) {
    std::vector<std::string> args = {"systemctl", "--user"};
    args.insert(args.end(), words.begin(), words.end());
    std::string strOutput;
    const int nStatus = RunProgram(args, &strOutput);
    if (nStatus == 0) return true;
    // Below zero the program could not be run, and strOutput holds the system's error text instead
    // of the program's output. Comparing it with the text for ENOENT picks out a missing
    // systemctl.
    if (nStatus < 0) {
        *pstrWhy = strOutput == std::strerror(ENOENT) ? "systemctl is not on PATH"
                                                      : "systemctl cannot be run: " + strOutput;
        return false;
    }
    std::string strCommand = "systemctl --user";
    for (const std::string& str : words)
        strCommand += " " + str;
    *pstrWhy = strCommand + " failed: " + FirstLine(strOutput);
    return false;
}

// Returns the status so that callers can print and leave in one statement.
int Refuse(const std::string& strWhy) {
    std::fprintf(stderr, "linkpeek: %s\n", strWhy.c_str());
    return 2;
}

// No value means the file could not be opened, which differs from an empty file: ApplySchedule
// removes the drop-in in the first case and writes the old text back in the second.
std::optional<std::string> ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& strPath, const std::string& strText, std::string* pstrWhy) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(strPath).parent_path();
    // Folders that exist already are no error, so this also serves the second and later writes.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        *pstrWhy = dir.string() + " cannot be made: " + ec.message();
        return false;
    }
    CReplacementFile file;
    // Each step runs only if the one before it succeeded; the reason is added when the file gives
    // one.
    if (file.Open(strPath) != 0 || !file.Write(strText) || !file.Commit()) {
        *pstrWhy = strPath + " cannot be written" +
                   (file.Error().empty() ? std::string() : ": " + file.Error());
        return false;
    }
    return true;
}

// Takes the drop-in away, and its folder when nothing else is in it.
void RemoveDropIn(const std::string& strPath) {
    // Passed so that remove does not throw, and never looked at: a drop-in that is already gone is
    // as good as one removed.
    std::error_code ec;
    std::filesystem::remove(strPath, ec);
    std::filesystem::remove(std::filesystem::path(strPath).parent_path(), ec);  // only if empty
}

}  // namespace

// Exact, lower-case words only. ScheduleDropInText puts the word into the unit file as it is, so
// this check has to come first.
bool IsScheduleWord(std::string_view strWhen) {
    return strWhen == "daily" || strWhen == "weekly" || strWhen == "off";
}

std::string ScheduleDropInPath() {
    std::string strBase;
    const char* psz = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored. Without a usable one the base is .config in HOME, or
    // in the home folder of the user database when HOME is unset or empty.
    if (psz != nullptr && *psz == '/') {
        strBase = psz;
    } else {
        psz = std::getenv("HOME");
        std::string strHome = psz != nullptr ? psz : "";
        if (strHome.empty()) {
            if (const passwd* pw = getpwuid(getuid())) strHome = pw->pw_dir;
        }
        strBase = strHome + "/.config";
    }
    // systemd reads the .conf files in a folder named after the unit plus ".d" as additions to
    // that unit.
    return strBase + "/systemd/user/" + kTimer + ".d/schedule.conf";
}

std::string ScheduleDropInText(const std::string& strWhen) {
    // The empty OnCalendar= drops the installed calendar before naming ours.
    return "# Written by linkpeek --schedule " + strWhen +
           "; linkpeek --schedule off removes it.\n"
           "[Timer]\n"
           "OnCalendar=\n"
           "OnCalendar=" +
           strWhen + "\n";
}

int ApplySchedule(const std::string& strWhen) {
    if (!IsScheduleWord(strWhen)) return Refuse("--schedule needs daily, weekly or off");
    std::string strWhy;
    // Whether there is a user manager at all, before anything is changed.
    if (!Systemctl({"show", "--property=Version"}, &strWhy))
        return Refuse("--schedule needs systemd's user manager, and none can be reached: " +
                      strWhy);
    const std::string strDropIn = ScheduleDropInPath();
    if (strWhen == "off") {
        RemoveDropIn(strDropIn);
        // The reload comes first, so that the manager forgets the removed drop-in. --now stops the
        // running timer as well; disable alone would only keep it from being started next time.
        if (!Systemctl({"daemon-reload"}, &strWhy) ||
            !Systemctl({"disable", "--now", kTimer}, &strWhy))
            return Refuse(strWhy);
        std::printf("linkpeek: no more scheduled runs\n");
        return 0;
    }

    // Asked before anything is written, so that no drop-in is left behind for a timer that does
    // not exist.
    if (!Systemctl({"cat", kTimer}, &strWhy))
        return Refuse(std::string(kTimer) +
                      " is not installed where systemd's user manager looks for it: " + strWhy);
    // Has to be read before WriteFile replaces it, as the way back below depends on it.
    const std::optional<std::string> strBefore = ReadFile(strDropIn);
    if (!WriteFile(strDropIn, ScheduleDropInText(strWhen), &strWhy)) return Refuse(strWhy);
    // Restarted, not only started: a timer already running keeps its old
    // calendar until then.
    if (!Systemctl({"daemon-reload"}, &strWhy) || !Systemctl({"enable", kTimer}, &strWhy) ||
        !Systemctl({"restart", kTimer}, &strWhy)) {
        // As it was before: the choice did not take.
        std::string strIgnored;
        if (strBefore)
            WriteFile(strDropIn, *strBefore, &strIgnored);
        else
            RemoveDropIn(strDropIn);
        // Makes the manager read the restored state. Its own message goes to strIgnored, so that
        // strWhy still tells what failed first.
        Systemctl({"daemon-reload"}, &strIgnored);
        return Refuse(strWhy);
    }
    std::printf(
        "linkpeek: runs %s from now on with the stored settings "
        "(systemctl --user list-timers %s says when)\n",
        strWhen.c_str(), kTimer);
    return 0;
}
