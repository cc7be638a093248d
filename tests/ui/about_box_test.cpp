// The about box rendered by the generic renderer from template 100: its
// controls where the template puts them, OK as the default button, and a
// click on OK ending the dialog.
#include "app/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "qt_test_env.h"

namespace {

TEST(QtAboutBox, RendersTemplateAndEndsOnOk) {
    CAboutDialog dlg;
    bool bChecked = false;
    Later([&] {
        CQtDialogView* pView = ViewOf(dlg);
        ASSERT_NE(pView, nullptr);
        EXPECT_TRUE(pView->isVisible());
        EXPECT_EQ(pView->windowTitle(), "About Linkpeek");

        const CDialogUnits& du = pView->GetUnits();
        auto* pOk = qobject_cast<QPushButton*>(pView->GetWidget(IDOK));
        ASSERT_NE(pOk, nullptr);
        EXPECT_EQ(pOk->text(), "OK");
        EXPECT_TRUE(pOk->isDefault());
        EXPECT_EQ(pOk->geometry(), du.ToPixels(141, 6, 32, 14));

        const auto& controls = dlg.GetControls();
        auto* pIcon = qobject_cast<QLabel*>(pView->GetWidget(*controls[0]));
        ASSERT_NE(pIcon, nullptr);
        EXPECT_FALSE(pIcon->pixmap().isNull());
        EXPECT_EQ(pIcon->pos(), du.ToPixels(11, 17, 0, 0).topLeft());
        auto* pVersion = qobject_cast<QLabel*>(pView->GetWidget(*controls[1]));
        ASSERT_NE(pVersion, nullptr);
        EXPECT_EQ(pVersion->text(), "Linkpeek Version 1.1");
        const QRect rcVersion = du.ToPixels(40, 10, 89, 8);
        EXPECT_EQ(pVersion->pos(), rcVersion.topLeft());
        EXPECT_GE(pVersion->width(), rcVersion.width());  // wider only if the font needs it

        SaveScreenshot(pView, "about_box");
        bChecked = true;
        Click(pOk);
    });
    EXPECT_EQ(dlg.DoModal(), static_cast<int>(IDOK));
    EXPECT_TRUE(bChecked);
    EXPECT_EQ(ViewOf(dlg), nullptr);  // the view goes with the dialog's end
}

TEST(QtAboutBox, EscCancels) {
    CAboutDialog dlg;
    Later([&] { QTest::keyClick(ViewOf(dlg), Qt::Key_Escape); });
    EXPECT_EQ(dlg.DoModal(), static_cast<int>(IDCANCEL));
}

}  // namespace
