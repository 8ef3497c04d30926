#include "ui/QuietScrollBar.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {
const QEvent::Type kLookCheck = static_cast<QEvent::Type>(QEvent::registerEventType());
} // namespace

void CQuietScrollBar::sliderChange(SliderChange change) {
    // A style whose bars show themselves for a moment at every move (transient bars) must
    // still be told of each.
    if (change == SliderOrientationChange ||
        style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
        QScrollBar::sliderChange(change);
        return;
    }
    // A view sets the range and then the value, and between the two the bar may look
    // otherwise for a moment. It is looked at once both are set: a posted event comes before
    // the window's request to paint, which waits behind every other.
    if (!m_bCheckPosted) {
        m_bCheckPosted = true;
        QCoreApplication::postEvent(this, new QEvent(kLookCheck));
    }
}

bool CQuietScrollBar::event(QEvent* event) {
    if (event->type() != kLookCheck)
        return QScrollBar::event(event);
    m_bCheckPosted = false;
    if (!m_Painted || CurrentLook() != *m_Painted)
        update();
    return true;
}

void CQuietScrollBar::paintEvent(QPaintEvent* event) {
    QScrollBar::paintEvent(event);
    if (event->rect().contains(rect()))
        m_Painted = CurrentLook();
}

CQuietScrollBar::Look CQuietScrollBar::CurrentLook() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        value() == minimum(), value() == maximum(), minimum() == maximum()};
}
