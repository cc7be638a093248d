// CDialogStyle: the desktop's style with the keyboard focus shown on every
// control that takes it. A push button with the focus gets the dotted
// rectangle inside its frame (the style's own cue is the default button's,
// so a focused Start looked like an unfocused one); a list box with the
// focus gets its frame in the highlight colour, as an edit's is. Everything
// else is drawn by the style as it stands.
#pragma once

#include <QProxyStyle>

class CDialogStyle : public QProxyStyle {
  public:
    // On the style named strBase (the application's current one).
    explicit CDialogStyle(const QString& strBase);

    void drawControl(ControlElement element, const QStyleOption* pOption, QPainter* pPainter,
                     const QWidget* pWidget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* pOption, QPainter* pPainter,
                       const QWidget* pWidget = nullptr) const override;
};
