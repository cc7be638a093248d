// A paint context that keeps every drawing call, so a test can assert what a
// custom control painted without any toolkit.
#pragma once

#include <string>
#include <vector>

#include "platform/paint.h"

class CRecordingPaint : public CPaintContext {
  public:
    struct Fill {
        CRect rc;
        RGBColor color;
    };
    struct LineOp {
        int x1, y1, x2, y2;
        RGBColor color;
        bool operator==(const LineOp&) const = default;
    };
    struct Text {
        std::string strText;
        CRect rc;
        RGBColor color;
    };

    void FillSolidRect(const CRect& rc, RGBColor color) override;
    void Line(int x1, int y1, int x2, int y2, RGBColor color) override;
    void DrawTextTopCentered(const std::string& strText, const CRect& rc, RGBColor color) override;

    bool IsEmpty() const { return fills.empty() && lines.empty() && texts.empty(); }
    void Clear();

    std::vector<Fill> fills;
    std::vector<LineOp> lines;
    std::vector<Text> texts;
};
