/*
 * Lets the base style draw an element in full and then paints the focus cue on top, so the order
 * of the two steps matters. The painter's pen and brush are saved and restored around the cue,
 * since the caller goes on using the same painter.
 */
#include "ui/dialog_style.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyleOption>

namespace {

// The classic focus cue: a dotted rectangle in the text colour.
void DrawDottedFocus(QPainter& painter, const QRect& rc, const QColor& color) {
    painter.save();
    QPen pen(color, 1, Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the given width and height, so a 20 by 10 area is
    // drawn as 19 by 9 to stay inside.
    painter.drawRect(rc.adjusted(0, 0, -1, -1));
    painter.restore();
}

}  // namespace

CDialogStyle::CDialogStyle(const QString& strBase) : QProxyStyle(strBase) {}

void CDialogStyle::drawControl(ControlElement element, const QStyleOption* pOption,
                               QPainter* pPainter, const QWidget* pWidget) const {
    QProxyStyle::drawControl(element, pOption, pPainter, pWidget);
    if (element == CE_PushButton && (pOption->state & State_HasFocus)) {
        const QRect rc =
            subElementRect(SE_PushButtonFocusRect, pOption, pWidget).adjusted(1, 1, -1, -1);
        DrawDottedFocus(*pPainter, rc, pOption->palette.color(QPalette::ButtonText));
    }
}

void CDialogStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* pOption,
                                 QPainter* pPainter, const QWidget* pWidget) const {
    QProxyStyle::drawPrimitive(element, pOption, pPainter, pWidget);
    // Other widgets draw this frame too, so the cast picks out item views; it also yields null for
    // a null pWidget.
    if (element == PE_Frame && (pOption->state & State_HasFocus) &&
        qobject_cast<const QAbstractItemView*>(pWidget)) {
        pPainter->save();
        pPainter->setPen(pOption->palette.color(QPalette::Highlight));
        pPainter->setBrush(Qt::NoBrush);
        pPainter->drawRect(pOption->rect.adjusted(0, 0, -1, -1));
        pPainter->restore();
    }
}
