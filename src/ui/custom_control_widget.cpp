/*
 * Draws a control's area on every paint event, asking the control for its painter afresh, so a
 * painter set later takes over at the next repaint.
 */
#include "ui/custom_control_widget.h"

#include <QPainter>

#include "platform/dialog.h"
#include "ui/qt_paint_context.h"

CCustomControlWidget::CCustomControlWidget(CControl& ctl, QWidget* pParent)
    : QWidget(pParent), m_ctl(ctl) {}

void CCustomControlWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (CCustomPainter* pPainter = m_ctl.GetPainter()) {
        CQtPaintContext dc(painter);
        pPainter->Paint(dc);
        return;
    }
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, width() - 1, height() - 1);
}
