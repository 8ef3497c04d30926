// Dialog units: the unit of the window designs, converted to pixels for a font.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>

#include <algorithm>
#include <cmath>

// Converts the dialog-unit rectangles of the dialog's design into pixels for
// the dialog's font, as the Windows dialog manager does: a horizontal unit is
// a quarter of the font's average character width, a vertical unit an eighth
// of its height.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int alphabetWidth = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        m_nBaseX = std::max(1, (alphabetWidth / 26 + 1) / 2);
        m_nBaseY = std::max(1, metrics.height());
    }

    int X(int units) const { return static_cast<int>(std::lround(units * m_nBaseX / 4.0)); }
    int Y(int units) const { return static_cast<int>(std::lround(units * m_nBaseY / 8.0)); }

    QRect Rect(int x, int y, int width, int height) const {
        return QRect(QPoint(X(x), Y(y)), QPoint(X(x + width) - 1, Y(y + height) - 1));
    }

private:
    int m_nBaseX;
    int m_nBaseY;
};
