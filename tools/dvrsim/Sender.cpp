/*
 * Sends copies of a ready-made report over TCP connections and returns how much went out and in
 * what time. RunSender picks one of two paths. The ordinary path drives all connections from one
 * thread: a round lets those that may write do so, gathers the earliest moment one wants to go on,
 * and sleeps in poll until then or until a watched socket reports. The fast path deals the
 * connections out to several threads, each with its own buffer, sockets and counters, and adds up
 * their results once they have ended. Both use non-blocking sockets, and a sender ends at its
 * first error.
 */
#include "tools/dvrsim/Sender.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reports written by one connection in a row before the others get their turn, so that with
// no rate limit the connections still interleave.
constexpr int kBurstReports = 16;

// One connection's progress, from Connecting to Sending to Done, by way of Holding when a hold
// time is set. written equals out.size() when no report is under way; that is also true of a fresh
// connection, so the first report begins the same way as the later ones.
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

// Writes into the report at `report` a user name and a password made from n, which the
// caller never gives twice in a run.
void StampUniqueUser(std::uint8_t* report, std::uint64_t n) {
    // text is zeroed, so copying all 32 bytes of the field also wipes what the report had there. n
    // = 255 gives the name "uff" and the password "pff"; the largest n takes 17 characters and
    // fits.
    for (const std::size_t offset :
         {REPORT_HEADER::kUserNameOffset, REPORT_HEADER::kPasswordOffset}) {
        char text[REPORT_HEADER::kTextFieldSize + 1] = {};
        std::snprintf(text, sizeof text, "%c%llx",
                      offset == REPORT_HEADER::kUserNameOffset ? 'u' : 'p',
                      static_cast<unsigned long long>(n));
        std::memcpy(report + offset, text, REPORT_HEADER::kTextFieldSize);
    }
}

// Fills address, length and family from the first result the resolver gives, be it IPv4 or IPv6;
// later results are not tried. The address is copied out because the list is freed before
// returning.
bool ResolveTarget(const SendPlan& plan, sockaddr_storage& address, socklen_t& length, int& family,
                   std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc =
        getaddrinfo(plan.host.c_str(), std::to_string(plan.port).c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "cannot resolve " + plan.host + ": " + gai_strerror(rc);
        return false;
    }
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    family = found->ai_family;
    freeaddrinfo(found);
    return true;
}

// The ordinary path, run on one thread, so nothing here is locked. It keeps references to the plan
// and the report, which must both outlive it. A non-empty m_Result.error is what ends the loop in
// Run.
class Sender {
public:
    Sender(const SendPlan& plan, const std::vector<std::uint8_t>& report)
        : m_Plan(plan), m_Report(report), m_Random(plan.seed),
          m_strTarget(plan.host + ':' + std::to_string(plan.port)) {}

    ~Sender() {
        for (Connection& connection : m_Connections) {
            if (connection.fd >= 0) {
                close(connection.fd);
            }
        }
    }

