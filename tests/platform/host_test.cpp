/*
 * Checks how message boxes, file dialogs, help and modal dialogs behave behind the current host,
 * the one AfxGetHost returns. The headless host prints a message as one line on stderr and
 * declines the rest. A CRecordingHost collects texts and help contexts in m_messages instead; it
 * becomes current when constructed and puts the previous host back when destroyed, so its scope
 * decides which tests it affects.
 */
#include "platform/host.h"

#include <string>

#include <gtest/gtest.h>

#include "app/messages.h"
#include "platform/dialog.h"
#include "platform/framework_strings.h"
#include "res/control_ids.h"
#include "support/recording_host.h"

namespace {

TEST(HostTest, HeadlessMessageBoxIsOneLineOnStderr) {
    // The stderr checks mean something only if no other host is current, so the test stops
    // otherwise.
    ASSERT_EQ(dynamic_cast<CHeadlessHost*>(&AfxGetHost()) != nullptr, true);
    testing::internal::CaptureStderr();
    AfxFrameworkMessage(AFX_IDP_PARSE_INT);
    AfxMessageBox("Could not create timer");
    AfxSetAppName("other");
    AfxMessageBox("x");
    // The name is shared by the whole process; later lines and tests expect this prefix.
    AfxSetAppName("linkpeek");
    // Each line break character becomes one space, so the closing "\r\n" leaves two spaces before
    // the line's own end.
    AfxMessageBox("two\nlines\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "linkpeek: Please enter an integer.\nlinkpeek: Could not create timer\nother: x\n"
              "linkpeek: two lines  \n");
    // The lines keep the executable's name; a window's caption reads the title.
    EXPECT_EQ(AfxGetAppTitle(), "Linkpeek");
}

TEST(HostTest, HeadlessHostHasNoViewsFilesOrHelp) {
    CHeadlessHost host;
    CDialog dlg(IDD_ABOUTBOX);
    // Filled beforehand to show that a declined file dialog leaves the caller's path alone.
    std::string strPath = "unchanged";
    EXPECT_EQ(host.CreateView(dlg), nullptr);
    EXPECT_FALSE(host.GetOpenFileName(&dlg, "/tmp/a.htm", &strPath));
    EXPECT_FALSE(host.GetSaveFileName(&dlg, "", &strPath));
    EXPECT_EQ(strPath, "unchanged");
    EXPECT_FALSE(host.WinHelp(0x20066));
    host.QuitHelp();
}

// A message given by number gets 0x30000 plus that number as its help context: 5009 gives 196608 +
// 5009 = 201617. Free text gets 0, and a context passed in is used as it is, so the caller adds
// the base.
TEST(HostTest, StringMessagesCarryTheirHelpContext) {
    CRecordingHost host;
    EXPECT_EQ(&AfxGetHost(), &host);
    AfxMessageBox(5009u);
    AfxMessageBox("free text");
    AfxMessageBox("with context", 0x30000 + 61441);
    AfxMessageBox(5009, "'net' is already covered by 'intranet'");
    // Stops here on a wrong count, as the indexes below would run past the end.
    ASSERT_EQ(host.m_messages.size(), 4u);
    EXPECT_EQ(host.m_messages[0].strText,
              "'No proxy server' was not added (probably present already)");
    EXPECT_EQ(host.m_messages[0].nHelpContext, 0x30000u + 5009u);
    EXPECT_EQ(host.m_messages[1].nHelpContext, 0u);
    EXPECT_EQ(host.m_messages[2].nHelpContext, 0x30000u + 61441u);
    // A numbered message in words of its own keeps its number's help.
    EXPECT_EQ(host.m_messages[3].strText, "'net' is already covered by 'intranet'");
    EXPECT_EQ(host.m_messages[3].nHelpContext, 0x30000u + 5009u);
}

TEST(HostTest, RecordingHostPutsThePreviousHostBack) {
    CHost* pBefore = &AfxGetHost();
    {
        CRecordingHost outer;
        {
            CRecordingHost inner;
            EXPECT_EQ(&AfxGetHost(), &inner);
        }
        EXPECT_EQ(&AfxGetHost(), &outer);
    }
    EXPECT_EQ(&AfxGetHost(), pBefore);
}

// A headless run of a dialog whose field fails: the message goes to stderr
// and the dialog stays open until cancelled.
TEST(HostTest, HeadlessDialogShowsValidationOnStderr) {
    class CIntDialog : public CDialog {
      public:
        CIntDialog() : CDialog(IDD_MAIN) {}
        int m_nValue = 0;

      protected:
        void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_TIMEOUT, m_nValue); }
        BOOL OnInitDialog() override {
            CDialog::OnInitDialog();
            GetDlgItem(IDC_TIMEOUT)->SetWindowText("x");
            // Posted messages wait for the modal loop and arrive in order. IDOK fails on "x" and
            // leaves the dialog open, so IDCANCEL ends it; had IDOK closed it, DoModal would not
            // return IDCANCEL.
            PostMessage(WM_COMMAND, IDOK);
            PostMessage(WM_COMMAND, IDCANCEL);
            return TRUE;
        }
    };
    CIntDialog dlg;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "linkpeek: Please enter an integer.\n");
}

}  // namespace
