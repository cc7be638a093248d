/*
 * Runs modal dialogs made from templates and checks their data exchange, controls, notifications,
 * timers and results. DoModal does not return until the dialog ends, so RunWith hands the host a
 * function that works on the dialog from inside its loop. CTestDialog passes the dialog's virtual
 * handlers on to functions a test supplies and logs what arrives. Expectations then compare that
 * log, the exchanged variables and the host's record of messages, help requests and openings. Some
 * tests call DoModal directly and let timers, posted messages or the init handler end the dialog.
 */
#include "platform/dialog.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "platform/host.h"
#include "res/control_ids.h"
#include "res/dialog_templates.h"
#include "support/recording_host.h"

namespace {

// The application's templates: the main dialog's edits and check boxes, the
// proxy dialog's list box.
constexpr UINT kMain = IDD_MAIN;
constexpr UINT kProxy = IDD_PROXY;
// OnMessage logs a message as its distance from WM_USER, so this one appears as "message 50" and
// WM_TEST + 1 as "message 51".
constexpr UINT WM_TEST = WM_USER + 50;

const char kIntMessage[] = "Please enter an integer.";

// What the dialog logs of a command of a control.
std::string Command(int nID, UINT nNotify) {
    // Has to build the same text as CTestDialog::OnCommand pushes, because the tests compare whole
    // log entries.
    return "command " + std::to_string(nID) + " " + std::to_string(nNotify);
}
// The number sums a help base of 0x30000 and the message's string number 61440; the range message
// uses the next one, 61441.
const UINT kIntContext = 0x30000 + 61440;

// A dialog whose exchange and handlers a test fills in; it logs what reaches it.
class CTestDialog : public CDialog {
  public:
    explicit CTestDialog(UINT nID = kMain, CDialog* pParent = nullptr) : CDialog(nID, pParent) {}

    // Serves both directions: UpdateData(TRUE) reads the controls into the variables and
    // UpdateData(FALSE) writes them back. Opening a dialog also runs it once to load the controls,
    // before a RunWith function gets its turn.
    std::function<void(CDataExchange*)> m_fnExchange;
    std::function<BOOL(CTestDialog&)> m_fnInit;  // after the base initialisation
    std::function<void(CTestDialog&, UINT, WPARAM)> m_fnMessage;
    std::function<void(CTestDialog&, UINT_PTR)> m_fnTimer;
    std::vector<std::string> m_log;

    using CDialog::UpdateData;

  protected:
    void DoDataExchange(CDataExchange* pDX) override {
        // A test without an exchange leaves the function empty, and calling an empty std::function
        // would throw.
        if (m_fnExchange) m_fnExchange(pDX);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // The result decides the first focus: TRUE lets the dialog put it on the first tab stop,
        // FALSE keeps it where the function moved it.
        return m_fnInit ? m_fnInit(*this) : TRUE;
    }
    BOOL OnCommand(UINT nID, UINT nNotify) override {
        // Logged before the base class acts, so a command that ends the dialog is in the log too.
        // Passing it on afterwards keeps the normal handling of buttons such as OK and Cancel.
        m_log.push_back("command " + std::to_string(nID) + " " + std::to_string(nNotify));
        return CDialog::OnCommand(nID, nNotify);
    }
    void OnTimer(UINT_PTR nIDEvent) override {
        // The entry is pushed before the function runs, so a function that counts ticks in the log
        // already sees the current one: the third call finds three entries.
        m_log.push_back("timer " + std::to_string(nIDEvent));
        if (m_fnTimer) m_fnTimer(*this, nIDEvent);
    }
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM) override {
        m_log.push_back("message " + std::to_string(message - WM_USER));
        if (m_fnMessage) m_fnMessage(*this, message, wParam);
        return 0;
    }
    void OnDestroy() override { m_log.push_back("destroy"); }
    int OnVKeyToItem(UINT nKey, CControl* pList, UINT nIndex) override {
        m_log.push_back("key " + std::to_string(nKey) + " list " +
                        std::to_string(pList ? pList->GetDlgCtrlID() : 0) + " at " +
                        std::to_string(nIndex));
        // -2 tells the list that the dialog dealt with the key, which makes KeyDown return true;
        // -1 leaves the key to the list and KeyDown returns false.
        return nKey == VK_DELETE ? -2 : -1;
    }
    void OnDropFiles(const std::string& strPath) override { m_log.push_back("drop " + strPath); }
};

// Compares whole entries, not beginnings: "drop " counts only a drop with an empty path, and
// "timer 1" would not count "timer 10".
int Count(const std::vector<std::string>& log, const std::string& str) {
    return static_cast<int>(std::count(log.begin(), log.end(), str));
}

class DialogTest : public ::testing::Test {
  protected:
    // Runs dlg modally; fn acts inside its loop and ends it (EndDialog by default).
    int RunWith(CTestDialog& dlg, const std::function<void(CTestDialog&)>& fn) {
        // Registered before DoModal, which blocks until the dialog ends. The host finds the
        // function by template id, so it runs for whichever dialog opens from that template.
        m_host.OnDialogOpen(dlg.GetTemplateID(), [&](CDialog& d) {
            fn(dlg);
            // Without this a function that does not end the dialog would leave DoModal running for
            // good. The check keeps the result of a dialog that fn already ended.
            if (d.IsRunning()) d.EndDialog(IDCANCEL);
        });
        int nResult = dlg.DoModal();
        // The registered function refers to dlg and fn of this call, so it must be gone before
        // another dialog opens from the same template.
        m_host.OnDialogOpen(dlg.GetTemplateID(), nullptr);
        return nResult;
    }

