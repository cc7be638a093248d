// The main dialog in the dialog model: the "Main" settings read at opening and
// written at destruction, the data exchange and its validation, the running
// state, the window menu, the Browse buttons and the unattended start.
#include "app/main_dialog.h"

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anchors/references.h"
#include "app/app_fixture.h"
#include "app/main_app.h"
#include "app/proxy_dialog.h"
#include "run/run_params.h"
#include "support/recording_host.h"
#include "support/rename_counter.h"

namespace {

// The tests compare these texts whole, so they must change together with the dialog's own. The
// first is for text that does not convert to a number, the second for a number that converts but
// lies outside 0 to 60.
const std::string kIntMessage = "Skip after: please enter a whole number of seconds";
const std::string kRangeMessage = "Skip after: please enter a whole number of seconds from 0 to 60";

// Records the commands that reach the dialog; a Start is only recorded, so
// that no run begins.
class CProbeDialog : public CMainDialog {
  public:
    std::vector<UINT> m_commands;

  protected:
    // The id is recorded before anything else, so a Start shows up in the list even though it goes
    // no further. TRUE reports it as handled; the other commands go on to the base class, so Done
    // and Esc still work on a probe dialog.
    BOOL OnCommand(UINT nID, UINT nNotify) override {
        m_commands.push_back(nID);
        if (nID == IDC_START) return TRUE;
        return CMainDialog::OnCommand(nID, nNotify);
    }
};

class CMainDialogTest : public CAppTest {
  protected:
    // Runs dlg modally; fn acts as the user inside its loop. A dialog that fn
    // leaves open is ended afterwards without an exchange.
    int Run(CMainDialog& dlg, const std::function<void(CMainDialog&)>& fn) {
        m_host.OnDialogOpen(IDD_MAIN, [&](CDialog& d) {
            fn(static_cast<CMainDialog&>(d));
            if (d.IsRunning()) d.EndDialog(IDCANCEL);
        });
        return dlg.DoModal();
    }
    // The dialog is a local here, so it is destroyed before this returns and the settings are
    // already in the file when a test checks them. With the other overload the caller owns the
    // dialog, and the file is written only when the caller's object goes.
    int Run(const std::function<void(CMainDialog&)>& fn) {
        CMainDialog dlg;
        return Run(dlg, fn);
    }

    static std::string Text(CDialog& dlg, int nID) { return dlg.GetDlgItem(nID)->GetWindowText(); }
    static bool Enabled(CDialog& dlg, int nID) { return dlg.GetDlgItem(nID)->IsWindowEnabled(); }

    // Where each key's line starts in the file; npos when missing.
    std::vector<std::size_t> KeyPositions(const std::vector<std::string>& keys) const {
        // The added newline lets a key on the first line match too, and tying the match to a line
        // start keeps "Date=" from being found inside "NoDate=". Each hit is the newline before
        // the key, whose index in the prefixed text equals the key's offset in the file.
        std::string strText = "\n" + ReadIni();
        std::vector<std::size_t> positions;
        for (const std::string& strKey : keys)
            positions.push_back(strText.find("\n" + strKey + "="));
        return positions;
    }

    // The fallback text tells a key that is absent from one stored with an empty value, which the
    // first-start test depends on.
    std::string Main(const char* pszKey) const {
        return theApp.m_profile.GetString("Main", pszKey, "<missing>");
    }

