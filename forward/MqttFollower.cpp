#include "forward/MqttFollower.h"

#include "forward/MqttLog.h"
#include "forward/MqttMessage.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <mosquitto.h>

#include <chrono>

namespace {

constexpr std::int64_t kMalformedLogIntervalMs = 60'000;

} // namespace

std::optional<ReceivedReport> ParseEventMessage(const QByteArray& payload, QString* why) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (!doc.isObject()) {
        if (why)
            *why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    const auto text = [&](const char* key) {
        return o.value(QLatin1String(key)).toString().toStdString();
    };
    EventMessageFields fields;
    fields.received = text("received");
    fields.sender = text("sender");
    fields.dvrAddress = text("dvr_address");
    const QJsonValue port = o.value(QLatin1String("dvr_port"));
    fields.dvrPort = port.isDouble() ? static_cast<std::int64_t>(port.toDouble()) : -1;
    if (port.isDouble() && port.toDouble() != static_cast<double>(fields.dvrPort))
        fields.dvrPort = -1;
    fields.userName = text("user_name");
    if (o.contains(QLatin1String("user_name_bytes")))
        fields.userNameBytes = text("user_name_bytes");
    fields.record = text("record");
    fields.truncated = o.value(QLatin1String("truncated")).toBool();
    std::string bad;
    auto report = ReportOfMessage(fields, &bad);
    if (!report && why)
        *why = QStringLiteral("bad field %1").arg(QString::fromStdString(bad));
    return report;
}

CMqttFollower::CMqttFollower(MqttOptions options, QObject* parent)
    : QObject(parent), m_Options(std::move(options)),
      m_strSubscription(EventSubscription(m_Options.topic.toStdString())) {
    qRegisterMetaType<ReceivedReport>("ReceivedReport");
}

CMqttFollower::~CMqttFollower() {
    Stop();
}

bool CMqttFollower::Start() {
    if (m_bStarted || !m_Options.IsOn())
        return false;
    QString why;
    m_pMosq = NewMqttClient(m_Options, this, &why);
    if (!m_pMosq) {
        qCWarning(lcMqtt).noquote() << why;
        Note(why);
        return false;
    }
    mosquitto_connect_callback_set(m_pMosq, &CMqttFollower::OnConnect);
    mosquitto_disconnect_callback_set(m_pMosq, &CMqttFollower::OnDisconnect);
    mosquitto_subscribe_callback_set(m_pMosq, &CMqttFollower::OnSubscribe);
    mosquitto_message_callback_set(m_pMosq, &CMqttFollower::OnMessage);
    m_bStarted = true;
    Note(QStringLiteral("Connecting to the MQTT broker %1.").arg(BrokerText(m_Options)));
    m_bStop = false;
    // Resolving the name may take a while and the broker may not be there yet: off this thread.
    m_Connector = std::thread([this] {
        int firstError = MOSQ_ERR_SUCCESS;
        const bool connecting = ConnectWithBackoff(
            m_pMosq, m_Options,
            [this, &firstError](int ms) {
                if (firstError != MOSQ_ERR_SUCCESS && !m_bLoggedLinkDown) {
                    qCWarning(lcMqtt).noquote()
                        << QStringLiteral("No connection to the MQTT broker %1 (%2); retrying.")
                               .arg(BrokerText(m_Options),
                                    QString::fromUtf8(mosquitto_strerror(firstError)));
                    m_bLoggedLinkDown = true;
                    Note(QStringLiteral("No connection to the MQTT broker %1.")
                             .arg(BrokerText(m_Options)));
                }
                std::unique_lock lock(m_Mutex);
                return !m_Wake.wait_for(lock, std::chrono::milliseconds(ms),
                                        [this] { return m_bStop; });
            },
            &firstError);
        if (connecting)
            mosquitto_loop_start(m_pMosq);
    });
    return true;
}

