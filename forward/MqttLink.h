// The network side of one libmosquitto client, on a thread of its own: connects, runs the
// client, and after every failure (refused, lost, a TLS error, no answer to the keep-alive)
// connects again with the back-off, telling each time why. libmosquitto's own loop thread
// (mosquitto_loop_start) gives up for good after a TLS error, a broker that went away under
// TLS among them, so it is not used.
#pragma once

#include "forward/MqttOptions.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct mosquitto;

class CMqttLink {
public:
    // failed(reason, wasConnected): an attempt failed or the link went, on the link's thread,
    // before the back-off's wait; reason is for the operator ("Connection refused", the TLS
    // library's words...).
    using FailedFn = std::function<void(const QString& reason, bool wasConnected)>;

    CMqttLink(mosquitto* mosq, const MqttOptions& options, FailedFn failed);
    // Stop().
    ~CMqttLink();
    CMqttLink(const CMqttLink&) = delete;
    CMqttLink& operator=(const CMqttLink&) = delete;

    // Name resolution and connecting happen on the link's thread.
    void Start();
    // Says goodbye (DISCONNECT, after what is queued, for up to timeoutMs) and ends the thread.
    void Stop(int timeoutMs = 1000);

    // From the connect callback once the broker took the login: the back-off starts again
    // from its least, and a later failure counts as a lost link.
    void Connected();
    // From the disconnect callback: the client library's reason, kept for the failure.
    void Disconnected(int rc);

private:
    void Run();
    // Waits ms or until Stop; false when stopping.
    bool Wait(int ms);
    bool Stopping();
    // Stopping, and the goodbye is written (the socket closed) or its time is up.
    bool StopDue();
    QString Reason(int rc, int error) const;
    static void OnLog(mosquitto* mosq, void* obj, int level, const char* text);

    mosquitto* m_pMosq;
    const MqttOptions m_Options;
    const FailedFn m_Failed;
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_bStop = false;
    std::chrono::steady_clock::time_point m_StopDeadline;
    // Link thread only.
    bool m_bConnected = false;
    int m_nDisconnectRc = 0;
    QString m_strLastError; // the client library's last error line in this attempt
};
