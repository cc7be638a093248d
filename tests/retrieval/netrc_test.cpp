// The netrc file: entries found by host (and port) as curl and wget find
// them, the default entry left alone, malformed files ignored whole with the
// line named and no secret shown, and files that others may read ignored.
#include "retrieval/netrc.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_text.h"

namespace {

// "login:password" of what Find gives, or "none".
std::string Found(const CNetrc& netrc, const std::string& strHost, int nPort = 0) {
    // Port 0 asks for the host at any port: the first entry of that name wins, even one that
    // carries a port of its own.
    std::optional<CNetrcLogin> login = netrc.Find(strHost, nPort);
    // An entry whose login and password are both given but empty shows as ":", which keeps it
    // apart from "none", where Find returned nothing.
    return login ? login->strLogin + ":" + login->strPassword : "none";
}

TEST(Netrc, EntriesByHostAndPort) {
    // The order of the entries matters. The one for port 8080 stands before the one without a
    // port, so port 8080 finds bob, port 80 passes bob over and finds carol, and port 0 stops at
    // bob. The macro body runs to the empty line, which hides inside.macro and makes after.macro
    // an ordinary entry again.
    const char* pszText =
        "# my machines\n"
        "machine example.org login ann password s3cret\n"
        "machine Intranet.Example:8080\n"
        "    login bob\n"
        "    password \"two words\"\n"
        "machine intranet.example login carol password plain  # any other port\n"
        "machine [::1]:8443 login six password v6\n"
        "machine ::1 login seven password any-v6\n"
        "machine 192.0.2.7 account acct login dave password \"q\\\"uote\\\\d\\tend\"\n"
        "machine login-only.example login eve\n"
        "machine password-only.example password p\n"
        "machine empty.example\n"
        "machine example.org login second password never-used\n"
        "MACHINE upper.example LOGIN frank PASSWORD Secret\n"
        "macdef init\n"
        "cd /pub\n"
        "machine inside.macro login x password y\n"
        "\n"
        "machine after.macro login gina password \"#hash\"\n"
        "default login anonymous password guest\n";
    CNetrc netrc;
    std::string strWarning;
    ASSERT_TRUE(netrc.Parse(pszText, "~/.netrc", &strWarning)) << strWarning;
    EXPECT_EQ(strWarning, "");

    struct Case {
        const char* pszHost;
        int nPort;
        const char* pszExpected;
    };
    // Brackets around an IPv6 host make no difference, in the file or in the question. In a quoted
    // value a backslash escapes the next character, so the file's q\"uote\\d\tend becomes q"uote,
    // a backslash, d, a tab and end.
    const std::vector<Case> cases = {
        {"example.org", 80, "ann:s3cret"},  // the first entry of the host wins
        {"EXAMPLE.ORG", 0, "ann:s3cret"},   // names without regard to case
        {"www.example.org", 80, "none"},    // no suffix matching
        {"example", 80, "none"},
        {"intranet.example", 8080, "bob:two words"},
        {"intranet.example", 80, "carol:plain"},
        {"intranet.example", 0, "bob:two words"},
        {"[::1]", 8443, "six:v6"},
        {"::1", 8443, "six:v6"},
        {"::1", 80, "seven:any-v6"},
        {"192.0.2.7", 80, "dave:q\"uote\\d\tend"},
        {"login-only.example", 80, "eve:"},
        {"password-only.example", 80, ":p"},
        {"empty.example", 80, "none"},  // an entry with neither: nothing
        {"upper.example", 80, "frank:Secret"},
        {"inside.macro", 80, "none"},  // part of the macro's body
        {"after.macro", 80, "gina:#hash"},
        {"unknown.example", 80, "none"},  // not the default entry
        {"", 0, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszHost) + " port " + std::to_string(c.nPort));
        EXPECT_EQ(Found(netrc, c.pszHost, c.nPort), c.pszExpected);
    }
}