    // A test fixture is built anew for each test, so the record starts empty. Tests that check
    // several rows in one dialog clear m_messages themselves.
    CRecordingHost m_host;
};

// ---- Templates --------------------------------------------------------------

// Dialogs are made from the templates installed, found by id; a dialog whose
// template is not there cannot open.
TEST_F(DialogTest, TemplatesAreTheInstalledOnes) {
    // The ids stand in the order 9, 7 on purpose: AllDlgTemplates is expected to list them as 7,
    // 9, whatever their order here.
    const std::vector<DlgTemplate> own = {
        {9, "Nine", 0, 0, 40, 20, DS_POPUP, "MS Sans Serif", 8, {}},
        {7,
         "Seven",
         0,
         0,
         40,
         20,
         DS_POPUP,
         "MS Sans Serif",
         8,
         {{IDOK, CtlKind::DefPushButton, "OK", 4, 4, 30, 12, CS_TABSTOP}}},
    };
    SetDlgTemplates(&own);
    ASSERT_NE(FindDlgTemplate(7), nullptr);
    EXPECT_EQ(FindDlgTemplate(7)->strCaption, "Seven");
    EXPECT_EQ(FindDlgTemplate(kMain), nullptr);
    std::vector<UINT> ids;
    for (const DlgTemplate* p : AllDlgTemplates())
        ids.push_back(p->nID);
    EXPECT_EQ(ids, (std::vector<UINT>{7, 9}));
    CTestDialog seven(7);
    EXPECT_EQ(RunWith(seven, [](CTestDialog& d) { d.EndDialog(IDOK); }), static_cast<int>(IDOK));
    CTestDialog none(kMain);
    // kMain is a valid id of the application, but only templates 7 and 9 are installed now, so
    // opening fails with -1.
    EXPECT_EQ(none.DoModal(), -1);

    // A null set means no templates at all: finding one gives null and the list of all is empty.
    SetDlgTemplates(nullptr);
    EXPECT_EQ(FindDlgTemplate(7), nullptr);
    EXPECT_TRUE(AllDlgTemplates().empty());
    // The installed set outlasts this test while own does not, and the tests that follow open the
    // application's dialogs.
    SetDlgTemplates(&AppDlgTemplates());
}

// ---- Integer conversion and validation -----------------------------------

TEST_F(DialogTest, IntegerConversionFollowsTheFrameworkRules) {
    // The table fixes the accepted form: spaces and tabs around the number, one optional sign
    // directly before the digits, and a value from -32768 to 32767. Zero is accepted only without
    // a sign, so "0" and "00" pass but "+0" and "-0" fail. A newline does not count as blank.
    struct Case {
        const char* pszText;
        bool bOK;
        int nValue;  // when bOK
    };
    const Case cases[] = {
        {"5", true, 5},         {" 7", true, 7},           {"7 ", true, 7},
        {"\t-12\t", true, -12}, {"+3", true, 3},           {"007", true, 7},
        {"32767", true, 32767}, {"32768", false, 0},       {"-32768", true, -32768},
        {"-32769", false, 0},   {"99999999999", false, 0}, {"abc", false, 0},
        {"", false, 0},         {"  ", false, 0},          {"0", true, 0},
        {" 0", true, 0},        {"\t0 ", true, 0},         {"00", true, 0},
        {"+0", false, 0},       {"-0", false, 0},          {"1x", false, 0},
        {"1 2", false, 0},      {"- 5", false, 0},         {"-", false, 0},
        {"\n5", false, 0},      {"0x10", false, 0},        {"5\n", false, 0},
    };
    int nValue = 0;
    CTestDialog dlg;
    dlg.m_fnExchange = [&](CDataExchange* pDX) { DDX_Text(pDX, IDC_TIMEOUT, nValue); };
    RunWith(dlg, [&](CTestDialog& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("text \"") + c.pszText + "\"");
            m_host.m_messages.clear();
            // A mark that no good row yields: if the conversion fails, 99 must still be there,
            // which shows that the variable was not touched.
            nValue = 99;
            d.GetDlgItem(IDC_TIMEOUT)->SetWindowText(c.pszText);
            EXPECT_EQ(d.UpdateData(TRUE), c.bOK ? TRUE : FALSE);
            EXPECT_EQ(nValue, c.bOK ? c.nValue : 99);
            if (c.bOK) {
                EXPECT_TRUE(m_host.m_messages.empty());
            } else {
                ASSERT_EQ(m_host.m_messages.size(), 1u);
                EXPECT_EQ(m_host.m_messages[0].strText, kIntMessage);
                EXPECT_EQ(m_host.m_messages[0].nHelpContext, kIntContext);
            }
        }
    });
}

