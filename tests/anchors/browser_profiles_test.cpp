// The short names: the default profile's bookmarks under a home of the
// test's own, and the message that names where it looked when there are none.
#include "anchors/browser_profiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;

// Runs the browser lookup against a home directory that holds only what the test has put there.
// HOME and XDG_CONFIG_HOME both point into it, because the lookup reads both and would otherwise
// reach the real user's profiles. Tests place files with Put and ask with Found, whose answers are
// relative to that home. The environment belongs to the whole process, so these tests must not run
// on parallel threads.
class BrowserProfilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home = MakeFreshDir("browser_profiles");
        m_strOldHome = getenv("HOME");
        m_strOldConfig = getenv("XDG_CONFIG_HOME");
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home / ".config").c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", m_strOldHome.c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_strOldConfig.c_str(), 1);
        fs::remove_all(m_home);
    }

    // A file under the home, with its folders.
    std::string Put(const std::string& strPath, const std::string& strText = "x") {
        // strPath has to be relative: with an absolute right side, the path operator drops m_home
        // and the file would land outside the test's home.
        const fs::path path = m_home / strPath;
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a lookup can read it. Binary mode keeps the \r\n of the ini texts as written.
        std::ofstream(path, std::ios::binary) << strText;
        return path.string();
    }

    // Folds both outcomes into one string, so a single comparison checks either the path or the
    // whole message, and a failed lookup shows its message in the test's output.
    std::string Found(const char* pszName) {
        std::string strPath;
        std::string strError;
        if (!FindBrowserBookmarks(pszName, &strPath, &strError)) return "none: " + strError;
        // Works on the text of the path alone, so a result outside the home would show up with
        // leading ".." parts instead of passing as a match.
        return fs::path(strPath).lexically_relative(m_home).string();
    }

    fs::path m_home;
    std::string m_strOldHome;
    std::string m_strOldConfig;
};

