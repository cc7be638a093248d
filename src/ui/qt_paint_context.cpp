/*
 * Draws rectangles, straight lines and text for the platform's paint code through the QPainter it
 * was given. Colours pass through ToQColor, and lines become filled rectangles instead of pen
 * strokes.
 */
#include "ui/qt_paint_context.h"

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QString>
#include <algorithm>

namespace {

QColor ToQColor(RGBColor color) {
    return QColor(color.r, color.g, color.b);
}

}  // namespace

void CQtPaintContext::FillSolidRect(const CRect& rc, RGBColor color) {
    if (rc.Width() <= 0 || rc.Height() <= 0) return;
    m_painter.fillRect(QRect(rc.left, rc.top, rc.Width(), rc.Height()), ToQColor(color));
}

void CQtPaintContext::Line(int x1, int y1, int x2, int y2, RGBColor color) {
    QRect rc;
    if (y1 == y2 && x1 != x2) {
        // From x1 towards x2, x2 itself left out.
        int nLeft = x1 < x2 ? x1 : x2 + 1;
        // Drawn from x 5 to x 2, nLeft is 3 and the width 3: pixels 3, 4 and 5.
        rc = QRect(nLeft, y1, std::abs(x2 - x1), 1);
    } else if (x1 == x2 && y1 != y2) {
        int nTop = y1 < y2 ? y1 : y2 + 1;
        rc = QRect(x1, nTop, 1, std::abs(y2 - y1));
    } else {
        // Equal end points land here too.
        return;  // only horizontal and vertical lines are drawn
    }
    m_painter.fillRect(rc, ToQColor(color));
}

void CQtPaintContext::DrawTextTopCentered(const std::string& strText, const CRect& rc,
                                          RGBColor color) {
    // The painter belongs to the caller, so its pen and background mode are put back afterwards.
    m_painter.save();
    m_painter.setPen(ToQColor(color));
    m_painter.setBackgroundMode(Qt::TransparentMode);
    m_painter.drawText(QRect(rc.left, rc.top, rc.Width(), rc.Height()),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                       QString::fromStdString(strText));
    m_painter.restore();
}
