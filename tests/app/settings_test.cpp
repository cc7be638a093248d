// The "Proxy" section: start-up reading, the setters writing through at once,
// the no-proxy list's add and remove rules, and other lines left alone.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/main_app.h"

namespace {

using CSettingsTest = CAppTest;

// Stale values go in first, so the test fails if ReadProxySettings leaves a member untouched when
// there is no file to read from.
TEST_F(CSettingsTest, ProxyDefaultsWithoutAFile) {
    theApp.m_strProxyServer = "stale";
    theApp.m_nProxyPort = 1;
    theApp.m_strNoProxy = "stale";
    theApp.ReadProxySettings();
    EXPECT_EQ(theApp.m_strProxyServer, "");
    EXPECT_EQ(theApp.m_nProxyPort, 8080);
    EXPECT_EQ(theApp.m_strNoProxy, "");
    EXPECT_FALSE(IniExists()) << "reading creates nothing";
}

TEST_F(CSettingsTest, ProxyReadFromTheFile) {
    // The trailing comma in NoProxy must survive reading: the member holds the list as raw text,
    // not as split entries.
    WriteIni("[Proxy]\nHTTP_Proxy_Server=proxy.example\nHTTP_Proxy_Port=3128\nNoProxy=a,b,\n");
    theApp.ReadProxySettings();
    EXPECT_EQ(theApp.m_strProxyServer, "proxy.example");
    EXPECT_EQ(theApp.m_nProxyPort, 3128);
    EXPECT_EQ(theApp.m_strNoProxy, "a,b,");
}

TEST_F(CSettingsTest, SettersWriteAtOnce) {
    theApp.SetProxyServer("proxy.example");
    EXPECT_EQ(theApp.m_strProxyServer, "proxy.example");
    EXPECT_EQ(theApp.m_profile.GetString("Proxy", "HTTP_Proxy_Server"), "proxy.example");
    // A negative port is stored as given; the setter makes no range check.
    theApp.SetProxyPort(-5);
    EXPECT_EQ(theApp.m_nProxyPort, -5);
    EXPECT_EQ(theApp.m_profile.GetString("Proxy", "HTTP_Proxy_Port"), "-5");
    // AddNoProxy lower-cases the caller's string in place, so it needs a variable here, not a
    // literal.
    std::string strName = "Intranet";
    EXPECT_TRUE(theApp.AddNoProxy(strName));
    EXPECT_EQ(theApp.m_profile.GetString("Proxy", "NoProxy"), "intranet");
    theApp.RemoveNoProxy("intranet");
    // The default "missing" tells an absent key from an empty one: removing the last entry keeps
    // the key and stores an empty value.
    EXPECT_EQ(theApp.m_profile.GetString("Proxy", "NoProxy", "missing"), "");
}

TEST_F(CSettingsTest, AddNoProxy) {
    struct Case {
        const char* pszList;
        const char* pszName;
        BOOL bAdded;
        const char* pszListAfter;
        const char* pszNameAfter;
    };
    // A name is lower-cased, then refused if it occurs anywhere in the list text, even across
    // entries. So "net" is refused by "intranet", while "intranet2" is longer than the text it is
    // looked up in and gets appended. A refused name comes back lower-cased too.
    const std::vector<Case> cases = {
        {"", "Intranet", TRUE, "intranet", "intranet"},
        {"a", "LOCALHOST", TRUE, "a,localhost", "localhost"},
        {"intranet", "net", FALSE, "intranet", "net"},  // occurs inside intranet
        {"intranet", "intranet2", TRUE, "intranet,intranet2", "intranet2"},
        {"intranet", "Intranet", FALSE, "intranet", "intranet"},
        {"x", "a,b", TRUE, "x,a,b", "a,b"},  // two entries from now on
        {"a,b", ",", FALSE, "a,b", ","},     // the comma is part of the text
        {"a", "", TRUE, "a", ""},            // empty: nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszList) + " + " + c.pszName);
        // Each case starts from an empty file, so a NoProxy value found afterwards can only come
        // from this call and not from the case before.
        WriteIni("");
        theApp.m_strNoProxy = c.pszList;
        std::string strName = c.pszName;
        EXPECT_EQ(theApp.AddNoProxy(strName), c.bAdded);
        EXPECT_EQ(strName, c.pszNameAfter);
        EXPECT_EQ(theApp.m_strNoProxy, c.pszListAfter);
        // TRUE alone does not mean a write: the empty name returns TRUE but leaves both list and
        // file as they were.
        bool bWritten = c.bAdded && *c.pszName != '\0';
        EXPECT_EQ(theApp.m_profile.GetString("Proxy", "NoProxy", "<none>"),
                  bWritten ? c.pszListAfter : "<none>");
    }
}

TEST_F(CSettingsTest, RemoveNoProxy) {
    struct Case {
        const char* pszList;
        const char* pszName;
        const char* pszListAfter;  // nullptr: unchanged and nothing written
    };
    // Unlike adding, removing matches whole entries, so "a" leaves "ab,c" alone. A name with a
    // comma matches a run of neighbours: "x,a,b,c" less "a,b" gives "x,c". One separating comma
    // goes with the match, and of duplicates just one is removed.
    const std::vector<Case> cases = {
        {"a,b,c", "b", "a,c"},
        {"a,b,c", "a", "b,c"},
        {"a,b,c", "c", "a,b"},
        {"a", "a", ""},
        {"a,b,", "b", "a,"},
        {"a,b,", "", nullptr},  // the empty line after a trailing comma
        {"a,b", "x", nullptr},
        {"a,b", "A", nullptr},  // case-sensitive
        // Lists edited by hand: no other entry may be lost.
        {"intranet,net", "net", "intranet"},
        {"ab,c", "a", nullptr},
        {"x,a,b,c", "a,b", "x,c"},
        {"a,a", "a", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszList) + " - " + c.pszName);
        WriteIni("");
        theApp.m_strNoProxy = c.pszList;
        theApp.RemoveNoProxy(c.pszName);
        // An empty pszListAfter differs from nullptr: the list became empty and that was written,
        // whereas nullptr expects the old list and no key in the file.
        EXPECT_EQ(theApp.m_strNoProxy, c.pszListAfter ? c.pszListAfter : c.pszList);
        EXPECT_EQ(theApp.m_profile.GetString("Proxy", "NoProxy", "<none>"),
                  c.pszListAfter ? c.pszListAfter : "<none>");
    }
}

