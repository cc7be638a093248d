#include "ui/group_box_widget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>

CGroupBoxWidget::CGroupBoxWidget(QWidget* pParent) : QGroupBox(pParent) {}

// An etched frame (a grey line with a white one inside it) whose top line
// runs through the middle of the title, the title on the dialog's background.
void CGroupBoxWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics fm(font());
    const QRect rc = rect().adjusted(0, fm.height() / 2, -2, -2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(rc);
    painter.setPen(QColor(255, 255, 255));
    painter.drawRect(rc.translated(1, 1));
    if (title().isEmpty()) return;
    const int nIndent = fm.averageCharWidth();
    const int nWidth = std::min(fm.horizontalAdvance(title()) + 2, width() - 2 * nIndent);
    const QRect rcText(nIndent, 0, nWidth, fm.height());
    painter.fillRect(rcText, palette().color(QPalette::Window));
    style()->drawItemText(&painter, rcText, Qt::AlignCenter | Qt::TextSingleLine, palette(),
                          isEnabled(), title(), QPalette::WindowText);
}