// Conversion and range check are two steps. For "61", DDX_Text first stores 61, then DDV_MinMaxInt
// finds it above 60 and makes UpdateData return FALSE. So a caller may find an out-of-range value
// in its variable after a failed exchange, unlike after text that is no number.
TEST_F(DialogTest, RangeCheckStoresTheValueThenComplains) {
    struct Case {
        const char* pszText;
        bool bOK;
        int nStored;
    };
    const Case cases[] = {{"0", true, 0}, {"60", true, 60}, {"61", false, 61}, {"-1", false, -1}};
    int nValue = 0;
    CTestDialog dlg;
    dlg.m_fnExchange = [&](CDataExchange* pDX) {
        DDX_Text(pDX, IDC_TIMEOUT, nValue);
        DDV_MinMaxInt(pDX, nValue, 0, 60);
    };
    RunWith(dlg, [&](CTestDialog& d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pszText);
            m_host.m_messages.clear();
            d.GetDlgItem(IDC_TIMEOUT)->SetWindowText(c.pszText);
            EXPECT_EQ(d.UpdateData(TRUE), c.bOK ? TRUE : FALSE);
            EXPECT_EQ(nValue, c.nStored);
            if (c.bOK) {
                EXPECT_TRUE(m_host.m_messages.empty());
            } else {
                ASSERT_EQ(m_host.m_messages.size(), 1u);
                EXPECT_EQ(m_host.m_messages[0].strText,
                          "Please enter an integer between 0 and 60.");
                EXPECT_EQ(m_host.m_messages[0].nHelpContext, 0x30000u + 61441u);
                EXPECT_EQ(d.GetFocus(), d.GetDlgItem(IDC_TIMEOUT));
            }
        }
        // Loading never validates.
        m_host.m_messages.clear();
        // 90 lies outside 0 to 60, yet the load shows it without a message, because the check acts
        // only when reading from the controls.
        nValue = 90;
        EXPECT_EQ(d.UpdateData(FALSE), TRUE);
        EXPECT_EQ(d.GetDlgItem(IDC_TIMEOUT)->GetWindowText(), "90");
        EXPECT_TRUE(m_host.m_messages.empty());
    });
}

// A named field's messages say which field and what it takes; they keep the
// framework's string numbers and help contexts. A range check after another
// field's exchange does not borrow that field's name.
TEST_F(DialogTest, NamedFieldMessagesSayWhichFieldAndWhatItTakes) {
    struct Case {
        const char* pszText;
        std::string strMessage;
        UINT nContext;
    };
    const Case cases[] = {
        {"ten", "Skip after: please enter a whole number of seconds", 0x30000u + 61440u},
        {"61", "Skip after: please enter a whole number of seconds from 0 to 60",
         0x30000u + 61441u},
    };
    int nValue = 0, nOther = 0;
    CTestDialog dlg;
    // DDV_MinMaxInt is given no control id: the field it names and focuses is the one exchanged
    // just before it. Each check therefore has to follow directly after the DDX_Text of its own
    // field.
    dlg.m_fnExchange = [&](CDataExchange* pDX) {
        DDX_Text(pDX, IDC_TIMEOUT, nValue, {"Skip after", "a whole number of seconds"});
        DDV_MinMaxInt(pDX, nValue, 0, 60);
        DDX_Text(pDX, IDC_DATE, nOther);
        DDV_MinMaxInt(pDX, nOther, 0, 9);
    };
    RunWith(dlg, [&](CTestDialog& d) {
        d.GetDlgItem(IDC_DATE)->SetWindowText("1");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pszText);
            m_host.m_messages.clear();
            d.GetDlgItem(IDC_TIMEOUT)->SetWindowText(c.pszText);
            EXPECT_EQ(d.UpdateData(TRUE), FALSE);
            ASSERT_EQ(m_host.m_messages.size(), 1u);
            EXPECT_EQ(m_host.m_messages[0].strText, c.strMessage);
            EXPECT_EQ(m_host.m_messages[0].nHelpContext, c.nContext);
            EXPECT_EQ(d.GetFocus(), d.GetDlgItem(IDC_TIMEOUT));
        }
        // Now the first field passes with 5, so the exchange goes on to the second, where 10 is
        // above 9. That field was given no name, so the general wording must appear, without "Skip
        // after".
        m_host.m_messages.clear();
        d.GetDlgItem(IDC_TIMEOUT)->SetWindowText("5");
        d.GetDlgItem(IDC_DATE)->SetWindowText("10");
        EXPECT_EQ(d.UpdateData(TRUE), FALSE);
        EXPECT_EQ(m_host.MessageTexts(),
                  std::vector<std::string>{"Please enter an integer between 0 and 9."});
    });
}

// A failure stops the exchange where it stands: the members before the field
// have their new values, the ones after keep theirs, and the field gets the
// focus with its whole text selected.
TEST_F(DialogTest, FailureStopsTheExchangeAtTheFailingField) {
    std::string strBefore = "old", strAfter = "old";
    int nValue = 5, nCheck = 0;
    CTestDialog dlg;
    // The order of these calls is what the test is about: one field before the failing one, then
    // two after it whose variables must stay as they were.
    dlg.m_fnExchange = [&](CDataExchange* pDX) {
        DDX_Text(pDX, IDC_LOCALANCHOR, strBefore);
        DDX_Text(pDX, IDC_TIMEOUT, nValue);
        DDV_MinMaxInt(pDX, nValue, 0, 60);
        DDX_Text(pDX, IDC_RESULT, strAfter);
        DDX_Check(pDX, IDC_NODATE, nCheck);
    };
    RunWith(dlg, [&](CTestDialog& d) {
        d.GetDlgItem(IDC_LOCALANCHOR)->SetWindowText("new before");
        d.GetDlgItem(IDC_TIMEOUT)->SetWindowText("12a");
        d.GetDlgItem(IDC_RESULT)->SetWindowText("new after");
        d.GetDlgItem(IDC_NODATE)->SetCheck(1);
        // Puts the focus on another field first, so that finding it on the failing one afterwards
        // can only come from the failed exchange.
        d.GetDlgItem(IDC_RESULT)->SetFocus();

        EXPECT_EQ(d.UpdateData(TRUE), FALSE);
        EXPECT_EQ(strBefore, "new before");
        EXPECT_EQ(nValue, 5);
        EXPECT_EQ(strAfter, "old");
        EXPECT_EQ(nCheck, 0);
        EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{kIntMessage});
        CControl* pField = d.GetDlgItem(IDC_TIMEOUT);
        EXPECT_EQ(d.GetFocus(), pField);
        EXPECT_TRUE(pField->HasFocus());
        // The selection covers positions 0 to 3, the whole length of "12a", so that typing
        // replaces the bad text.
        EXPECT_EQ(pField->GetSelStart(), 0);
        EXPECT_EQ(pField->GetSelEnd(), 3);
    });
}

