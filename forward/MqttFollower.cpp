/*
 * Takes signed event messages off the broker and hands them out as numbered reports.
 * libmosquitto's callbacks run on the link's thread: OnConnect subscribes, and OnMessage sends
 * each message through Admit, which checks key, MAC, fields and sequence in that order. What
 * passes is queued to this object's thread, where it gets its number and is emitted. Status text
 * takes the same road: Note and ScheduleNoteRefresh queue work, and RefreshNote alone joins link
 * state and counters into one line. The counters are atomic because one thread raises them while
 * the other reads them.
 */
#include "forward/MqttFollower.h"

#include "forward/BusMac.h"
#include "forward/MqttLog.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QTimer>

#include <mosquitto.h>

#include <algorithm>
#include <chrono>

namespace {

// These three hold back log lines only; the counters still take in every message between two
// lines.
constexpr std::int64_t kMalformedLogIntervalMs = 60'000;
constexpr std::int64_t kDropLogIntervalMs = 60'000;
constexpr std::int64_t kGapLogIntervalMs = 1000;
// The same link failure again is logged at most this often; every change of reason is logged.
constexpr std::int64_t kRepeatFailureLogMs = 5 * 60'000;

} // namespace

// The origin fields are checked here; the rest goes to ReportOfMessage, which names the field it
// rejects. Both pointers may be null, and origin is written only along with a report, so after a
// failure it still holds what the caller put there.
std::optional<ReceivedReport> ParseEventMessage(const QByteArray& payload, QString* why,
                                                BusOrigin* origin) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    // Covers broken JSON too: fromJson then returns a null document, which is no object. A valid
    // array ends here as well.
    if (!doc.isObject()) {
        if (why)
            *why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    // A missing key or a value that is not a string comes out as an empty string, so absence is
    // not noticed at this point.
    const auto text = [&](const char* key) {
        return o.value(QLatin1String(key)).toString().toStdString();
    };
    const QJsonValue receiver = o.value(QLatin1String("receiver"));
    const QJsonValue run = o.value(QLatin1String("run"));
    const QJsonValue seq = o.value(QLatin1String("seq"));
    const auto fail = [why](const char* field) -> std::optional<ReceivedReport> {
        if (why)
            *why = QStringLiteral("bad field %1").arg(QLatin1String(field));
        return std::nullopt;
    };
    // An empty receiver passes as long as it is a string; an empty run does not.
    if (!receiver.isString())
        return fail("receiver");
    if (!run.isString() || run.toString().isEmpty())
        return fail("run");
    // Whole, not negative, and exact in a double.
    if (!seq.isDouble() || seq.toDouble() < 0 || seq.toDouble() > 9007199254740992.0 ||
        seq.toDouble() != static_cast<double>(static_cast<std::uint64_t>(seq.toDouble())))
        return fail("seq");
    EventMessageFields fields;
    fields.received = text("received");
    fields.sender = text("sender");
    fields.dvrAddress = text("dvr_address");
    const QJsonValue port = o.value(QLatin1String("dvr_port"));
    // Anything but a whole number becomes -1: a missing port, a port sent as text, or 37.5, which
    // is cut to 37 and then differs from the original in the comparison below.
    fields.dvrPort = port.isDouble() ? static_cast<std::int64_t>(port.toDouble()) : -1;
    if (port.isDouble() && port.toDouble() != static_cast<double>(fields.dvrPort))
        fields.dvrPort = -1;
    fields.userName = text("user_name");
    // Without the key the field keeps its default, so an absent value is not turned into an empty
    // one.
    if (o.contains(QLatin1String("user_name_bytes")))
        fields.userNameBytes = text("user_name_bytes");
    fields.record = text("record");
    fields.truncated = o.value(QLatin1String("truncated")).toBool();
    std::string bad;
    auto report = ReportOfMessage(fields, &bad);
    if (!report && why)
        *why = QStringLiteral("bad field %1").arg(QString::fromStdString(bad));
    // The cast of seq is exact here, since fractions, negatives and values above 2^53 were turned
    // away earlier.
    if (report && origin) {
        origin->receiver = receiver.toString().toStdString();
        origin->run = run.toString().toStdString();
        origin->seq = static_cast<std::uint64_t>(seq.toDouble());
    }
    return report;
}

// The subscription is built from m_Options, not from the parameter, which has been moved from by
// then. That relies on m_Options being declared before m_strSubscription.
CMqttFollower::CMqttFollower(MqttOptions options, QObject* parent)
    : QObject(parent), m_Options(std::move(options)),
      m_strSubscription(EventSubscription(m_Options.topic.toStdString())) {
    qRegisterMetaType<ReceivedReport>("ReceivedReport");
}

