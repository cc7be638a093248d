// The progress bar's geometry through a recording paint context: fill
// positions, percentages, the frame, and what happens before the take-over.
#include "app/progress_bar.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "res/control_ids.h"
#include "support/recording_host.h"
#include "support/recording_paint.h"

namespace {

constexpr RGBColor kGreen{0, 255, 0};
constexpr RGBColor kWhite{255, 255, 255};
constexpr RGBColor kBlack{0, 0, 0};
constexpr RGBColor kGrey{128, 128, 128};
constexpr RGBColor kLight{192, 192, 192};

// A view that gives every control the same pixel size and, like a real one,
// paints a custom control at once through its painter.
class CSizedView : public CDialogView {
  public:
    CSizedView(int nWidth, int nHeight, CRecordingPaint* pPaint)
        : m_nWidth(nWidth), m_nHeight(nHeight), m_pPaint(pPaint) {}
    void ControlChanged(CControl&) override {}
    void FocusChanged(CControl*) override {}
    void CaptionChanged() override {}
    void MenuChanged() override {}
    // Clearing first means the recorder holds just the latest paint. That is why the tests can
    // expect exactly two fills and one text after each SetPos.
    void Repaint(CControl& ctl) override {
        m_pPaint->Clear();
        if (ctl.GetPainter()) ctl.GetPainter()->Paint(*m_pPaint);
    }
    void GetControlSize(const CControl&, int* pWidth, int* pHeight) override {
        *pWidth = m_nWidth;
        *pHeight = m_nHeight;
    }
    void Show() override {}
    void Close() override {}
    bool IsMinimized() const override { return false; }

