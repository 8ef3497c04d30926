// Owns every event popup: the host window of each corner, the bound on popups on screen
// and the one queue of popups waiting for a place. A click on a popup is reported as the
// number of its event; the popup then slides away.
#pragma once

#include "popup/PopupGeometry.h"
#include "popup/WaitingEvents.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

class CPopupHostWnd;
class CPopupMsgWnd;
class QWidget;

class CPopupManager : public QObject {
    Q_OBJECT

public:
    // Popups that may be on screen at once; later ones wait for a place.
    static constexpr int kMaxLivePopups = 200;
    // Size, stay and step periods, and the text rectangle of an event popup.
    struct Style {
        int width = 220;
        int height = 150;
        unsigned stayMs = 4000;
        unsigned stepMs = 10;
        QRect textRect = QRect(QPoint(5, 50), QPoint(215, 100));
    };

    // The text of the popup of an event, by its number; empty when the event is no
    // longer known (its popup is then not shown).
    using TextSource = std::function<QString(quint64 seq)>;

    // The colour of the stripe that tells how urgent an event is, by its number; an invalid
    // colour for none.
    using StripeSource = std::function<QColor(quint64 seq)>;
    // The line under the text of an event's popup (its DVR's name), by its number; empty for
    // none.
    void SetNameSource(TextSource nameSource) { m_NameSource = std::move(nameSource); }

    // The popups' windows are tool windows of `owner`.
    CPopupManager(QWidget* owner, TextSource textSource, QObject* parent = nullptr);
    ~CPopupManager() override;

    // Shows the popup of an event, or queues it when kMaxLivePopups are on screen. While
    // popups wait, the newest event's popup is the next to come up, so that a fresh alarm is
    // never stuck behind a flood; the newest popup on screen says how many wait.
    void ShowPopup(quint64 seq);
    // Event popups from now on carry the stripe the source gives them.
    void SetStripeSource(StripeSource source) { m_StripeSource = std::move(source); }
    // A notice with its own text, for no event: a click on it only sends it away.
    void ShowNotice(const QString& text);
    // The look of the popups shown from now on.
    void SetStyle(const Style& style) { m_Style = style; }
    const Style& GetStyle() const { return m_Style; }
    // Slides every popup out and forgets the waiting ones.
    void DismissAll();

    int LiveCount() const;
    int WaitingCount() const {
        return static_cast<int>(m_WaitingEvents.Size() + m_WaitingNotices.size());
    }
    // Popups on screen, in no particular order.
    std::vector<CPopupMsgWnd*> LivePopups() const;

signals:
    // The popup of event `seq` was clicked.
    void clicked(quint64 seq);

private:
    struct Waiting {
        quint64 seq;  // 0 for a notice
        QString text; // a notice's text
    };
    void Admit(const Waiting& entry);
    void Enqueue(Waiting entry);
    void UpdateFootersLater();
    void UpdateFooters();
    void AdmitWaitingLater();
    void AdmitWaiting();
    void OnPopupClicked(CPopupMsgWnd* popup);
    CPopupHostWnd* HostFor(PopupPlacement placement, const PopupRect& finalRect);

    QPointer<QWidget> m_pOwner;
    Style m_Style;
    TextSource m_TextSource;
    StripeSource m_StripeSource;
    TextSource m_NameSource;
    std::vector<QPointer<CPopupHostWnd>> m_Hosts;
    // Oldest first; the newest comes up first. Events wait as their numbers only (a flood
    // can leave a million waiting); the rare notices wait apart and come up before them.
    CWaitingEvents m_WaitingEvents;
    std::deque<QString> m_WaitingNotices;
    bool m_bAdmitQueued = false;
    QTimer m_FooterTimer;
    QPointer<CPopupMsgWnd> m_pFooterPopup; // the popup that shows the waiting count
};
