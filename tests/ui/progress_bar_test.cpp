// The progress bar as painted on screen through the Qt paint context: the
// green part ends exactly where the bar's fill says, the rest is white, and
// the sunken frame's lines lie where the control's geometry puts them.
#include "app/progress_bar.h"

#include <QFontMetrics>
#include <QImage>
#include <array>
#include <cstdlib>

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

// Every pixel of the control, as the dialog shows it, against the drawing
// steps: the frame's lines, the two fills, nothing painted outside the
// control; only the box of the centred percentage text at the top is left
// out, and it must hold dark text pixels.
TEST_F(ProgressBarUiTest, EveryPixelAsTheDrawingStepsPutIt) {
    CMainDialog dlg;
    Later([&] {
        CQtDialogView* pView = ViewOf(dlg);
        QWidget* pBar = pView->GetWidget(IDC_PROGRESS);
        ASSERT_NE(pBar, nullptr);
        CProgressBar& bar = dlg.m_progress;
        const int w = pBar->width(), h = pBar->height();
        const QColor grey(128, 128, 128), black(0, 0, 0), light(192, 192, 192),
            white(255, 255, 255), green(0, 255, 0), background(192, 192, 192);
        struct SCase {
            long lTotal, lPos;
            const char* pszText;
        };
        for (const SCase& c : std::array{SCase{4, 0, "0%"}, SCase{4, 2, "50%"}, SCase{3, 1, "33%"},
                                         SCase{2, 5, "100%"}, SCase{0, 3, "0%"}}) {
            SCOPED_TRACE(testing::Message() << c.lPos << " of " << c.lTotal);
            bar.m_lTotal = c.lTotal;
            bar.SetPos(c.lPos);
            const QPoint ptOrigin = pBar->mapTo(pView, QPoint(0, 0));
            // One pixel round the control too: the outer white lines are clipped.
            const QImage image =
                pView->grab(QRect(ptOrigin - QPoint(1, 1), QSize(w + 2, h + 2))).toImage();
            ASSERT_EQ(image.size(), QSize(w + 2, h + 2));
            const QFontMetrics fm(pBar->font());
            const int nTextWidth = fm.horizontalAdvance(QString::fromLatin1(c.pszText));
            const int xMid = (bar.m_rcBar.left + bar.m_rcBar.right) / 2;
            const QRect rcText(xMid - nTextWidth / 2 - 2, bar.m_rcBar.top, nTextWidth + 5,
                               fm.height());
            bool bTextSeen = false;
            int nWrong = 0;
            for (int y = -1; y <= h; ++y) {
                for (int x = -1; x <= w; ++x) {
                    const QColor seen(image.pixel(x + 1, y + 1));
                    QColor expected = background;
                    if (x < 0 || y < 0 || x == w || y == h)
                        expected = background;
                    else if (y == 0 || x == 0)
                        expected = grey;
                    else if ((y == 1 && x <= w - 2) || (x == 1 && y <= h - 2))
                        expected = black;
                    else if ((y == h - 1 && x <= w - 2) || (x == w - 1 && y >= 2))
                        expected = light;
                    else if (x >= bar.m_rcBar.left && x < bar.m_rcBar.right &&
                             y >= bar.m_rcBar.top && y < bar.m_rcBar.bottom) {
                        if (rcText.contains(x, y)) {
                            if (seen.lightness() < 100) bTextSeen = true;
                            continue;
                        }
                        expected = x < bar.m_nFill ? green : white;
                    }
                    if (seen != expected && ++nWrong <= 5)
                        ADD_FAILURE()
                            << "pixel " << x << "," << y << " is " << seen.name().toStdString()
                            << ", not " << expected.name().toStdString();
                }
            }
            EXPECT_EQ(nWrong, 0);
            EXPECT_TRUE(bTextSeen) << "no percentage text at the top of the bar";
            EXPECT_EQ(bar.m_nPercent, std::atoi(c.pszText));
        }
        QTest::keyClick(pView, Qt::Key_Escape);
    });
    dlg.DoModal();
}

}  // namespace
