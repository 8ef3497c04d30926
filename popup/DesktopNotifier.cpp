/*
 * Sends notices over D-Bus to the notification server and ties the id the server gives each one to
 * the caller's event number. Construction subscribes to the server's signals and asks whether one
 * exists; replies come back through pending-call watchers on the event loop. An accepted notice
 * enters m_Events and m_Order, which the click, close and withdraw paths then consult or trim. The
 * two containers must hold the same ids, so they change together. Losing or replacing the server
 * empties both.
 */
#include "popup/DesktopNotifier.h"

#include "popup/PopupLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// Servers that never report a notice closed must not make the table grow
// without end; the oldest ids are forgotten first.
constexpr qsizetype kMaxRemembered = 1000;

// Addressed to the bus itself, so asking about the notification server does not start one, as a
// call to its own name can.
QDBusMessage BusCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

} // namespace

CDesktopNotifier::CDesktopNotifier(QObject* parent)
    : CDesktopNotifier(QDBusConnection::sessionBus(), parent) {}

CDesktopNotifier::CDesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_Bus(bus) {
    // Without a bus the answer is settled at once: checked and not available. No
    // availabilityChanged follows, so the creator has to read IsChecked() after construction.
    if (!m_Bus.isConnected()) {
        m_bChecked = true;
        return;
    }
    m_pWatcher =
        new QDBusServiceWatcher(kService, m_Bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_pWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // A new server numbers its notices anew.
                m_Events.clear();
                // A stale id left here would be queued a second time when the new server reuses
                // it, and dropping the older copy in Remember() would then forget a live notice.
                m_Order.clear();
                SetAvailable(!newOwner.isEmpty());
            });
    // Matched by text at run time: the slot's name and parameter types must fit the signal's.
    // Renaming the slot or changing a parameter still compiles, but clicks would no longer arrive.
    m_Bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
    m_Bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(OnNotificationClosed(uint, uint)));
    // Asked last, with the watcher already in place, so a server that comes or goes while the
    // answer is under way is still noticed.
    CheckServer();
}

void CDesktopNotifier::CheckServer() {
    // Owned now, or startable by the bus on the first notice.
    auto* owned = new QDBusPendingCallWatcher(
        m_Bus.asyncCall(BusCall(QStringLiteral("NameHasOwner")) << kService), this);
    connect(owned, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<bool> reply = *w;
        if (!reply.isError() && reply.value()) {
            SetAvailable(true);
            return;
        }
        // Reached when nobody owns the name and also when the first question failed. An error here
        // too counts as no server.
        auto* startable = new QDBusPendingCallWatcher(
            m_Bus.asyncCall(BusCall(QStringLiteral("ListActivatableNames"))), this);
        connect(startable, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* w2) {
                    w2->deleteLater();
                    const QDBusPendingReply<QStringList> names = *w2;
                    SetAvailable(!names.isError() && names.value().contains(kService));
                });
    });
}

void CDesktopNotifier::SetAvailable(bool available) {
    // Worked out before the members are overwritten. The first answer counts as a change even when
    // it is false, the initial value, so listeners learn that the check is over; a second false
    // stays silent.
    const bool changed = available != m_bAvailable || !m_bChecked;
    m_bAvailable = available;
    m_bChecked = true;
    // Asked again even when nothing changed, since a replacement server may treat the body
    // differently from the last one.
    if (available)
        AskCapabilities();
    if (changed)
        emit availabilityChanged(available);
}

void CDesktopNotifier::AskCapabilities() {
    auto* w = new QDBusPendingCallWatcher(m_Bus.asyncCall(QDBusMessage::createMethodCall(
                                              kService, kPath, kInterface, "GetCapabilities")),
                                          this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        // A failed call counts as no markup, and bodies then go out unescaped.
        m_bMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
    });
}

QString CDesktopNotifier::BodyText(const QString& address, const QString& eventName,
                                   const QString& ref) {
    // One arg() call fills both places in a single pass, so a percent sequence inside the address
    // or the event name is left as it is. With chained calls, an event name holding "%1" could be
    // filled in by the next value.
    const QString text =
        QStringLiteral("DVR(%1) in the Event(%2) occurred.").arg(address, eventName);
    return ref.isEmpty() ? text : text + QStringLiteral("\nRef ") + ref;
}

QString CDesktopNotifier::SummaryText(const QString& eventName, const QString& address,
                                      const QString& dvrName) {
    return QStringLiteral("%1 \u2014 %2").arg(eventName, dvrName.isEmpty() ? address : dvrName);
}

