#include "app/progress_bar.h"

#include <string>

namespace {

constexpr RGBColor kFilled{0, 255, 0};
constexpr RGBColor kEmpty{255, 255, 255};
constexpr RGBColor kText{0, 0, 0};
constexpr RGBColor kShadow{128, 128, 128};
constexpr RGBColor kDarkShadow{0, 0, 0};
constexpr RGBColor kLight{192, 192, 192};
constexpr RGBColor kHighlight{255, 255, 255};

}  // namespace

void CProgressBar::SubclassControl(int nID, CDialog* pParent) {
    if (nID != 0 && pParent != nullptr) {
        m_pCtl = pParent->GetDlgItem(nID);
        if (m_pCtl != nullptr) {
            m_pCtl->SetPainter(this);
            CRect rc = m_pCtl->GetClientRect();
            m_rcBar = CRect{rc.left + 2, rc.top + 2, rc.right - 1, rc.bottom - 1};
        }
    }
    m_nFill = m_rcBar.left;
    m_nPercent = 0;
    m_lPos = 0;
    if (m_pCtl != nullptr) m_pCtl->Invalidate();
}

void CProgressBar::SetPos(long nPos) {
    m_lPos = nPos;
    if (m_lTotal == 0) {
        m_nFill = m_rcBar.left;
    } else {
        // Whole percent steps of the bar's width.
        long nPercent = nPos * 100 / m_lTotal;
        m_nFill = m_rcBar.left + static_cast<int>(nPercent * (m_rcBar.right - m_rcBar.left) / 100);
    }
    if (m_pCtl != nullptr) m_pCtl->Invalidate();
}

void CProgressBar::Paint(CPaintContext& dc) {
    if (m_rcBar.right == 0 || m_pCtl == nullptr) return;

    // Compared unsigned, so a fill left of the origin counts as full too.
    if (static_cast<unsigned>(m_nFill) >= static_cast<unsigned>(m_rcBar.right))
        m_nFill = m_rcBar.right;
    dc.FillSolidRect(CRect{m_nFill, m_rcBar.top, m_rcBar.right, m_rcBar.bottom}, kEmpty);
    dc.FillSolidRect(CRect{m_rcBar.left, m_rcBar.top, m_nFill, m_rcBar.bottom}, kFilled);

    // Counted from x = 0 against the right edge: near the true share, at times
    // one less. Not 16 bits wide, so a wide bar cannot wrap round.
    if (m_nFill == m_rcBar.right)
        m_nPercent = 100;
    else
        m_nPercent = static_cast<int>(static_cast<unsigned>(m_nFill) * 100u /
                                      static_cast<unsigned>(m_rcBar.right));
    dc.DrawTextTopCentered(std::to_string(m_nPercent) + "%", m_rcBar, kText);

    // The sunken frame; the last two lines fall just outside the client area.
    CRect rc = m_pCtl->GetClientRect();
    const int w = rc.Width(), h = rc.Height();
    dc.Line(0, h, 0, 0, kShadow);
    dc.Line(0, 0, w, 0, kShadow);
    dc.Line(1, h - 2, 1, 1, kDarkShadow);
    dc.Line(1, 1, w - 1, 1, kDarkShadow);
    dc.Line(1, h - 1, w - 1, h - 1, kLight);
    dc.Line(w - 1, h - 1, w - 1, 1, kLight);
    dc.Line(0, h, w, h, kHighlight);
    dc.Line(w, h, w, 0, kHighlight);
}

bool CProgressBar::GetProgress(long* plPos, long* plTotal) const {
    *plPos = m_lPos;
    *plTotal = m_lTotal;
    return m_pCtl != nullptr;
}
