#include "popup/PopupMsgWnd.h"

#include "popup/PopupHostWnd.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextOption>
#include <QTimerEvent>
#include <qdrawutil.h>

#include <algorithm>
#include <climits>
#include <deque>

namespace {

// The raised sizing border (2 pixels) and the sunken client edge (2 pixels) around the
// client area, which is where the text rectangle is measured from.
constexpr int kBorderWidth = 2;
constexpr int kFrameWidth = 2 * kBorderWidth;

// Popups shown while kMaxLivePopups were on screen, oldest first. Entries of popups that
// were destroyed while waiting (with their owner) turn null and are skipped.
std::deque<QPointer<CPopupMsgWnd>>& WaitingPopups() {
    static std::deque<QPointer<CPopupMsgWnd>> queue;
    return queue;
}

void DropDestroyedAtFront() {
    auto& queue = WaitingPopups();
    while (!queue.empty() && queue.front().isNull())
        queue.pop_front();
}

int ToTimerInterval(unsigned ms) {
    return static_cast<int>(std::min<unsigned>(ms, INT_MAX));
}

QStaticText MakeStaticText(const QString& text, int width) {
    QStaticText laidOut(text);
    laidOut.setTextFormat(Qt::PlainText);
    laidOut.setTextWidth(width);
    // Centred on each line and broken between words only, like the text of a notice.
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    laidOut.setTextOption(option);
    return laidOut;
}

} // namespace

int CPopupMsgWnd::s_nLivePopups = 0;

CPopupMsgWnd::CPopupMsgWnd(const QString& text, int width, int height, unsigned stayPeriodMs,
                           unsigned stepPeriodMs, const QRect& textRect, int row,
                           QWidget* notifyWnd)
    : QWidget(nullptr), m_nWidth(width), m_nHeight(height), m_nStayPeriod(stayPeriodMs),
      m_nStepPeriod(stepPeriodMs), m_Text(text), m_pNotifyWnd(notifyWnd), m_TextRect(textRect),
      m_nRow(row), m_Animation(height) {
    // Every pixel is painted here, which also lets Qt skip the parts of older popups that
    // newer ones cover.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(m_Text);

    m_NormalFont = QFont(QStringLiteral("Arial"), 10, QFont::Bold);
    m_HoverFont = m_NormalFont;
    m_HoverFont.setUnderline(true);
    const int textWidth = std::max(TextArea().width(), 0);
    m_NormalText = MakeStaticText(m_Text, textWidth);
    m_HoverText = MakeStaticText(m_Text, textWidth);
}

CPopupMsgWnd::~CPopupMsgWnd() {
    if (m_pHost)
        m_pHost->Forget(this);
}

CPopupMsgWnd* NewPopupMsgWnd(const QString& text, int width, int height, unsigned stayPeriodMs,
                             unsigned stepPeriodMs, const QRect& textRect, int row,
                             QWidget* notifyWnd) {
    return new CPopupMsgWnd(text, width, height, stayPeriodMs, stepPeriodMs, textRect, row,
                            notifyWnd);
}

void CPopupMsgWnd::ShowPopup() {
    if (m_bShown)
        return;
    m_bShown = true;

    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        // Nowhere to show it: the popup is gone without a word.
        deleteLater();
        return;
    }
    // The corner rules expect the primary screen at the origin, so the work area is
    // measured from the screen's own corner and the result moved back.
    const QRect screenRect = screen->geometry();
    const QRect available = screen->availableGeometry();
    const int dx = screenRect.x();
    const int dy = screenRect.y();
    const PopupRect workArea{available.x() - dx, available.y() - dy,
                             available.x() + available.width() - dx,
                             available.y() + available.height() - dy};
    m_nPlacement = ChoosePlacement(workArea, screenRect.width(), screenRect.height());
    const PopupRect local = FinalRect(m_nPlacement, workArea, m_nWidth, m_nHeight);
    m_FinalRect = {local.left + dx, local.top + dy, local.right + dx, local.bottom + dy};

    m_pHost = CPopupHostWnd::ForCorner(m_pNotifyWnd, m_nPlacement, m_FinalRect, m_nWidth);
    m_pHost->Adopt(this);

    DropDestroyedAtFront();
    if (s_nLivePopups < kMaxLivePopups && WaitingPopups().empty()) {
        m_pHost->Admit(this);
    } else {
        m_bWaiting = true;
        WaitingPopups().push_back(this);
    }
}

void CPopupMsgWnd::AdmitWaiting() {
    auto& queue = WaitingPopups();
    while (s_nLivePopups < kMaxLivePopups && !queue.empty()) {
        const QPointer<CPopupMsgWnd> next = queue.front();
        queue.pop_front();
        if (!next)
            continue;
        next->m_bWaiting = false;
        next->m_pHost->Admit(next);
    }
}

int CPopupMsgWnd::LiveCount() {
    return s_nLivePopups;
}

int CPopupMsgWnd::WaitingCount() {
    const auto& queue = WaitingPopups();
    return static_cast<int>(
        std::count_if(queue.begin(), queue.end(), [](const auto& p) { return !p.isNull(); }));
}

void CPopupMsgWnd::StartStayTimer() {
    m_StayTimer.start(ToTimerInterval(m_nStayPeriod), this);
}

QRect CPopupMsgWnd::TextArea() const {
    // The text rectangle's right and bottom edges lie just outside it.
    return QRect(m_TextRect.left() + kFrameWidth, m_TextRect.top() + kFrameWidth,
                 m_TextRect.right() - m_TextRect.left(), m_TextRect.bottom() - m_TextRect.top());
}

const QStaticText& CPopupMsgWnd::LaidOutText() {
    return m_bHover ? m_HoverText : m_NormalText;
}

void CPopupMsgWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect whole = rect();
    const QRect client = whole.adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
    qDrawWinPanel(&painter, whole, palette(), false);
    qDrawWinPanel(&painter,
                  whole.adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth),
                  palette(), true);
    if (client.isEmpty())
        return;
    painter.fillRect(client, palette().base());

    const QRect textArea = TextArea();
    painter.setClipRect(textArea & client, Qt::IntersectClip);
    painter.setFont(m_bHover ? m_HoverFont : m_NormalFont);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawStaticText(textArea.topLeft(), LaidOutText());
}

void CPopupMsgWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (!m_bLive)
        return;

    // The receiver runs to its end before the popup goes on; it may run a nested event
    // loop, during which this popup can finish or go with its owner.
    if (auto* receiver = dynamic_cast<IPopupClickReceiver*>(m_pNotifyWnd.data())) {
        const QPointer<CPopupMsgWnd> self(this);
        ++m_nClickDepth;
        receiver->OnPopupClick(m_nRow);
        if (!self)
            return;
        --m_nClickDepth;
    }
    if (m_bDeleteAfterClick) {
        if (m_nClickDepth == 0)
            deleteLater();
        return;
    }
    if (!m_bLive)
        return;
    m_Animation.OnClick();
    m_pHost->SlideOutStarted(this);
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
    // The stay period ends quietly: the popup stays until it is clicked.
    m_StayTimer.stop();
    m_Animation.OnStayTick();
}
