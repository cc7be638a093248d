/*
 * Averages the advance of the 52 letters and keeps both bases at least 1.
 */
#include "ui/dialog_units.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

CDialogUnits CDialogUnits::FromFont(const QFont& font) {
    static const QString strLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    QFontMetrics metrics(font);
    int nWidth = metrics.horizontalAdvance(strLetters);
    // Half the divisor is added to round: 390 gives 416 / 52 = 8, not 7.
    int nBaseX = (nWidth + 26) / 52;
    int nBaseY = metrics.height();
    return CDialogUnits(nBaseX > 0 ? nBaseX : 1, nBaseY > 0 ? nBaseY : 1);
}
