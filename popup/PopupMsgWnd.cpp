#include "popup/PopupMsgWnd.h"

#include "base/Clock.h"
#include "popup/PanelFrame.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QTextOption>
#include <QTimerEvent>

#include <algorithm>

namespace {

// The raised sizing border (2 pixels) and the sunken client edge (2 pixels) around the
// client area, which is where the text rectangle is measured from.
constexpr int kBorderWidth = 2;
constexpr int kFrameWidth = 2 * kBorderWidth;
// The severity's band at the top of the client area, far above the text (50 pixels down).
constexpr int kStripeHeight = 6;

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

// Where the underline of each line of a text laid out as MakeStaticText lays it out runs:
// from the first to the last glyph of the line, at the font's underline position.
std::vector<QLineF> UnderlinesOf(const QString& text, const QFont& font, int width,
                                 const QPaintDevice* device) {
    // Measured for the device the text is drawn on, as the static text is.
    QTextLayout layout(text, QFont(font, device), const_cast<QPaintDevice*>(device));
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    const QFontMetricsF metrics(font, device);
    std::vector<QLineF> underlines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The glyphs' own bounds: the line's advance also counts the room after its last one.
        QRectF glyphs;
        for (const QGlyphRun& run : line.glyphRuns()) {
            const QRawFont font = run.rawFont();
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype g = 0; g < indexes.size(); ++g)
                glyphs |= font.boundingRect(indexes[g]).translated(positions[g]);
        }
        if (glyphs.width() <= 0)
            continue;
        const qreal at = line.y() + line.ascent() + metrics.underlinePos();
        underlines.emplace_back(glyphs.left(), at, glyphs.right(), at);
    }
    return underlines;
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
    m_nUnderlineWidth = std::max<qreal>(1, QFontMetricsF(m_NormalFont).lineWidth());
    // Below the text area, in the normal weight, so that it never reads as the event.
    m_FooterFont = m_NormalFont;
    m_FooterFont.setBold(false);
    LayOutTexts(); // again at the width it is given
}

// The texts are laid out for the width the popup shows, which its corner decides (a popup
// by the right or bottom edge shows 10 pixels less than its design width).
void CPopupMsgWnd::LayOutTexts() {
    m_nLaidOutWidth = width();
    const int textWidth = std::max(TextArea().width(), 0);
    m_NormalText = MakeStaticText(m_strText, textWidth);
    m_Underlines = UnderlinesOf(m_strText, m_NormalFont, textWidth, this);
    if (!m_strFooter.isEmpty()) // one line, centred across the client area
        m_FooterText = MakeStaticText(m_strFooter, std::max(width() - 2 * kFrameWidth, 0),
                                      QTextOption::NoWrap);
    if (!m_strNameLine.isEmpty()) {
        // Right under the last line of the text, which is as high as its lines.
        m_nTextHeight = QFontMetrics(m_NormalFont, this)
                            .boundingRect(QRect(0, 0, textWidth, 0xFFFF),
                                          Qt::AlignHCenter | Qt::TextWordWrap, m_strText)
                            .height();
        // One line however long the name: cut with an ellipsis, never wrapped onto the footer.
        const QFontMetrics metrics(m_FooterFont, this);
        m_nNameHeight = metrics.height();
        m_NameText = MakeStaticText(metrics.elidedText(m_strNameLine, Qt::ElideRight, textWidth),
                                    textWidth, QTextOption::NoWrap);
    }
}

void CPopupMsgWnd::SetNameLine(const QString& name) {
    if (name == m_strNameLine)
        return;
    m_strNameLine = name;
    setAccessibleName(name.isEmpty() ? m_strText : m_strText + QLatin1Char('\n') + name);
    m_NameText.reset();
    LayOutTexts();
    update();
}

QRect CPopupMsgWnd::NameLineArea() const {
    if (!m_NameText)
        return {};
    const QRect text = TextArea();
    return QRect(text.left(), text.top() + m_nTextHeight, text.width(), m_nNameHeight);
}

void CPopupMsgWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (width() != m_nLaidOutWidth)
        LayOutTexts();
}

void CPopupMsgWnd::SetFooter(const QString& footer) {
    if (footer == m_strFooter)
        return;
    m_strFooter = footer;
    if (m_strFooter.isEmpty())
        m_FooterText.reset();
    else // one line, centred across the client area
        m_FooterText = MakeStaticText(m_strFooter, std::max(width() - 2 * kFrameWidth, 0),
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
    // The text rectangle's right and bottom edges lie just outside it. It reaches past the
    // right edge of the client area that shows (215 against 202 pixels by the right or bottom
    // edge of the screen): the text is laid out within what shows, so that no glyph is cut.
    const QRect client = QRect(0, 0, width(), m_TextRect.bottom() + 2 * kFrameWidth)
                             .adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, 0);
    return QRect(m_TextRect.left() + kFrameWidth, m_TextRect.top() + kFrameWidth,
                 m_TextRect.right() - m_TextRect.left(), m_TextRect.bottom() - m_TextRect.top()) &
           client;
}

void CPopupMsgWnd::SetStripeColor(const QColor& color) {
    if (color == m_StripeColor)
        return;
    m_StripeColor = color;
    update(StripeArea());
}

QRect CPopupMsgWnd::StripeArea() const {
    return QRect(kFrameWidth, kFrameWidth, std::max(width() - 2 * kFrameWidth, 0), kStripeHeight) &
           rect().adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
}

QRect CPopupMsgWnd::FooterArea() const {
    const QRect client = rect().adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
    // Below the name line too, where a text of three lines pushed it past the text area.
    const int top = std::max(TextArea().bottom(), NameLineArea().bottom()) + 1;
    return QRect(client.left(), top, client.width(), client.bottom() - top + 1);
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
    if (m_StripeColor.isValid())
        painter.fillRect(StripeArea(), m_StripeColor);
    painter.setPen(palette().color(QPalette::Text));
    const QRect footerArea = FooterArea() & client;
    if (m_FooterText && dirty.intersects(footerArea)) {
        painter.save();
        painter.setClipRect(footerArea, Qt::IntersectClip);
        painter.setFont(m_FooterFont);
        painter.drawStaticText(footerArea.topLeft(), *m_FooterText);
        painter.restore();
    }
    const QRect nameArea = NameLineArea() & client;
    if (m_NameText && dirty.intersects(nameArea)) {
        painter.save();
        painter.setClipRect(nameArea, Qt::IntersectClip);
        painter.setFont(m_FooterFont);
        painter.drawStaticText(nameArea.topLeft(), *m_NameText);
        painter.restore();
    }
    const QRect textArea = TextArea();
    if (!dirty.intersects(textArea & client))
        return;
    painter.setClipRect(textArea & client, Qt::IntersectClip);
    painter.setFont(m_NormalFont);
    painter.drawStaticText(textArea.topLeft(), m_NormalText);
    if (m_bHover) {
        painter.setPen(QPen(palette().color(QPalette::Text), m_nUnderlineWidth));
        painter.translate(textArea.topLeft());
        for (const QLineF& underline : m_Underlines)
            painter.drawLine(underline);
    }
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
