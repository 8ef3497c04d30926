// A console that follows another Kalvaro through the broker instead of listening to DVRs:
// subscribes to <topic>/+/event and turns each event message back into the report it came
// from, numbered by this console in arrival order. libmosquitto's network thread receives
// and parses; the reports reach the caller's thread through queued calls.
#pragma once

#include "forward/MqttOptions.h"
#include "intake/ReceivedReport.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

struct mosquitto;
struct mosquitto_message;

// The report an event message describes (seq 0); none for a message that is not one.
std::optional<ReceivedReport> ParseEventMessage(const QByteArray& payload, QString* why = nullptr);

class CMqttFollower : public QObject {
    Q_OBJECT
public:
    explicit CMqttFollower(MqttOptions options, QObject* parent = nullptr);
    // Stop().
    ~CMqttFollower() override;

    // Starts connecting and, once connected, subscribing. False, with statusChanged and a
    // warning, when the options cannot be used.
    bool Start();
    void Stop();

    // Messages on the event topics that were not event messages.
    std::uint64_t MalformedCount() const { return m_nMalformed.load(); }
    // Reports handed out so far: the last seq.
    std::uint64_t ReportCount() const { return m_nSeq; }
    bool IsSubscribed() const { return m_bSubscribed.load(); }

signals:
    // One report per event message, seq counting up from 1 in arrival order.
    void reportsArrived(ReportSpan reports);
    // Empty: connected and subscribed. Otherwise what the operator should know.
    void statusChanged(const QString& note);

private:
    void Note(const QString& note);
    static void OnConnect(mosquitto* mosq, void* obj, int rc);
    static void OnDisconnect(mosquitto* mosq, void* obj, int rc);
    static void OnSubscribe(mosquitto* mosq, void* obj, int mid, int count, const int* granted);
    static void OnMessage(mosquitto* mosq, void* obj, const mosquitto_message* message);

    const MqttOptions m_Options;
    const std::string m_strSubscription;
    mosquitto* m_pMosq = nullptr;
    bool m_bStarted = false;
    std::uint64_t m_nSeq = 0; // UI thread
    QString m_strLastNote;    // UI thread
    std::atomic<bool> m_bSubscribed{false};
    std::atomic<std::uint64_t> m_nMalformed{0};
    std::int64_t m_nLastMalformedLogMs = 0; // network thread
    bool m_bLoggedLinkDown = false;         // network thread
    bool m_bRefused = false;                // network thread: the broker refused the login
    // The first connection, retried with the back-off until it starts.
    std::thread m_Connector;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_bStop = false;
};