TEST_F(BrowserProfilesTest, FirefoxTakesTheInstallationsDefaultThenTheMarkedThenTheFirst) {
    // The first profile listed (b.work) is not the marked one (a.default), so the result tells
    // which rule made the choice.
    const std::string strProfiles =
        "[Profile1]\nName=work\nIsRelative=1\nPath=b.work\n\n"
        "[Profile0]\nName=default\nIsRelative=1\nPath=a.default\nDefault=1\n\n"
        "[General]\nStartWithLastProfile=1\nVersion=2\n";
    struct Case {
        const char* pszName;
        std::string strIni;
        std::vector<const char*> withPlaces;  // profiles (under the home) with a places.sqlite
        std::string strFound;
    };
    // In the first two cases a.default is marked and has bookmarks too, so only the Install
    // section can lead to b.work. The second also shows that an Install default without
    // places.sqlite hands over to the next Install section, not straight to the marked profile.
    const std::vector<Case> cases = {
        {"the installation's default first",
         "[Install4F96D1932A9F858E]\r\nDefault=b.work\r\nLocked=1\r\n\r\n" + strProfiles,
         {".mozilla/firefox/a.default", ".mozilla/firefox/b.work"},
         ".mozilla/firefox/b.work/places.sqlite"},
        {"an installation's default without bookmarks is passed over",
         "[InstallAAAA]\nDefault=c.gone\n[InstallBBBB]\nDefault=b.work\n" + strProfiles,
         {".mozilla/firefox/a.default", ".mozilla/firefox/b.work"},
         ".mozilla/firefox/b.work/places.sqlite"},
        {"then the profile marked Default=1",
         strProfiles,
         {".mozilla/firefox/a.default", ".mozilla/firefox/b.work"},
         ".mozilla/firefox/a.default/places.sqlite"},
        {"the first profile when none is marked",
         "[Profile0]\nPath=b.work\n[Profile1]\nPath=a.default\n",
         {".mozilla/firefox/a.default", ".mozilla/firefox/b.work"},
         ".mozilla/firefox/b.work/places.sqlite"},
        {"a profile elsewhere, by its absolute path",
         "[Profile0]\nIsRelative=0\nPath=" + (m_home / "elsewhere").string() + "\nDefault=1\n",
         {"elsewhere"},
         "elsewhere/places.sqlite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A places.sqlite left by the previous case would make a profile eligible that this case
        // means to be without bookmarks.
        fs::remove_all(m_home / ".mozilla");
        fs::remove_all(m_home / "elsewhere");
        Put(".mozilla/firefox/profiles.ini", c.strIni);
        for (const char* pszProfile : c.withPlaces)
            Put(std::string(pszProfile) + "/places.sqlite");
        EXPECT_EQ(Found("firefox"), c.strFound);
    }
}

TEST_F(BrowserProfilesTest, WithoutBookmarksTheMessageNamesEveryPlaceLookedIn) {
    // The profile is listed but has no store, so the lookup must treat it like no profile at all
    // and go on to the message.
    Put(".mozilla/firefox/profiles.ini", "[Profile0]\nPath=a.default\n");  // no places.sqlite
    const std::string h = m_home.string();
    EXPECT_EQ(Found("firefox"),
              "none: No Firefox bookmarks were found: no profile with places.sqlite in " + h +
                  "/.mozilla/firefox, " + h + "/.config/mozilla/firefox, " + h +
                  "/snap/firefox/common/.mozilla/firefox or " + h +
                  "/.var/app/org.mozilla.firefox/.mozilla/firefox.");
    // The message uses the browser's full name, not the short name asked for, and gives the places
    // in the order shown.
    EXPECT_EQ(Found("edge"),
              "none: No Microsoft Edge bookmarks were found: no profile with a Bookmarks file in " +
                  h + "/.config/microsoft-edge or " + h +
                  "/.var/app/com.microsoft.Edge/config/microsoft-edge.");
}

TEST_F(BrowserProfilesTest, TheBookmarksChangedLastWinAmongThePlaces) {
    const std::string strOld = Put(".mozilla/firefox/a.default/places.sqlite");
    Put(".mozilla/firefox/profiles.ini", "[Profile0]\nPath=a.default\n");
    const std::string strSnap = Put("snap/firefox/common/.mozilla/firefox/s.default/places.sqlite");
    Put("snap/firefox/common/.mozilla/firefox/profiles.ini", "[Profile0]\nPath=s.default\n");
    // The file's own time is the base for the shifts below, so no other clock has to agree with
    // the file system's.
    const auto tNow = fs::last_write_time(strSnap);
    fs::last_write_time(strOld, tNow - std::chrono::hours(24 * 30));
    EXPECT_EQ(Found("firefox"), "snap/firefox/common/.mozilla/firefox/s.default/places.sqlite");
    // A running Firefox writes its log, not the file.
    Put(".mozilla/firefox/a.default/places.sqlite-wal");
    // The snap store is now an hour old and the other places.sqlite still 30 days old. Only the
    // log just written can make the first profile the newer one, so its time must count for the
    // store.
    fs::last_write_time(strSnap, tNow - std::chrono::hours(1));
    EXPECT_EQ(Found("firefox"), ".mozilla/firefox/a.default/places.sqlite");
}

TEST_F(BrowserProfilesTest, ChromiumTakesTheLastUsedProfileThenDefaultThenTheListed) {
    struct Case {
        const char* pszName;
        std::string strLocalState;  // empty: none
        std::vector<const char*> withBookmarks;
        std::string strFound;
    };
    // The last case lists Profile 3 before Profile 2 and expects Profile 3: the order in the file
    // decides, not the order of the names.
    const std::vector<Case> cases = {
        {"the last used",
         R"({"profile": {"last_used": "Profile 1", "info_cache": {}}})",
         {"Default", "Profile 1"},
         ".config/chromium/Profile 1/Bookmarks"},
        {"no Local State: Default",
         "",
         {"Default", "Profile 1"},
         ".config/chromium/Default/Bookmarks"},
        {"a last used that is a path is no profile",
         R"({"profile": {"last_used": "../../elsewhere"}})",
         {"Default"},
         ".config/chromium/Default/Bookmarks"},
        {"a damaged Local State",
         "{\"profile\": ",
         {"Default"},
         ".config/chromium/Default/Bookmarks"},
        {"the first listed when there is no Default",
         R"({"profile": {"info_cache": {"Profile 3": {}, "Profile 2": {}}}})",
         {"Profile 2", "Profile 3"},
         ".config/chromium/Profile 3/Bookmarks"},
    };
    // From .config/chromium, "../../elsewhere" leads to this very file. A lookup that followed the
    // path would find bookmarks here, so getting Default proves that the value was refused.
    Put("elsewhere/Bookmarks");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove_all(m_home / ".config/chromium");
        // An empty text means that no Local State is written, which is a different case from a
        // file that is there but damaged.
        if (!c.strLocalState.empty()) Put(".config/chromium/Local State", c.strLocalState);
        for (const char* pszProfile : c.withBookmarks)
            Put(std::string(".config/chromium/") + pszProfile + "/Bookmarks");
        EXPECT_EQ(Found("chromium"), c.strFound);
    }
}