TEST(Netrc, LayoutAsCurlAndWgetReadIt) {
    struct Case {
        const char* pszText;
        const char* pszExpected;  // for example.org
    };
    // Line ends count as blanks between words, so an entry may be spread over several lines or
    // share one. An unknown escape such as \x yields the bare character. A macro that no empty
    // line closes takes in the rest of the file without being a fault, and a line holding only a
    // CR does close one.
    const std::vector<Case> cases = {
        {"machine example.org login a password b", "a:b"},
        {"machine\texample.org\r\nlogin\ta\r\npassword\tb\r\n", "a:b"},
        {"\n\n   machine example.org\n\n\nlogin a\n\npassword b", "a:b"},
        {"machine example.org login \"\" password \"\"", ":"},
        {"machine example.org password b login a", "a:b"},
        {"machine example.org login a password b login c", "c:b"},  // the later value
        {"#machine example.org login a password b", "none"},
        {"machine other login x password y #\nmachine example.org login a password b", "a:b"},
        {"machine example.org login \"a b\\nc\" password \"\\x\"", "a b\nc:x"},
        {"default login d password e\nmachine example.org login a password b", "a:b"},
        {"macdef m\nmachine example.org login x password y\n", "none"},  // unclosed macro
        {"macdef m\r\nline\r\n\r\nmachine example.org login a password b", "a:b"},
        {"", "none"},
        {"# only a comment\n", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        CNetrc netrc;
        std::string strWarning;
        ASSERT_TRUE(netrc.Parse(c.pszText, "~/.netrc", &strWarning)) << strWarning;
        EXPECT_EQ(Found(netrc, "example.org", 80), c.pszExpected);
    }
}

// A fault anywhere drops the entries already read, so a caller sees either the whole file or
// nothing of it.
TEST(Netrc, MalformedFilesAreIgnoredWholeAndNameTheLine) {
    struct Case {
        const char* pszText;
        const char* pszWarning;
    };
    const std::vector<Case> cases = {
        {"machine good login a password b\nlogin",
         "linkpeek: ignoring ~/.netrc: line 2: login has no value"},
        {"machine good login a password b\nmachine",
         "linkpeek: ignoring ~/.netrc: line 2: machine has no name"},
        {"machine good login a\npassword\n\n",
         "linkpeek: ignoring ~/.netrc: line 2: password has no value"},
        {"macdef", "linkpeek: ignoring ~/.netrc: line 1: macdef has no name"},
        {"login a password b\nmachine good login a password b",
         "linkpeek: ignoring ~/.netrc: line 1: login before any machine"},
        {"machine good login a password b\n\nmachine x port 21",
         "linkpeek: ignoring ~/.netrc: line 3: a word that is not machine, default, login, "
         "password, account or macdef"},
        {"machine good login a password \"hunter2\nmachine other",
         "linkpeek: ignoring ~/.netrc: line 1: a quoted value is not closed"},
        {"machine good login a\n\"machine\" x",
         "linkpeek: ignoring ~/.netrc: line 2: a word that is not machine, default, login, "
         "password, account or macdef"},
        {"machine good login a password b\n\n\n\"unclosed",
         "linkpeek: ignoring ~/.netrc: line 4: a quoted value is not closed"},
        // A password of two words: the second is taken for a keyword.
        {"machine good login a password my secret",
         "linkpeek: ignoring ~/.netrc: line 1: a word that is not machine, default, login, "
         "password, account or macdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText);
        CNetrc netrc;
        std::string strWarning;
        EXPECT_FALSE(netrc.Parse(c.pszText, "~/.netrc", &strWarning));
        EXPECT_EQ(strWarning, c.pszWarning);
        EXPECT_TRUE(netrc.IsEmpty());  // not even the good entry before the fault
        EXPECT_EQ(Found(netrc, "good"), "none");
        // These words stand in the texts above as values or unclosed quotes. The warning may tell
        // the kind of fault and the line, but must not repeat what was read there.
        for (const char* pszSecret : {"hunter2", "secret", "unclosed"})
            EXPECT_EQ(strWarning.find(pszSecret), std::string::npos) << pszSecret;
    }

    // Bytes of every value never crash the reader.
    std::string strJunk;
    // 7919 is odd and so shares no factor with 256: each run of 256 steps yields every byte value
    // once, NUL included, and 4096 steps make 16 such runs.
    for (int i = 0; i < 4096; ++i)
        strJunk += static_cast<char>((i * 7919) % 256);
    CNetrc netrc;
    std::string strWarning;
    // The result is left open here, since the junk only has to be read to its end without harm.
    netrc.Parse(strJunk, "~/.netrc", &strWarning);
    // The 18 characters end right after the backslash, so the text stops in the middle of an
    // escape. The reader must go by the length of the view and not fetch the escaped character
    // from beyond it.
    netrc.Parse(std::string_view("machine a login \"\\", 18), "~/.netrc", &strWarning);
    EXPECT_EQ(strWarning, "linkpeek: ignoring ~/.netrc: line 1: a quoted value is not closed");
}

TEST(Netrc, CredentialTextIsBase64OfLoginColonPassword) {
    EXPECT_EQ((CNetrcLogin{"Aladdin", "open sesame"}).CredentialText(),
              "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // The colon is kept even when both parts are empty, so the encoded text is never an empty
    // string.
    EXPECT_EQ((CNetrcLogin{"", ""}).CredentialText(), "Og==");
}

// The file on disk: where it is looked for, and the permissions that make it
// a secret.
class NetrcFileTest : public ::testing::Test {
  protected:
    // The tests change NETRC and HOME for the whole process, so both are saved here before a test
    // body runs and put back in TearDown.
    void SetUp() override {
        m_dir = MakeFreshDir("lpnetrc");
        m_strPath = (m_dir / "netrc").string();
        SaveEnv("NETRC", &m_bHadNetrc, &m_strNetrc);
        SaveEnv("HOME", &m_bHadHome, &m_strHome);
    }
    void TearDown() override {
        RestoreEnv("NETRC", m_bHadNetrc, m_strNetrc);
        RestoreEnv("HOME", m_bHadHome, m_strHome);
        std::filesystem::remove_all(m_dir);
    }
    // The temporary stream is closed at the end of its statement, so the text is on file before
    // the mode changes. chmod sets the mode exactly, whatever the umask is. The text is the same
    // on every call, so a file that a former mode keeps from being rewritten still holds the right
    // entry.
    void Write(const std::string& strPath, mode_t mode) {
        std::ofstream(strPath) << "machine example.org login ann password s3cret\n";
        chmod(strPath.c_str(), mode);
    }
    // The flag tells an unset variable from an empty one, a difference that CNetrc acts on for
    // NETRC. The value is copied because a later setenv may invalidate the pointer that getenv
    // returned.
    static void SaveEnv(const char* pszName, bool* pbHad, std::string* pstr) {
        const char* psz = std::getenv(pszName);
        *pbHad = psz != nullptr;
        if (psz) *pstr = psz;
    }
    // A variable that was not there is removed again. Setting it to "" instead would mean "no
    // netrc file" to whatever runs next in this process.
    static void RestoreEnv(const char* pszName, bool bHad, const std::string& str) {
        if (bHad)
            setenv(pszName, str.c_str(), 1);
        else
            unsetenv(pszName);
    }

    std::filesystem::path m_dir;
    std::string m_strPath;
    bool m_bHadNetrc = false, m_bHadHome = false;
    std::string m_strNetrc, m_strHome;
};

TEST_F(NetrcFileTest, OnlyAFileOfItsOwnerIsRead) {
    struct Case {
        mode_t mode;
        const char* pszWarning;
    };
    // Only the read bits of group and others count. With 0644 both are set and the warning speaks
    // of others, so that check takes precedence over the group's.
    const std::vector<Case> cases = {
        {0600, ""},
        {0400, ""},
        {0700, ""},
        {0620, ""},  // the group may write it, not read it
        {0640, "linkpeek: ignoring netrc: it is readable by its group (chmod 600 it)"},
        {0604, "linkpeek: ignoring netrc: it is readable by others (chmod 600 it)"},
        {0644, "linkpeek: ignoring netrc: it is readable by others (chmod 600 it)"},
    };
    for (const Case& c : cases) {
        // The trace shows the mode in decimal: 0644 appears as 420.
        SCOPED_TRACE(std::to_string(c.mode));
        Write(m_strPath, c.mode);
        CNetrc netrc;
        std::string strWarning;
        const bool bRead = netrc.LoadFile(m_strPath, "netrc", &strWarning);
        EXPECT_EQ(strWarning, c.pszWarning);
        // A row with no warning is one that must be read, so the one column decides the result,
        // the warning and the entry found.
        EXPECT_EQ(bRead, *c.pszWarning == '\0');
        EXPECT_EQ(Found(netrc, "example.org"), bRead ? "ann:s3cret" : "none");
    }

    CNetrc netrc;
    std::string strWarning;
    EXPECT_TRUE(netrc.LoadFile((m_dir / "missing").string(), "missing", &strWarning));
    EXPECT_EQ(strWarning, "");  // no file is no fault
    EXPECT_FALSE(netrc.LoadFile(m_dir.string(), "dir", &strWarning));
    EXPECT_EQ(strWarning, "linkpeek: ignoring dir: it is not a regular file");
    // Mode 0200 gives no read right to anyone, so the check of group and others has nothing to
    // object to. The failure comes from opening the file, and the warning carries the system's own
    // text for it.
    if (geteuid() != 0) {  // root reads it anyway
        Write(m_strPath, 0200);
        EXPECT_FALSE(netrc.LoadFile(m_strPath, "netrc", &strWarning));
        EXPECT_EQ(strWarning, "linkpeek: ignoring netrc: Permission denied");
    }
}

// The steps build on each other with one CNetrc object: NETRC naming a good file, the same file
// made readable by others, NETRC empty, and NETRC unset so that HOME decides.
TEST_F(NetrcFileTest, NetrcNamesTheFileElseTheHomeDirectory) {
    Write(m_strPath, 0600);
    setenv("NETRC", m_strPath.c_str(), 1);
    CNetrc netrc;
    std::string strWarning;
    EXPECT_EQ(CNetrc::DefaultPath(), m_strPath);
    EXPECT_TRUE(netrc.Load(&strWarning));
    EXPECT_EQ(Found(netrc, "example.org"), "ann:s3cret");

    chmod(m_strPath.c_str(), 0644);  // the warning names the file as NETRC gives it
    EXPECT_FALSE(netrc.Load(&strWarning));
    EXPECT_EQ(strWarning,
              "linkpeek: ignoring " + m_strPath + ": it is readable by others (chmod 600 it)");
    EXPECT_TRUE(netrc.IsEmpty());  // what an earlier load found is gone

    setenv("NETRC", "", 1);  // set and empty: no file at all
    EXPECT_TRUE(netrc.Load(&strWarning));
    EXPECT_TRUE(netrc.IsEmpty());

    unsetenv("NETRC");
    setenv("HOME", m_dir.c_str(), 1);
    // DefaultPath gives the full path, while the warning below uses the short form ~/.netrc for a
    // file found through HOME.
    EXPECT_EQ(CNetrc::DefaultPath(), (m_dir / ".netrc").string());
    Write((m_dir / ".netrc").string(), 0644);
    EXPECT_FALSE(netrc.Load(&strWarning));
    EXPECT_EQ(strWarning, "linkpeek: ignoring ~/.netrc: it is readable by others (chmod 600 it)");
    chmod((m_dir / ".netrc").c_str(), 0600);
    // The time is taken after the last write of the test itself, so a change seen below could only
    // come from Load.
    const auto before = std::filesystem::last_write_time(m_dir / ".netrc");
    EXPECT_TRUE(netrc.Load(&strWarning));
    EXPECT_EQ(Found(netrc, "example.org"), "ann:s3cret");
    EXPECT_EQ(std::filesystem::last_write_time(m_dir / ".netrc"), before);  // never written
}

}  // namespace
