// Puts every accepted report on the MQTT bus, and this receiver's presence and its DVRs'
// health beside them. Never in the intake's way: Publish only copies the report into a
// bounded queue; a thread of its own encodes, signs (with bus_key_file) and hands the
// messages to libmosquitto, whose link thread (CMqttLink) talks to the broker and reconnects
// with back-off. While the broker is away events wait in the queue; beyond its bound they are
// dropped and counted. A broker that stops acknowledging is told of.
//
// Topics (<topic> = mqtt_topic):
//   <topic>/<dvr address>/event   one JSON object per report (EventJson), QoS 1, signed
//   <topic>/<receiver id>/status  "online" / "offline", retained; "offline" is also the Will
//   <topic>/<dvr address>/state   DVR health JSON (StateJson), retained, at most once a
//                                 second, signed
#pragma once

#include "forward/MqttLink.h"
#include "forward/MqttOptions.h"
#include "intake/DvrHealth.h"
#include "intake/ReceivedReport.h"

#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

struct mosquitto;
struct mosquitto_message;

class CMqttForwarder : public QObject {
    Q_OBJECT
public:
    explicit CMqttForwarder(MqttOptions options, QObject* parent = nullptr);
    // Stop().
    ~CMqttForwarder() override;

    // Starts connecting (in the background). False, with statusChanged and a warning saying
    // why, when the options cannot be used (a refused password file, say): nothing is sent.
    bool Start();
    // Waits up to timeoutMs for the queue to empty, publishes "offline", disconnects.
    void Stop(int timeoutMs = 2000);

    // This run's name on the bus (the "run" of its event messages).
    const std::string& RunId() const { return m_strRun; }
    // Events dropped because the queue was full.
    std::uint64_t DroppedCount() const { return m_nDropped.load(); }
    // Events the broker acknowledged.
    std::uint64_t PublishedCount() const { return m_nPublished.load(); }
    // Events queued or handed to libmosquitto and not yet acknowledged.
    std::size_t PendingCount() const;
    bool IsConnected() const { return m_bConnected.load(); }

public slots:
    // For every accepted report, on the caller's thread: a copy into the queue, nothing more.
    void Publish(const ReceivedReport& report) { Publish(ReportSpan(&report, 1)); }
    void Publish(ReportSpan reports);
    // A DVR's health changed (address as the health monitor knows it).
    void PublishState(const QHostAddress& address, const DvrStatus& status);

signals:
    // Empty: connected and nothing lost. Otherwise what the operator should know about the
    // link and the queue; a running count of dropped events is brought up to date at most
    // kNoteIntervalMs apart.
    void statusChanged(const QString& note);

public:
    static constexpr int kNoteIntervalMs = 250;

private:
    enum class Kind { Event, State, Status };
    struct PendingState {
        std::optional<DvrStatus> status; // to publish; none once published
        std::int64_t lastSentMs = 0;     // steady clock
    };

    void Run();
    // Under m_Mutex: ends a drop episode once the queue has room; the events it dropped.
    std::uint64_t EndDropEpisode();
    void PublishStates(std::unique_lock<std::mutex>& lock, std::int64_t nowMs,
                       std::int64_t& nextDueMs);
    // The link's part of the note, from any thread.
    void Note(const QString& note);
    // The note again soon (the drop count moved), at most every kNoteIntervalMs.
    void ScheduleNoteRefresh();
    void RefreshNote(); // UI thread
    void OnLinkFailed(const QString& reason, bool wasConnected);
    void CheckAnswering(std::int64_t nowMs);
    std::string Signed(std::string json) const;
    bool Hand(const std::string& topic, const std::string& payload, bool retain, Kind kind);
    static std::int64_t SteadyMs();

    static void OnConnect(mosquitto* mosq, void* obj, int rc);
    static void OnDisconnect(mosquitto* mosq, void* obj, int rc);
    static void OnPublish(mosquitto* mosq, void* obj, int mid);

    const MqttOptions m_Options;
    const std::string m_strReceiverId;
    const std::string m_strTopic;
    const std::string m_strStatusTopic;
    std::string m_strRun;
    QByteArray m_BusKey; // empty: unsigned
    mosquitto* m_pMosq = nullptr;
    std::unique_ptr<CMqttLink> m_pLink;
    std::thread m_Worker;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<ReceivedReport> m_Queue;
    std::size_t m_nInFlight = 0; // events handed to libmosquitto, not yet acknowledged
    std::unordered_map<std::uint32_t, PendingState> m_States;
    std::size_t m_nStatesPending = 0;
    bool m_bStop = false;
    bool m_bWorkerIdle = false;      // waiting until woken
    std::int64_t m_nLastEventMs = 0; // steady clock: when events were last handed over
    bool m_bDropping = false;
    std::uint64_t m_nDroppedInEpisode = 0;
    bool m_bOfflineAcked = false; // the "offline" at Stop
    bool m_bStarted = false;

    std::atomic<bool> m_bConnected{false};
    std::atomic<std::uint64_t> m_nDropped{0};
    std::atomic<std::uint64_t> m_nPublished{0};

    // What each message id handed to libmosquitto carries. Held across mosquitto_publish, so
    // that an acknowledgement faster than the bookkeeping still finds its id.
    std::mutex m_MidMutex;
    std::unordered_map<int, Kind> m_Mids;
    // Steady ms since the broker last acknowledged, or since the oldest message it owes an
    // acknowledgement was handed over. Under m_MidMutex.
    std::int64_t m_nAnswerClockMs = 0;
    std::atomic<bool> m_bUnanswered{false}; // told of as not answering
    std::atomic<bool> m_bNoteRefreshDue{false};
    QString m_strLinkNote;                // UI thread
    QString m_strLastNote;                // UI thread
    bool m_bLoggedLinkDown = false;       // link thread
    bool m_bRefused = false;              // link thread: the broker refused the login
    QString m_strLastLoggedReason;        // link thread
    std::int64_t m_nLastFailureLogMs = 0; // link thread
};