TEST_F(DialogTest, LoadingWritesTheMembersIntoTheControls) {
    std::string strText = "a path";
    // The three check values cover a number that is no check state (7), the third state (2) and
    // plain checked (1). Loading corrects the 7 in the variable too, not just in the box.
    int nValue = -5, nCheckA = 7, nCheckB = 2, nCheckC = 1;
    CTestDialog dlg;
    dlg.m_fnExchange = [&](CDataExchange* pDX) {
        DDX_Text(pDX, IDC_LOCALANCHOR, strText);
        DDX_Text(pDX, IDC_TIMEOUT, nValue);
        DDX_Check(pDX, IDC_NODATE, nCheckA);
        DDX_Check(pDX, IDC_LASTVISIT, nCheckB);
        DDX_Check(pDX, IDC_TITLE, nCheckC);  // a label holds a check state too; no harm
    };
    // No UpdateData comes before the first checks: opening the dialog has already loaded the
    // controls from the variables.
    RunWith(dlg, [&](CTestDialog& d) {
        EXPECT_EQ(d.GetDlgItem(IDC_LOCALANCHOR)->GetWindowText(), "a path");
        EXPECT_EQ(d.GetDlgItem(IDC_TIMEOUT)->GetWindowText(), "-5");
        // A check value the box cannot hold is shown and kept as unchecked.
        EXPECT_EQ(d.GetDlgItem(IDC_NODATE)->GetCheck(), 0);
        EXPECT_EQ(nCheckA, 0);
        EXPECT_EQ(d.GetDlgItem(IDC_LASTVISIT)->GetCheck(), 2);
        EXPECT_EQ(nCheckB, 2);

        // Each box gets one click: the first goes from 0 to 1, the second from its third state 2
        // to 0, and reading back brings both into the variables.
        d.GetDlgItem(IDC_NODATE)->Click();
        d.GetDlgItem(IDC_LASTVISIT)->Click();
        EXPECT_EQ(d.UpdateData(TRUE), TRUE);
        EXPECT_EQ(nCheckA, 1);
        EXPECT_EQ(nCheckB, 0);
    });
}

TEST_F(DialogTest, ListIndexExchangeSelectsAndReads) {
    int nSel = 1;
    CTestDialog dlg(kProxy);
    // The load done at opening finds an empty list, where index 1 cannot be selected. The strings
    // are therefore added here and the exchange is run once more.
    dlg.m_fnInit = [&](CTestDialog& d) {
        for (const char* psz : {"alpha", "beta", "gamma"})
            d.GetDlgItem(IDC_NOPROXY_LIST)->AddString(psz);
        d.UpdateData(FALSE);
        return TRUE;
    };
    dlg.m_fnExchange = [&](CDataExchange* pDX) { DDX_LBIndex(pDX, IDC_NOPROXY_LIST, nSel); };
    RunWith(dlg, [&](CTestDialog& d) {
        CControl* pList = d.GetDlgItem(IDC_NOPROXY_LIST);
        EXPECT_EQ(pList->GetCurSel(), 1);
        pList->SelectItem(2);
        d.UpdateData(TRUE);
        EXPECT_EQ(nSel, 2);
        // No selection travels as -1 in both directions: reading an unselected list stores -1, and
        // loading -1 further down clears the selection.
        pList->CancelSelection();
        d.UpdateData(TRUE);
        EXPECT_EQ(nSel, -1);
        nSel = 0;
        d.UpdateData(FALSE);
        EXPECT_EQ(pList->GetCurSel(), 0);
        nSel = -1;
        d.UpdateData(FALSE);
        EXPECT_EQ(pList->GetCurSel(), -1);
    });
}

