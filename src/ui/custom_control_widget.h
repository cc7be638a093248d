// CCustomControlWidget: the frame static of a template (the progress bar's
// place). It paints through the control's CCustomPainter when one has taken
// it over, else as a plain black frame.
#pragma once

#include <QWidget>

class CControl;

class CCustomControlWidget : public QWidget {
  public:
    CCustomControlWidget(CControl& ctl, QWidget* pParent);

  protected:
    void paintEvent(QPaintEvent* pEvent) override;

  private:
    CControl& m_ctl;
};
