// The event popup: a small notice that slides in at the corner of the work area next to
// the taskbar, stays until it is clicked and slides away again. It draws itself and says
// when it is clicked; where it sits and how it moves is its host's business (CPopupHostWnd),
// and which popups are shown is the manager's (CPopupManager).
#pragma once

#include "popup/PopupGeometry.h"

#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QLineF>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class CPopupMsgWnd : public QWidget {
    Q_OBJECT

public:
    // `textRect` holds the edges of the text area in the popup's client coordinates as
    // left(), top(), right() and bottom(), with right and bottom just outside the area:
    // QRect(QPoint(5, 50), QPoint(215, 100)) is a text area 210 wide and 50 high. `seq`
    // is the number of the event the popup tells of.
    CPopupMsgWnd(const QString& text, int width, int height, unsigned stayPeriodMs,
                 unsigned stepPeriodMs, const QRect& textRect, quint64 seq,
                 QWidget* parent = nullptr);

    quint64 Seq() const { return m_nSeq; }
    QString Text() const { return m_strText; }
    int PopupWidth() const { return m_nWidth; }
    unsigned StepPeriod() const { return m_nStepPeriod; }
    bool IsHovered() const { return m_bHover; }
    // How urgent the event is, as a band of this colour across the top of the client area,
    // clear of the text; none when the colour is not valid.
    void SetStripeColor(const QColor& color);
    QColor StripeColor() const { return m_StripeColor; }
    // Where the band lies, in the popup's coordinates.
    QRect StripeArea() const;
    // A line right under the text in the normal weight: the name of the event's DVR. Empty:
    // none (the text stands alone).
    void SetNameLine(const QString& name);
    QString NameLine() const { return m_strNameLine; }
    // Where the name line is drawn, in the popup's coordinates; empty without one.
    QRect NameLineArea() const;
    // A second line under the text, e.g. how many popups wait behind this one.
    void SetFooter(const QString& footer);
    QString Footer() const { return m_strFooter; }

    // The popup has slid out: it goes now, or, when a click on it is still being handled
    // (its listener may run a nested event loop), right after that.
    void Finish();

    CPopupAnimation& Animation() { return m_Animation; }
    const CPopupAnimation& Animation() const { return m_Animation; }
    // The slide-in is over: the stay period starts, measured on CClock's monotonic time.
    void StartStayTimer();

    // Where the manager placed the popup on screen.
    void SetPlacement(PopupPlacement placement, const PopupRect& finalRect);
    PopupPlacement Placement() const { return m_Placement; }
    PopupRect FinalRectOnScreen() const { return m_FinalRect; }

signals:
    // The left button went down on the popup (also while it slides out). A double click
    // is one click: its second press is not reported.
    void clicked(CPopupMsgWnd* popup);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QRect TextArea() const;
    void LayOutTexts();
    QRect FooterArea() const; // below the text area, inside the frame

    int m_nWidth;
    unsigned m_nStayPeriod;
    unsigned m_nStepPeriod;
    quint64 m_nSeq;
    PopupRect m_FinalRect;
    PopupPlacement m_Placement = EDGE_OTHER;
    QString m_strText;
    QString m_strFooter;
    QColor m_StripeColor;
    QString m_strNameLine;
    QRect m_TextRect;
    QFont m_NormalFont;
    bool m_bHover = false;
    int m_nClickDepth = 0; // >0 while a click on the popup is being handled
    bool m_bFinished = false;

    CPopupAnimation m_Animation;
    QBasicTimer m_StayTimer;
    std::int64_t m_nStayEndsMs = 0; // CClock::MonotonicMs() at the end of the stay period
    // One laid-out text per font, so that hovering does not lay the text out again.
    QStaticText m_NormalText;
    // Under the glyphs of each line of the text, in its coordinates, drawn while hovered: the
    // font's own underline of a centred static text starts at the line's left edge instead.
    std::vector<QLineF> m_Underlines;
    qreal m_nUnderlineWidth = 1;
    int m_nLaidOutWidth = -1; // the widget's width the texts were laid out for
    // The footer laid out once per change: the newest popup carries it and is painted whole
    // at every step of its slide. Made only for a popup that has a footer.
    std::optional<QStaticText> m_FooterText;
    std::optional<QStaticText> m_NameText; // one line, elided to the text area's width
    int m_nTextHeight = 0;                 // of the text's lines, when there is a name line
    int m_nNameHeight = 0;
    QFont m_FooterFont;
};
