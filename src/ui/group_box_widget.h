// CGroupBoxWidget: a template's group box. Only its frame and title are
// drawn; the inside stays the dialog's own background, as every other part
// of a dialog does (the desktop style would shade it).
#pragma once

#include <QGroupBox>

class CGroupBoxWidget : public QGroupBox {
  public:
    explicit CGroupBoxWidget(QWidget* pParent);

  protected:
    void paintEvent(QPaintEvent* pEvent) override;
};
