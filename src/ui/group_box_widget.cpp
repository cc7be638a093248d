/*
 * Paints the frame first and then the title over it, on a patch of background that breaks the
 * frame's top line.
 */
#include "ui/group_box_widget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>

CGroupBoxWidget::CGroupBoxWidget(QWidget* pParent, bool bClassic)
    : QGroupBox(pParent), m_bClassic(bClassic) {}

void CGroupBoxWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics fm(font());
    // An outline drawn with a one-pixel pen covers one pixel more than the rectangle's size. In a
    // width of 100, rc is 98 wide and covers columns 0 to 98, and its copy moved by one ends at
    // column 99.
    const QRect rc = rect().adjusted(0, fm.height() / 2, -2, -2);
    painter.setBrush(Qt::NoBrush);
    if (m_bClassic) {
        painter.setPen(QColor(128, 128, 128));
        painter.drawRect(rc);
        painter.setPen(QColor(255, 255, 255));
        painter.drawRect(rc.translated(1, 1));
    } else {
        // The outline colour the desktop's styles draw frames in.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(palette().color(QPalette::Window).darker(140));
        painter.drawRoundedRect(QRectF(rc).adjusted(0.5, 0.5, 1.5, 1.5), 3, 3);
    }
    if (title().isEmpty()) return;
    const int nIndent = fm.averageCharWidth();
    // A long title is held to the width less one average character at each side.
    const int nWidth = std::min(fm.horizontalAdvance(title()) + 2, width() - 2 * nIndent);
    const QRect rcText(nIndent, 0, nWidth, fm.height());
    painter.fillRect(rcText, palette().color(QPalette::Window));
    style()->drawItemText(&painter, rcText, Qt::AlignCenter | Qt::TextSingleLine, palette(),
                          isEnabled(), title(), QPalette::WindowText);
}
