/*
 * Filters layout requests so that a visible tab widget passes one on only when its tab bar's size
 * hint has changed.
 */
#include "ui/SteadyTabWidget.h"

#include <QEvent>
#include <QTabBar>

bool CSteadyTabWidget::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && isVisible()) {
        const QSize hint = tabBar()->sizeHint();
        if (hint == m_LaidOutFor)
            return true; // the same layout again, and a repaint of everything
        // Requests met while hidden never reach this line.
        m_LaidOutFor = hint;
    }
    return QTabWidget::event(event);
}

void CSteadyTabWidget::Retitle(int index, const QString& title) {
    tabBar()->setTabText(index, title);
}
