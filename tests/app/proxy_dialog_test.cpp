// The proxy dialog in the dialog model: every change reaches the settings file
// at once, the 8080 rule, the integer check on the port, and the no-proxy
// list's Add and Delete.
#include "app/proxy_dialog.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/main_app.h"
#include "support/recording_host.h"

namespace {

const std::string kPortMessage = "Port: please enter a whole number";
const std::string kNotAdded = "'No proxy server' was not added (probably present already)";

class CProxyDialogTest : public CAppTest {
  protected:
    // Opens the dialog over the application's current proxy settings; fn acts
    // as the user. A dialog that fn leaves open is cancelled afterwards.
    int Run(const std::function<void(CProxyDialog&)>& fn) {
        m_host.OnDialogOpen(IDD_PROXY, [&](CDialog& d) {
            fn(static_cast<CProxyDialog&>(d));
            if (d.IsRunning()) d.EndDialog(IDCANCEL);
        });
        CProxyDialog dlg;
        return dlg.DoModal();
    }

    static CControl* Item(CDialog& dlg, int nID) { return dlg.GetDlgItem(nID); }
    static std::string Stored(const char* pszKey) {
        return theApp.m_profile.GetString("Proxy", pszKey, "<missing>");
    }

    CRecordingHost m_host;
};

TEST_F(CProxyDialogTest, OpensWithTheApplicationsSettings) {
    theApp.m_strProxyServer = "proxy.example";
    theApp.m_nProxyPort = 3128;
    theApp.m_strNoProxy = "a,b,";
    Run([](CProxyDialog& dlg) {
        EXPECT_EQ(Item(dlg, IDC_PROXY_SERVER)->GetWindowText(), "proxy.example");
        EXPECT_EQ(Item(dlg, IDC_PROXY_PORT)->GetWindowText(), "3128");
        EXPECT_EQ(Item(dlg, IDC_NOPROXY_NAME)->GetWindowText(), "");
        EXPECT_EQ(Item(dlg, IDC_NOPROXY_LIST)->GetItems(),
                  (std::vector<std::string>{"a", "b", ""}));
        EXPECT_EQ(Item(dlg, IDC_NOPROXY_LIST)->GetCurSel(), -1);
        EXPECT_FALSE(Item(dlg, IDC_NOPROXY_ADD)->IsWindowEnabled());
        EXPECT_FALSE(Item(dlg, IDC_NOPROXY_DELETE)->IsWindowEnabled());
        EXPECT_EQ(dlg.GetFocus(), Item(dlg, IDC_PROXY_SERVER));
        EXPECT_TRUE(dlg.IsCentered());  // over the main dialog
        EXPECT_EQ(dlg.GetWindowText(), "Specify Proxy");
    });
    EXPECT_TRUE(m_host.m_messages.empty());
    EXPECT_FALSE(IniExists()) << "opening and cancelling stores nothing";
}

TEST_F(CProxyDialogTest, ServerAndPortStoredWhenTheirFieldsLoseTheFocus) {
    int nResult = Run([](CProxyDialog& dlg) {
        Item(dlg, IDC_PROXY_SERVER)->TypeText("proxy.example");
        Item(dlg, IDC_PROXY_SERVER)->KillFocus();
        EXPECT_EQ(theApp.m_strProxyServer, "proxy.example");
        EXPECT_EQ(Stored("HTTP_Proxy_Server"), "proxy.example");
        Item(dlg, IDC_PROXY_PORT)->TypeText(" 0 ");
        Item(dlg, IDC_PROXY_PORT)->KillFocus();
        EXPECT_EQ(theApp.m_nProxyPort, 0) << "no range check";
        Item(dlg, IDC_PROXY_PORT)->TypeText("-3");
        Item(dlg, IDC_PROXY_PORT)->KillFocus();
        EXPECT_EQ(Stored("HTTP_Proxy_Port"), "-3");
        Item(dlg, IDOK)->Click();
    });
    EXPECT_EQ(nResult, static_cast<int>(IDOK));
    EXPECT_TRUE(m_host.m_messages.empty());
}

TEST_F(CProxyDialogTest, EmptyPortWithoutServerBecomes8080) {
    theApp.m_nProxyPort = 3128;
    Run([](CProxyDialog& dlg) {
        Item(dlg, IDC_PROXY_PORT)->TypeText("");
        Item(dlg, IDC_PROXY_PORT)->KillFocus();
        EXPECT_EQ(Item(dlg, IDC_PROXY_PORT)->GetWindowText(), "8080");
        EXPECT_EQ(theApp.m_nProxyPort, 8080);
        EXPECT_EQ(Stored("HTTP_Proxy_Port"), "8080");
    });
    EXPECT_TRUE(m_host.m_messages.empty());
}

// With a server set, an empty port is refused by every exchange; the actions
// go on with the last valid port.
TEST_F(CProxyDialogTest, EmptyPortWithServerIsRefused) {
    theApp.m_strProxyServer = "proxy.example";
    theApp.m_nProxyPort = 3128;
    theApp.m_strNoProxy = "a";
    Run([&](CProxyDialog& dlg) {
        struct Action {
            const char* pszName;
            std::function<void()> fn;
        };
        const std::vector<Action> actions = {
            {"port loses focus", [&] { Item(dlg, IDC_PROXY_PORT)->KillFocus(); }},
            {"server loses focus", [&] { Item(dlg, IDC_PROXY_SERVER)->KillFocus(); }},
            {"name typed", [&] { Item(dlg, IDC_NOPROXY_NAME)->TypeText("x"); }},
            {"entry selected", [&] { Item(dlg, IDC_NOPROXY_LIST)->SelectItem(0); }},
            {"selection cancelled", [&] { Item(dlg, IDC_NOPROXY_LIST)->CancelSelection(); }},
            {"Done", [&] { Item(dlg, IDOK)->Click(); }},
        };
        for (const Action& a : actions) {
            SCOPED_TRACE(a.pszName);
            Item(dlg, IDC_PROXY_PORT)->SetWindowText("");
            m_host.m_messages.clear();
            a.fn();
            EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{kPortMessage});
            EXPECT_EQ(m_host.m_messages[0].nHelpContext, 0x30000u + 61440u);
            EXPECT_EQ(dlg.GetFocus(), Item(dlg, IDC_PROXY_PORT));
            EXPECT_EQ(theApp.m_nProxyPort, 3128);
            EXPECT_EQ(dlg.m_nPort, 3128);
            EXPECT_TRUE(dlg.IsRunning());
        }
        EXPECT_EQ(Stored("HTTP_Proxy_Port"), "3128") << "the port loss stored the last valid one";
        EXPECT_EQ(Stored("HTTP_Proxy_Server"), "proxy.example");
        // The exchange went on after the failure's fields: the typed name and
        // the selection were taken before the port failed.
        EXPECT_EQ(dlg.m_strNoProxyName, "x");
        m_host.m_messages.clear();
    });
}

