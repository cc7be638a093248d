// CGroupBoxWidget: a template's group box. Only its frame and title are
// drawn, the frame's top line through the middle of the title as the
// template's layout has it; the inside stays the dialog's own background, as
// every other part of a dialog does (the desktop style would shade it, and
// put the title above the frame, over the controls the template placed).
// Classic: an etched frame in grey and white. The desktop's look: one line
// in the palette's outline colour, the title in its text colour.
#pragma once

#include <QGroupBox>

class CGroupBoxWidget : public QGroupBox {
  public:
    CGroupBoxWidget(QWidget* pParent, bool bClassic);

  protected:
    void paintEvent(QPaintEvent* pEvent) override;

  private:
    bool m_bClassic;
};