    CRecordingHost m_host;
};

TEST_F(CMainDialogTest, FirstStartWithoutSettings) {
    Run([](CMainDialog& dlg) {
        EXPECT_EQ(Text(dlg, IDC_LOCALANCHOR), "");
        EXPECT_EQ(Text(dlg, IDC_DATE), "");
        EXPECT_EQ(Text(dlg, IDC_RESULT), "");
        EXPECT_EQ(Text(dlg, IDC_TIMEOUT), "10");
        EXPECT_EQ(dlg.GetDlgItem(IDC_NODATE)->GetCheck(), 1);
        EXPECT_EQ(dlg.GetDlgItem(IDC_LASTVISIT)->GetCheck(), 1);
        EXPECT_FALSE(Enabled(dlg, IDC_SKIP));
        EXPECT_FALSE(Enabled(dlg, IDC_CONNECTING));
        EXPECT_FALSE(Enabled(dlg, IDC_WAITING));
        EXPECT_EQ(Text(dlg, IDC_START), "&Start");
        EXPECT_EQ(dlg.m_progress.m_nFill, dlg.m_progress.m_rcBar.left);
        EXPECT_EQ(dlg.m_progress.m_nPercent, 0);
        EXPECT_FALSE(dlg.m_bRunning);
        EXPECT_TRUE(dlg.IsCentered());
        EXPECT_EQ(dlg.GetFocus(), dlg.GetDlgItem(IDC_LOCALANCHOR));
        EXPECT_EQ(dlg.GetWindowText(), "Linkpeek");
        dlg.GetDlgItem(IDOK)->Click();
    });
    EXPECT_TRUE(m_host.m_messages.empty());
    EXPECT_EQ(Main("Result"), "");
    EXPECT_EQ(Main("LocalAnchor"), "");
    EXPECT_EQ(Main("TimeOut"), "10");
    EXPECT_EQ(Main("NoDate"), "1");
    EXPECT_EQ(Main("LastVisit"), "1");
    EXPECT_EQ(Main("Date"), "");
    EXPECT_EQ(m_host.m_nQuitHelpCalls, 1);
}

// Done, Esc and the Done that an unattended run posts at its end all write
// the six keys, in their order, with what the fields hold, in one replacement
// of the file.
TEST_F(CMainDialogTest, MainKeysWrittenInOrderByEveryPath) {
    const std::vector<std::string> keys = {"Result", "LocalAnchor", "TimeOut",
                                           "NoDate", "LastVisit",   "Date"};
    struct Case {
        const char* pszPath;
        std::function<void(CMainDialog&)> fnEnd;
    };
    const std::vector<Case> cases = {
        {"Done", [](CMainDialog& dlg) { dlg.GetDlgItem(IDOK)->Click(); }},
        {"Esc", [](CMainDialog& dlg) { dlg.SendCommand(IDCANCEL); }},
        {"Close", [](CMainDialog& dlg) { dlg.SendSysCommand(SC_CLOSE); }},
        {"posted Done", [](CMainDialog& dlg) { dlg.PostMessage(WM_COMMAND, IDOK, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszPath);
        // Without this a later case would load what the one before it saved, and a key that its
        // path failed to write would still be found. Removing a file that does not exist is no
        // error.
        std::filesystem::remove(m_strIni);
        // The counter has to exist before the dialog runs, because the write comes when Run
        // destroys its dialog. A count of one shows that the six keys went out together and not in
        // a file replacement each.
        CRenameCounter renames(m_strDir);
        Run([&](CMainDialog& dlg) {
            dlg.GetDlgItem(IDC_RESULT)->TypeText("/tmp/out.html");
            dlg.GetDlgItem(IDC_LOCALANCHOR)->TypeText("/tmp/in.html");
            dlg.GetDlgItem(IDC_TIMEOUT)->TypeText("42");
            // The box starts checked, so the click clears it. Last visit stays checked, which
            // gives the two keys different values, 0 and 1, and would show them being swapped.
            dlg.GetDlgItem(IDC_NODATE)->Click();
            dlg.GetDlgItem(IDC_DATE)->TypeText("Mon Aug 07 09:05:03 1995");
            c.fnEnd(dlg);
        });
        EXPECT_EQ(renames.Count(), 1);
        std::vector<std::size_t> positions = KeyPositions(keys);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(keys[i]);
            // A missing key has to stop the test here, since npos is the largest size_t and would
            // satisfy the order check below as the later position.
            ASSERT_NE(positions[i], std::string::npos) << ReadIni();
            if (i > 0) {
                EXPECT_LT(positions[i - 1], positions[i]);
            }
        }
        EXPECT_EQ(Main("Result"), "/tmp/out.html");
        EXPECT_EQ(Main("LocalAnchor"), "/tmp/in.html");
        EXPECT_EQ(Main("TimeOut"), "42");
        EXPECT_EQ(Main("NoDate"), "0");
        EXPECT_EQ(Main("LastVisit"), "1");
        EXPECT_EQ(Main("Date"), "Mon Aug 07 09:05:03 1995");
    }
}

TEST_F(CMainDialogTest, StoredValuesLoadedAndCheckStatesKept) {
    struct Case {
        const char* pszStored;
        int nCheck;            // what the box shows
        const char* pszAfter;  // what is written back
    };
    // Three check states exist, so 0, 1 and 2 survive a load and a save. The other numbers are
    // loaded as 0 and come back as 0: a stored 7 or -1 is replaced in the file on closing.
    const std::vector<Case> cases = {
        {"0", 0, "0"}, {"1", 1, "1"}, {"2", 2, "2"}, {"7", 0, "0"}, {"-1", 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("stored ") + c.pszStored);
        WriteIni(std::string("[Main]\nDate=Tue Jan 02 03:04:05 2024\nResult=r.html\n") +
                 "LocalAnchor=a.html\nTimeOut=25\nNoDate=" + c.pszStored +
                 "\nLastVisit=" + c.pszStored + "\n");
        Run([&](CMainDialog& dlg) {
            EXPECT_EQ(Text(dlg, IDC_DATE), "Tue Jan 02 03:04:05 2024");
            EXPECT_EQ(Text(dlg, IDC_RESULT), "r.html");
            EXPECT_EQ(Text(dlg, IDC_LOCALANCHOR), "a.html");
            EXPECT_EQ(Text(dlg, IDC_TIMEOUT), "25");
            EXPECT_EQ(dlg.GetDlgItem(IDC_NODATE)->GetCheck(), c.nCheck);
            EXPECT_EQ(dlg.GetDlgItem(IDC_LASTVISIT)->GetCheck(), c.nCheck);
            dlg.SendCommand(IDCANCEL);
        });
        EXPECT_EQ(Main("NoDate"), c.pszAfter);
        EXPECT_EQ(Main("LastVisit"), c.pszAfter);
    }
}

// A stored time-out is neither clamped nor replaced on loading; 90 appears in the field, and the
// range check first catches it in the exchange that Start and Done make.
TEST_F(CMainDialogTest, StoredTimeOutOutOfRange) {
    WriteIni("[Main]\nTimeOut=90\n");
    Run([&](CMainDialog& dlg) {
        EXPECT_EQ(Text(dlg, IDC_TIMEOUT), "90");
        dlg.GetDlgItem(IDC_START)->Click();
        EXPECT_FALSE(dlg.m_bRunning);
        EXPECT_EQ(dlg.GetRun(), nullptr);
        dlg.GetDlgItem(IDOK)->Click();
        EXPECT_TRUE(dlg.IsRunning()) << "Done refused";
        EXPECT_EQ(m_host.MessageTexts(), (std::vector<std::string>{kRangeMessage, kRangeMessage}));
        m_host.m_messages.clear();
        dlg.SendCommand(IDCANCEL);
    });
    // Destruction still exchanges: the message once more, and 90 stored.
    EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{kRangeMessage});
    EXPECT_EQ(Main("TimeOut"), "90");
}

// Unattended, nobody can change the field in between: the Start's message is
// the only one, and the value is kept.
TEST_F(CMainDialogTest, StoredTimeOutOutOfRangeUnattendedIsToldOnce) {
    WriteIni("[Main]\nTimeOut=90\n");
    CMainDialog dlg;
    dlg.m_bUnattended = TRUE;
    Run(dlg, [&](CMainDialog& d) {
        EXPECT_EQ(d.Session().GetOutcome(), CRunSession::Outcome::StartFailed);
        d.SendCommand(IDCANCEL);
    });
    EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{kRangeMessage});
    EXPECT_EQ(Main("TimeOut"), "90");
}

