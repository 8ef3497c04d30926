#include "tools/dvrsim/Sender.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reports written by one connection in a row before the others get their turn, so that with
// no rate limit the connections still interleave.
constexpr int kBurstReports = 16;

struct Connection {
    enum class State { Connecting, Sending, Holding, Done };

    int fd = -1;
    State state = State::Connecting;
    Clock::time_point start;       // when the connection was made
    Clock::time_point nextReport;  // earliest moment to begin the next report
    Clock::time_point nextPiece;   // earliest moment to write the next piece
    Clock::time_point holdUntil;   // when a held connection is closed
    std::vector<std::uint8_t> out; // the report being written, with its junk
    std::size_t written = 0;       // bytes of out already written
    std::size_t pieceLeft = 0;     // bytes left of the current piece, when splitting
    std::uint64_t begun = 0;       // reports begun
    bool waitingForSpace = false;  // the last write found the socket buffer full
};

std::string Errno(int error) {
    return std::strerror(error);
}

class Sender {
public:
    Sender(const SendPlan& plan, const std::vector<std::uint8_t>& report)
        : m_plan(plan), m_report(report), m_random(plan.seed),
          m_target(plan.host + ':' + std::to_string(plan.port)) {}

    ~Sender() {
        for (Connection& connection : m_connections) {
            if (connection.fd >= 0) {
                close(connection.fd);
            }
        }
    }

    SendResult Run() {
        m_begin = Clock::now();
        m_lastWrite = m_begin;
        if (!Resolve() || !ConnectAll()) {
            return Finish();
        }
        std::vector<pollfd> watched;
        std::vector<std::size_t> owners;
        while (m_result.error.empty()) {
            const Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> wake;
            const auto wakeAt = [&wake](Clock::time_point t) {
                wake = wake ? std::min(*wake, t) : t;
            };
            watched.clear();
            owners.clear();
            bool active = false;
            for (std::size_t i = 0; i < m_connections.size() && m_result.error.empty(); ++i) {
                Connection& c = m_connections[i];
                if (c.state == Connection::State::Sending && !c.waitingForSpace) {
                    Advance(i, now, wakeAt);
                }
                switch (c.state) {
                case Connection::State::Connecting:
                    if (now >= m_connectDeadline) {
                        Fail("cannot connect to " + m_target + ": timed out");
                    }
                    wakeAt(m_connectDeadline);
                    watched.push_back({c.fd, POLLOUT, 0});
                    owners.push_back(i);
                    break;
                case Connection::State::Sending:
                    if (c.waitingForSpace) {
                        watched.push_back({c.fd, POLLOUT, 0});
                        owners.push_back(i);
                    }
                    break;
                case Connection::State::Holding:
                    if (now >= c.holdUntil) {
                        CloseConnection(c);
                    } else {
                        wakeAt(c.holdUntil);
                    }
                    break;
                case Connection::State::Done:
                    break;
                }
                active = active || c.state != Connection::State::Done;
            }
            if (!active || !m_result.error.empty()) {
                break;
            }
            int timeoutMs = -1;
            if (wake) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake - now);
                timeoutMs = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
            }
            if (poll(watched.data(), watched.size(), timeoutMs) < 0 && errno != EINTR) {
                Fail("poll failed: " + Errno(errno));
                break;
            }
            for (std::size_t k = 0; k < watched.size(); ++k) {
                if (watched[k].revents != 0) {
                    OnWritable(owners[k]);
                }
            }
        }
        return Finish();
    }

