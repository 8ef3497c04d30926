#include "forward/MqttForwarder.h"

#include "forward/BusMac.h"
#include "forward/MqttLog.h"
#include "forward/MqttMessage.h"

#include <QMetaObject>
#include <QRandomGenerator>
#include <QTimer>

#include <mosquitto.h>

#include <chrono>
#include <utility>
#include <vector>

namespace {

// Messages handed to libmosquitto at most at a time; the rest wait in our own queue, where
// they are counted against its bound and cost no more than the report itself.
constexpr std::size_t kHandOverWindow = 1000;
// Reports taken out of the queue per lock.
constexpr std::size_t kBatch = 64;
constexpr std::int64_t kStateIntervalMs = 1000;
// After the last event the worker looks for more every kPollMs for kLingerMs, then sleeps
// until woken.
constexpr std::int64_t kPollMs = 5;
constexpr std::int64_t kLingerMs = 1000;
constexpr std::size_t kMaxStateAddresses = CDvrHealth::kMaxAddresses;
// While messages wait for the broker's acknowledgement the worker looks this often whether it
// still answers.
constexpr std::int64_t kAnswerCheckMs = 250;
// The same failure again is logged at most this often; every change of reason is logged.
constexpr std::int64_t kRepeatFailureLogMs = 5 * 60'000;

const char kOnline[] = "online";
const char kOffline[] = "offline";

} // namespace

CMqttForwarder::CMqttForwarder(MqttOptions options, QObject* parent)
    : QObject(parent), m_Options(std::move(options)),
      m_strReceiverId(m_Options.ReceiverId().toStdString()),
      m_strTopic(m_Options.topic.toStdString()),
      m_strStatusTopic(StatusTopic(m_strTopic, m_strReceiverId)) {}

CMqttForwarder::~CMqttForwarder() {
    Stop();
}

bool CMqttForwarder::Start() {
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
        m_BusKey = *key;
    } else {
        qCWarning(lcMqtt) << "No bus_key_file: events go to the MQTT broker unsigned, and "
                             "Kalvaro consoles following it do not take them.";
    }
    m_pMosq = NewMqttClient(m_Options, this, &why);
    if (!m_pMosq) {
        qCWarning(lcMqtt).noquote() << why;
        Note(why);
        return false;
    }
    // A new name at every start: seq starts again, and a follower tells runs apart by it.
    const quint64 run[2] = {QRandomGenerator::system()->generate64(),
                            QRandomGenerator::system()->generate64()};
    m_strRun = HexOf(reinterpret_cast<const std::uint8_t*>(run), sizeof run);
    m_pLink = std::make_unique<CMqttLink>(
        m_pMosq, m_Options,
        [this](const QString& reason, bool wasConnected) { OnLinkFailed(reason, wasConnected); });
    mosquitto_connect_callback_set(m_pMosq, &CMqttForwarder::OnConnect);
    mosquitto_disconnect_callback_set(m_pMosq, &CMqttForwarder::OnDisconnect);
    mosquitto_publish_callback_set(m_pMosq, &CMqttForwarder::OnPublish);
    mosquitto_will_set(m_pMosq, m_strStatusTopic.c_str(), static_cast<int>(sizeof kOffline - 1),
                       kOffline, 1, true);
    m_bStarted = true;
    Note(QStringLiteral("Connecting to the MQTT broker %1.").arg(BrokerText(m_Options)));
    m_Worker = std::thread([this] { Run(); });
    m_pLink->Start();
    return true;
}

void CMqttForwarder::Stop(int timeoutMs) {
    if (!m_bStarted)
        return;
    m_bStarted = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    {
        std::unique_lock lock(m_Mutex);
        m_Wake.wait_until(lock, deadline, [this] {
            return !m_bConnected.load() || (m_Queue.empty() && m_nInFlight == 0);
        });
        m_bStop = true;
        if (!m_Queue.empty() || m_nInFlight > 0)
            qCWarning(lcMqtt) << "Stopping with" << m_Queue.size() + m_nInFlight
                              << "events not acknowledged by the MQTT broker.";
    }
    m_Wake.notify_all();
    m_Worker.join();

    // A clean goodbye: "offline" in place of the Will, then DISCONNECT (the Will is not sent).
    if (m_bConnected.load() &&
        Hand(m_strStatusTopic, std::string(kOffline, sizeof kOffline - 1), true, Kind::Status)) {
        std::unique_lock lock(m_Mutex);
        m_Wake.wait_for(lock, std::chrono::seconds(1),
                        [this] { return m_bOfflineAcked || !m_bConnected.load(); });
    }
    m_pLink->Stop();
    m_pLink.reset();
    mosquitto_destroy(m_pMosq);
    m_pMosq = nullptr;
    m_bConnected = false;
}