// The settings cannot be written back (here their folder is a file): the
// user is told which file and why, and the dialog says so to the caller.
TEST_F(CMainDialogTest, SettingsThatCannotBeWrittenBackAreAMessage) {
    std::ofstream(m_strDir + "/plain") << "not a folder";
    const std::string strIni = m_strDir + "/plain/linkpeek.ini";
    theApp.m_profile.SetPath(strIni);
    CMainDialog dlg;
    Run(dlg, [&](CMainDialog& d) { d.SendCommand(IDCANCEL); });
    EXPECT_TRUE(dlg.m_bSettingsNotSaved);
    EXPECT_EQ(m_host.MessageTexts(),
              std::vector<std::string>{"Could not write the settings file " + strIni +
                                       ": the directory " + m_strDir +
                                       "/plain cannot be made (Not a directory)"});
    theApp.m_profile.SetPath(m_strIni);
}

// Closing with Esc while the time-out field fails: the message is shown while
// the dialog closes, the file gets what the failed exchange left (an
// out-of-range number itself, or the last valid one for letters), and the
// fields after the time-out keep their old values.
TEST_F(CMainDialogTest, EscWithAFailingTimeOutWritesWhatTheExchangeLeft) {
    struct Case {
        const char* pszText;
        const std::string* pMessage;
        const char* pszStored;
    };
    // Conversion stores the number before the range is checked, so 61 and -1 reach the file. Text
    // that does not convert leaves the member at the loaded 25.
    const std::vector<Case> cases = {
        {"61", &kRangeMessage, "61"},
        {"-1", &kRangeMessage, "-1"},
        {"abc", &kIntMessage, "25"},
        {"", &kIntMessage, "25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("time-out text '") + c.pszText + "'");
        WriteIni("[Main]\nTimeOut=25\nNoDate=1\n");
        m_host.m_messages.clear();
        Run([&](CMainDialog& dlg) {
            dlg.GetDlgItem(IDC_RESULT)->TypeText("typed.html");
            dlg.GetDlgItem(IDC_TIMEOUT)->TypeText(c.pszText);
            // This clears the box, but its exchange comes after the time-out and is not reached,
            // so NoDate is still 1 in the file. The result field comes before the time-out and is
            // saved as typed.
            dlg.GetDlgItem(IDC_NODATE)->Click();
            dlg.SendCommand(IDCANCEL);
        });
        EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{*c.pMessage});
        EXPECT_EQ(Main("Result"), "typed.html");
        EXPECT_EQ(Main("TimeOut"), c.pszStored);
        EXPECT_EQ(Main("NoDate"), "1");
    }
}

