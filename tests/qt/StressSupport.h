// Shared pieces of the stress tests: DVRs as plain non-blocking POSIX sockets
// driven from the test's own thread (the receiver reads them in the same
// thread, between the test's rounds), and the process's descriptor count and
// heap in use.
#pragma once

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define KALVARO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALVARO_TEST_ASAN 1
#endif
#endif
#ifdef KALVARO_TEST_ASAN
// From the sanitizer runtime (GCC ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The DVR simulator, built beside the tests' folder.
inline QString SimulatorPath() {
    QString helpers = qEnvironmentVariable("KALVARO_TEST_HELPERS");
    if (helpers.isEmpty())
        helpers = QCoreApplication::applicationDirPath();
    return QDir(helpers).absoluteFilePath(QStringLiteral("../kalvaro-dvrsim"));
}

namespace stress {

// A thousand DVRs need more descriptors than the usual soft limit of 1024.
inline bool RaiseFileLimit(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur >= wanted;
}

inline int OpenDescriptorCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count - 1; // the directory's own descriptor
}

// Bytes the program holds on the heap right now (not what the allocator keeps
// in reserve), so growth shows leaks rather than fragmentation.
inline std::size_t HeapInUse() {
#ifdef KALVARO_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// One turn of the event loop, deferred deletions included.
inline void PumpOnce() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Turns the event loop until done() or the time is up; true when done.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        PumpOnce();
    }
    return true;
}

// A DVR on a non-blocking socket. Bytes to send are queued and written as far
// as the socket takes them; Send() never waits for the receiver, which runs in
// this same thread.
class RawDvr {
public:
    RawDvr() = default;
    RawDvr(const RawDvr&) = delete;
    RawDvr& operator=(const RawDvr&) = delete;
    RawDvr(RawDvr&& other) noexcept { *this = std::move(other); }
    RawDvr& operator=(RawDvr&& other) noexcept {
        std::swap(m_nFd, other.m_nFd);
        std::swap(m_Pending, other.m_Pending);
        std::swap(m_nSent, other.m_nSent);
        return *this;
    }
    ~RawDvr() { Close(); }

    // Starts a connection to 127.0.0.1:port, from sourceAddress (any address
    // of 127.0.0.0/8) when given. False when the socket could not be made.
    bool Connect(quint16 port, const char* sourceAddress = nullptr) {
        m_nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_nFd < 0)
            return false;
        if (sourceAddress) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, sourceAddress, &local.sin_addr);
            if (::bind(m_nFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                return false;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_nFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ||
               errno == EINPROGRESS;
    }

    // Every write goes out as its own segment.
    void SetNoDelay() {
        const int on = 1;
        ::setsockopt(m_nFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    void Queue(const QByteArray& bytes) { m_Pending += bytes; }

    // Writes at most maxBytes of the queue; returns false on a socket error.
    bool Send(qsizetype maxBytes = 1 << 30) {
        while (m_nSent < m_Pending.size() && maxBytes > 0) {
            const qsizetype n = std::min(maxBytes, m_Pending.size() - m_nSent);
            const ssize_t w = ::send(m_nFd, m_Pending.constData() + m_nSent, n, MSG_NOSIGNAL);
            if (w < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN ||
                       errno == EINPROGRESS;
            m_nSent += w;
            maxBytes -= w;
        }
        if (m_nSent == m_Pending.size()) {
            m_Pending.clear();
            m_nSent = 0;
        }
        return true;
    }
    bool AllSent() const { return m_Pending.isEmpty(); }

    // An orderly close (FIN), or with abort an immediate reset (RST), as a
    // DVR that reboots does.
    void Close(bool abort = false) {
        if (m_nFd < 0)
            return;
        if (abort) {
            const linger hard{1, 0};
            ::setsockopt(m_nFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(m_nFd);
        m_nFd = -1;
    }
    int Fd() const { return m_nFd; }

private:
    int m_nFd = -1;
    QByteArray m_Pending;
    qsizetype m_nSent = 0;
};

} // namespace stress
