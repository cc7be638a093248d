// CProgressBar: the percentage bar that takes over a static frame (the main
// dialog's IDC_PROGRESS) and paints itself through the paint context, so its
// geometry is testable headless. It tells its position and total too
// (GetProgress), for a view that shows the desktop's own bar instead.
#pragma once

#include "platform/dialog.h"
#include "platform/paint.h"

class CProgressBar : public CCustomPainter {
  public:
    CProgressBar() = default;

    // Takes over the control (id 0: only resets the bar).
    void SubclassControl(int nID, CDialog* pParent);
    void SetPos(long nPos);
    void Paint(CPaintContext& dc) override;  // the OnPaint of the bar
    bool GetProgress(long* plPos, long* plTotal) const override;

    int m_nFill = 0;
    int m_nPercent = 0;
    CRect m_rcBar;
    long m_lTotal = 100;
    long m_lPos = 0;  // the position SetPos was given last

  private:
    CControl* m_pCtl = nullptr;
};
