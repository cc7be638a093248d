// The drawing calls the progress bar needs. Coordinates are client pixels;
// rectangles are left/top inclusive, right/bottom exclusive.
#pragma once

#include <cstdint>
#include <string>

struct RGBColor {
    std::uint8_t r, g, b;
    bool operator==(const RGBColor&) const = default;
};

struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const CRect&) const = default;
};

class CPaintContext {
  public:
    virtual ~CPaintContext() = default;
    virtual void FillSolidRect(const CRect& rc, RGBColor color) = 0;
    // A one-pixel line from (x1,y1) up to but not including (x2,y2); only
    // horizontal and vertical lines are used.
    virtual void Line(int x1, int y1, int x2, int y2, RGBColor color) = 0;
    // Text centred horizontally in rc on one line at its top, transparent
    // background, in the context's current font.
    virtual void DrawTextTopCentered(const std::string& strText, const CRect& rc,
                                     RGBColor color) = 0;
};