    SendResult Run() {
        m_Begin = Clock::now();
        m_LastWrite = m_Begin;
        if (!Resolve() || !ConnectAll()) {
            return Finish();
        }
        std::vector<pollfd> watched;
        std::vector<std::size_t> owners;
        while (m_Result.error.empty()) {
            const Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> wake;
            const auto wakeAt = [&wake](Clock::time_point t) {
                wake = wake ? std::min(*wake, t) : t;
            };
            watched.clear();
            owners.clear();
            bool active = false;
            for (std::size_t i = 0; i < m_Connections.size() && m_Result.error.empty(); ++i) {
                Connection& c = m_Connections[i];
                // Advance runs before the switch because it can change the state: a connection
                // that has just written its last report is handled as Holding or Done in the same
                // round.
                if (c.state == Connection::State::Sending && !c.waitingForSpace) {
                    Advance(i, now, wakeAt);
                }
                switch (c.state) {
                case Connection::State::Connecting:
                    if (now >= m_ConnectDeadline) {
                        Fail("cannot connect to " + m_strTarget + ": timed out");
                    }
                    wakeAt(m_ConnectDeadline);
                    watched.push_back({c.fd, POLLOUT, 0});
                    owners.push_back(i);
                    break;
                case Connection::State::Sending:
                    // A connection that is not waiting for space has already told wakeAt when to
                    // go on. Watching its socket as well would make poll return at once, since
                    // there is room to write.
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
            if (!active || !m_Result.error.empty()) {
                break;
            }
            int timeoutMs = -1;
            // Without a wake time every open connection is waiting for buffer space, and poll may
            // sleep until a socket reports. Rounding up avoids waking just before the due time:
            // 1.2 ms left becomes 2 ms, where 1 ms would cost an extra round.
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
        std::string error;
        if (!ResolveTarget(m_Plan, m_Address, m_nAddressLength, m_nFamily, error)) {
            Fail(error);
            return false;
        }
        return true;
    }

    // Starts every connection without waiting for it. A socket whose connect gives EINPROGRESS
    // stays in Connecting until poll reports it; one that connects at once goes straight to
    // Sending. The vector gets its final size first, since Connected derives a connection's index
    // from its place in it.
    bool ConnectAll() {
        m_Connections.resize(static_cast<std::size_t>(m_Plan.connections));
        m_ConnectDeadline =
            m_Begin + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(m_Plan.connectTimeoutSeconds));
        for (Connection& c : m_Connections) {
            c.fd = socket(m_nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (c.fd < 0) {
                Fail("cannot open a socket: " + Errno(errno) +
                     (errno == EMFILE ? " (too many connections for the descriptor limit)" : ""));
                return false;
            }
            if (m_Plan.splitBytes > 0) {
                // Each piece must leave as a segment of its own.
                const int on = 1;
                setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            }
            if (connect(c.fd, reinterpret_cast<const sockaddr*>(&m_Address), m_nAddressLength) ==
                0) {
                Connected(c);
            } else if (errno != EINPROGRESS) {
                Fail("cannot connect to " + m_strTarget + ": " + Errno(errno));
                return false;
            }
        }
        return true;
    }

    void Connected(Connection& c) {
        c.state = Connection::State::Sending;
        c.start = Clock::now();
        if (m_Plan.reportsPerSecond > 0) {
            // Connection i begins i/K of an interval late, so that K paced DVRs make a steady
            // stream instead of K reports at the same instant once per interval.
            const double share = static_cast<double>(&c - m_Connections.data()) /
                                 static_cast<double>(m_Connections.size());
            // With 4 connections at 2 reports a second the interval is 0.5 s, so connection 1
            // begins 0.125 s late and connection 3 0.375 s late.
            c.start += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(share / m_Plan.reportsPerSecond));
        }
        c.nextReport = c.start;
        c.nextPiece = c.start;
    }

    void OnWritable(std::size_t index) {
        Connection& c = m_Connections[index];
        if (c.state == Connection::State::Connecting) {
            int error = 0;
            socklen_t length = sizeof(error);
            // Poll reports a finished connect whether it succeeded or not; only SO_ERROR tells
            // which.
            if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            if (error != 0) {
                Fail("cannot connect to " + m_strTarget + ": " + Errno(error));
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
        Connection& c = m_Connections[index];
        int reportsThisTurn = 0;
        for (;;) {
            if (c.written == c.out.size()) {
                // Tested before the due time, so that the last report is not followed by one more
                // interval of waiting.
                if (c.begun == m_Plan.reportsPerConnection) {
                    FinishConnection(c, now);
                    return;
                }
                if (now < c.nextReport) {
                    wakeAt(c.nextReport);
                    return;
                }
                // The 17th report of a turn is put off. Asking to be woken at now gives poll a
                // timeout of 0, so the other connections are served before this one goes on.
                if (reportsThisTurn++ == kBurstReports) {
                    wakeAt(now); // others first, then on at once
                    return;
                }
                BeginReport(c, now);
            }
            // This also holds back the first piece of a report after the last piece of the one
            // before it, so pieces of different reports are kept apart too.
            if (now < c.nextPiece) {
                wakeAt(c.nextPiece);
                return;
            }
            std::size_t length = c.out.size() - c.written;
            if (m_Plan.splitBytes > 0) {
                // A piece is chosen once and then written to its end, even if the socket takes it
                // in parts. With splitBytes 50 a 124-byte report goes as 50, 50 and 24 bytes.
                if (c.pieceLeft == 0) {
                    c.pieceLeft = std::min(m_Plan.splitBytes, length);
                }
                length = c.pieceLeft;
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
            // SIGPIPE would by default end the process.
            const ssize_t sent = send(c.fd, c.out.data() + c.written, length, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    c.waitingForSpace = true;
                    return;
                }
                if (errno == EINTR) {
                    continue;
                }
                Fail("connection " + std::to_string(index + 1) + " to " + m_strTarget +
                     " failed after " + std::to_string(c.begun - 1) +
                     " complete reports: " + Errno(errno));
                return;
            }
            c.written += static_cast<std::size_t>(sent);
            m_Result.bytes += static_cast<std::uint64_t>(sent);
            m_LastWrite = now;
            if (c.written == c.out.size()) {
                ++m_Result.reports;
            }
            if (m_Plan.splitBytes > 0) {
                c.pieceLeft -= static_cast<std::size_t>(sent);
                // The delay starts only when the whole piece is out; after a partial write the
                // rest follows without it.
                if (c.pieceLeft == 0) {
                    c.nextPiece = now + std::chrono::microseconds(m_Plan.splitDelayMicroseconds);
                }
            }
        }
    }

    // Puts the next report into out. The connections share m_nUniqueCount and m_Random, so no
    // number is given twice, and the junk depends on the seed and on the order in which
    // connections get their turns.
    void BeginReport(Connection& c, Clock::time_point now) {
        c.out = m_Report;
        // The user fields lie in the header, so a report shorter than that goes out unstamped. The
        // test comes before the junk is added, which would otherwise count towards the size.
        if (m_Plan.uniqueUsers && c.out.size() >= kHeaderSize) {
            StampUniqueUser(c.out.data(), m_nUniqueCount++);
        }
        if (m_Plan.garbageBytes > 0) {
            std::uniform_int_distribution<int> byte(0, 255);
            const std::size_t junkStart = c.out.size();
            for (std::size_t i = 0; i < m_Plan.garbageBytes; ++i) {
                c.out.push_back(static_cast<std::uint8_t>(byte(m_Random)));
            }
            // Junk that began with 'Q' could happen to spell the magic.
            if (c.out[junkStart] == 'Q') {
                c.out[junkStart] = 'q';
            }
        }
        c.written = 0;
        ++c.begun;
        // At 2 reports a second the second report is due 0.5 s after the start and the third 1 s
        // after it. A connection that has fallen behind finds its due times already past and
        // catches up without waiting.
        if (m_Plan.reportsPerSecond > 0) {
            // Scheduled from the connection's start, so that slow rounds do not add up to drift.
            c.nextReport =
                c.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                              static_cast<double>(c.begun) / m_Plan.reportsPerSecond));
        } else {
            c.nextReport = now;
        }
    }

    void FinishConnection(Connection& c, Clock::time_point now) {
        if (m_Plan.holdSeconds > 0) {
            c.state = Connection::State::Holding;
            c.holdUntil = now + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(m_Plan.holdSeconds));
        } else {
            CloseConnection(c);
        }
    }

    // fd goes back to -1 so that the destructor does not close the same number again, which could
    // by then belong to another socket.
    void CloseConnection(Connection& c) {
        close(c.fd);
        c.fd = -1;
        c.state = Connection::State::Done;
    }

    void Fail(const std::string& message) {
        if (m_Result.error.empty()) {
            m_Result.error = message;
        }
    }

    // The time runs to the last write, so a hold afterwards is not counted. With nothing written
    // it is 0, as m_LastWrite starts out equal to m_Begin.
    SendResult Finish() {
        m_Result.ok = m_Result.error.empty();
        m_Result.seconds = std::chrono::duration<double>(m_LastWrite - m_Begin).count();
        return m_Result;
    }

    const SendPlan& m_Plan;
    const std::vector<std::uint8_t>& m_Report;
    std::mt19937 m_Random;
    std::uint64_t m_nUniqueCount = 0;
    std::string m_strTarget;
    sockaddr_storage m_Address{};
    socklen_t m_nAddressLength = 0;
    int m_nFamily = AF_INET;
    std::vector<Connection> m_Connections;
    Clock::time_point m_Begin;
    Clock::time_point m_LastWrite;
    Clock::time_point m_ConnectDeadline;
    SendResult m_Result;
};

// Fast mode: one thread's share of the connections, fed from one buffer of reports built in
// advance and written in large pieces. The buffer holds whole reports, so a connection that
// comes to its end starts over at its beginning without breaking a report.
class FastSender {
public:
    // The buffer holds as many whole reports as fit in writeBytes, and at least one: 262144 / 124
    // gives 2114 reports, or 262136 bytes. The report must not be empty, since its size is the
    // divisor.
    FastSender(const SendPlan& plan, const std::vector<std::uint8_t>& report, int thread,
               const sockaddr_storage& address, socklen_t addressLength, int family)
        : m_Plan(plan), m_nThread(static_cast<std::uint64_t>(thread)), m_Address(address),
          m_nAddressLength(addressLength), m_nFamily(family) {
        const std::size_t reportsInBuffer =
            std::max<std::size_t>(1, plan.writeBytes / report.size());
        m_Buffer.reserve(reportsInBuffer * report.size());
        for (std::size_t i = 0; i < reportsInBuffer; ++i) {
            m_Buffer.insert(m_Buffer.end(), report.begin(), report.end());
        }
        m_nReportSize = report.size();
    }