TEST_F(CSettingsTest, OtherLinesSurviveAWrite) {
    // The section has a server line to replace but no port line, so the two setters cover both
    // changing a key and adding one.
    const std::vector<std::string> lines = {
        "; kept by hand", "[Other]", "Unknown=value",         "# another comment",
        "[Proxy]",        "Extra=1", "HTTP_Proxy_Server=old",
    };
    std::string strText;
    for (const std::string& str : lines)
        strText += str + "\n";
    WriteIni(strText);
    theApp.SetProxyServer("new");
    theApp.SetProxyPort(81);
    std::string strAfter = ReadIni();
    for (const std::string& str : lines) {
        if (str == "HTTP_Proxy_Server=old") continue;
        EXPECT_NE(strAfter.find(str), std::string::npos) << str << " in\n" << strAfter;
    }
    // The old value must be gone, not merely shadowed by a second line for the same key.
    EXPECT_EQ(strAfter.find("=old"), std::string::npos);
    EXPECT_EQ(theApp.m_profile.GetString("Proxy", "HTTP_Proxy_Server"), "new");
    // The loop above checks presence alone; this checks that the leading comment still stands
    // before its section.
    EXPECT_LT(strAfter.find("; kept by hand"), strAfter.find("[Other]"));
}

}  // namespace
