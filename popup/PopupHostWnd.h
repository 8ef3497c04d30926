// The one top-level window that carries the popups of one owner at one corner.
//
// The popups are its child widgets, stacked oldest at the bottom and newest on top, all
// anchored to the same edge. The window itself always has the size of the tallest popup,
// so it covers exactly the union of the popups and the operator sees what separate,
// overlapping popup windows would show. One step timer per step period drives every
// sliding popup of the window; popups that are not sliding cost nothing per tick.
#pragma once

#include "popup/PopupGeometry.h"

#include <QBasicTimer>
#include <QWidget>

#include <map>
#include <vector>

class CPopupMsgWnd;

class CPopupHostWnd : public QWidget {
    Q_OBJECT

public:
    // The host for popups of `owner` with this placement and final rectangle; made on first
    // use. The host is a child window of `owner` and is destroyed with it at the latest; it
    // deletes itself once its last popup is gone, so hosts of an old work area do not stay.
    static CPopupHostWnd* ForCorner(QWidget* owner, PopupPlacement placement,
                                    const PopupRect& finalRect, int width);
    ~CPopupHostWnd() override;

    // Takes a shown popup as a hidden child; it waits or is admitted after this.
    void Adopt(CPopupMsgWnd* popup);
    // Puts a popup on screen: on top of the others, height 0, sliding in.
    void Admit(CPopupMsgWnd* popup);
    // The popup was clicked and slides out from now on.
    void SlideOutStarted(CPopupMsgWnd* popup);
    // The popup is being destroyed: drops every reference to it.
    void Forget(CPopupMsgWnd* popup);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Ticker {
        QBasicTimer timer;
        std::vector<CPopupMsgWnd*> popups;
    };

    CPopupHostWnd(QWidget* owner, PopupPlacement placement, const PopupRect& finalRect, int width);

    bool Matches(PopupPlacement placement, const PopupRect& finalRect, int width) const;
    void StartTicking(CPopupMsgWnd* popup);
    void StopTicking(CPopupMsgWnd* popup);
    void Tick(Ticker& ticker);
    void Retire(CPopupMsgWnd* popup);
    static void AdmitWaitingLater();
    void Relayout();
    void DeleteLaterIfUnused();

    PopupPlacement m_nPlacement;
    PopupRect m_FinalRect;
    int m_nWidth;
    bool m_bDestroying = false;
    bool m_bDeleteScheduled = false;
    int m_nPopups = 0;                    // adopted and not yet destroyed, live or waiting
    std::vector<CPopupMsgWnd*> m_Live;    // bottom of the stack first
    std::map<unsigned, Ticker> m_Tickers; // by step period in milliseconds
};