std::size_t CMqttForwarder::PendingCount() const {
    std::lock_guard lock(m_Mutex);
    return m_Queue.size() + m_nInFlight;
}

void CMqttForwarder::Publish(ReportSpan reports) {
    bool episodeStarted = false;
    std::uint64_t episodeDropped = 0;
    bool wake = false;
    std::unique_lock lock(m_Mutex);
    for (const ReceivedReport& report : reports) {
        if (m_Queue.size() + m_nInFlight >= m_Options.queueCapacity) {
            ++m_nDropped;
            ++m_nDroppedInEpisode;
            episodeStarted = episodeStarted || !m_bDropping;
            m_bDropping = true;
        } else {
            // Only a worker waiting for an empty queue to fill needs a wake-up: otherwise it
            // is busy, looks again within a few ms, or waits for the broker, which wakes it.
            wake = wake || (m_bWorkerIdle && m_Queue.empty());
            m_Queue.push_back(report);
            episodeDropped += EndDropEpisode();
        }
    }
    lock.unlock();
    if (wake)
        m_Wake.notify_one();
    if (episodeStarted)
        qCWarning(lcMqtt) << "MQTT queue full with" << m_Options.queueCapacity
                          << "events waiting for the broker: new events are dropped until it "
                             "takes them.";
    if (episodeDropped > 0)
        qCWarning(lcMqtt) << episodeDropped << "events were dropped while the MQTT queue was full.";
    // The note's count follows the drops, and the note goes once the episode is over.
    if (episodeStarted || episodeDropped > 0 || m_bDropping)
        ScheduleNoteRefresh();
}

std::uint64_t CMqttForwarder::EndDropEpisode() {
    // The episode ends once the queue has room again, not at the first free place, so that a
    // queue kept full logs one episode, not one per acknowledgement.
    if (!m_bDropping || m_Queue.size() + m_nInFlight > m_Options.queueCapacity / 2)
        return 0;
    m_bDropping = false;
    return std::exchange(m_nDroppedInEpisode, 0);
}

void CMqttForwarder::PublishState(const QHostAddress& address, const DvrStatus& status) {
    bool isIpv4 = false;
    const quint32 addr = address.toIPv4Address(&isIpv4);
    if (!isIpv4)
        return;
    {
        std::lock_guard lock(m_Mutex);
        auto it = m_States.find(addr);
        if (it == m_States.end()) {
            if (m_States.size() >= kMaxStateAddresses) {
                // Forget the addresses with nothing to say whose interval is over.
                const std::int64_t now = SteadyMs();
                std::erase_if(m_States, [now](const auto& entry) {
                    return !entry.second.status &&
                           now - entry.second.lastSentMs >= kStateIntervalMs;
                });
                if (m_States.size() >= kMaxStateAddresses)
                    return;
            }
            it = m_States.emplace(addr, PendingState{}).first;
        }
        if (!it->second.status)
            ++m_nStatesPending;
        it->second.status = status;
    }
    m_Wake.notify_one();
}

std::int64_t CMqttForwarder::SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CMqttForwarder::Note(const QString& note) {
    QMetaObject::invokeMethod(
        this,
        [this, note] {
            m_strLinkNote = note;
            RefreshNote();
        },
        Qt::QueuedConnection);
}

void CMqttForwarder::ScheduleNoteRefresh() {
    if (m_bNoteRefreshDue.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            QTimer::singleShot(kNoteIntervalMs, this, [this] {
                m_bNoteRefreshDue = false;
                RefreshNote();
                // Still dropping: the count keeps moving even when no more events come.
                bool dropping = false;
                {
                    std::lock_guard lock(m_Mutex);
                    dropping = m_bDropping;
                }
                if (dropping)
                    ScheduleNoteRefresh();
            });
        },
        Qt::QueuedConnection);
}

void CMqttForwarder::RefreshNote() {
    bool dropping = false;
    {
        std::lock_guard lock(m_Mutex);
        dropping = m_bDropping;
    }
    QString note = m_strLinkNote;
    if (dropping) {
        if (!note.isEmpty())
            note += QLatin1Char(' ');
        note += QStringLiteral("MQTT queue full: events are dropped (%1 so far).")
                    .arg(m_nDropped.load());
    }
    if (note == m_strLastNote)
        return;
    m_strLastNote = note;
    emit statusChanged(note);
}

std::string CMqttForwarder::Signed(std::string json) const {
    if (m_BusKey.isEmpty())
        return json;
    return WithMac(json, BusMac(m_BusKey, json));
}