TEST_F(CMainDialogTest, TimeOutConversion) {
    struct Case {
        const char* pszText;
        const std::string* pMessage;  // nullptr: accepted
        int nValue;                   // m_nTimeOut afterwards
    };
    // Blanks and tabs around the number and a plus sign are accepted. The number has to fit 16
    // signed bits: 32767 converts, is stored and then fails the range check, while 32768 does not
    // convert and leaves the old value. A result of 0 is believed only when the text after leading
    // blanks starts with the digit 0, which refuses -0 and +0.
    const std::vector<Case> cases = {
        {"0", nullptr, 0},
        {"60", nullptr, 60},
        {"7", nullptr, 7},
        {" \t7\t ", nullptr, 7},
        {"+7", nullptr, 7},
        {"007", nullptr, 7},
        {" 0", nullptr, 0},
        {"61", &kRangeMessage, 61},
        {"-1", &kRangeMessage, -1},
        {"32767", &kRangeMessage, 32767},
        {"-32768", &kRangeMessage, -32768},
        {"32768", &kIntMessage, 5},  // not 16 bits: the old value stays
        {"-32769", &kIntMessage, 5},
        {"", &kIntMessage, 5},
        {" ", &kIntMessage, 5},
        {"abc", &kIntMessage, 5},
        {"1 2", &kIntMessage, 5},
        {"12s", &kIntMessage, 5},
        {"-0", &kIntMessage, 5},  // reads as 0 without starting with 0
        {"+0", &kIntMessage, 5},
        {"-", &kIntMessage, 5},
    };
    Run([&](CMainDialog& dlg) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("time-out text '") + c.pszText + "'");
            m_host.m_messages.clear();
            // No text in the table converts to 5, so finding 5 afterwards proves that nothing was
            // stored.
            dlg.m_nTimeOut = 5;
            // The focus starts elsewhere, so finding it on the time-out afterwards shows that the
            // failed check moved it there.
            dlg.GetDlgItem(IDC_DATE)->SetFocus();
            dlg.GetDlgItem(IDC_TIMEOUT)->SetWindowText(c.pszText);
            BOOL bOk = dlg.UpdateData(TRUE);
            EXPECT_EQ(dlg.m_nTimeOut, c.nValue);
            if (c.pMessage == nullptr) {
                EXPECT_TRUE(bOk);
                EXPECT_TRUE(m_host.m_messages.empty());
                continue;
            }
            EXPECT_FALSE(bOk);
            EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{*c.pMessage});
            CControl* pTimeOut = dlg.GetDlgItem(IDC_TIMEOUT);
            EXPECT_EQ(dlg.GetFocus(), pTimeOut);
            EXPECT_EQ(pTimeOut->GetSelStart(), 0);
            // A whole-text selection may be reported with the end as -1 or as the text's length;
            // for the empty text the latter is 0.
            int nEnd = pTimeOut->GetSelEnd();
            EXPECT_TRUE(nEnd == -1 || nEnd == static_cast<int>(std::string(c.pszText).size()))
                << nEnd;
        }
        m_host.m_messages.clear();
        // The last case left a lone minus sign in the field, and the exchange at closing would
        // report it again.
        dlg.GetDlgItem(IDC_TIMEOUT)->SetWindowText("10");
    });
}