TEST_F(DialogTest, ListBoxKeepsItsSelectionOnTheSameItem) {
    CTestDialog dlg(kProxy);
    RunWith(dlg, [&](CTestDialog& d) {
        CControl* pList = d.GetDlgItem(IDC_NOPROXY_LIST);
        for (const char* psz : {"a", "bb", "", "d"})
            pList->AddString(psz);
        std::string str;
        EXPECT_EQ(pList->GetText(1, str), 2);
        EXPECT_EQ(str, "bb");
        // An empty item has length 0, while an index past the end gives -1, so the two can be told
        // apart.
        EXPECT_EQ(pList->GetTextLen(2), 0);
        EXPECT_EQ(pList->GetTextLen(4), -1);
        EXPECT_EQ(pList->SetCurSel(4), -1);
        EXPECT_EQ(pList->GetCurSel(), -1);

        // DeleteString returns how many items are left. With the empty item at 2 selected,
        // deleting item 0 leaves 3 and moves the selection to 1; deleting "d" behind it changes
        // nothing; deleting the selected item itself leaves no selection.
        EXPECT_EQ(pList->SetCurSel(2), 2);
        EXPECT_EQ(pList->DeleteString(0), 3);  // an item before it
        EXPECT_EQ(pList->GetCurSel(), 1);
        EXPECT_EQ(pList->DeleteString(2), 2);  // an item after it
        EXPECT_EQ(pList->GetCurSel(), 1);
        EXPECT_EQ(pList->DeleteString(1), 1);  // the item itself
        EXPECT_EQ(pList->GetCurSel(), -1);
        EXPECT_EQ(pList->DeleteString(5), -1);
        EXPECT_EQ(pList->GetItems(), std::vector<std::string>{"bb"});

        // InsertString returns the index of the new item. Inserting before the selected "bb" moves
        // the selection from 0 to 1; both -1 and an index past the end, such as 9, append.
        EXPECT_EQ(pList->SetCurSel(0), 0);
        EXPECT_EQ(pList->InsertString(0, "first"), 0);  // before the selection
        EXPECT_EQ(pList->GetCurSel(), 1);
        EXPECT_EQ(pList->InsertString(-1, "last"), 2);
        EXPECT_EQ(pList->InsertString(9, "end"), 3);
        EXPECT_EQ(pList->GetCurSel(), 1);
        EXPECT_EQ(pList->GetItems(), (std::vector<std::string>{"first", "bb", "last", "end"}));
    });
}

TEST_F(DialogTest, ControlObjectsAreBoundAtTheFirstExchangeOnly) {
    CEdit edit;
    int nExchanges = 0;
    CTestDialog dlg;
    dlg.m_fnExchange = [&](CDataExchange* pDX) {
        ++nExchanges;
        // The first exchange, at opening, names one control and later ones another. If a bound
        // object were bound again, edit would end up on IDC_LOCALANCHOR after the UpdateData
        // below.
        DDX_Control(pDX, nExchanges == 1 ? IDC_TIMEOUT : IDC_LOCALANCHOR, edit);
    };
    RunWith(dlg, [&](CTestDialog& d) {
        d.UpdateData(TRUE);
        EXPECT_EQ(edit.Get(), d.GetDlgItem(IDC_TIMEOUT));
        edit.SetWindowText("x");
        edit.EnableWindow(FALSE);
        EXPECT_EQ(d.GetDlgItem(IDC_TIMEOUT)->GetWindowText(), "x");
        EXPECT_FALSE(d.GetDlgItem(IDC_TIMEOUT)->IsWindowEnabled());
    });
}

// ---- User actions ----------------------------------------------------------

TEST_F(DialogTest, UserActionsNotifyTheDialogOnlyForEnabledControls) {
    CTestDialog dlg(kProxy);
    RunWith(dlg, [&](CTestDialog& d) {
        d.GetDlgItem(IDC_NOPROXY_LIST)->AddString("one");
        // Drops what opening and filling the list may have logged, so that the comparison below
        // covers the user actions alone.
        d.m_log.clear();
        d.GetDlgItem(IDC_NOPROXY_NAME)->TypeText("name");
        d.GetDlgItem(IDC_PROXY_SERVER)->TypeText("proxy");
        d.GetDlgItem(IDC_PROXY_SERVER)->KillFocus();
        d.GetDlgItem(IDC_NOPROXY_LIST)->SelectItem(0);
        d.GetDlgItem(IDC_NOPROXY_LIST)->CancelSelection();
        d.GetDlgItem(IDC_NOPROXY_ADD)->Click();  // Add is disabled
        d.GetDlgItem(IDC_NOPROXY_ADD)->EnableWindow(TRUE);
        d.GetDlgItem(IDC_NOPROXY_ADD)->Click();
        d.GetDlgItem(IDC_PROXY_PORT)->EnableWindow(FALSE);
        d.GetDlgItem(IDC_PROXY_PORT)->TypeText("1");
        // Eight actions give six entries, since the click on the disabled Add button and the
        // typing into the disabled port field leave none. The second number tells the action: 768
        // for typing, 512 for leaving a field, 1 for selecting, 3 for cancelling a selection, 0
        // for a click.
        EXPECT_EQ(d.m_log, (std::vector<std::string>{
                               Command(IDC_NOPROXY_NAME, 768), Command(IDC_PROXY_SERVER, 768),
                               Command(IDC_PROXY_SERVER, 512), Command(IDC_NOPROXY_LIST, 1),
                               Command(IDC_NOPROXY_LIST, 3), Command(IDC_NOPROXY_ADD, 0)}));
        EXPECT_EQ(d.GetDlgItem(IDC_NOPROXY_NAME)->GetWindowText(), "name");
        EXPECT_EQ(d.GetDlgItem(IDC_PROXY_PORT)->GetWindowText(), "");
        // Leaving the server field moved the focus to the next tab stop.
        EXPECT_EQ(d.GetFocus(), d.GetDlgItem(IDC_PROXY_PORT));
    });
}

