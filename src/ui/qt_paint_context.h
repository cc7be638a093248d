// CQtPaintContext: the platform's paint context over a QPainter, pixel-exact:
// lines are one-pixel rectangles, so "up to but not including the end point"
// holds whatever the pen would do.
#pragma once

#include "platform/paint.h"

class QPainter;

class CQtPaintContext : public CPaintContext {
  public:
    explicit CQtPaintContext(QPainter& painter) : m_painter(painter) {}

    void FillSolidRect(const CRect& rc, RGBColor color) override;
    void Line(int x1, int y1, int x2, int y2, RGBColor color) override;
    void DrawTextTopCentered(const std::string& strText, const CRect& rc, RGBColor color) override;

  private:
    QPainter& m_painter;
};
