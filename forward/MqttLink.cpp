#include "forward/MqttLink.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// How long one turn of the client waits for the socket: bounds how late a Stop is seen.
constexpr int kLoopTimeoutMs = 100;

// The link whose thread this is: libmosquitto's log callback gets the owner's pointer, not
// the link's, and it is always called on the thread that runs the client.
thread_local CMqttLink* tl_pLink = nullptr;

} // namespace

CMqttLink::CMqttLink(mosquitto* mosq, const MqttOptions& options, FailedFn failed)
    : m_pMosq(mosq), m_Options(options), m_Failed(std::move(failed)) {
    // Publishing from other threads: the client library only queues and wakes the link.
    mosquitto_threaded_set(m_pMosq, true);
    mosquitto_log_callback_set(m_pMosq, &CMqttLink::OnLog);
}

CMqttLink::~CMqttLink() {
    Stop();
}

void CMqttLink::Start() {
    if (m_Thread.joinable())
        return;
    m_bStop = false;
    m_Thread = std::thread([this] { Run(); });
}

void CMqttLink::Stop(int timeoutMs) {
    if (!m_Thread.joinable())
        return;
    {
        std::lock_guard lock(m_Mutex);
        m_bStop = true;
        m_StopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    m_Wake.notify_all();
    // Queued behind what waits to be written; the link's thread writes it and the socket closes.
    mosquitto_disconnect(m_pMosq);
    m_Thread.join();
}

void CMqttLink::Connected() {
    m_bConnected = true;
}

void CMqttLink::Disconnected(int rc) {
    m_nDisconnectRc = rc;
}

bool CMqttLink::Wait(int ms) {
    std::unique_lock lock(m_Mutex);
    return !m_Wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStop; });
}

bool CMqttLink::Stopping() {
    std::lock_guard lock(m_Mutex);
    return m_bStop;
}

bool CMqttLink::StopDue() {
    std::lock_guard lock(m_Mutex);
    return m_bStop &&
           (mosquitto_socket(m_pMosq) < 0 || std::chrono::steady_clock::now() >= m_StopDeadline);
}

void CMqttLink::Run() {
    tl_pLink = this;
    const QByteArray host = m_Options.host.toUtf8();
    int delayMs = m_Options.reconnectMinSeconds * 1000;
    while (!Stopping()) {
        m_strLastError.clear();
        m_nDisconnectRc = 0;
        m_bConnected = false;
        // Resolves the name again at every attempt: the broker may have moved.
        int rc = mosquitto_connect_async(m_pMosq, host.constData(), m_Options.port,
                                         m_Options.keepAliveSeconds);
        int error = errno;
        while (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_loop(m_pMosq, kLoopTimeoutMs, 1);
            error = errno;
            // After Stop the client runs on until its DISCONNECT is written and the socket
            // closes, or Stop gives up waiting.
            if (rc == MOSQ_ERR_SUCCESS && StopDue())
                break;
        }
        if (Stopping())
            break;
        const bool wasConnected = m_bConnected;
        m_Failed(Reason(rc, error), wasConnected);
        if (wasConnected)
            delayMs = m_Options.reconnectMinSeconds * 1000;
        if (!Wait(delayMs))
            break;
        delayMs = std::min(delayMs * 2, m_Options.reconnectMaxSeconds * 1000);
    }
    tl_pLink = nullptr;
}

QString CMqttLink::Reason(int rc, int error) const {
    // What the client library logged says most (the TLS library's words); then the reason the
    // link went; then the error itself.
    if (!m_strLastError.isEmpty())
        return m_strLastError;
    const int why = rc == MOSQ_ERR_NO_CONN && m_nDisconnectRc != 0 ? m_nDisconnectRc : rc;
    if (why == MOSQ_ERR_KEEPALIVE)
        return QStringLiteral("the broker stopped answering (no reply to the keep-alive)");
    if (why == MOSQ_ERR_ERRNO || why == MOSQ_ERR_CONN_LOST) {
        if (error == 0)
            return QStringLiteral("the connection was closed");
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return QString::fromUtf8(mosquitto_strerror(why));
}

void CMqttLink::OnLog(mosquitto*, void*, int level, const char* text) {
    if (!tl_pLink || !(level & MOSQ_LOG_ERR) || !text)
        return;
    // The first line of an attempt is the cause, what follows its consequences.
    if (!tl_pLink->m_strLastError.isEmpty())
        return;
    QString line = QString::fromUtf8(text);
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed": the words
    // after the last "::" are the operator's part.
    if (line.startsWith(QLatin1String("OpenSSL Error"))) {
        const qsizetype words = line.lastIndexOf(QLatin1String("::"));
        line = QStringLiteral("TLS: ") + (words >= 0 ? line.mid(words + 2) : line);
    }
    tl_pLink->m_strLastError = line;
}