// The callbacks and the link's failure handler hold a plain pointer to this object, so client and
// link must go while the members still exist.
CMqttFollower::~CMqttFollower() {
    Stop();
}

// Nothing is left to undo after a failure, as m_bStarted is set only once client and link exist;
// Start may then be called again. If already started, or if the options are off, it returns false
// without a note.
bool CMqttFollower::Start() {
    if (m_bStarted || !m_Options.IsOn())
        return false;
    QString why;
    if (!m_Options.busKeyFile.isEmpty()) {
        const auto key = ReadBusKeyFile(m_Options.busKeyFile, &why);
        if (!key) {
            qCWarning(lcMqtt).noquote() << why;
            Note(why);
            return false;
        }
        // Set before the link starts, so the link's thread can read the key without a lock.
        m_BusKey = *key;
    } else {
        // Anyone who can publish to the broker could make rows, popups and launches here.
        qCWarning(lcMqtt) << "No bus_key_file: no event from the MQTT broker is taken, since "
                             "none can be checked.";
    }
    m_pMosq = NewMqttClient(m_Options, this, &why);
    if (!m_pMosq) {
        qCWarning(lcMqtt).noquote() << why;
        Note(why);
        return false;
    }
    m_pLink = std::make_unique<CMqttLink>(
        m_pMosq, m_Options,
        [this](const QString& reason, bool wasConnected) { OnLinkFailed(reason, wasConnected); });
    // The callbacks are in place before m_pLink->Start(), so that the first answer from the broker
    // finds them.
    mosquitto_connect_callback_set(m_pMosq, &CMqttFollower::OnConnect);
    mosquitto_disconnect_callback_set(m_pMosq, &CMqttFollower::OnDisconnect);
    mosquitto_subscribe_callback_set(m_pMosq, &CMqttFollower::OnSubscribe);
    mosquitto_message_callback_set(m_pMosq, &CMqttFollower::OnMessage);
    m_bStarted = true;
    Note(QStringLiteral("Connecting to the MQTT broker %1.").arg(BrokerText(m_Options)));
    m_pLink->Start();
    return true;
}

// Does nothing unless started, so calling it twice is harmless. Counters, sequence state and
// m_nSeq are kept: after another Start the report numbers go on. Reports already queued can still
// be emitted after this returns.
void CMqttFollower::Stop() {
    if (!m_bStarted)
        return;
    m_bStarted = false;
    // The link works on m_pMosq, so it is stopped and released before the client is destroyed.
    m_pLink->Stop();
    m_pLink.reset();
    mosquitto_destroy(m_pMosq);
    m_pMosq = nullptr;
    m_bSubscribed = false;
}

// Queued even when called on this object's own thread, so m_strLinkNote is touched in one place
// only and needs no lock.
void CMqttFollower::Note(const QString& note) {
    QMetaObject::invokeMethod(
        this,
        [this, note] {
            m_strLinkNote = note;
            RefreshNote();
        },
        Qt::QueuedConnection);
}

void CMqttFollower::ScheduleNoteRefresh() {
    // The first caller sets the flag and the others return: ten drops within one interval cost one
    // refresh.
    if (m_bNoteRefreshDue.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The timer is started from the queued call because it needs this object's event loop,
            // not the link's thread.
            QTimer::singleShot(kNoteIntervalMs, this, [this] {
                // Cleared before the note is built, so a count that changes meanwhile schedules
                // another refresh instead of being missed.
                m_bNoteRefreshDue = false;
                RefreshNote();
            });
        },
        Qt::QueuedConnection);
}

void CMqttFollower::RefreshNote() {
    QStringList parts;
    if (!m_strLinkNote.isEmpty())
        parts << m_strLinkNote;
    if (m_BusKey.isEmpty() && m_bStarted)
        parts << QStringLiteral("No bus_key_file is set: events from the broker are not taken "
                                "(%1 so far), since none can be checked.")
                     .arg(m_nUnchecked.load());
    // Unchecked messages are left out, having their own sentence above; malformed ones do not
    // appear in the note at all. With 2 unsigned, 1 badly signed and 4 repeated the text says 7.
    const std::uint64_t dropped = m_nUnsigned + m_nBadMac + m_nRepeated;
    if (dropped > 0)
        parts << QStringLiteral("%1 messages from the bus dropped (%2 unsigned, %3 badly "
                                "signed, %4 repeated).")
                     .arg(dropped)
                     .arg(m_nUnsigned.load())
                     .arg(m_nBadMac.load())
                     .arg(m_nRepeated.load());
    // The lock is for m_strLastGap, a string the link's thread replaces; the count alone would not
    // need it.
    if (m_nMissing > 0) {
        std::lock_guard lock(m_GapMutex);
        parts << QStringLiteral("%1 events never arrived (latest: %2).")
                     .arg(m_nMissing.load())
                     .arg(m_strLastGap);
    }
    const QString note = parts.join(QLatin1Char(' '));
    // Refreshes that change nothing emit nothing. m_strLastNote starts empty, so an empty first
    // note is not emitted either.
    if (note == m_strLastNote)
        return;
    m_strLastNote = note;
    emit statusChanged(note);
}

