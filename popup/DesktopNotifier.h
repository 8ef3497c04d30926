// Event notices through the desktop's own notification server
// (org.freedesktop.Notifications on the session bus) instead of, or beside,
// Kalvaro's popup. Clicking a notice reports the event's number. Nothing here
// waits for the bus: every call is asynchronous, so a slow or hung server
// never stalls the event list.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QQueue>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

class CDesktopNotifier : public QObject {
    Q_OBJECT

public:
    // On the user's session bus.
    explicit CDesktopNotifier(QObject* parent = nullptr);
    // On the given bus (tests run a private one).
    explicit CDesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // A notification server is there (it owns the name, or the bus can start
    // it). False until the first answer has come, and whenever there is none:
    // the caller then shows its own popup.
    bool IsAvailable() const { return m_bAvailable; }
    // The first answer about the server has come.
    bool IsChecked() const { return m_bChecked; }

    // The urgency hint of a notice, as the notification server takes it.
    enum class Urgency : uchar { Low = 0, Normal = 1, Critical = 2 };

    // Shows one event's notice; seq is the event's number, reported back by
    // clicked(). ref, when given, is the event's reference across runs: a line of the body
    // ("Ref 17-42") and the hint "x-kalvaro-ref". dvrName: the name the operators gave the
    // DVR, if any. Returns at once.
    void Notify(quint64 seq, const QString& address, const QString& eventName,
                const QString& ref = {}, Urgency urgency = Urgency::Critical,
                const QString& dvrName = QString());

    // Shows a notice of no event (critical urgency) with its own text; key is reported back by
    // clicked() and takes it back with Withdraw(). Keys of notices are apart from event numbers
    // (kNoticeKeys and up).
    static constexpr quint64 kNoticeKeys = quint64{1} << 63;
    void NotifyNotice(quint64 key, const QString& text);

    // Takes back the notice of event seq, if one is shown (the event was handled here).
    void Withdraw(quint64 seq);
    // Takes back every notice still shown, and waits (briefly) until the bus has them: the
    // program is ending, and notices of a program that has gone would stay for nothing.
    void WithdrawAll();

    // "DVR(<address>) in the Event(<event name>) occurred.\nRef <ref>" with a reference.
    static QString BodyText(const QString& address, const QString& eventName,
                            const QString& ref = {});
    // "<event name> — <DVR name>", or the DVR's address while it has no name.
    static QString SummaryText(const QString& eventName, const QString& address,
                               const QString& dvrName = QString());

signals:
    // The user clicked the notice of event seq.
    void clicked(quint64 seq);
    // The server came or went (also after the first check).
    void availabilityChanged(bool available);
    // The server did not take the notice of event seq: show it another way.
    void notifyFailed(quint64 seq);

private slots:
    // Connected by name on the bus, hence slots.
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnNotificationClosed(uint id, uint reason);

private:
    void CheckServer();
    void SetAvailable(bool available);
    void AskCapabilities();
    void OnNotifyFinished(QDBusPendingCallWatcher* call, quint64 seq);
    void Remember(uint id, quint64 seq);
    void SendClose(uint id);

    QDBusConnection m_Bus;
    QDBusServiceWatcher* m_pWatcher = nullptr;
    bool m_bAvailable = false;
    bool m_bChecked = false;
    bool m_bMarkup = false; // the server reads the body as markup
    bool m_bWarnedFailure = false;
    QHash<uint, quint64> m_Events; // notice id -> event number, while it is shown
    QQueue<uint> m_Order;          // the ids in the order they came, to bound m_Events
};