// A failing field stops the exchange: the fields before it are taken, the
// ones after it keep their members.
TEST_F(CMainDialogTest, FailedExchangeKeepsLaterMembers) {
    Run([&](CMainDialog& dlg) {
        dlg.GetDlgItem(IDC_DATE)->SetWindowText("new date");
        dlg.GetDlgItem(IDC_RESULT)->SetWindowText("new result");
        dlg.GetDlgItem(IDC_LOCALANCHOR)->SetWindowText("new anchor");
        dlg.GetDlgItem(IDC_TIMEOUT)->SetWindowText("x");
        dlg.GetDlgItem(IDC_NODATE)->SetCheck(0);
        dlg.GetDlgItem(IDC_LASTVISIT)->SetCheck(0);
        // The exchange takes date, result and anchor before the time-out and the two boxes after
        // it. The x stops it there, so the boxes' members stay 1 though both controls are cleared,
        // and the time-out keeps its default of 10.
        EXPECT_FALSE(dlg.UpdateData(TRUE));
        EXPECT_EQ(dlg.m_strDate, "new date");
        EXPECT_EQ(dlg.m_strResult, "new result");
        EXPECT_EQ(dlg.m_strLocalAnchor, "new anchor");
        EXPECT_EQ(dlg.m_nTimeOut, 10);
        EXPECT_EQ(dlg.m_bNoDate, 1);
        EXPECT_EQ(dlg.m_bLastVisit, 1);

        dlg.GetDlgItem(IDC_TIMEOUT)->SetWindowText("61");
        EXPECT_FALSE(dlg.UpdateData(TRUE));
        EXPECT_EQ(dlg.m_nTimeOut, 61) << "the range check comes after the store";
        EXPECT_EQ(dlg.m_bNoDate, 1);

        // The upper limit itself is valid, so the exchange gets past the time-out for the first
        // time and the cleared boxes reach their members.
        dlg.GetDlgItem(IDC_TIMEOUT)->SetWindowText("60");
        EXPECT_TRUE(dlg.UpdateData(TRUE));
        EXPECT_EQ(dlg.m_bNoDate, 0);
        EXPECT_EQ(dlg.m_bLastVisit, 0);
        m_host.m_messages.clear();
    });
}

TEST_F(CMainDialogTest, ShowRunState) {
    const std::vector<int> fields = {IDC_LOCALANCHOR,   IDC_DATE,         IDC_LASTVISIT,
                                     IDC_TIMEOUT,       IDC_NODATE,       IDC_RESULT,
                                     IDC_BROWSE_ANCHOR, IDC_BROWSE_RESULT};
    Run([&](CMainDialog& dlg) {
        dlg.m_nLinks = 3;
        for (BOOL bRunning : {TRUE, FALSE, TRUE, FALSE}) {
            SCOPED_TRACE(bRunning ? "running" : "idle");
            // These are set to non-default values before each call, so a reset that happened in
            // only one direction would be noticed.
            dlg.m_strTitle = "a title";
            dlg.m_strURL = "http://a/";
            dlg.m_nDone = 2;
            dlg.m_progress.SetPos(2);
            dlg.GetDlgItem(IDC_CONNECTING)->EnableWindow(TRUE);
            dlg.GetDlgItem(IDC_WAITING)->EnableWindow(TRUE);
            dlg.ShowRunState(bRunning);
            for (int nID : fields)
                EXPECT_EQ(Enabled(dlg, nID), !bRunning) << nID;
            EXPECT_EQ(Enabled(dlg, IDC_SKIP), bool(bRunning));
            EXPECT_EQ(Enabled(dlg, IDOK), !bRunning);
            EXPECT_EQ(Text(dlg, IDC_START), bRunning ? "&Stop" : "&Start");
            EXPECT_FALSE(Enabled(dlg, IDC_CONNECTING));
            EXPECT_FALSE(Enabled(dlg, IDC_WAITING));
            EXPECT_EQ(Text(dlg, IDC_TITLE), "");
            EXPECT_EQ(Text(dlg, IDC_URL), "");
            EXPECT_EQ(dlg.IsMenuItemEnabled(ID_SYS_PROXY), !bRunning);
            EXPECT_TRUE(dlg.IsMenuItemEnabled(ID_SYS_ABOUT));
            EXPECT_TRUE(dlg.IsCloseEnabled());  // closing during a run stops it first
            EXPECT_EQ(dlg.m_nDone, 0);
            EXPECT_EQ(dlg.m_progress.m_lTotal, 3);
            EXPECT_EQ(dlg.m_progress.m_nFill, dlg.m_progress.m_rcBar.left);
        }
    });
}