TEST_F(BrowserProfilesTest, EachNameLooksInItsBrowsersPlaces) {
    // The mixed spellings (Chromium, BRAVE) check that case does not matter in a short name.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"chromium", "snap/chromium/common/chromium/Default/Bookmarks"},
        {"Chromium", ".var/app/org.chromium.Chromium/config/chromium/Default/Bookmarks"},
        {"chrome", ".config/google-chrome/Default/Bookmarks"},
        {"chrome", ".var/app/com.google.Chrome/config/google-chrome/Default/Bookmarks"},
        {"brave", ".config/BraveSoftware/Brave-Browser/Default/Bookmarks"},
        {"BRAVE",
         ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/Default/Bookmarks"},
        {"edge", ".var/app/com.microsoft.Edge/config/microsoft-edge/Default/Bookmarks"},
        {"firefox", ".var/app/org.mozilla.firefox/.mozilla/firefox/x.default/places.sqlite"},
    };
    for (const auto& [pszName, strPath] : cases) {
        SCOPED_TRACE(strPath);
        // The whole home goes, so the one place under test is the only one that can answer.
        fs::remove_all(m_home);
        fs::create_directories(m_home);
        Put(strPath);
        // Firefox profiles are found through profiles.ini, which belongs two levels above
        // places.sqlite, beside the folder x.default. The Chromium family needs no such file,
        // since Default is tried without a Local State.
        if (std::string(pszName) == "firefox")
            Put(fs::path(strPath).parent_path().parent_path().string() + "/profiles.ini",
                "[Profile0]\nPath=x.default\n");
        EXPECT_EQ(Found(pszName), strPath);
    }
    // $XDG_CONFIG_HOME as set.
    setenv("XDG_CONFIG_HOME", (m_home / "conf").c_str(), 1);
    // Nothing lies under .config here, so Edge can be found only by following the changed
    // variable.
    Put("conf/microsoft-edge/Default/Bookmarks");
    EXPECT_EQ(Found("edge"), "conf/microsoft-edge/Default/Bookmarks");
}

TEST_F(BrowserProfilesTest, AFileOfTheNameWinsOverTheBrowser) {
    Put(".mozilla/firefox/profiles.ini", "[Profile0]\nPath=a\n");
    const std::string strPlaces = Put(".mozilla/firefox/a/places.sqlite");
    const fs::path here = fs::current_path();
    fs::create_directories(m_home / "work");
    // A bare name is looked up in the working directory first, so the test moves to an empty
    // folder where no file called firefox can interfere yet.
    fs::current_path(m_home / "work");
    struct Case {
        const char* pszText;
        bool bResolved;
        std::string strPath;
    };
    // Only a bare browser name is looked up. "./firefox" comes back unchanged although no such
    // file exists, which gives users a way to mean the file. "chrome" fails because this home has
    // no Chrome profile.
    const std::vector<Case> cases = {
        {"firefox", true, strPlaces},
        {"FireFox", true, strPlaces},
        {"./firefox", true, "./firefox"},
        {"bookmarks.html", true, "bookmarks.html"},  // not there: told when it is opened
        {"", true, ""},
        {"chrome", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        std::string strPath;
        std::string strError;
        EXPECT_EQ(ResolveAnchorName(c.pszText, &strPath, &strError), c.bResolved);
        if (c.bResolved)
            EXPECT_EQ(strPath, c.strPath);
        else
            EXPECT_TRUE(strError.starts_with("No Google Chrome bookmarks were found")) << strError;
    }
    // A folder called firefox (where its download was unpacked) is no file.
    fs::create_directories("firefox");
    std::string strPath;
    std::string strError;
    ASSERT_TRUE(ResolveAnchorName("firefox", &strPath, &strError));
    EXPECT_EQ(strPath, strPlaces);
    // A file called firefox is that file.
    fs::remove("firefox");
    // This is the working directory's "firefox", the name just freed by removing the folder. The
    // Firefox profile is still in place, so the file has to win over a lookup that would succeed.
    Put("work/firefox", "<A HREF=x>x</A>");
    ASSERT_TRUE(ResolveAnchorName("firefox", &strPath, &strError));
    // The name comes back as typed, not made absolute.
    EXPECT_EQ(strPath, "firefox");
    // The working directory is shared by the whole process, and TearDown is about to delete the
    // folder it points to.
    fs::current_path(here);
}

}  // namespace
