// The one top-level window that carries the popups of one corner.
//
// The popups are its child widgets, stacked oldest at the bottom and newest on top, all
// anchored to the same edge. The window has the size of a fully shown popup, masked to the
// tallest popup now on screen, so it covers exactly the union of the popups and the
// operator sees what separate, overlapping popup windows would show, while a slide step
// moves child widgets and reshapes at most one native window. A popup wholly under another
// is hidden. One step timer per step period drives every sliding popup of the window;
// popups that are not sliding cost nothing per tick.
#pragma once

#include "popup/PopupGeometry.h"

#include <QBasicTimer>
#include <QWidget>

#include <map>
#include <unordered_set>
#include <vector>

class CPopupMsgWnd;

class CPopupHostWnd : public QWidget {
    Q_OBJECT

public:
    // A tool window of `owner` (destroyed with it at the latest) for popups of `width` in
    // this corner.
    CPopupHostWnd(QWidget* owner, PopupPlacement placement, const PopupRect& finalRect, int width);
    ~CPopupHostWnd() override;

    bool Matches(PopupPlacement placement, const PopupRect& finalRect, int width) const;

    // Takes the popup as a child and puts it on screen: on top of the others, height 0,
    // sliding in.
    void Admit(CPopupMsgWnd* popup);
    // The popup slides out from now on (a click during the slide-in ends the slide-in).
    void SlideOut(CPopupMsgWnd* popup);
    // Popups on screen, bottom of the stack first.
    const std::vector<CPopupMsgWnd*>& LivePopups() const { return m_Live; }
    // One slide step of every sliding popup now, as a tick of its step timer takes: a test
    // slides the popups step by step instead of waiting for the timers.
    void Step();

signals:
    // A popup has slid out and is gone: a place on screen came free.
    void popupGone();

protected:
    void timerEvent(QTimerEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    struct Ticker {
        QBasicTimer timer;
        std::vector<CPopupMsgWnd*> popups;
    };

    void StartTicking(CPopupMsgWnd* popup);
    void Forget(QObject* popup);
    void Tick(Ticker& ticker);
    void Relayout();

    PopupPlacement m_Placement;
    PopupRect m_FinalRect;
    int m_nWidth;
    bool m_bDestroying = false;
    std::vector<CPopupMsgWnd*> m_Live;            // bottom of the stack first
    std::unordered_set<const QObject*> m_Covered; // hidden under a popup above them
    std::map<unsigned, Ticker> m_Tickers;         // by step period in milliseconds
};
