#include "popup/PopupMsgWnd.h"

#include "base/Clock.h"
#include "popup/PanelFrame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>
#include <QTimerEvent>

#include <algorithm>

namespace {

// The raised sizing border (2 pixels) and the sunken client edge (2 pixels) around the
// client area, which is where the text rectangle is measured from.
constexpr int kBorderWidth = 2;
constexpr int kFrameWidth = 2 * kBorderWidth;

// Centred on each line, like the text of a notice; broken between words only, or not at all.
QStaticText MakeStaticText(const QString& text, int width,
                           QTextOption::WrapMode wrap = QTextOption::WordWrap) {
    QStaticText laidOut(text);
    laidOut.setTextFormat(Qt::PlainText);
    laidOut.setTextWidth(width);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(wrap);
    laidOut.setTextOption(option);
    return laidOut;
}

} // namespace

CPopupMsgWnd::CPopupMsgWnd(const QString& text, int width, int height, unsigned stayPeriodMs,
                           unsigned stepPeriodMs, const QRect& textRect, quint64 seq,
                           QWidget* parent)
    : QWidget(parent), m_nWidth(width), m_nStayPeriod(stayPeriodMs), m_nStepPeriod(stepPeriodMs),
      m_nSeq(seq), m_strText(text), m_TextRect(textRect), m_Animation(height) {
    // Every pixel is painted here, which also lets Qt skip the parts of older popups that
    // newer ones cover.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(m_strText);

    m_NormalFont = QFont(QStringLiteral("Arial"), 10, QFont::Bold);
    m_HoverFont = m_NormalFont;
    m_HoverFont.setUnderline(true);
    const int textWidth = std::max(TextArea().width(), 0);
    m_NormalText = MakeStaticText(m_strText, textWidth);
    m_HoverText = MakeStaticText(m_strText, textWidth);
    // Below the text area, in the normal weight, so that it never reads as the event.
    m_FooterFont = m_NormalFont;
    m_FooterFont.setBold(false);
}

void CPopupMsgWnd::SetFooter(const QString& footer) {
    if (footer == m_strFooter)
        return;
    m_strFooter = footer;
    if (m_strFooter.isEmpty())
        m_FooterText.reset();
    else // one line, centred across the client area
        m_FooterText = MakeStaticText(m_strFooter, std::max(m_nWidth - 2 * kFrameWidth, 0),
                                      QTextOption::NoWrap);
    // Only the footer's strip: in a flood the count changes several times a second.
    update(FooterArea());
}

void CPopupMsgWnd::SetPlacement(PopupPlacement placement, const PopupRect& finalRect) {
    m_Placement = placement;
    m_FinalRect = finalRect;
}

void CPopupMsgWnd::StartStayTimer() {
    m_nStayEndsMs = CClock::MonotonicMs() + m_nStayPeriod;
    m_StayTimer.start(CClock::TimerMs(m_nStayPeriod), this);
}

QRect CPopupMsgWnd::TextArea() const {
    // The text rectangle's right and bottom edges lie just outside it.
    return QRect(m_TextRect.left() + kFrameWidth, m_TextRect.top() + kFrameWidth,
                 m_TextRect.right() - m_TextRect.left(), m_TextRect.bottom() - m_TextRect.top());
}

QRect CPopupMsgWnd::FooterArea() const {
    const QRect client = rect().adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
    return QRect(client.left(), TextArea().bottom() + 1, client.width(),
                 client.bottom() - TextArea().bottom());
}

void CPopupMsgWnd::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect whole = rect();
    const QRect client = whole.adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
    // The client's colour under the edges first: a popup a few pixels high, too low for the
    // edges to close around a client area, leaves no pixel undrawn either.
    painter.fillRect(whole, palette().base());
    DrawPanelFrame(painter, whole, palette(), false);
    DrawPanelFrame(painter,
                   whole.adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth),
                   palette(), true);
    if (client.isEmpty())
        return;

    // Of a popup under newer ones only a strip at its edge is painted at a slide step; the
    // texts outside the strip would be laid out and clipped away.
    const QRect dirty = event->rect();
    painter.setPen(palette().color(QPalette::Text));
    const QRect footerArea = FooterArea() & client;
    if (m_FooterText && dirty.intersects(footerArea)) {
        painter.save();
        painter.setClipRect(footerArea, Qt::IntersectClip);
        painter.setFont(m_FooterFont);
        painter.drawStaticText(footerArea.topLeft(), *m_FooterText);
        painter.restore();
    }
    const QRect textArea = TextArea();
    if (!dirty.intersects(textArea & client))
        return;
    painter.setClipRect(textArea & client, Qt::IntersectClip);
    painter.setFont(m_bHover ? m_HoverFont : m_NormalFont);
    painter.drawStaticText(textArea.topLeft(), m_bHover ? m_HoverText : m_NormalText);
}

void CPopupMsgWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (m_bFinished)
        return;
    ++m_nClickDepth;
    emit clicked(this);
    if (--m_nClickDepth == 0 && m_bFinished)
        deleteLater();
}

void CPopupMsgWnd::Finish() {
    m_bFinished = true;
    hide();
    if (m_nClickDepth == 0)
        delete this;
}

void CPopupMsgWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click: the first one was the click.
    event->accept();
}

void CPopupMsgWnd::enterEvent(QEnterEvent*) {
    if (m_bHover)
        return;
    m_bHover = true;
    update();
}

void CPopupMsgWnd::leaveEvent(QEvent*) {
    if (!m_bHover)
        return;
    m_bHover = false;
    update();
}

void CPopupMsgWnd::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_StayTimer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // A timer may fire a little early, and a test's clock moves only when the test says.
    const std::int64_t left = m_nStayEndsMs - CClock::MonotonicMs();
    if (left > 0) {
        m_StayTimer.start(CClock::TimerMs(left), this);
        return;
    }
    // The stay period ends quietly: the popup stays until it is clicked.
    m_StayTimer.stop();
    m_Animation.OnStayTick();
}