TEST_F(CMainDialogTest, WindowMenu) {
    Run([&](CMainDialog& dlg) {
        const std::vector<CMenuItem>& menu = dlg.GetMenuItems();
        ASSERT_EQ(menu.size(), 4u);
        EXPECT_EQ(menu[0].nID, 0u);
        EXPECT_EQ(menu[1].nID, ID_SYS_PROXY);
        EXPECT_EQ(menu[1].strText, "Prox&y...");
        EXPECT_EQ(menu[2].nID, ID_SYS_ABOUT);
        EXPECT_EQ(menu[2].strText, "&About Linkpeek...");
        EXPECT_EQ(menu[3].nID, ID_SYS_CORRECTED);
        EXPECT_EQ(menu[3].strText, "Save &corrected anchor file...");
        EXPECT_FALSE(dlg.IsMenuItemEnabled(ID_SYS_CORRECTED));  // no run has found moves

        // Each opens its dialog modally; the low four bits do not matter.
        m_host.OnDialogOpen(154, [](CDialog& d) { d.SendCommand(IDCANCEL); });
        // The handlers have to close what they are given, because a nested modal dialog keeps
        // SendSysCommand from returning. They also have to be in place before the commands are
        // sent.
        m_host.OnDialogOpen(100, [](CDialog& d) { d.SendCommand(IDOK); });
        dlg.SendSysCommand(ID_SYS_PROXY);
        // Windows uses the low four bits of this parameter itself, so the handler must mask them
        // before comparing; calling WindowProc directly lets the test set two of them.
        dlg.WindowProc(WM_SYSCOMMAND, ID_SYS_ABOUT | 0x3, 0);
        EXPECT_EQ(m_host.m_dialogsOpened, (std::vector<UINT>{IDD_MAIN, 154, 100}));

        // While a run is shown, the proxy item is greyed and cannot be chosen;
        // the about box still opens.
        dlg.ShowRunState(TRUE);
        dlg.SendSysCommand(ID_SYS_PROXY);
        dlg.SendSysCommand(ID_SYS_ABOUT);
        EXPECT_EQ(m_host.m_dialogsOpened, (std::vector<UINT>{IDD_MAIN, 154, 100, 100}));
        EXPECT_TRUE(dlg.IsRunning());
        dlg.ShowRunState(FALSE);
        dlg.SendSysCommand(SC_CLOSE);  // the standard commands go on as usual
        EXPECT_FALSE(dlg.IsRunning());
    });
}

TEST_F(CMainDialogTest, BrowseTakesThePathAndKeepsTheOtherFields) {
    Run([&](CMainDialog& dlg) {
        dlg.GetDlgItem(IDC_DATE)->TypeText("typed date");
        dlg.GetDlgItem(IDC_TIMEOUT)->TypeText("abc");
        m_host.m_strOpenFileAnswer = "/data/bookmarks.html";
        // Browse exchanges the fields before it refreshes them. The date is taken, abc raises the
        // message and leaves the member at 10, and then the fields are refilled from the members,
        // so 10 replaces abc and the typed date stays.
        dlg.GetDlgItem(IDC_BROWSE_ANCHOR)->Click();
        EXPECT_EQ(m_host.MessageTexts(), std::vector<std::string>{kIntMessage});
        EXPECT_EQ(Text(dlg, IDC_LOCALANCHOR), "/data/bookmarks.html");
        EXPECT_EQ(Text(dlg, IDC_TIMEOUT), "10") << "the last valid time-out is back";
        EXPECT_EQ(Text(dlg, IDC_DATE), "typed date");

        m_host.m_messages.clear();
        m_host.m_strSaveFileAnswer = "/data/result.html";
        dlg.GetDlgItem(IDC_BROWSE_RESULT)->Click();
        EXPECT_EQ(Text(dlg, IDC_RESULT), "/data/result.html");
        EXPECT_EQ(dlg.m_strResult, "/data/result.html");

        // Cancelled: nothing changes, nothing is exchanged.
        m_host.m_strOpenFileAnswer.reset();
        m_host.m_strSaveFileAnswer.reset();
        dlg.GetDlgItem(IDC_LOCALANCHOR)->TypeText("typed");
        dlg.GetDlgItem(IDC_BROWSE_ANCHOR)->Click();
        dlg.GetDlgItem(IDC_BROWSE_RESULT)->Click();
        EXPECT_EQ(Text(dlg, IDC_LOCALANCHOR), "typed");
        // The field says typed while the member still has the earlier path, which shows that the
        // cancelled calls moved no data either way.
        EXPECT_EQ(dlg.m_strLocalAnchor, "/data/bookmarks.html");
        EXPECT_EQ(m_host.m_nOpenFileCalls, 2);
        EXPECT_EQ(m_host.m_nSaveFileCalls, 2);
        EXPECT_TRUE(m_host.m_messages.empty());
    });
}