TEST_F(CProxyDialogTest, AddLowerCasesAndEmptiesTheField) {
    theApp.m_strNoProxy = "intranet";
    Run([&](CProxyDialog& dlg) {
        CControl* pName = Item(dlg, IDC_NOPROXY_NAME);
        CControl* pAdd = Item(dlg, IDC_NOPROXY_ADD);
        pName->TypeText("Build.Example");
        EXPECT_TRUE(pAdd->IsWindowEnabled());
        pAdd->Click();
        EXPECT_EQ(Item(dlg, IDC_NOPROXY_LIST)->GetItems(),
                  (std::vector<std::string>{"intranet", "build.example"}));
        EXPECT_EQ(Stored("NoProxy"), "intranet,build.example");
        EXPECT_EQ(pName->GetWindowText(), "");
        EXPECT_FALSE(pAdd->IsWindowEnabled());
        EXPECT_TRUE(m_host.m_messages.empty());

        // Part of an existing entry: refused with the entry that covers it,
        // the list as it was.
        pName->TypeText("NET");
        pAdd->Click();
        EXPECT_EQ(m_host.MessageTexts(),
                  std::vector<std::string>{"'net' is already covered by 'intranet'"});
        EXPECT_EQ(m_host.m_messages[0].nHelpContext, 0x30000u + 5009u);
        EXPECT_EQ(Item(dlg, IDC_NOPROXY_LIST)->GetCount(), 2);
        EXPECT_EQ(Stored("NoProxy"), "intranet,build.example");
        EXPECT_EQ(pName->GetWindowText(), "");
        EXPECT_FALSE(pAdd->IsWindowEnabled());

        // Emptying the field by hand disables Add again.
        pName->TypeText("x");
        EXPECT_TRUE(pAdd->IsWindowEnabled());
        pName->TypeText("");
        EXPECT_FALSE(pAdd->IsWindowEnabled());
    });
}

// Message 5009 names the entry that covers the name; a name that is a whole
// entry, or runs across entries, gets the message as it always read.
TEST_F(CProxyDialogTest, RefusedNameSaysWhatCoversIt) {
    struct Case {
        const char* pszList;
        const char* pszName;
        std::string strMessage;
    };
    const std::vector<Case> cases = {
        {"intranet.example,localhost", "net", "'net' is already covered by 'intranet.example'"},
        {"localhost,intranet.example", "intra", "'intra' is already covered by 'intranet.example'"},
        {"localhost,intranet.example", "localhost", kNotAdded},
        {"a.example,b.example", "example,b", kNotAdded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszList) + " + " + c.pszName);
        theApp.m_strNoProxy = c.pszList;
        m_host.m_messages.clear();
        Run([&](CProxyDialog& dlg) {
            Item(dlg, IDC_NOPROXY_NAME)->TypeText(c.pszName);
            Item(dlg, IDC_NOPROXY_ADD)->Click();
        });
        EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{c.strMessage});
        ASSERT_EQ(m_host.m_messages.size(), 1u);
        EXPECT_EQ(m_host.m_messages[0].nHelpContext, 0x30000u + 5009u);
        EXPECT_EQ(theApp.m_strNoProxy, c.pszList);
    }
}

