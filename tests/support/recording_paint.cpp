/*
 * Appends each drawing call with its arguments to one list per kind, so order is kept within a
 * list but not between fills, lines and texts.
 */
#include "support/recording_paint.h"

void CRecordingPaint::FillSolidRect(const CRect& rc, RGBColor color) {
    fills.push_back({rc, color});
}

void CRecordingPaint::Line(int x1, int y1, int x2, int y2, RGBColor color) {
    lines.push_back({x1, y1, x2, y2, color});
}

void CRecordingPaint::DrawTextTopCentered(const std::string& strText, const CRect& rc,
                                          RGBColor color) {
    texts.push_back({strText, rc, color});
}

void CRecordingPaint::Clear() {
    fills.clear();
    lines.clear();
    texts.clear();
}
