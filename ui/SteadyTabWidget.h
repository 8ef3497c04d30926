#pragma once

#include <QSize>
#include <QTabWidget>

// A tab widget that lays itself out again only when its tab bar asks for another size.
// Retitling a tab (the event list's count, once a second under load) made the whole widget
// repaint, and with it the list that lies over it, although the tab kept its width: the
// digits of a count are all as wide as each other.
class CSteadyTabWidget : public QTabWidget {
    Q_OBJECT
public:
    using QTabWidget::QTabWidget;

    // Sets a tab's title. Unlike setTabText, which lays the whole widget out again and
    // repaints it, this leaves that to the tab bar's request, made if its size changes.
    void Retitle(int index, const QString& title);

protected:
    bool event(QEvent* event) override;

private:
    QSize m_LaidOutFor; // the tab bar's size hint at the last layout
};