bool CMqttForwarder::Hand(const std::string& topic, const std::string& payload, bool retain,
                          Kind kind) {
    std::lock_guard lock(m_MidMutex);
    int mid = 0;
    const int rc = mosquitto_publish(m_pMosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCDebug(lcMqtt) << "publish not taken:" << mosquitto_strerror(rc);
        return false;
    }
    if (m_Mids.empty())
        m_nAnswerClockMs = SteadyMs(); // the broker owes nothing older
    m_Mids[mid] = kind;
    return true;
}

void CMqttForwarder::CheckAnswering(std::int64_t nowMs) {
    std::size_t owed = 0;
    std::int64_t silentMs = 0;
    {
        std::lock_guard lock(m_MidMutex);
        owed = m_Mids.size();
        silentMs = nowMs - m_nAnswerClockMs;
    }
    if (owed == 0 || silentMs < m_Options.answerTimeoutSeconds * 1000LL || m_bUnanswered.load())
        return;
    m_bUnanswered = true;
    qCWarning(lcMqtt).noquote()
        << QStringLiteral("The MQTT broker %1 has acknowledged nothing for %2 s (%3 messages "
                          "unacknowledged); events wait in the queue.")
               .arg(BrokerText(m_Options))
               .arg(silentMs / 1000)
               .arg(owed);
    Note(QStringLiteral("The MQTT broker %1 does not answer; events wait.")
             .arg(BrokerText(m_Options)));
}

void CMqttForwarder::Run() {
    std::vector<ReceivedReport> batch;
    batch.reserve(kBatch);
    std::unique_lock lock(m_Mutex);
    std::int64_t nextStateDueMs = 0;
    while (!m_bStop) {
        const bool connected = m_bConnected.load();
        const std::int64_t now = SteadyMs();
        if (connected)
            CheckAnswering(now);
        if (connected && m_nStatesPending > 0 && now >= nextStateDueMs)
            PublishStates(lock, now, nextStateDueMs);
        if (connected && !m_Queue.empty() && m_nInFlight < kHandOverWindow) {
            // Counted as in flight from here: the bound stays exact while they are encoded.
            const std::size_t n = std::min({kBatch, m_Queue.size(), kHandOverWindow - m_nInFlight});
            for (std::size_t i = 0; i < n; ++i) {
                batch.push_back(std::move(m_Queue.front()));
                m_Queue.pop_front();
            }
            m_nInFlight += n;
            m_nLastEventMs = SteadyMs();
            lock.unlock();
            std::size_t handed = 0;
            for (; handed < batch.size(); ++handed) {
                const ReceivedReport& r = batch[handed];
                if (!Hand(EventTopic(m_strTopic, r.report.header),
                          Signed(EventJson(r, m_strReceiverId, m_strRun)), false, Kind::Event))
                    break;
            }
            lock.lock();
            // What libmosquitto did not take goes back to the front, in its order.
            for (std::size_t i = batch.size(); i > handed; --i)
                m_Queue.push_front(std::move(batch[i - 1]));
            m_nInFlight -= batch.size() - handed;
            const bool refused = handed < batch.size();
            batch.clear();
            if (refused)
                m_Wake.wait_for(lock, std::chrono::milliseconds(100));
            continue;
        }
        std::int64_t waitMs = -1; // until woken
        if (connected && m_nStatesPending > 0)
            waitMs = std::max<std::int64_t>(1, nextStateDueMs - SteadyMs());
        // While events come, look for the next ones every few ms instead of being woken for
        // each: a wake-up is a system call on the caller's thread.
        if (connected && m_Queue.empty() && SteadyMs() - m_nLastEventMs < kLingerMs)
            waitMs = waitMs < 0 ? kPollMs : std::min(waitMs, kPollMs);
        // Acknowledgements owed: look again whether the broker still answers.
        if (connected && m_nInFlight > 0 && !m_bUnanswered.load())
            waitMs = waitMs < 0 ? kAnswerCheckMs : std::min(waitMs, kAnswerCheckMs);
        if (waitMs < 0) {
            m_bWorkerIdle = true;
            m_Wake.wait(lock);
            m_bWorkerIdle = false;
        } else {
            m_Wake.wait_for(lock, std::chrono::milliseconds(waitMs));
        }
    }
}

