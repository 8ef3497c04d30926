#include "popup/PanelFrame.h"

#include <QPainter>
#include <QPalette>

namespace {

// The outer edges in c1 (top, left) and c2 (bottom, right), the inner ones in c3 and c4;
// the top-left colours stop one pixel short of the far corners.
void DrawShades(QPainter& p, const QRect& r, const QColor& c1, const QColor& c2, const QColor& c3,
                const QColor& c4) {
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    if (w < 2 || h < 2)
        return;
    p.fillRect(x, y, 1, h - 1, c1);
    p.fillRect(x, y, w - 1, 1, c1);
    p.fillRect(x, y + h - 1, w, 1, c2);
    p.fillRect(x + w - 1, y, 1, h, c2);
    if (w > 4 && h > 4) {
        p.fillRect(x + 1, y + 1, 1, h - 3, c3);
        p.fillRect(x + 1, y + 1, w - 3, 1, c3);
        p.fillRect(x + 1, y + h - 2, w - 2, 1, c4);
        p.fillRect(x + w - 2, y + 1, 1, h - 2, c4);
    }
}

} // namespace

void DrawPanelFrame(QPainter& painter, const QRect& rect, const QPalette& palette, bool sunken) {
    if (sunken)
        DrawShades(painter, rect, palette.dark().color(), palette.light().color(),
                   palette.shadow().color(), palette.midlight().color());
    else
        DrawShades(painter, rect, palette.light().color(), palette.shadow().color(),
                   palette.midlight().color(), palette.dark().color());
}