void CMqttFollower::Stop() {
    if (!m_bStarted)
        return;
    m_bStarted = false;
    {
        std::lock_guard lock(m_Mutex);
        m_bStop = true;
    }
    m_Wake.notify_all();
    m_Connector.join();
    mosquitto_disconnect(m_pMosq);
    mosquitto_loop_stop(m_pMosq, false);
    mosquitto_destroy(m_pMosq);
    m_pMosq = nullptr;
    m_bSubscribed = false;
}

void CMqttFollower::Note(const QString& note) {
    QMetaObject::invokeMethod(
        this,
        [this, note] {
            if (note == m_strLastNote)
                return;
            m_strLastNote = note;
            emit statusChanged(note);
        },
        Qt::QueuedConnection);
}

void CMqttFollower::OnConnect(mosquitto* mosq, void* obj, int rc) {
    auto* self = static_cast<CMqttFollower*>(obj);
    if (rc != 0) {
        const QString why =
            QStringLiteral("The MQTT broker %1 refused the connection: %2.")
                .arg(BrokerText(self->m_Options), QString::fromUtf8(mosquitto_connack_string(rc)));
        if (!self->m_bLoggedLinkDown)
            qCWarning(lcMqtt).noquote() << why;
        self->m_bLoggedLinkDown = true;
        self->m_bRefused = true;
        self->Note(why);
        return;
    }
    self->m_bLoggedLinkDown = false;
    self->m_bRefused = false;
    // A clean session: subscribe again at every connect.
    mosquitto_subscribe(mosq, nullptr, self->m_strSubscription.c_str(), 1);
}

void CMqttFollower::OnSubscribe(mosquitto*, void* obj, int, int count, const int* granted) {
    auto* self = static_cast<CMqttFollower*>(obj);
    if (count < 1 || granted[0] > 2) {
        qCWarning(lcMqtt) << "The MQTT broker refused the subscription to"
                          << self->m_strSubscription.c_str();
        self->Note(QStringLiteral("The MQTT broker refused the subscription."));
        return;
    }
    self->m_bSubscribed = true;
    self->Note(QString());
}

void CMqttFollower::OnDisconnect(mosquitto*, void* obj, int rc) {
    auto* self = static_cast<CMqttFollower*>(obj);
    self->m_bSubscribed = false;
    if (rc == 0 || self->m_bRefused)
        return; // our own disconnect, or the refusal says it better
    if (!self->m_bLoggedLinkDown)
        qCWarning(lcMqtt).noquote() << QStringLiteral("Lost the MQTT broker %1; reconnecting.")
                                           .arg(BrokerText(self->m_Options));
    self->m_bLoggedLinkDown = true;
    self->Note(
        QStringLiteral("No connection to the MQTT broker %1.").arg(BrokerText(self->m_Options)));
}

void CMqttFollower::OnMessage(mosquitto*, void* obj, const mosquitto_message* message) {
    auto* self = static_cast<CMqttFollower*>(obj);
    const QByteArray payload =
        QByteArray::fromRawData(static_cast<const char*>(message->payload), message->payloadlen);
    QString why;
    std::optional<ReceivedReport> report = ParseEventMessage(payload, &why);
    if (!report) {
        const std::uint64_t count = ++self->m_nMalformed;
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        if (now - self->m_nLastMalformedLogMs >= kMalformedLogIntervalMs) {
            self->m_nLastMalformedLogMs = now;
            qCWarning(lcMqtt).noquote()
                << QStringLiteral("Ignored a message on %1 that is not an event (%2); %3 so far.")
                       .arg(QString::fromUtf8(message->topic), why)
                       .arg(count);
        }
        return;
    }
    QMetaObject::invokeMethod(
        self,
        [self, r = std::move(*report)]() mutable {
            r.seq = ++self->m_nSeq;
            emit self->reportsArrived(ReportSpan(&r, 1));
        },
        Qt::QueuedConnection);
}