TEST_F(CMainDialogTest, HelpButtonOpensTheMainContext) {
    Run([&](CMainDialog& dlg) { dlg.GetDlgItem(ID_HELP)->Click(); });
    EXPECT_EQ(m_host.m_helpContexts, std::vector<UINT>{0x20066});
}

// Long options without -u: the dialog opens with their values in the
// fields, and the settings keep what they held ("Open with" is the user's
// own choice and is kept).
TEST_F(CMainDialogTest, LongOptionsWithoutTheDashUHoldForThisRun) {
    WriteIni(
        "[Main]\nResult=stored.html\nLocalAnchor=stored-anchors.html\nTimeOut=25\n"
        "NoDate=1\nLastVisit=1\nDate=Tue Jan 02 03:04:05 2024\n");
    CCommandLine line;
    line.strAnchorFile = "opened.html";
    line.overrides.strResult = "once.html";
    line.overrides.nTimeOut = 7;
    line.overrides.bNoDate = false;
    line.overrides.strSince = "Dec 1 2026";
    CProbeDialog dlg;
    dlg.m_pCommandLine = &line;
    Run(dlg, [&](CMainDialog& d) {
        EXPECT_EQ(Text(d, IDC_LOCALANCHOR), "opened.html");
        EXPECT_EQ(Text(d, IDC_RESULT), "once.html");
        EXPECT_EQ(Text(d, IDC_TIMEOUT), "7");
        EXPECT_EQ(d.GetDlgItem(IDC_NODATE)->GetCheck(), 0);
        EXPECT_EQ(d.GetDlgItem(IDC_LASTVISIT)->GetCheck(), 1);
        EXPECT_EQ(Text(d, IDC_DATE), "Dec 1 2026");
        d.GetDlgItem(IDOK)->Click();
    });
    EXPECT_TRUE(dlg.m_commands.empty() || dlg.m_commands.front() != IDC_START) << "no run starts";
    EXPECT_EQ(Main("Result"), "stored.html");
    EXPECT_EQ(Main("TimeOut"), "25");
    EXPECT_EQ(Main("NoDate"), "1");
    EXPECT_EQ(Main("Date"), "Tue Jan 02 03:04:05 2024");
    EXPECT_EQ(Main("LocalAnchor"), "opened.html");
    // --anchors wins over the file opened with, for this run only.
    line.overrides.strAnchors = "given.html";
    CProbeDialog again;
    again.m_pCommandLine = &line;
    Run(again, [&](CMainDialog& d) {
        EXPECT_EQ(Text(d, IDC_LOCALANCHOR), "given.html");
        d.GetDlgItem(IDOK)->Click();
    });
    EXPECT_EQ(Main("LocalAnchor"), "opened.html");
    EXPECT_TRUE(m_host.m_messages.empty());
}

// Settings that are not understood: one box listing them when the dialog
// opens; unattended none (they are lines on standard error), nor for a key
// the command line gives.
TEST_F(CMainDialogTest, SettingsNotUnderstoodAreOneBoxAtTheStart) {
    WriteIni("[Main]\nConnections=100000\nPerHost=-5\nNoDate=yes\nLastVisit=maybe\n");
    CProbeDialog dlg;
    Run(dlg, [&](CMainDialog& d) {
        EXPECT_EQ(d.GetDlgItem(IDC_NODATE)->GetCheck(), 1);
        EXPECT_EQ(d.GetDlgItem(IDC_LASTVISIT)->GetCheck(), 0);
        d.SendCommand(IDCANCEL);
    });
    EXPECT_EQ(m_host.MessageTexts(),
              std::vector<std::string>{
                  "Not all of the settings in " + m_strIni +
                  " are understood:\n"
                  "LastVisit=maybe is not understood (1 or 0, yes or no): 0 is used\n"
                  "Connections=100000 is out of range (1 to 256): 256 is used\n"
                  "PerHost=-5 is out of range (1 to 256): 1 is used"});
    EXPECT_EQ(Main("NoDate"), "1");
    EXPECT_EQ(Main("LastVisit"), "0");

    m_host.m_messages.clear();
    WriteIni("[Main]\nConnections=100000\n");
    CCommandLine line;
    line.overrides.nConnections = 8;
    CProbeDialog given;
    given.m_pCommandLine = &line;
    Run(given, [&](CMainDialog& d) { d.SendCommand(IDCANCEL); });
    CProbeDialog unattended;
    unattended.m_bUnattended = TRUE;
    Run(unattended, [&](CMainDialog& d) { d.SendCommand(IDCANCEL); });
    EXPECT_TRUE(m_host.m_messages.empty());
}