    ~FastSender() {
        for (const Link& link : m_Links) {
            if (link.fd >= 0) {
                close(link.fd);
            }
        }
    }

    // To be called before Run, which keeps pointers to the links while it polls.
    void Add() { m_Links.emplace_back(); }

    SendResult Run() {
        const Clock::time_point begin = Clock::now();
        Clock::time_point lastWrite = begin;
        const Clock::time_point deadline =
            begin + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(m_Plan.connectTimeoutSeconds));
        for (Link& link : m_Links) {
            link.fd = socket(m_nFamily, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (link.fd < 0) {
                return Failed("cannot open a socket: " + Errno(errno));
            }
            link.left = m_Plan.reportsPerConnection * m_nReportSize;
            if (connect(link.fd, reinterpret_cast<const sockaddr*>(&m_Address), m_nAddressLength) !=
                    0 &&
                errno != EINPROGRESS) {
                return Failed("cannot connect: " + Errno(errno));
            }
        }
        std::vector<pollfd> watched;
        std::vector<Link*> owners;
        std::size_t open = m_Links.size();
        while (open > 0) {
            watched.clear();
            owners.clear();
            for (Link& link : m_Links) {
                if (link.fd < 0) {
                    continue;
                }
                // Write while the socket takes it; then wait for room.
                while (link.left > 0) {
                    // At offset 0 the previous pass over the buffer has been handed to the kernel
                    // in full, so the buffer can be rewritten; restamping elsewhere could change a
                    // report already partly sent. The first pass also creates the buffer, before
                    // its size is used below.
                    if (m_Plan.uniqueUsers && link.offset == 0) {
                        Restamp(link);
                    }
                    // A write stops at the end of the buffer even if more is left; the offset then
                    // wraps to 0.
                    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(
                        {link.left, m_Plan.writeBytes, Buffer(link).size() - link.offset}));
                    const ssize_t sent =
                        send(link.fd, Buffer(link).data() + link.offset, length, MSG_NOSIGNAL);
                    if (sent < 0) {
                        // A socket that is still connecting is treated like a full one: it is left
                        // to poll, which reports it once it can be written.
                        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN) {
                            break;
                        }
                        if (errno == EINTR) {
                            continue;
                        }
                        return Failed("a connection failed: " + Errno(errno));
                    }
                    link.left -= static_cast<std::uint64_t>(sent);
                    m_Result.bytes += static_cast<std::uint64_t>(sent);
                    link.offset =
                        (link.offset + static_cast<std::size_t>(sent)) % Buffer(link).size();
                    lastWrite = Clock::now();
                }
                if (link.left == 0) {
                    close(link.fd);
                    link.fd = -1;
                    --open;
                    continue;
                }
                watched.push_back({link.fd, POLLOUT, 0});
                owners.push_back(&link);
            }
            if (open == 0) {
                break;
            }
            // The wait is limited to a second so that the connect deadline below is looked at even
            // when no socket reports anything.
            if (poll(watched.data(), watched.size(), 1000) < 0 && errno != EINTR) {
                return Failed("poll failed: " + Errno(errno));
            }
            for (std::size_t k = 0; k < watched.size(); ++k) {
                if ((watched[k].revents & (POLLERR | POLLHUP)) != 0) {
                    int error = 0;
                    socklen_t length = sizeof(error);
                    // A hang-up can come without a pending error; EPIPE then supplies the message.
                    getsockopt(watched[k].fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    return Failed("a connection failed: " + Errno(error != 0 ? error : EPIPE));
                }
            }
            if (Clock::now() > deadline && m_Result.bytes == 0) {
                return Failed("cannot connect: timed out");
            }
        }
        m_Result.ok = true;
        m_Result.reports = m_Result.bytes / m_nReportSize;
        m_Result.seconds = std::chrono::duration<double>(lastWrite - begin).count();
        return m_Result;
    }

private:
    struct Link {
        int fd = -1;
        std::uint64_t left = 0;        // bytes still to send
        std::size_t offset = 0;        // where in the buffer the next write begins
        std::vector<std::uint8_t> own; // with unique users: this connection's buffer
    };