void CMqttFollower::OnLinkFailed(const QString& reason, bool wasConnected) {
    m_bSubscribed = false;
    // m_bRefused stays set until a connect succeeds, so failures in between neither log nor
    // replace the refusal in the note.
    if (m_bRefused)
        return; // the refusal said it better
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (reason != m_strLastLoggedReason || now - m_nLastFailureLogMs >= kRepeatFailureLogMs) {
        qCWarning(lcMqtt).noquote()
            << (wasConnected ? QStringLiteral("Lost the MQTT broker %1 (%2); reconnecting.")
                             : QStringLiteral("No connection to the MQTT broker %1 (%2); "
                                              "retrying."))
                   .arg(BrokerText(m_Options), reason);
        m_strLastLoggedReason = reason;
        m_nLastFailureLogMs = now;
    }
    // Set even when the log line was held back, so that the next successful connect is logged.
    m_bLoggedLinkDown = true;
    Note(QStringLiteral("No connection to the MQTT broker %1 (%2).")
             .arg(BrokerText(m_Options), reason));
}

void CMqttFollower::OnConnect(mosquitto* mosq, void* obj, int rc) {
    auto* self = static_cast<CMqttFollower*>(obj);
    if (rc != 0) {
        const QString why =
            QStringLiteral("The MQTT broker %1 refused the connection: %2.")
                .arg(BrokerText(self->m_Options), QString::fromUtf8(mosquitto_connack_string(rc)));
        // A refusal is logged only if this outage has not been logged yet; the note is updated
        // each time.
        if (!self->m_bLoggedLinkDown)
            qCWarning(lcMqtt).noquote() << why;
        self->m_bLoggedLinkDown = true;
        self->m_bRefused = true;
        self->Note(why);
        return;
    }
    if (self->m_bLoggedLinkDown)
        qCWarning(lcMqtt).noquote() << QStringLiteral("Connected to the MQTT broker %1 again.")
                                           .arg(BrokerText(self->m_Options));
    self->m_bLoggedLinkDown = false;
    self->m_bRefused = false;
    // With the reason forgotten, the same failure after a good connection is logged at once
    // instead of waiting out the repeat interval.
    self->m_strLastLoggedReason.clear();
    self->m_pLink->Connected();
    // A clean session: subscribe again at every connect.
    mosquitto_subscribe(mosq, nullptr, self->m_strSubscription.c_str(), 1);
}

void CMqttFollower::OnSubscribe(mosquitto*, void* obj, int, int count, const int* granted) {
    auto* self = static_cast<CMqttFollower*>(obj);
    // One topic filter is asked for, so the first entry decides. 0 to 2 are granted QoS levels;
    // MQTT reports a refusal as 128. The connection stays up after a refusal, with m_bSubscribed
    // still false.
    if (count < 1 || granted[0] > 2) {
        qCWarning(lcMqtt) << "The MQTT broker refused the subscription to"
                          << self->m_strSubscription.c_str();
        self->Note(QStringLiteral("The MQTT broker refused the subscription."));
        return;
    }
    self->m_bSubscribed = true;
    // The link's part of the note is cleared here rather than at connect, since no events come
    // before the subscription stands. Sentences about drops and gaps remain.
    self->Note(QString());
}

void CMqttFollower::OnDisconnect(mosquitto*, void* obj, int rc) {
    auto* self = static_cast<CMqttFollower*>(obj);
    self->m_bSubscribed = false;
    // Told of with its reason once the link's thread sees the failure.
    self->m_pLink->Disconnected(rc);
}