void CDesktopNotifier::Notify(quint64 seq, const QString& address, const QString& eventName,
                              const QString& ref, Urgency urgency, const QString& dvrName) {
    QString body = BodyText(address, eventName, ref);
    // Escaped after the whole body is put together, so address, event name and reference are all
    // covered. The summary is left alone.
    if (m_bMarkup)
        body = body.toHtmlEscaped();
    QVariantMap hints;
    // As a byte: a server honours no other type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kalvaro"));
    // For tools that file or match notices: the event as History and the export name it.
    if (!ref.isEmpty())
        hints.insert(QStringLiteral("x-kalvaro-ref"), ref);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    // The C++ type of each value decides its D-Bus type, and the order is the method's signature.
    // The uint and int casts are therefore needed: a plain value of another type would make a call
    // the server does not recognise.
    call << QStringLiteral("Kalvaro") // app_name
         << uint(0)                   // replaces_id: every event is a notice of its own
         << QStringLiteral("kalvaro") // app_icon
         << SummaryText(eventName, address, dvrName)                    // summary: never markup
         << body << QStringList{kDefaultAction, QStringLiteral("Show")} // key, label
         << hints << int(-1); // expire_timeout: the server's choice
    auto* w = new QDBusPendingCallWatcher(m_Bus.asyncCall(call), this);
    // The id is known only once the reply comes, so seq travels with this call's own watcher.
    // Several notices can be under way without being mixed up.
    connect(w, &QDBusPendingCallWatcher::finished, this,
            [this, seq](QDBusPendingCallWatcher* done) { OnNotifyFinished(done, seq); });
}

// The key takes the place of an event number from here on, so clicks, failures and Withdraw() need
// no second path. The top bit in kNoticeKeys keeps kNoticeKeys + 1 distinct from event 1.
void CDesktopNotifier::NotifyNotice(quint64 key, const QString& text) {
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2)); // critical
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kalvaro"));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    call << QStringLiteral("Kalvaro") << uint(0) << QStringLiteral("kalvaro")
         << QStringLiteral("Kalvaro") << (m_bMarkup ? text.toHtmlEscaped() : text)
         << QStringList{kDefaultAction, QStringLiteral("Show")} << hints << int(-1);
    auto* w = new QDBusPendingCallWatcher(m_Bus.asyncCall(call), this);
    connect(w, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher* done) { OnNotifyFinished(done, key); });
}

void CDesktopNotifier::OnNotifyFinished(QDBusPendingCallWatcher* call, quint64 seq) {
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        // One warning per run of failures, but a signal for each: fail, fail, success, fail logs
        // twice and emits notifyFailed three times.
        if (!m_bWarnedFailure) {
            m_bWarnedFailure = true;
            qCWarning(lcPopup).noquote() << "The desktop notification server did not take a notice:"
                                         << reply.error().message();
        }
        emit notifyFailed(seq);
        return;
    }
    m_bWarnedFailure = false;
    Remember(reply.value(), seq);
}

void CDesktopNotifier::Remember(uint id, quint64 seq) {
    // A known id keeps its place and only takes the new number, so no id is queued twice. When the
    // 1001st id arrives the oldest is dropped; its notice may still be on screen, but a click on
    // it is then ignored.
    if (!m_Events.contains(id))
        m_Order.enqueue(id);
    m_Events.insert(id, seq);
    while (m_Order.size() > kMaxRemembered)
        m_Events.remove(m_Order.dequeue());
}

void CDesktopNotifier::OnActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != kDefaultAction)
        return;
    const auto found = m_Events.constFind(id);
    // An unknown id may belong to another program's notice or to one already forgotten. The entry
    // stays after a click and goes when the server reports the close.
    if (found != m_Events.constEnd())
        emit clicked(found.value());
}

void CDesktopNotifier::OnNotificationClosed(uint id, uint /*reason*/) {
    // Only our table changes: the notices of other events stay as they are.
    if (m_Events.remove(id))
        m_Order.removeOne(id);
}

void CDesktopNotifier::SendClose(uint id) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    call << id;
    m_Bus.send(call);
}

void CDesktopNotifier::Withdraw(quint64 seq) {
    // The table is keyed by notice id, so the event number has to be searched for, and every
    // notice carrying it is closed. The key is used before erase() invalidates the iterator. The
    // server's later close signal finds no entry and changes nothing.
    for (auto it = m_Events.begin(); it != m_Events.end();) {
        if (it.value() != seq) {
            ++it;
            continue;
        }
        SendClose(it.key());
        m_Order.removeOne(it.key());
        it = m_Events.erase(it);
    }
}

void CDesktopNotifier::WithdrawAll() {
    // With nothing remembered, the blocking call below is skipped and ending the program costs no
    // wait.
    if (m_Events.isEmpty())
        return;
    for (const uint id : std::as_const(m_Order))
        SendClose(id);
    m_Events.clear();
    m_Order.clear();
    // Messages on one connection arrive in order: once the server has answered this one, it
    // has had every close. A server that does not answer costs half a second at most.
    m_Bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities"),
               QDBus::Block, 500);
}