// Enter (IDOK with the focus where it is) in the name field adds the name and
// keeps the dialog open; with the field empty, or from elsewhere, it is Done.
TEST_F(CProxyDialogTest, EnterInTheNameFieldAddsTheName) {
    int nResult = Run([&](CProxyDialog& dlg) {
        Item(dlg, IDC_NOPROXY_NAME)->TypeText("Build.Example");
        dlg.SendCommand(IDOK);
        EXPECT_TRUE(dlg.IsRunning());
        EXPECT_EQ(Item(dlg, IDC_NOPROXY_LIST)->GetItems(),
                  std::vector<std::string>{"build.example"});
        EXPECT_EQ(Item(dlg, IDC_NOPROXY_NAME)->GetWindowText(), "");
        EXPECT_EQ(dlg.GetFocus(), Item(dlg, IDC_NOPROXY_NAME));
        dlg.SendCommand(IDOK);  // the field is empty now
        EXPECT_FALSE(dlg.IsRunning());
    });
    EXPECT_EQ(nResult, static_cast<int>(IDOK));
    EXPECT_EQ(Stored("NoProxy"), "build.example");

    Run([&](CProxyDialog& dlg) {
        Item(dlg, IDC_NOPROXY_NAME)->TypeText("typed");
        Item(dlg, IDC_PROXY_SERVER)->SetFocus();
        dlg.SendCommand(IDOK);
        EXPECT_FALSE(dlg.IsRunning());
    });
    EXPECT_EQ(theApp.m_strNoProxy, "build.example");
}

// The Delete key in the list removes the selected entry, as the button does;
// other keys are the list's own, and without a selection Delete removes nothing.
TEST_F(CProxyDialogTest, DeleteKeyInTheListRemovesTheSelectedEntry) {
    theApp.m_strNoProxy = "a,b,c";
    Run([](CProxyDialog& dlg) {
        CControl* pList = Item(dlg, IDC_NOPROXY_LIST);
        EXPECT_TRUE(pList->KeyDown(VK_DELETE));
        EXPECT_EQ(pList->GetCount(), 3);
        pList->SelectItem(1);
        EXPECT_FALSE(pList->KeyDown('A'));
        EXPECT_TRUE(pList->KeyDown(VK_DELETE));
        EXPECT_EQ(pList->GetItems(), (std::vector<std::string>{"a", "c"}));
        EXPECT_FALSE(Item(dlg, IDC_NOPROXY_DELETE)->IsWindowEnabled());
    });
    EXPECT_EQ(theApp.m_strNoProxy, "a,c");
}

TEST_F(CProxyDialogTest, DeleteRemovesExactlyThatEntry) {
    struct Case {
        const char* pszList;
        int nIndex;
        std::vector<std::string> itemsAfter;
        const char* pszStored;  // nullptr: nothing written
    };
    const std::vector<Case> cases = {
        {"a,b,c", 0, {"b", "c"}, "b,c"},
        {"a,b,c", 1, {"a", "c"}, "a,c"},
        {"a,b,c", 2, {"a", "b"}, "a,b"},
        {"a", 0, {}, ""},
        {"a,b,", 2, {"a", "b"}, nullptr},  // the empty line: the list box only
        {"intranet,net", 1, {"intranet"}, "intranet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszList) + " delete #" + std::to_string(c.nIndex));
        WriteIni("");
        theApp.m_strNoProxy = c.pszList;
        Run([&](CProxyDialog& dlg) {
            CControl* pDelete = Item(dlg, IDC_NOPROXY_DELETE);
            Item(dlg, IDC_NOPROXY_LIST)->SelectItem(c.nIndex);
            EXPECT_TRUE(pDelete->IsWindowEnabled());
            pDelete->Click();
            EXPECT_EQ(Item(dlg, IDC_NOPROXY_LIST)->GetItems(), c.itemsAfter);
            EXPECT_EQ(Item(dlg, IDC_NOPROXY_LIST)->GetCurSel(), -1);
            EXPECT_EQ(dlg.m_nSel, -1);
            EXPECT_FALSE(pDelete->IsWindowEnabled());
            EXPECT_EQ(Stored("NoProxy"), c.pszStored ? c.pszStored : "<missing>");
        });
        EXPECT_EQ(theApp.m_strNoProxy, c.pszStored ? c.pszStored : c.pszList);
    }
}

TEST_F(CProxyDialogTest, DeleteFollowsTheSelection) {
    theApp.m_strNoProxy = "a,b";
    Run([](CProxyDialog& dlg) {
        CControl* pList = Item(dlg, IDC_NOPROXY_LIST);
        CControl* pDelete = Item(dlg, IDC_NOPROXY_DELETE);
        pList->SelectItem(1);
        EXPECT_TRUE(pDelete->IsWindowEnabled());
        pList->CancelSelection();
        EXPECT_FALSE(pDelete->IsWindowEnabled());
        pDelete->Click();  // disabled, and nothing selected anyway
        EXPECT_EQ(pList->GetCount(), 2);
    });
    EXPECT_EQ(theApp.m_strNoProxy, "a,b");
}

}  // namespace
