/*
 * Shows a control either by painting it here or through a child progress bar laid over it. Refresh
 * asks the painter for its progress and makes, updates or hides the bar, while paintEvent draws
 * only when no bar is visible. The bar is made at the first progress and kept when hidden, and
 * resizeEvent keeps it over the whole widget.
 */
#include "ui/custom_control_widget.h"

#include <QPainter>
#include <QProgressBar>
#include <algorithm>
#include <climits>

#include "platform/dialog.h"
#include "ui/qt_paint_context.h"

CCustomControlWidget::CCustomControlWidget(CControl& ctl, QWidget* pParent, bool bClassic)
    : QWidget(pParent), m_ctl(ctl), m_bClassic(bClassic) {}

void CCustomControlWidget::Refresh() {
    long lPos = 0, lTotal = 0;
    CCustomPainter* pPainter = m_ctl.GetPainter();
    if (m_bClassic || !pPainter || !pPainter->GetProgress(&lPos, &lTotal)) {
        if (m_pBar) m_pBar->hide();
        repaint();
        return;
    }
    if (!m_pBar) {
        m_pBar = new QProgressBar(this);
        m_pBar->setTextVisible(true);
        m_pBar->setAlignment(Qt::AlignCenter);
        m_pBar->setFormat(QStringLiteral("%p%"));
        m_pBar->setGeometry(rect());
    }
    // Nothing to do is no "busy" bar: an empty one. Past the total is all.
    const int nTotal = static_cast<int>(std::clamp<long>(lTotal, 0, INT_MAX));
    // Qt animates a range of 0 to 0, hence the least maximum of 1. Total 200 with position 250
    // gives 200, or 100%.
    const int nMax = std::max(nTotal, 1);
    const int nValue = nTotal == 0 ? 0 : static_cast<int>(std::clamp<long>(lPos, 0, nTotal));
    // The range goes first, as QProgressBar ignores a value outside it.
    if (m_pBar->maximum() != nMax) m_pBar->setRange(0, nMax);
    if (m_pBar->value() != nValue) m_pBar->setValue(nValue);
    m_pBar->show();
    m_pBar->repaint();
}

void CCustomControlWidget::paintEvent(QPaintEvent*) {
    if (m_pBar && m_pBar->isVisible()) return;
    QPainter painter(this);
    if (CCustomPainter* pPainter = m_ctl.GetPainter(); pPainter && m_bClassic) {
        CQtPaintContext dc(painter);
        pPainter->Paint(dc);
        return;
    }
    painter.setPen(m_bClassic ? QColor(Qt::black) : palette().color(QPalette::Mid));
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

void CCustomControlWidget::resizeEvent(QResizeEvent*) {
    if (m_pBar) m_pBar->setGeometry(rect());
}