// Expects a count the caller has already raised. One clock serves all kinds of drop, so an
// unsigned message can keep a repeated one out of the log for a minute; the refreshed note still
// shows both.
void CMqttFollower::Dropped(const mosquitto_message* message, const QString& why,
                            std::uint64_t count) {
    ScheduleNoteRefresh();
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_nLastDropLogMs < kDropLogIntervalMs)
        return;
    m_nLastDropLogMs = now;
    qCWarning(lcMqtt).noquote()
        << QStringLiteral("Dropped a message on %1: %2 (%3 such so far; once a minute here).")
               .arg(QString::fromUtf8(message->topic), why)
               .arg(count);
}

// True only for a message that passed every step. On false, origin and report may already be
// filled, as with a repeated message, and must not be used.
bool CMqttFollower::Admit(const mosquitto_message* message, BusOrigin* origin,
                          std::optional<ReceivedReport>* report) {
    // payloadlen is an int; a negative one would become a huge size, so it is raised to 0.
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(std::max(message->payloadlen, 0)));
    if (m_BusKey.isEmpty()) {
        const std::uint64_t n = ++m_nUnchecked;
        Dropped(message, QStringLiteral("no bus_key_file to check it with"), n);
        return false;
    }
    const std::optional<MacParts> parts = SplitMac(payload);
    if (!parts) {
        Dropped(message, QStringLiteral("not signed"), ++m_nUnsigned);
        return false;
    }
    if (!BusMacHolds(m_BusKey, parts->covered, parts->mac)) {
        Dropped(message, QStringLiteral("its MAC does not hold (another key, or altered)"),
                ++m_nBadMac);
        return false;
    }
    // Parsing is given only the part the MAC covers, so no field can come from bytes outside it.
    QString why;
    *report = ParseEventMessage(QByteArray::fromStdString(parts->covered), &why, origin);
    if (!*report) {
        const std::uint64_t count = ++m_nMalformed;
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        // Malformed messages have their own log clock and schedule no refresh, because the note
        // does not show them.
        if (now - m_nLastMalformedLogMs >= kMalformedLogIntervalMs) {
            m_nLastMalformedLogMs = now;
            qCWarning(lcMqtt).noquote()
                << QStringLiteral("Ignored a message on %1 that is not an event (%2); %3 so far.")
                       .arg(QString::fromUtf8(message->topic), why)
                       .arg(count);
        }
        return false;
    }
    // Reached only after the MAC held and the fields parsed, so a message dropped earlier never
    // touches the numbering.
    const CBusSequence::Verdict verdict =
        m_Sequence.Take(origin->receiver, origin->run, origin->seq);
    if (verdict.repeated) {
        Dropped(message,
                QStringLiteral("seq %1 of %2 came already or comes after a later one (a "
                               "duplicate or a replay)")
                    .arg(origin->seq)
                    .arg(QString::fromStdString(origin->receiver)),
                ++m_nRepeated);
        return false;
    }
    // The message that reveals a gap is itself admitted. With 3 missing from seq 5 on, the text
    // reads seq 5–7, the last being 5 + 3 - 1.
    if (verdict.missing > 0) {
        m_nMissing += verdict.missing;
        const QString gap = QStringLiteral("%1 of %2, seq %3–%4")
                                .arg(verdict.missing)
                                .arg(QString::fromStdString(origin->receiver))
                                .arg(verdict.firstMissing)
                                .arg(verdict.firstMissing + verdict.missing - 1);
        {
            std::lock_guard lock(m_GapMutex);
            m_strLastGap = gap;
        }
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        // Only the log line is limited; the total and the latest gap are already updated.
        if (now - m_nLastGapLogMs >= kGapLogIntervalMs) {
            m_nLastGapLogMs = now;
            qCWarning(lcMqtt).noquote()
                << QStringLiteral("Events never came from the bus: %1 (%2 missing so far).")
                       .arg(gap)
                       .arg(m_nMissing.load());
        }
        ScheduleNoteRefresh();
    }
    return true;
}

// libmosquitto frees the message after the callback, so what goes to the other thread is a report
// that owns its data, moved into the queued call.
void CMqttFollower::OnMessage(mosquitto*, void* obj, const mosquitto_message* message) {
    auto* self = static_cast<CMqttFollower*>(obj);
    BusOrigin origin;
    std::optional<ReceivedReport> report;
    if (!self->Admit(message, &origin, &report))
        return;
    QMetaObject::invokeMethod(
        self,
        [self, r = std::move(*report)]() mutable {
            // Numbered here and not on the link's thread: queued calls run in the order they were
            // posted, so the numbers follow arrival without a lock. The span points at r, which
            // ends with this call, so a receiver must copy what it wants to keep.
            r.seq = ++self->m_nSeq;
            emit self->reportsArrived(ReportSpan(&r, 1));
        },
        Qt::QueuedConnection);
}