// Keys reach the dialog only from a list that wants them, and only while it
// is enabled; the dialog says whether it took the key.
TEST_F(DialogTest, ListKeysReachTheDialogFromAListThatWantsThem) {
    CTestDialog proxy(kProxy);
    RunWith(proxy, [&](CTestDialog& d) {
        CControl* pList = d.GetDlgItem(IDC_NOPROXY_LIST);
        pList->AddString("a");
        pList->AddString("b");
        pList->SelectItem(1);
        d.m_log.clear();
        // The log shows VK_DELETE as 46 and 'X' as 88, each with the selected index 1. The third
        // key press, on the disabled list, must add no entry.
        EXPECT_TRUE(pList->KeyDown(VK_DELETE));
        EXPECT_FALSE(pList->KeyDown('X'));
        pList->EnableWindow(FALSE);
        EXPECT_FALSE(pList->KeyDown(VK_DELETE));
        EXPECT_EQ(d.m_log, (std::vector<std::string>{
                               "key 46 list " + std::to_string(IDC_NOPROXY_LIST) + " at 1",
                               "key 88 list " + std::to_string(IDC_NOPROXY_LIST) + " at 1"}));
        EXPECT_FALSE(d.GetDlgItem(IDC_NOPROXY_NAME)->KeyDown(VK_DELETE));  // an edit: no
    });
}

// A dropped file reaches the dialog only once it accepts files, and each
// opening starts without.
TEST_F(DialogTest, DroppedFileReachesADialogThatAcceptsFiles) {
    CTestDialog dlg;
    // This runs at both openings of the same dialog object, so the second one also proves that the
    // acceptance set during the first is gone.
    dlg.m_fnInit = [](CTestDialog& d) {
        EXPECT_FALSE(d.IsDragAcceptFiles());
        return TRUE;
    };
    RunWith(dlg, [](CTestDialog& d) {
        d.DropFile("/tmp/ignored.html");
        d.DragAcceptFiles();
        d.DropFile("/tmp/taken.html");
        // An empty path is not handed on, even though the dialog accepts files by now.
        d.DropFile("");
        EXPECT_EQ(Count(d.m_log, "drop /tmp/ignored.html"), 0);
        EXPECT_EQ(Count(d.m_log, "drop /tmp/taken.html"), 1);
        EXPECT_EQ(Count(d.m_log, "drop "), 0);
    });
    RunWith(dlg, [](CTestDialog& d) { EXPECT_FALSE(d.IsDragAcceptFiles()); });
}

TEST_F(DialogTest, CheckBoxClickTogglesBeforeNotifying) {
    CTestDialog dlg;
    RunWith(dlg, [&](CTestDialog& d) {
        CControl* pBox = d.GetDlgItem(IDC_NODATE);
        d.m_log.clear();
        pBox->Click();
        EXPECT_EQ(pBox->GetCheck(), 1);
        pBox->Click();
        EXPECT_EQ(pBox->GetCheck(), 0);
        // From the third state a click goes to unchecked, not onward to checked. SetCheck itself
        // sends no notification: the count below is 3, one for each click.
        pBox->SetCheck(2);
        pBox->Click();
        EXPECT_EQ(pBox->GetCheck(), 0);
        EXPECT_EQ(Count(d.m_log, Command(IDC_NODATE, 0)), 3);
    });
}

TEST_F(DialogTest, InitialFocusIsTheFirstTabStopUnlessInitMovedIt) {
    CTestDialog plain;
    RunWith(plain, [](CTestDialog& d) { EXPECT_EQ(d.GetFocus(), d.GetDlgItem(IDC_LOCALANCHOR)); });

    CTestDialog moved;
    moved.m_fnInit = [](CTestDialog& d) {
        // Moving the focus is not enough by itself: the FALSE returned next keeps the dialog from
        // setting it to the first tab stop.
        d.GotoDlgCtrl(d.GetDlgItem(IDC_TIMEOUT));
        return FALSE;
    };
    RunWith(moved, [](CTestDialog& d) { EXPECT_EQ(d.GetFocus(), d.GetDlgItem(IDC_TIMEOUT)); });

    CTestDialog auth(IDD_AUTH);
    RunWith(auth, [](CTestDialog& d) { EXPECT_EQ(d.GetFocus(), d.GetDlgItem(IDC_AUTH_USER)); });
}

TEST_F(DialogTest, HelpOpensTheDialogsContextOrSaysItFailed) {
    CTestDialog dlg;
    RunWith(dlg, [&](CTestDialog& d) {
        d.GetDlgItem(ID_HELP)->Click();
        EXPECT_EQ(m_host.m_helpContexts, std::vector<UINT>{0x20066});
        EXPECT_TRUE(m_host.m_messages.empty());

        // Makes the host refuse to open help, so the same click has to end in a message box
        // instead.
        m_host.m_bHelpAvailable = false;
        d.GetDlgItem(ID_HELP)->Click();
        ASSERT_EQ(m_host.m_messages.size(), 1u);
        EXPECT_EQ(m_host.m_messages[0].strText, "Failed to launch help.");
        EXPECT_EQ(m_host.m_messages[0].nHelpContext, 0x30000u + 61703u);
    });
}

TEST_F(DialogTest, ClientRectWithoutAViewUsesTheDefaultBaseUnits) {
    CTestDialog dlg;
    RunWith(dlg, [](CTestDialog& d) {
        // A client rectangle starts at 0, 0 and carries only the size, not the place in the
        // dialog. The expected numbers follow from the control sizes in the template and change
        // with them.
        EXPECT_EQ(d.GetDlgItem(IDC_PROGRESS)->GetClientRect(), (CRect{0, 0, 360, 19}));
        EXPECT_EQ(d.GetDlgItem(IDC_LOCALANCHOR)->GetClientRect(), (CRect{0, 0, 184, 21}));
    });
}

// ---- The window menu -----------------------------------------------------------