    const std::vector<std::uint8_t>& Buffer(const Link& link) const {
        return m_Plan.uniqueUsers ? link.own : m_Buffer;
    }

    // A connection's buffer filled anew with reports whose users were never sent before;
    // the numbers carry the thread's index so that threads never give the same one.
    void Restamp(Link& link) {
        if (link.own.empty()) {
            // The limit of 128 reports keeps the private buffers small: with 124-byte reports that
            // is 15872 bytes, which is then also the most that one write can take.
            link.own.assign(m_Buffer.begin(),
                            m_Buffer.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                   m_Buffer.size(), 128 * m_nReportSize)));
        }
        for (std::size_t at = 0; at + m_nReportSize <= link.own.size(); at += m_nReportSize) {
            // The low 6 bits hold the thread's index and the bits above them its own count: thread
            // 3 gives 3, 67, 131. Numbers stay distinct across threads for indexes up to 63.
            StampUniqueUser(link.own.data() + at, (m_nUnique++ << 6) | m_nThread);
        }
    }

    SendResult Failed(const std::string& error) {
        m_Result.ok = false;
        m_Result.error = error;
        return m_Result;
    }

    const SendPlan& m_Plan;
    std::uint64_t m_nThread;
    sockaddr_storage m_Address;
    socklen_t m_nAddressLength;
    int m_nFamily;
    std::vector<std::uint8_t> m_Buffer;
    std::size_t m_nReportSize = 0;
    std::uint64_t m_nUnique = 0;
    std::vector<Link> m_Links;
    SendResult m_Result;
};

