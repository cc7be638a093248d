// The progress bar as painted on screen through the Qt paint context: the
// green part ends exactly where the bar's fill says, the rest is white, and
// the sunken frame's lines lie where the control's geometry puts them.
#include "app/progress_bar.h"

#include <QImage>
#include <array>

#include "app/app_fixture.h"
#include "app/main_dialog.h"
#include "qt_test_env.h"

namespace {

class ProgressBarUiTest : public CAppTest {};

TEST_F(ProgressBarUiTest, GreenWhiteBoundaryWhereTheFillSays) {
    CMainDialog dlg;
    Later([&] {
        QWidget* pBar = ViewOf(dlg)->GetWidget(IDC_PROGRESS);
        ASSERT_NE(pBar, nullptr);
        CProgressBar& bar = dlg.m_progress;
        EXPECT_EQ(bar.m_rcBar, (CRect{2, 2, pBar->width() - 1, pBar->height() - 1}));
        struct SCase {
            long lTotal, lPos;
        };
        for (const SCase& c : std::array{SCase{4, 1}, SCase{4, 3}, SCase{3, 2}, SCase{7, 7}}) {
            SCOPED_TRACE(testing::Message() << c.lPos << " of " << c.lTotal);
            bar.m_lTotal = c.lTotal;
            bar.SetPos(c.lPos);
            QImage image = pBar->grab().toImage();
            const int y = bar.m_rcBar.bottom - 2;  // below the percentage text
            EXPECT_EQ(QColor(image.pixel(bar.m_rcBar.left, y)), QColor(0, 255, 0));
            EXPECT_EQ(QColor(image.pixel(bar.m_nFill - 1, y)), QColor(0, 255, 0));
            if (bar.m_nFill < bar.m_rcBar.right) {
                EXPECT_EQ(QColor(image.pixel(bar.m_nFill, y)), QColor(255, 255, 255));
                EXPECT_EQ(QColor(image.pixel(bar.m_rcBar.right - 1, y)), QColor(255, 255, 255));
            }
            // The frame: grey outer top-left, black inner top-left, light inner bottom-right.
            EXPECT_EQ(QColor(image.pixel(0, y)), QColor(128, 128, 128));
            EXPECT_EQ(QColor(image.pixel(1, y)), QColor(0, 0, 0));
            EXPECT_EQ(QColor(image.pixel(pBar->width() - 1, y)), QColor(192, 192, 192));
        }
        bar.m_lTotal = 4;
        bar.SetPos(2);
        SaveScreenshot(pBar, "progress_bar_50");
        QTest::keyClick(ViewOf(dlg), Qt::Key_Escape);
    });
    dlg.DoModal();
}

}  // namespace