TEST_F(CMainDialogTest, UnattendedPostsStart) {
    for (BOOL bUnattended : {TRUE, FALSE}) {
        SCOPED_TRACE(bUnattended ? "unattended" : "attended");
        CProbeDialog dlg;
        dlg.m_bUnattended = bUnattended;
        // The start is posted, so it arrives through the loop before the
        // first user action.
        Run(dlg, [](CMainDialog&) {});
        // An attended dialog should have received nothing, and 0 stands for the empty list here.
        // For an unattended one only the first command counts.
        EXPECT_EQ(dlg.m_commands.empty() ? 0u : dlg.m_commands.front(),
                  bUnattended ? static_cast<UINT>(IDC_START) : 0u);
    }
}

// The menu bar's commands follow the run's state; a greyed one cannot be
// chosen; Open anchor file is Browse, Contents the help's contents, About
// and Quit the window menu's About and Close.
TEST_F(CMainDialogTest, MenuBarCommands) {
    Run([&](CMainDialog& dlg) {
        struct SState {
            UINT nID;
            bool bIdle, bRunning;
        };
        const SState states[] = {
            {IDM_RUN_START, true, false}, {IDM_RUN_STOP, false, true}, {IDC_SKIP, false, true},
            {IDC_BROWSE_ANCHOR, true, false}, {IDM_HELP_CONTENTS, true, true},
            {ID_SYS_ABOUT, true, true},   {ID_SYS_PROXY, true, false},
        };
        for (BOOL bRunning : {FALSE, TRUE, FALSE}) {
            if (bRunning) dlg.ShowRunState(TRUE);
            if (!bRunning) dlg.ShowRunState(FALSE);
            for (const SState& state : states)
                EXPECT_EQ(dlg.IsMenuItemEnabled(state.nID), bRunning ? state.bRunning : state.bIdle)
                    << state.nID << (bRunning ? " running" : " idle");
        }

        dlg.ChooseMenuCommand(IDM_HELP_CONTENTS);
        EXPECT_EQ(m_host.m_helpContexts, std::vector<UINT>{0});  // the contents
        m_host.m_strOpenFileAnswer = "/data/links.html";
        dlg.ChooseMenuCommand(IDC_BROWSE_ANCHOR);
        EXPECT_EQ(Text(dlg, IDC_LOCALANCHOR), "/data/links.html");
        m_host.OnDialogOpen(IDD_ABOUTBOX, [](CDialog& d) { d.SendCommand(IDOK); });
        dlg.ChooseMenuCommand(ID_SYS_ABOUT);
        EXPECT_EQ(m_host.m_dialogsOpened, (std::vector<UINT>{IDD_MAIN, IDD_ABOUTBOX}));
        dlg.ChooseMenuCommand(IDM_RUN_STOP);  // greyed: nothing
        dlg.ChooseMenuCommand(IDC_SKIP);
        EXPECT_TRUE(dlg.IsRunning());
        dlg.ChooseMenuCommand(SC_CLOSE);  // Quit
        EXPECT_FALSE(dlg.IsRunning());
    });
}

// File's Recent holds the files of the anchor field's drop-down, newest
// first; one chosen goes into the field.
TEST_F(CMainDialogTest, RecentFilesInTheFileMenu) {
    WriteIni("[Recent]\nFile1=/data/b&c.html\nFile2=/data/a.html\n");
    Run([&](CMainDialog& dlg) {
        std::vector<std::string> texts;
        for (const CMenuItem& item : dlg.GetMenuPopup(IDM_RECENT))
            texts.push_back(item.strText);
        EXPECT_EQ(texts, (std::vector<std::string>{"&1 /data/b&&c.html", "&2 /data/a.html"}));
        EXPECT_TRUE(dlg.IsMenuItemEnabled(IDM_RECENT));
        dlg.ChooseMenuCommand(IDM_RECENT_FIRST + 1);
        EXPECT_EQ(Text(dlg, IDC_LOCALANCHOR), "/data/a.html");
        dlg.ShowRunState(TRUE);  // not during a run
        EXPECT_FALSE(dlg.IsMenuItemEnabled(IDM_RECENT));
        dlg.ChooseMenuCommand(IDM_RECENT_FIRST);
        EXPECT_EQ(Text(dlg, IDC_LOCALANCHOR), "/data/a.html");
        dlg.ShowRunState(FALSE);
    });
}

}  // namespace