SendResult RunFast(const SendPlan& plan, const std::vector<std::uint8_t>& report) {
    SendResult total;
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_INET;
    if (!ResolveTarget(plan, address, length, family, total.error)) {
        return total;
    }
    // No more threads than connections, so each sender gets at least one. With 5 connections and 2
    // threads, the first sender gets connections 0, 2 and 4 and the second 1 and 3.
    const int threads = std::min(plan.threads, plan.connections);
    std::vector<std::unique_ptr<FastSender>> senders;
    for (int t = 0; t < threads; ++t) {
        senders.push_back(std::make_unique<FastSender>(plan, report, t, address, length, family));
    }
    for (int i = 0; i < plan.connections; ++i) {
        senders[static_cast<std::size_t>(i % threads)]->Add();
    }
    // Sized before the threads start, so each one writes its own element without a lock.
    std::vector<SendResult> results(senders.size());
    const Clock::time_point begin = Clock::now();
    {
        // The threads are joined when this block ends, so every result is complete before it is
        // read, and the time measured covers the slowest sender, connecting included.
        std::vector<std::jthread> running;
        for (std::size_t t = 0; t < senders.size(); ++t) {
            running.emplace_back([&, t] { results[t] = senders[t]->Run(); });
        }
    }
    total.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    total.ok = true;
    for (const SendResult& r : results) {
        total.reports += r.reports;
        total.bytes += r.bytes;
        if (!r.ok && total.error.empty()) {
            total.ok = false;
            total.error = r.error;
        }
    }
    // Taken from the bytes because a sender that failed returns before it has filled in its own
    // count of reports.
    total.reports = total.bytes / report.size();
    return total;
}

} // namespace

// Returns only when the sending has ended or failed. The pacing, splitting, junk and hold settings
// are followed on the ordinary path only; the fast path does not look at them.
SendResult RunSender(const SendPlan& plan, const std::vector<std::uint8_t>& report) {
    return plan.fast ? RunFast(plan, report) : Sender(plan, report).Run();
}
