// CCustomControlWidget: the frame static of a template (the progress bar's
// place). In the classic look it paints through the control's CCustomPainter
// when one has taken it over, else as a plain black frame. In the desktop's
// look a painter that tells how far something is (GetProgress) is shown as
// the desktop's own progress bar, with the percentage, in the frame's place.
#pragma once

#include <QWidget>

class CControl;
class QProgressBar;

class CCustomControlWidget : public QWidget {
  public:
    CCustomControlWidget(CControl& ctl, QWidget* pParent, bool bClassic);

    // The painter's state shown now (the model invalidated the control).
    void Refresh();
    // The desktop's bar, once a painter has shown progress on it; else nullptr.
    QProgressBar* GetProgressBar() const { return m_pBar; }

  protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

  private:
    CControl& m_ctl;
    bool m_bClassic;
    QProgressBar* m_pBar = nullptr;
};