  private:
    int m_nWidth, m_nHeight;
    CRecordingPaint* m_pPaint;
};

class CSizedHost : public CRecordingHost {
  public:
    // The view takes the size when it is created, so a test has to change the width before WithBar
    // opens the dialog. It also gets a plain pointer to m_paint, so the host must outlive its
    // views.
    std::unique_ptr<CDialogView> CreateView(CDialog&) override {
        return std::make_unique<CSizedView>(m_nWidth, m_nHeight, &m_paint);
    }
    int m_nWidth = 360;
    int m_nHeight = 19;
    CRecordingPaint m_paint;
};

// Runs fn with a bar that has taken over the main dialog's progress frame.
void WithBar(CSizedHost& host, const std::function<void(CProgressBar&)>& fn) {
    CProgressBar bar;
    host.OnDialogOpen(IDD_MAIN, [&](CDialog& dlg) {
        bar.SubclassControl(IDC_PROGRESS, &dlg);
        fn(bar);
        dlg.EndDialog(IDCANCEL);
    });
    CDialog dlg(IDD_MAIN);
    dlg.DoModal();
}

TEST(ProgressBar, NothingPaintedBeforeTheTakeOver) {
    CProgressBar bar;
    EXPECT_EQ(bar.m_lTotal, 100);
    bar.SetPos(50);
    CRecordingPaint paint;
    bar.Paint(paint);
    EXPECT_TRUE(paint.IsEmpty());
    bar.SubclassControl(0, nullptr);  // only resets
    bar.Paint(paint);
    EXPECT_TRUE(paint.IsEmpty());
    EXPECT_EQ(bar.m_nPercent, 0);
}

TEST(ProgressBar, TakeOverResetsAndPaintsEmpty) {
    CSizedHost host;
    WithBar(host, [&](CProgressBar& bar) {
        // In a control of 360 by 19 pixels the inner area starts two pixels in at the left and
        // top; its right and bottom edges are one less than the size, 359 and 18.
        EXPECT_EQ(bar.m_rcBar, (CRect{2, 2, 359, 18}));
        EXPECT_EQ(bar.m_nFill, 2);
        EXPECT_EQ(bar.m_nPercent, 0);
        ASSERT_EQ(host.m_paint.texts.size(), 1u) << "painted at once";
        EXPECT_EQ(host.m_paint.texts[0].strText, "0%");
    });
}

// Each SetPos repaints at once: the white rest, the green part, the text.
TEST(ProgressBar, FillAndPercent) {
    struct Case {
        long lTotal;
        long lPos;
        int nFill;  // where the green ends, as painted
        const char* pszText;
    };
    // The numbers fit a position cut to a whole percent first: 1 of 3 is 33, and 357 * 33 / 100 =
    // 117 plus the left edge 2 gives 119. The text then fits the fill, so 3 of 4 ends at 269, and
    // 269 * 100 / 359 shows 74% and not 75%. A total of 0 stays empty, and a position past the
    // total stops at the right edge.
    const std::vector<Case> cases = {
        {4, 0, 2, "0%"},     {4, 1, 91, "25%"},  {4, 2, 180, "50%"},  {4, 3, 269, "74%"},
        {4, 4, 359, "100%"}, {3, 1, 119, "33%"}, {3, 2, 237, "66%"},  {3, 3, 359, "100%"},
        {0, 0, 2, "0%"},     {0, 7, 2, "0%"},    {4, 9, 359, "100%"}, {1, 1000, 359, "100%"},
    };
    CSizedHost host;
    WithBar(host, [&](CProgressBar& bar) {
        for (const Case& c : cases) {
            SCOPED_TRACE("total " + std::to_string(c.lTotal) + ", position " +
                         std::to_string(c.lPos));
            bar.m_lTotal = c.lTotal;
            bar.SetPos(c.lPos);
            const CRecordingPaint& paint = host.m_paint;
            ASSERT_EQ(paint.fills.size(), 2u);
            // The white and green parts meet at the fill edge without overlapping. At 0% the green
            // one is empty but still recorded, which keeps the count at two.
            EXPECT_EQ(paint.fills[0].rc, (CRect{c.nFill, 2, 359, 18}));
            EXPECT_EQ(paint.fills[0].color, kWhite);
            EXPECT_EQ(paint.fills[1].rc, (CRect{2, 2, c.nFill, 18}));
            EXPECT_EQ(paint.fills[1].color, kGreen);
            ASSERT_EQ(paint.texts.size(), 1u);
            EXPECT_EQ(paint.texts[0].strText, c.pszText);
            EXPECT_EQ(paint.texts[0].rc, bar.m_rcBar);
            EXPECT_EQ(paint.texts[0].color, kBlack);
            EXPECT_EQ(bar.m_nFill, c.nFill);
        }
    });
}

TEST(ProgressBar, SunkenFrame) {
    CSizedHost host;
    WithBar(host, [&](CProgressBar&) {
        using L = CRecordingPaint::LineOp;
        // Line order counts too, since the vectors are compared element by element. Grey and black
        // run along the top and left, light and white along the bottom and right, which makes the
        // bar look sunken.
        const std::vector<L> expected = {
            {0, 19, 0, 0, kGrey},     {0, 0, 360, 0, kGrey},     {1, 17, 1, 1, kBlack},
            {1, 1, 359, 1, kBlack},   {1, 18, 359, 18, kLight},  {359, 18, 359, 1, kLight},
            {0, 19, 360, 19, kWhite}, {360, 19, 360, 0, kWhite},
        };
        EXPECT_EQ(host.m_paint.lines, expected);
    });
}

// A bar wider than 655 pixels: the percentage must not wrap round.
TEST(ProgressBar, WideBarPercent) {
    CSizedHost host;
    host.m_nWidth = 1000;
    WithBar(host, [&](CProgressBar& bar) {
        bar.m_lTotal = 4;
        // Three of four fills to 2 + 997 * 75 / 100 = 749. The percentage needs 749 * 100 = 74900,
        // which is past 65535; kept in 16 bits it would become 9364 and show 9 instead of 74.
        bar.SetPos(3);
        EXPECT_EQ(bar.m_nFill, 749);
        EXPECT_EQ(bar.m_nPercent, 74);
    });
}

}  // namespace