void CMqttForwarder::PublishStates(std::unique_lock<std::mutex>& lock, std::int64_t nowMs,
                                   std::int64_t& nextDueMs) {
    std::vector<std::pair<std::uint32_t, DvrStatus>> due;
    nextDueMs = nowMs + kStateIntervalMs;
    for (auto it = m_States.begin(); it != m_States.end();) {
        PendingState& s = it->second;
        if (!s.status) {
            // Nothing to say and quiet for a while: forget it.
            if (nowMs - s.lastSentMs >= kStateIntervalMs)
                it = m_States.erase(it);
            else
                ++it;
            continue;
        }
        if (nowMs - s.lastSentMs >= kStateIntervalMs) {
            due.emplace_back(it->first, *s.status);
            s.status.reset();
            s.lastSentMs = nowMs;
            --m_nStatesPending;
        } else {
            nextDueMs = std::min(nextDueMs, s.lastSentMs + kStateIntervalMs);
        }
        ++it;
    }
    if (due.empty())
        return;
    lock.unlock();
    std::vector<std::pair<std::uint32_t, DvrStatus>> failed;
    for (const auto& [addr, status] : due)
        if (!Hand(StateTopic(m_strTopic, addr), Signed(StateJson(status, m_strReceiverId)), true,
                  Kind::State))
            failed.emplace_back(addr, status);
    lock.lock();
    for (const auto& [addr, status] : failed) {
        PendingState& s = m_States[addr];
        if (!s.status) {
            s.status = status;
            ++m_nStatesPending;
        }
    }
}

void CMqttForwarder::OnConnect(mosquitto* mosq, void* obj, int rc) {
    auto* self = static_cast<CMqttForwarder*>(obj);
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
    self->m_bRefused = false;
    self->m_pLink->Connected();
    mosquitto_publish(mosq, nullptr, self->m_strStatusTopic.c_str(),
                      static_cast<int>(sizeof kOnline - 1), kOnline, 1, true);
    if (self->m_bLoggedLinkDown)
        qCWarning(lcMqtt).noquote() << QStringLiteral("Connected to the MQTT broker %1 again.")
                                           .arg(BrokerText(self->m_Options));
    self->m_bLoggedLinkDown = false;
    self->m_strLastLoggedReason.clear();
    {
        // What was owed before is sent again: the broker's silence starts counting now.
        std::lock_guard lock(self->m_MidMutex);
        self->m_nAnswerClockMs = SteadyMs();
    }
    self->m_bUnanswered = false;
    {
        std::lock_guard lock(self->m_Mutex);
        self->m_bConnected = true;
    }
    self->m_Wake.notify_all();
    self->Note(QString());
}

void CMqttForwarder::OnDisconnect(mosquitto*, void* obj, int rc) {
    auto* self = static_cast<CMqttForwarder*>(obj);
    {
        std::lock_guard lock(self->m_Mutex);
        self->m_bConnected = false;
    }
    self->m_Wake.notify_all();
    // Told of with its reason once the link's thread sees the failure.
    self->m_pLink->Disconnected(rc);
}

void CMqttForwarder::OnLinkFailed(const QString& reason, bool wasConnected) {
    m_bUnanswered = false;
    if (m_bRefused)
        return; // the refusal said it better
    const std::int64_t now = SteadyMs();
    if (reason != m_strLastLoggedReason || now - m_nLastFailureLogMs >= kRepeatFailureLogMs) {
        qCWarning(lcMqtt).noquote()
            << (wasConnected ? QStringLiteral("Lost the MQTT broker %1 (%2); reconnecting, "
                                              "events wait in the queue.")
                             : QStringLiteral("No connection to the MQTT broker %1 (%2); "
                                              "retrying, events wait in the queue."))
                   .arg(BrokerText(m_Options), reason);
        m_strLastLoggedReason = reason;
        m_nLastFailureLogMs = now;
    }
    m_bLoggedLinkDown = true;
    Note(QStringLiteral("No connection to the MQTT broker %1 (%2); events wait.")
             .arg(BrokerText(m_Options), reason));
}

void CMqttForwarder::OnPublish(mosquitto*, void* obj, int mid) {
    auto* self = static_cast<CMqttForwarder*>(obj);
    Kind kind = Kind::State;
    {
        std::lock_guard lock(self->m_MidMutex);
        const auto it = self->m_Mids.find(mid);
        if (it == self->m_Mids.end())
            return; // "online", published from the connect callback
        kind = it->second;
        self->m_Mids.erase(it);
        self->m_nAnswerClockMs = SteadyMs();
    }
    if (self->m_bUnanswered.exchange(false)) {
        qCWarning(lcMqtt).noquote()
            << QStringLiteral("The MQTT broker %1 answers again.").arg(BrokerText(self->m_Options));
        self->Note(QString());
    }
    std::uint64_t episodeDropped = 0;
    {
        std::lock_guard lock(self->m_Mutex);
        if (kind == Kind::Event) {
            --self->m_nInFlight;
            ++self->m_nPublished;
            // The queue drained with no new event: the episode is over all the same.
            episodeDropped = self->EndDropEpisode();
        } else if (kind == Kind::Status) {
            self->m_bOfflineAcked = true;
        }
    }
    self->m_Wake.notify_all();
    if (episodeDropped > 0) {
        qCWarning(lcMqtt) << episodeDropped << "events were dropped while the MQTT queue was full.";
        self->ScheduleNoteRefresh();
    }
}