private:
    bool Resolve() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc =
            getaddrinfo(m_plan.host.c_str(), std::to_string(m_plan.port).c_str(), &hints, &found);
        if (rc != 0 || found == nullptr) {
            Fail("cannot resolve " + m_plan.host + ": " + gai_strerror(rc));
            return false;
        }
        std::memcpy(&m_address, found->ai_addr, found->ai_addrlen);
        m_addressLength = found->ai_addrlen;
        m_family = found->ai_family;
        freeaddrinfo(found);
        return true;
    }

    bool ConnectAll() {
        m_connections.resize(static_cast<std::size_t>(m_plan.connections));
        m_connectDeadline =
            m_begin + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(m_plan.connectTimeoutSeconds));
        for (Connection& c : m_connections) {
            c.fd = socket(m_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c.fd < 0) {
                Fail("cannot open a socket: " + Errno(errno) +
                     (errno == EMFILE ? " (too many connections for the descriptor limit)" : ""));
                return false;
            }
            if (m_plan.splitBytes > 0) {
                // Each piece must leave as a segment of its own.
                const int on = 1;
                setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            }
            if (connect(c.fd, reinterpret_cast<const sockaddr*>(&m_address), m_addressLength) ==
                0) {
                Connected(c);
            } else if (errno != EINPROGRESS) {
                Fail("cannot connect to " + m_target + ": " + Errno(errno));
                return false;
            }
        }
        return true;
    }

    void Connected(Connection& c) {
        c.state = Connection::State::Sending;
        c.start = Clock::now();
        c.nextReport = c.start;
        c.nextPiece = c.start;
    }

    void OnWritable(std::size_t index) {
        Connection& c = m_connections[index];
        if (c.state == Connection::State::Connecting) {
            int error = 0;
            socklen_t length = sizeof(error);
            if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            if (error != 0) {
                Fail("cannot connect to " + m_target + ": " + Errno(error));
                return;
            }
            Connected(c);
        } else {
            c.waitingForSpace = false; // the next round writes, and sees any error then
        }
    }

    // Writes what connection index may write now; tells wakeAt when it wants to go on.
    template <typename WakeAt>
    void Advance(std::size_t index, Clock::time_point now, WakeAt&& wakeAt) {
        Connection& c = m_connections[index];
        int reportsThisTurn = 0;
        for (;;) {
            if (c.written == c.out.size()) {
                if (c.begun == m_plan.reportsPerConnection) {
                    FinishConnection(c, now);
                    return;
                }
                if (now < c.nextReport) {
                    wakeAt(c.nextReport);
                    return;
                }
                if (reportsThisTurn++ == kBurstReports) {
                    wakeAt(now); // others first, then on at once
                    return;
                }
                BeginReport(c, now);
            }
            if (now < c.nextPiece) {
                wakeAt(c.nextPiece);
                return;
            }
            std::size_t length = c.out.size() - c.written;
            if (m_plan.splitBytes > 0) {
                if (c.pieceLeft == 0) {
                    c.pieceLeft = std::min(m_plan.splitBytes, length);
                }
                length = c.pieceLeft;
            }
            const ssize_t sent = send(c.fd, c.out.data() + c.written, length, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    c.waitingForSpace = true;
                    return;
                }
                if (errno == EINTR) {
                    continue;
                }
                Fail("connection " + std::to_string(index + 1) + " to " + m_target +
                     " failed after " + std::to_string(c.begun - 1) +
                     " complete reports: " + Errno(errno));
                return;
            }
            c.written += static_cast<std::size_t>(sent);
            m_result.bytes += static_cast<std::uint64_t>(sent);
            m_lastWrite = now;
            if (c.written == c.out.size()) {
                ++m_result.reports;
            }
            if (m_plan.splitBytes > 0) {
                c.pieceLeft -= static_cast<std::size_t>(sent);
                if (c.pieceLeft == 0) {
                    c.nextPiece = now + std::chrono::microseconds(m_plan.splitDelayMicroseconds);
                }
            }
        }
    }

    void BeginReport(Connection& c, Clock::time_point now) {
        c.out = m_report;
        if (m_plan.garbageBytes > 0) {
            std::uniform_int_distribution<int> byte(0, 255);
            const std::size_t junkStart = c.out.size();
            for (std::size_t i = 0; i < m_plan.garbageBytes; ++i) {
                c.out.push_back(static_cast<std::uint8_t>(byte(m_random)));
            }
            // Junk that began with 'Q' could happen to spell the magic.
            if (c.out[junkStart] == 'Q') {
                c.out[junkStart] = 'q';
            }
        }
        c.written = 0;
        ++c.begun;
        if (m_plan.reportsPerSecond > 0) {
            // Scheduled from the connection's start, so that slow rounds do not add up to drift.
            c.nextReport =
                c.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                              static_cast<double>(c.begun) / m_plan.reportsPerSecond));
        } else {
            c.nextReport = now;
        }
    }

    void FinishConnection(Connection& c, Clock::time_point now) {
        if (m_plan.holdSeconds > 0) {
            c.state = Connection::State::Holding;
            c.holdUntil = now + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(m_plan.holdSeconds));
        } else {
            CloseConnection(c);
        }
    }

    void CloseConnection(Connection& c) {
        close(c.fd);
        c.fd = -1;
        c.state = Connection::State::Done;
    }

    void Fail(const std::string& message) {
        if (m_result.error.empty()) {
            m_result.error = message;
        }
    }

    SendResult Finish() {
        m_result.ok = m_result.error.empty();
        m_result.seconds = std::chrono::duration<double>(m_lastWrite - m_begin).count();
        return m_result;
    }

    const SendPlan& m_plan;
    const std::vector<std::uint8_t>& m_report;
    std::mt19937 m_random;
    std::string m_target;
    sockaddr_storage m_address{};
    socklen_t m_addressLength = 0;
    int m_family = AF_INET;
    std::vector<Connection> m_connections;
    Clock::time_point m_begin;
    Clock::time_point m_lastWrite;
    Clock::time_point m_connectDeadline;
    SendResult m_result;
};

} // namespace

SendResult RunSender(const SendPlan& plan, const std::vector<std::uint8_t>& report) {
    return Sender(plan, report).Run();
}
