// Credentials in a real keyring. These run only inside the private D-Bus
// session that tests/integration/auth_keyring_test.sh sets up, which says what
// state the keyring is in through LP_KEYRING_TEST: "unlocked" (a fresh login
// keyring, unlocked) or "unavailable" (a keyring that is locked or missing).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/auth_dialog.h"
#include "app/main_app.h"
#include "platform/credential_store.h"
#include "retrieval/base64.h"
#include "support/auth_prompt.h"
#include "support/file_text.h"
#include "support/recording_host.h"
#include "support/test_link.h"

namespace {

namespace fs = std::filesystem;

std::string KeyringState() {
    const char* psz = std::getenv("LP_KEYRING_TEST");
    return psz ? psz : "";
}

class KeyringTest : public testing::Test {
  protected:
    void SetUp() override {
        if (KeyringState().empty()) GTEST_SKIP() << "needs the keyring session of the script";
        m_dir = fs::path(testing::TempDir()) / ("auth_keyring_" + std::to_string(getpid()));
        fs::create_directories(m_dir);
        theApp.m_profile.SetPath((m_dir / "linkpeek.ini").string());
        Restart();
        m_host.OnDialogOpen(IDD_AUTH, [this](CDialog& dlg) {
            ++m_nPrompts;
            dlg.GetDlgItem(IDC_AUTH_USER)->TypeText(m_strUser);
            dlg.GetDlgItem(IDC_AUTH_PASSWORD)->TypeText(m_strPassword);
            dlg.GetDlgItem(IDOK)->Click();
        });
    }

    void TearDown() override {
        if (KeyringState().empty()) return;
        theApp.m_pCredStore.reset();
        theApp.m_mapAuth.clear();
        fs::remove_all(m_dir);
    }

    // What a new start of the program holds after LoadAuthSettings.
    static void Restart() {
        theApp.m_mapAuth.clear();
        theApp.m_bUnattended = FALSE;
        theApp.m_strProxyServer = "proxy.example";
        theApp.m_nProxyPort = 3128;
        theApp.m_pCredStore = CCredentialStore::CreateDefault();
        theApp.LoadAuthSettings();
    }

    void Answer(const std::string& strUser, const std::string& strPassword) {
        m_strUser = strUser;
        m_strPassword = strPassword;
    }

    fs::path m_dir;
    CRecordingHost m_host;
    int m_nPrompts = 0;
    std::string m_strUser, m_strPassword;
};

TEST_F(KeyringTest, SavesLoadsAtStartUpAndReplacesAfterANewPrompt) {
    if (KeyringState() != "unlocked") GTEST_SKIP();
    ASSERT_TRUE(theApp.m_pCredStore->IsPersistent());
    const std::string strFirst = Base64Encode("alice:first");
    const std::string strSecond = Base64Encode("alice:second");
    const std::string strProxy = Base64Encode("carol:proxy");

    CTestLink anchor("http://a.example:81/x", theApp);
    anchor.Challenge().strRealm = "Staff Only";
    Answer("alice", "first");
    std::string strOut;
    ASSERT_TRUE(GetAuthNow(anchor, strOut));
    ASSERT_EQ(strOut, strFirst);
    theApp.SetProxyRealm("Proxy Realm");
    theApp.ResetProxyAuth();
    Answer("carol", "proxy");
    ASSERT_TRUE(GetProxyAuthNow(anchor, strOut));
    EXPECT_EQ(m_nPrompts, 2);

    Restart();
    EXPECT_EQ(theApp.m_mapAuth[(CAuthKey{"http://a.example:81", "Staff Only"})], strFirst);
    EXPECT_TRUE(theApp.m_bUseProxyAuth);
    EXPECT_EQ(theApp.m_strProxyRealm, "Proxy Realm");
    EXPECT_EQ(theApp.m_strProxyAuth, strProxy);

    // Refused: the new answer replaces the stored one, it is not added beside it.
    anchor.Challenge().bTried = true;
    Answer("alice", "second");
    ASSERT_TRUE(GetAuthNow(anchor, strOut));
    ASSERT_EQ(strOut, strSecond);
    Restart();
    EXPECT_EQ(theApp.m_mapAuth[(CAuthKey{"http://a.example:81", "Staff Only"})], strSecond);
    int nItems = 0;
    for (const CCredential& cred : theApp.m_pCredStore->Load("WWW-Authentication"))
        if (cred.strHostPort == "a.example:81" && cred.strRealm == "Staff Only") {
            EXPECT_EQ(cred.strScheme, "http");
            ++nItems;
        }
    EXPECT_EQ(nItems, 1);

    // An item of the old form, without a scheme, counts for https only.
    ASSERT_TRUE(
        theApp.m_pCredStore->Save({"WWW-Authentication", "old.example:8443", "Old", strFirst}));
    Restart();
    EXPECT_EQ(theApp.m_mapAuth.count(CAuthKey{"https://old.example:8443", "Old"}), 1u);
    EXPECT_EQ(theApp.m_mapAuth.count(CAuthKey{"http://old.example:8443", "Old"}), 0u);

    // The settings file holds the flag and nothing else of it.
    const std::string strIni = ReadFileText(theApp.m_profile.GetPath());
    EXPECT_NE(strIni.find("UseProxyAuthentication=1"), std::string::npos) << strIni;
    for (const std::string& strCred : {strFirst, strSecond, strProxy})
        EXPECT_EQ(strIni.find(strCred), std::string::npos) << strIni;
}

// A keyring that is locked (or that does not exist) is never unlocked or
// created: that would put up a prompt. Nothing is saved and nothing is read,
// and the call returns.
TEST_F(KeyringTest, LockedOrMissingKeyringGivesAndTakesNothing) {
    if (KeyringState() != "unavailable") GTEST_SKIP();
    CCredentialStore& store = *theApp.m_pCredStore;
    EXPECT_FALSE(store.Save({"WWW-Authentication", "a.example:81", "R", "eDp5"}));
    EXPECT_TRUE(store.Load("WWW-Authentication").empty());
    EXPECT_TRUE(theApp.m_mapAuth.empty());
}

}  // namespace
