// A console that follows another Kalvaro through the broker instead of listening to DVRs:
// subscribes to <topic>/+/event and turns each event message back into the report it came
// from, numbered by this console in arrival order. Only messages signed with the bus key
// (bus_key_file) are taken, each (receiver, run, seq) once and in rising order; a gap in a
// receiver's numbering is told of. libmosquitto runs on the link's thread (CMqttLink), which
// receives, checks and parses; the reports reach the caller's thread through queued calls.
#pragma once

#include "forward/MqttLink.h"
#include "forward/MqttMessage.h"
#include "forward/MqttOptions.h"
#include "intake/ReceivedReport.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct mosquitto;
struct mosquitto_message;

// Who sent an event message and its place in that sender's numbering.
struct BusOrigin {
    std::string receiver;
    std::string run;
    std::uint64_t seq = 0;
};

// The report an event message describes (seq 0), and *origin; none for a message that is not
// one (receiver, run and seq included).
std::optional<ReceivedReport> ParseEventMessage(const QByteArray& payload, QString* why = nullptr,
                                                BusOrigin* origin = nullptr);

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
    // Messages dropped: not signed, signed badly, repeated (a duplicate or a replay), or not
    // checked at all for want of a bus key.
    std::uint64_t UnsignedCount() const { return m_nUnsigned.load(); }
    std::uint64_t BadMacCount() const { return m_nBadMac.load(); }
    std::uint64_t RepeatedCount() const { return m_nRepeated.load(); }
    std::uint64_t UncheckedCount() const { return m_nUnchecked.load(); }
    // Events the receivers numbered that never came (gaps in their seq).
    std::uint64_t MissingCount() const { return m_nMissing.load(); }
    // Reports handed out so far: the last seq.
    std::uint64_t ReportCount() const { return m_nSeq; }
    bool IsSubscribed() const { return m_bSubscribed.load(); }

    static constexpr int kNoteIntervalMs = 250;

signals:
    // One report per event message, seq counting up from 1 in arrival order.
    void reportsArrived(ReportSpan reports);
    // Empty: connected, subscribed, nothing dropped or missing. Otherwise what the operator
    // should know; counts are brought up to date at most kNoteIntervalMs apart.
    void statusChanged(const QString& note);

private:
    // Whether the message's MAC holds and it comes in its order; counts and tells what not.
    bool Admit(const mosquitto_message* message, BusOrigin* origin,
               std::optional<ReceivedReport>* report);
    void Dropped(const mosquitto_message* message, const QString& why, std::uint64_t count);
    void Note(const QString& note); // the link's part, from any thread
    void ScheduleNoteRefresh();
    void RefreshNote(); // UI thread
    void OnLinkFailed(const QString& reason, bool wasConnected);
    static void OnConnect(mosquitto* mosq, void* obj, int rc);
    static void OnDisconnect(mosquitto* mosq, void* obj, int rc);
    static void OnSubscribe(mosquitto* mosq, void* obj, int mid, int count, const int* granted);
    static void OnMessage(mosquitto* mosq, void* obj, const mosquitto_message* message);

    const MqttOptions m_Options;
    const std::string m_strSubscription;
    QByteArray m_BusKey; // empty: no key, nothing is taken
    mosquitto* m_pMosq = nullptr;
    std::unique_ptr<CMqttLink> m_pLink;
    bool m_bStarted = false;
    std::uint64_t m_nSeq = 0; // UI thread
    QString m_strLinkNote;    // UI thread
    QString m_strLastNote;    // UI thread
    std::atomic<bool> m_bSubscribed{false};
    std::atomic<std::uint64_t> m_nMalformed{0};
    std::atomic<std::uint64_t> m_nUnsigned{0};
    std::atomic<std::uint64_t> m_nBadMac{0};
    std::atomic<std::uint64_t> m_nRepeated{0};
    std::atomic<std::uint64_t> m_nUnchecked{0};
    std::atomic<std::uint64_t> m_nMissing{0};
    std::atomic<bool> m_bNoteRefreshDue{false};
    CBusSequence m_Sequence;                // link thread
    std::int64_t m_nLastMalformedLogMs = 0; // link thread
    std::int64_t m_nLastDropLogMs = 0;      // link thread
    std::int64_t m_nLastGapLogMs = 0;       // link thread
    bool m_bLoggedLinkDown = false;         // link thread
    bool m_bRefused = false;                // link thread: the broker refused the login
    QString m_strLastLoggedReason;          // link thread
    std::int64_t m_nLastFailureLogMs = 0;   // link thread
    std::mutex m_GapMutex;
    QString m_strLastGap; // the latest gap, for the note; under m_GapMutex
};