TEST_F(DialogTest, CloseCancelsOnlyWhileItIsEnabled) {
    CTestDialog dlg;
    int nResult = RunWith(dlg, [](CTestDialog& d) {
        d.AppendMenu(0, "");
        d.AppendMenu(0x0030, "Prox&y...");
        // The true at the end makes 6 a position on the menu, which is where Close stands; the
        // call after it finds its item by command id.
        d.EnableMenuItem(6, FALSE, true);
        d.EnableMenuItem(0x0030, FALSE);
        EXPECT_FALSE(d.IsCloseEnabled());
        EXPECT_FALSE(d.IsMenuItemEnabled(SC_CLOSE));
        EXPECT_FALSE(d.IsMenuItemEnabled(0x0030));
        EXPECT_TRUE(d.IsMenuItemEnabled(SC_MINIMIZE));
        EXPECT_FALSE(d.IsMenuItemEnabled(0x0010));  // not on the menu
        // A close request can arrive by two ways, directly or as a WM_SYSCOMMAND message, and both
        // must be ignored while Close is disabled.
        d.SendSysCommand(SC_CLOSE);
        d.WindowProc(WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(d.IsRunning());

        d.EnableMenuItem(6, TRUE, true);
        d.SendSysCommand(SC_CLOSE);
        EXPECT_FALSE(d.IsRunning());
    });
    EXPECT_EQ(nResult, IDCANCEL);
    // IDCANCEL is 2. A single entry shows that the two refused requests did not even reach
    // OnCommand and only the accepted one did.
    EXPECT_EQ(Count(dlg.m_log, "command 2 0"), 1);
}

// ---- The modal run ---------------------------------------------------------

TEST_F(DialogTest, OkEndsOnlyWhenTheExchangeSucceeds) {
    int nValue = 0;
    CTestDialog dlg;
    dlg.m_fnExchange = [&](CDataExchange* pDX) { DDX_Text(pDX, IDC_TIMEOUT, nValue); };
    int nResult = RunWith(dlg, [&](CTestDialog& d) {
        // TypeText replaces the whole text: after "abc" and then "42" the field holds "42", which
        // the second OK stores.
        d.GetDlgItem(IDC_TIMEOUT)->TypeText("abc");
        d.GetDlgItem(IDOK)->Click();
        EXPECT_TRUE(d.IsRunning());
        EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{kIntMessage});
        d.GetDlgItem(IDC_TIMEOUT)->TypeText("42");
        d.GetDlgItem(IDOK)->Click();
        EXPECT_FALSE(d.IsRunning());
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(nValue, 42);
}

TEST_F(DialogTest, CancelEndsAtOnceWithoutAnExchange) {
    int nValue = 3;
    CTestDialog dlg;
    dlg.m_fnExchange = [&](CDataExchange* pDX) { DDX_Text(pDX, IDC_TIMEOUT, nValue); };
    int nResult = RunWith(dlg, [&](CTestDialog& d) {
        // The text would fail the conversion, so a message or a changed nValue would show that
        // cancelling had run the exchange.
        d.GetDlgItem(IDC_TIMEOUT)->TypeText("abc");
        d.SendCommand(IDCANCEL);
        EXPECT_FALSE(d.IsRunning());
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(nValue, 3);
    EXPECT_TRUE(m_host.m_messages.empty());
}

TEST_F(DialogTest, PostedMessagesAndTimersReachTheDialogDuringItsLoop) {
    CTestDialog dlg;
    dlg.m_fnInit = [](CTestDialog& d) {
        // Posted during initialisation, the message waits until the loop runs, which is why it
        // comes first in the log, ahead of the timer ticks.
        d.PostMessage(WM_TEST, 1);
        d.SetTimer(7, 5);
        return TRUE;
    };
    dlg.m_fnTimer = [](CTestDialog& d, UINT_PTR) {
        // The third tick stops the timer and posts the message whose handler ends the dialog with
        // 42. The log must hold exactly three ticks, with "destroy" as its last entry.
        if (Count(d.m_log, "timer 7") == 3) {
            d.KillTimer(7);
            d.PostMessage(WM_TEST + 1);
        }
    };
    dlg.m_fnMessage = [](CTestDialog& d, UINT message, WPARAM) {
        if (message == WM_TEST + 1) d.EndDialog(42);
    };
    EXPECT_EQ(dlg.DoModal(), 42);
    EXPECT_EQ(dlg.m_log, (std::vector<std::string>{"message 50", "timer 7", "timer 7", "timer 7",
                                                   "message 51", "destroy"}));
}

// Whichever way the dialog ends, it is destroyed exactly once, and a
// destroyed dialog gets no more timers.
TEST_F(DialogTest, EveryWayOfEndingDestroysTheDialog) {
    struct Case {
        const char* pszName;
        std::function<void(CTestDialog&)> fnEnd;
        int nResult;
    };
    // The last row stops the event loop without ending the dialog. DoModal must then return
    // IDCANCEL, not the 0 given to Quit, and still destroy the dialog.
    const Case cases[] = {
        {"EndDialog", [](CTestDialog& d) { d.EndDialog(5); }, 5},
        {"OK", [](CTestDialog& d) { d.SendCommand(IDOK); }, IDOK},
        {"Cancel", [](CTestDialog& d) { d.SendCommand(IDCANCEL); }, IDCANCEL},
        {"Close", [](CTestDialog& d) { d.SendSysCommand(SC_CLOSE); }, IDCANCEL},
        {"loop quit by another", [](CTestDialog&) { CEventLoop::Current().Quit(0); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTestDialog dlg;
        dlg.m_fnInit = [](CTestDialog& d) {
            d.SetTimer(1, 1);
            return TRUE;
        };
        dlg.m_fnTimer = [&](CTestDialog& d, UINT_PTR) {
            // Ends the dialog from inside its own loop, and only while it is running, so a late
            // tick could not end it a second time.
            if (d.IsRunning()) c.fnEnd(d);
        };
        EXPECT_EQ(dlg.DoModal(), c.nResult);
        EXPECT_FALSE(dlg.IsRunning());
        EXPECT_EQ(Count(dlg.m_log, "destroy"), 1);

        // The ended dialog's timer was not killed, yet it never fires again.
        const int nTicks = Count(dlg.m_log, "timer 1");
        // A second dialog keeps the event loop going for five ticks at interval 2, giving the old
        // timer with interval 1 ample time to fire if it were still alive.
        CTestDialog other;
        other.m_fnInit = [](CTestDialog& d) {
            d.SetTimer(2, 2);
            return TRUE;
        };
        other.m_fnTimer = [](CTestDialog& d, UINT_PTR) {
            if (Count(d.m_log, "timer 2") == 5) d.EndDialog(0);
        };
        other.DoModal();
        EXPECT_EQ(Count(dlg.m_log, "timer 1"), nTicks);
    }

    CTestDialog endsInInit;
    endsInInit.m_fnInit = [](CTestDialog& d) {
        d.EndDialog(9);
        return TRUE;
    };
    // Ended during initialisation, the dialog still returns its result of 9 and is destroyed, and
    // nothing else reaches it.
    EXPECT_EQ(endsInInit.DoModal(), 9);
    EXPECT_EQ(endsInInit.m_log, std::vector<std::string>{"destroy"});
}

// An outer dialog ended while an inner one runs keeps its loop until the
// inner one is done, and both get their own results.
TEST_F(DialogTest, NestedDialogsEndInnermostFirst) {
    CTestDialog outer;
    CTestDialog inner(IDD_ABOUTBOX, &outer);
    std::vector<std::string> order;
    int nInner = 0;
    outer.m_fnInit = [](CTestDialog& d) {
        d.PostMessage(WM_TEST);
        return TRUE;
    };
    // The first message opens the inner dialog from inside this handler, so the outer loop waits
    // beneath it. The second one arrives through the inner loop and ends the outer dialog with 7,
    // but its DoModal can return only after the inner one has returned 8. Hence "outer ended"
    // comes before "inner returned".
    outer.m_fnMessage = [&](CTestDialog& d, UINT message, WPARAM) {
        if (message == WM_TEST) {
            nInner = inner.DoModal();
            order.push_back("inner returned");
        } else {
            d.EndDialog(7);
            order.push_back("outer ended");
        }
    };
    inner.m_fnInit = [&](CTestDialog& d) {
        outer.PostMessage(WM_TEST + 1);  // reaches the outer dialog in this loop
        // The delay lets the message posted just before be handled first; the timer function then
        // checks that the outer dialog has already ended.
        d.SetTimer(1, 10);
        return TRUE;
    };
    inner.m_fnTimer = [&](CTestDialog& d, UINT_PTR) {
        EXPECT_FALSE(outer.IsRunning());
        d.EndDialog(8);
    };
    EXPECT_EQ(outer.DoModal(), 7);
    EXPECT_EQ(nInner, 8);
    EXPECT_EQ(order, (std::vector<std::string>{"outer ended", "inner returned"}));
}

TEST_F(DialogTest, OpeningAgainStartsFromTheTemplateWithTheSameControls) {
    CEdit edit;
    std::string strText;
    CTestDialog dlg;
    dlg.m_fnExchange = [&](CDataExchange* pDX) {
        DDX_Control(pDX, IDC_LOCALANCHOR, edit);
        DDX_Text(pDX, IDC_DATE, strText);
    };
    RunWith(dlg, [](CTestDialog& d) {
        d.GetDlgItem(IDC_SKIP)->EnableWindow(TRUE);
        d.GetDlgItem(IDC_NODATE)->SetCheck(1);
        d.SetWindowText("changed");
        d.AppendMenu(0x0010, "&About");
    });
    // The control is still there after the dialog has closed. Reopening must use the same object,
    // because edit is bound only once and would otherwise point to a control no longer in use.
    CControl* pFirst = edit.Get();
    // Each change made in the first run is checked here: enabled state, check mark, caption and
    // added menu item all have to be back as the template has them.
    RunWith(dlg, [&](CTestDialog& d) {
        EXPECT_EQ(d.GetDlgItem(IDC_LOCALANCHOR), pFirst);
        EXPECT_FALSE(d.GetDlgItem(IDC_SKIP)->IsWindowEnabled());
        EXPECT_EQ(d.GetDlgItem(IDC_NODATE)->GetCheck(), 0);
        EXPECT_EQ(d.GetWindowText(), "Linkpeek");
        EXPECT_TRUE(d.GetMenuItems().empty());
    });
    EXPECT_EQ(m_host.m_dialogsOpened, (std::vector<UINT>{kMain, kMain}));
}

TEST_F(DialogTest, UnknownTemplateFailsWithoutOpening) {
    CTestDialog dlg(999);
    // DoModal is called directly, as there is no loop to act in. The empty log shows that not even
    // "destroy" is sent to a dialog that never opened.
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_TRUE(dlg.m_log.empty());
    EXPECT_TRUE(m_host.m_dialogsOpened.empty());
}

}  // namespace
