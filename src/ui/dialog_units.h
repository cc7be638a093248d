// CDialogUnits: dialog units to pixels for one font. A horizontal unit is a
// quarter of the font's average character width, a vertical one an eighth of
// its height, as dialog templates have always been laid out.
#pragma once

#include <QRect>

class QFont;

class CDialogUnits {
  public:
    CDialogUnits(int nBaseX, int nBaseY) : m_nBaseX(nBaseX), m_nBaseY(nBaseY) {}
    // The average width of "A".."Z", "a".."z" (rounded) and the height of the font.
    static CDialogUnits FromFont(const QFont& font);

    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }
    int ToPixelsX(int nDu) const { return nDu * m_nBaseX / 4; }
    int ToPixelsY(int nDu) const { return nDu * m_nBaseY / 8; }
    QRect ToPixels(int x, int y, int cx, int cy) const {
        return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(cx), ToPixelsY(cy));
    }

  private:
    int m_nBaseX;
    int m_nBaseY;
};
