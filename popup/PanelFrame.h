// The two-pixel shaded frame of a raised or sunken panel, as qDrawWinPanel draws it, from
// filled rectangles: a popup repaints it at every slide step, and drawing its edges as
// lines takes the painter's general polygon path, which costs many times more.
#pragma once

class QPainter;
class QPalette;
class QRect;

void DrawPanelFrame(QPainter& painter, const QRect& rect, const QPalette& palette, bool sunken);
