#include "intake/SocketReader.h"

#include "base/Clock.h"
#include "intake/ConnectionCap.h"
#include "intake/ReportReader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {
// Bytes read from one connection before the next ready one has its turn.
constexpr std::size_t kReadBudget = 64 * 1024;
// Bytes read in one round over the ready connections: what was read is handed over before
// more is read, so that the reports in hand stay few. Connections left over are reported
// ready again by the next wait.
constexpr std::size_t kRoundBudget = 1024 * 1024;
// A round that read less than this was a trickle (about 130 reports).
constexpr std::size_t kTrickleBytes = 16 * 1024;
constexpr int kReadyPerWait = 256;
// Accepting that failed for want of descriptors is tried again after these waits.
constexpr int kFirstResumeDelayMs = 50;
constexpr int kLongestResumeDelayMs = 2000;
// Sentinels in epoll's data for the two descriptors that are not connections.
constexpr std::uint64_t kListenTag = ~std::uint64_t{0};
constexpr std::uint64_t kWakeTag = ~std::uint64_t{0} - 1;

// Probe after 60 s of silence, every 10 s, give up after 6 unanswered: a DVR that vanished
// without closing is released within about two minutes. Set on the listening socket, whose
// accepted connections inherit these options with the probe timer running: four system calls
// fewer for every DVR that calls.
void EnableKeepAlive(int fd) {
    const int on = 1, idle = 60, interval = 10, count = 6;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Errors of accept() that concern only the connection being accepted.
bool PassingAcceptError(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}
} // namespace

// One accepted DVR connection.
struct CSocketReader::CClientSock {
    int fd = -1;
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    std::int64_t lastActivity = 0; // steady ms
    std::int64_t partialSince = 0; // steady ms of the last byte; 0 while no report is incomplete
    std::size_t partialIndex = 0;  // place in m_Partials while partialSince != 0
    std::uint64_t acceptOrder = 0;
    std::uint64_t reports = 0; // handed over so far
    CReportReader reader;

    CapCandidate AtCap() const { return {reports, acceptOrder, lastActivity}; }
};

CSocketReader::CSocketReader() = default;

CSocketReader::~CSocketReader() {
    Stop();
}

std::int64_t CSocketReader::Now() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool CSocketReader::Start(const Options& options, std::function<void()> onHandOver,
                          std::string* why) {
    Stop();
    m_Options = options;
    m_OnHandOver = std::move(onHandOver);
    auto fail = [&](const char* what) {
        if (why)
            *why = std::string(what) + ": " + std::strerror(errno);
        for (int* fd : {&m_nServerSock, &m_nEpollFd, &m_nWakeFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        return false;
    };
    m_nServerSock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_nServerSock < 0)
        return fail("socket");
    const int on = 1;
    // Lets a restarted program listen again at once while old connections linger.
    ::setsockopt(m_nServerSock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    EnableKeepAlive(m_nServerSock);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(options.bindAddress);
    if (::bind(m_nServerSock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("bind");
    // A short queue of waiting connections loses the reports of DVRs that call at the
    // same moment: with the queue full, the system completes their handshakes by SYN
    // cookie, drops the last handshake packet, and resets the connection when its reports
    // arrive.
    if (::listen(m_nServerSock, options.backlog) != 0)
        return fail("listen");
    socklen_t length = sizeof address;
    ::getsockname(m_nServerSock, reinterpret_cast<sockaddr*>(&address), &length);
    m_nEpollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_nEpollFd < 0)
        return fail("epoll_create1");
    m_nWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_nWakeFd < 0)
        return fail("eventfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenTag;
    ::epoll_ctl(m_nEpollFd, EPOLL_CTL_ADD, m_nServerSock, &event);
    event.data.u64 = kWakeTag;
    ::epoll_ctl(m_nEpollFd, EPOLL_CTL_ADD, m_nWakeFd, &event);
    m_Buffer.resize(kReadBudget);
    m_bStop = false;
    m_nPort = ntohs(address.sin_port);
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void CSocketReader::StopReading() {
    if (!m_Thread.joinable())
        return;
    {
        std::lock_guard lock(m_Mutex);
        m_bStop = true;
    }
    m_RoomToRead.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_nWakeFd, &one, sizeof one);
    m_Thread.join();
    ReadWhatWaits();
    // The thread has gone: what it staged for a later hand-over is handed over now.
    m_nSeq.store(m_nSeqHere, std::memory_order_relaxed);
    if (m_Staging.Empty())
        return;
    std::lock_guard lock(m_Mutex);
    m_nWaiting += m_Staging.reportCount;
    m_Staging.MoveTo(m_Outbox, m_Spare);
    IntakeBatch::Chunk::Seal();
}

// What a DVR sent before the end and the system holds for us has been received: TCP has
// acknowledged it, and a DVR that has hung up will not send it again. So the end reads every
// connection to the end of what waits (bounded, for a DVR that keeps sending), and a report
// still incomplete then is handed over with what it has, as when its connection closes.
void CSocketReader::ReadWhatWaits() {
    constexpr int kMostRoundsAtEnd = 64; // 4 MiB a connection, more than its receive buffer
    const std::int64_t now = Now();
    m_nWallMs = CClock::WallMs();
    for (std::size_t fd = 0; fd < m_ClientSocks.size(); ++fd) {
        for (int round = 0; round < kMostRoundsAtEnd && m_ClientSocks[fd]; ++round) {
            m_bMoreToRead = false;
            OnSocketReceive(*m_ClientSocks[fd], kReadBudget, now);
            if (!m_bMoreToRead)
                break;
        }
        if (CClientSock* c = m_ClientSocks[fd].get(); c && c->partialSince != 0) {
            FlushPartial(*c);
            ForgetPartial(*c);
        }
    }
}

void CSocketReader::Stop() {
    StopReading();
    for (auto& c : m_ClientSocks) {
        if (c)
            ::close(c->fd);
    }
    m_ClientSocks.clear();
    m_Partials.clear();
    m_nOpenHere = 0;
    m_nOpen = 0;
    for (int* fd : {&m_nServerSock, &m_nEpollFd, &m_nWakeFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_nPort = 0;
    m_bAcceptPaused = false;
    m_nResumeAcceptAt = 0;
    m_nResumeDelayMs = 0;
    m_Staging.Clear();
    m_Spare.clear();
    std::lock_guard lock(m_Mutex);
    m_Outbox.Clear();
    m_Returned.clear();
    m_bTold = false;
    m_nWaiting = 0;
}

void CSocketReader::Take(IntakeBatch& batch) {
    std::lock_guard lock(m_Mutex);
    std::swap(batch, m_Outbox);
    m_bTold = false;
}

void CSocketReader::Handled(std::size_t count, std::vector<IntakeBatch::Chunk>& done) {
    bool resume = false;
    {
        std::lock_guard lock(m_Mutex);
        resume = m_nWaiting >= kResumeWaiting && m_nWaiting - count < kResumeWaiting;
        m_nWaiting -= std::min(count, m_nWaiting);
        for (IntakeBatch::Chunk& chunk : done) {
            chunk.clear();
            m_Returned.push_back(std::move(chunk));
        }
    }
    done.clear();
    if (resume)
        m_RoomToRead.notify_all();
}

void CSocketReader::Trim() {
    std::vector<IntakeBatch::Chunk> gone;
    IntakeBatch emptied;
    {
        std::lock_guard lock(m_Mutex);
        gone.swap(m_Returned);
        if (m_Outbox.Empty())
            std::swap(emptied, m_Outbox);
    }
    // Freed here, after the lock.
}

void CSocketReader::WaitWhileFull() {
    std::unique_lock lock(m_Mutex);
    if (m_nWaiting < kMostWaiting)
        return;
    m_RoomToRead.wait(lock, [this] { return m_bStop || m_nWaiting < kResumeWaiting; });
}

void CSocketReader::Run() {
    pthread_setname_np(pthread_self(), "kalvaro-reader"); // as top -H and a debugger show it
    epoll_event ready[kReadyPerWait];
    for (;;) {
        WaitWhileFull();
        if (m_bStop)
            return;
        int timeout = NextTimeoutMs(Now());
        // Nothing to do: the wait needs no timer, unless a flood's chunks are still held.
        const bool holdingFloodBuffer =
            timeout < 0 && std::any_of(m_Spare.begin(), m_Spare.end(), [](const auto& chunk) {
                return chunk.capacity() > IntakeBatch::Chunk::kFirstCapacity;
            });
        if (holdingFloodBuffer)
            timeout = kQuietBeforeGiveBackMs;
        const int n = ::epoll_wait(m_nEpollFd, ready, kReadyPerWait, timeout);
        if (m_bStop)
            return;
        if (n == 0 && holdingFloodBuffer) {
            std::vector<IntakeBatch::Chunk>().swap(m_Spare); // quiet a while: the flood is over
            continue;
        }
        const std::int64_t now = Now();
        m_nWallMs = CClock::WallMs();
        m_nReadThisRound = 0;
        m_bMoreToRead = false;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = ready[i].data.u64;
            if (tag == kWakeTag) {
                std::uint64_t count;
                [[maybe_unused]] const auto got = ::read(m_nWakeFd, &count, sizeof count);
            } else if (tag == kListenTag) {
                OnSocketAccept(now);
            } else if (tag < m_ClientSocks.size() && m_ClientSocks[tag] &&
                       m_nReadThisRound < kRoundBudget) {
                OnSocketReceive(*m_ClientSocks[tag], kReadBudget, now);
            }
        }
        EndPartials(now);
        if (m_nResumeAcceptAt != 0 && now >= m_nResumeAcceptAt) {
            m_nResumeAcceptAt = 0;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = kListenTag;
            ::epoll_ctl(m_nEpollFd, EPOLL_CTL_ADD, m_nServerSock, &event);
            OnSocketAccept(now);
        }
        Publish(now);
        // Reports that trickle in from many DVRs would each wake the reader: after two rounds
        // in a row that read a little (and left nothing behind), the reader rests, so that
        // the next wait finds many connections ready at once. A heavier load is read on at
        // once, and so is the light round after a heavy one: a fast DVR held back by a full
        // receive window sends in bursts with a light round after each, and a rest then
        // would hold it back for the whole rest, burst after burst.
        if (m_nReadThisRound > 0) {
            const bool light = m_nReadThisRound < kTrickleBytes && !m_bMoreToRead;
            const bool rest = light && m_bLastRoundLight && m_Options.restMs > 0;
            m_bLastRoundLight = light;
            if (rest)
                Rest(RestMs(Now()));
        }
    }
}

// Until the next hand-over may go, at least restMs: what comes meanwhile waits for that
// hand-over whether it is read now or then, and the system keeps it for us until then.
int CSocketReader::RestMs(std::int64_t now) const {
    const std::int64_t due = m_nLastHandOver + m_Options.handOverGapMs - now;
    return static_cast<int>(std::clamp<std::int64_t>(
        due, m_Options.restMs, std::max(m_Options.restMs, m_Options.handOverGapMs)));
}

// Sleeps ms, or less when a DVR calls or the reader is asked to stop: a new connection is
// accepted at once, only what comes on open ones waits for the next round.
void CSocketReader::Rest(int ms) {
    pollfd fds[2] = {{m_nWakeFd, POLLIN, 0}, {m_nServerSock, POLLIN, 0}};
    const nfds_t count = m_nResumeAcceptAt == 0 ? 2 : 1; // paused: the queue waits its turn
    while (::poll(fds, count, ms) < 0 && errno == EINTR) {
    }
}

// Until the next partial report runs out of time, accepting is tried again, or a held-back
// hand-over is due; -1 (no wake-up at all) when none of these waits.
int CSocketReader::NextTimeoutMs(std::int64_t now) const {
    std::int64_t next = -1;
    auto consider = [&](std::int64_t at) {
        if (next < 0 || at < next)
            next = at;
    };
    for (const CClientSock* c : m_Partials)
        consider(c->partialSince + kPartialTimeoutMs);
    if (m_nResumeAcceptAt != 0)
        consider(m_nResumeAcceptAt);
    if (!m_Staging.Empty())
        consider(m_nLastHandOver + m_Options.handOverGapMs);
    if (next < 0)
        return -1;
    return static_cast<int>(std::clamp<std::int64_t>(next - now, 0, 60'000));
}

void CSocketReader::OnSocketAccept(std::int64_t now) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_nServerSock, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (PassingAcceptError(errno))
                continue;
            PauseAccepting(now, errno);
            break;
        }
        if (m_nResumeDelayMs != 0) {
            m_nResumeDelayMs = 0;
            m_bAcceptPaused = false;
            Note(ConnectionNote::Kind::AcceptResumed, nullptr);
        }
        auto c = std::make_unique<CClientSock>();
        c->fd = fd;
        const std::uint32_t ipv4 = ntohl(peer.sin_addr.s_addr);
        c->address = {std::uint8_t(ipv4 >> 24), std::uint8_t(ipv4 >> 16), std::uint8_t(ipv4 >> 8),
                      std::uint8_t(ipv4)};
        c->port = ntohs(peer.sin_port);
        c->lastActivity = now;
        c->acceptOrder = ++m_nAcceptedHere;
        if (m_Options.allowUpdate) {
            if (std::optional<CAllowList> allow = m_Options.allowUpdate())
                m_Options.allow = std::move(*allow);
        }
        if (!m_Options.allow.Allows(ipv4)) {
            ::close(fd);
            Note(ConnectionNote::Kind::Refused, c.get());
            continue;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = static_cast<std::uint64_t>(fd);
        if (::epoll_ctl(m_nEpollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            const int error = errno; // before close() may change it
            ::close(fd);
            PauseAccepting(now, error);
            break;
        }
        if (m_ClientSocks.size() <= static_cast<std::size_t>(fd))
            m_ClientSocks.resize(static_cast<std::size_t>(fd) + 1);
        Note(ConnectionNote::Kind::Accepted, c.get());
        m_ClientSocks[static_cast<std::size_t>(fd)] = std::move(c);
        m_nOpen = ++m_nOpenHere;
        MakeRoom();
    }
}

// Accepting pauses when an accept fails for other than a passing reason, most often because
// the process has no descriptor left. Connections then wait in the system's queue; accepting
// is tried again later, backing off, so that it resumes by itself once descriptors free up,
// without a busy loop meanwhile.
void CSocketReader::PauseAccepting(std::int64_t now, int error) {
    ::epoll_ctl(m_nEpollFd, EPOLL_CTL_DEL, m_nServerSock, nullptr);
    if (m_nResumeDelayMs == 0)
        Note(ConnectionNote::Kind::AcceptPaused, nullptr, error);
    m_nResumeDelayMs = m_nResumeDelayMs == 0
                           ? kFirstResumeDelayMs
                           : std::min(m_nResumeDelayMs * 2, kLongestResumeDelayMs);
    m_nResumeAcceptAt = now + m_nResumeDelayMs;
    m_bAcceptPaused = true;
}

// At the cap connections are closed in the order of ClosesBefore: first those that have
// never reported, then the idlest of those that have.
void CSocketReader::MakeRoom() {
    while (m_nOpenHere > m_Options.maxConnections) {
        CClientSock* first = nullptr;
        for (const auto& c : m_ClientSocks) {
            if (c && (!first || ClosesBefore(c->AtCap(), first->AtCap())))
                first = c.get();
        }
        if (!first)
            return;
        const auto fd = static_cast<std::size_t>(first->fd);
        const bool hadReported = first->reports > 0;
        // What arrived before the close still counts (a budget's worth: a DVR that keeps
        // sending is not the idlest).
        OnSocketReceive(*first, kReadBudget, Now());
        CClientSock* c = m_ClientSocks[fd].get();
        if (!c)
            continue; // its peer closed it meanwhile
        if (!hadReported && c->reports > 0)
            continue; // it has reported after all: it goes among those that have
        Note(ConnectionNote::Kind::MadeRoom, c);
        FlushPartial(*c);
        Close(*c, ConnectionNote::Kind::Closed, 0);
    }
}

// Reads what has arrived on c, up to budget bytes, and takes every report completed by it.
// The peer's close or an error closes c (and destroys it).
void CSocketReader::OnSocketReceive(CClientSock& c, std::size_t budget, std::int64_t now) {
    std::size_t total = 0;
    while (total < budget) {
        const std::size_t want = std::min(m_Buffer.size(), budget - total);
        const ssize_t n = ::recv(c.fd, m_Buffer.data(), want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            const int error = n == 0 ? 0 : errno;
            // The rest of a report that will never come: handed over with what it has.
            FlushPartial(c);
            const bool reset = error == 0 || error == ECONNRESET || error == EPIPE;
            Close(c, reset ? ConnectionNote::Kind::Closed : ConnectionNote::Kind::Failed, error);
            return;
        }
        total += static_cast<std::size_t>(n);
        m_nReadThisRound += static_cast<std::size_t>(n);
        c.lastActivity = now;
        c.reader.Feed(reinterpret_cast<const std::uint8_t*>(m_Buffer.data()),
                      static_cast<std::size_t>(n),
                      [&](const EventReport& r, bool truncated) { Stage(c, r, truncated); });
        if (static_cast<std::size_t>(n) < want)
            break; // drained; epoll says when more comes
    }
    if (total >= budget)
        m_bMoreToRead = true; // left for the next round: no rest before it
    TrackPartial(c, total > 0, now);
}

void CSocketReader::Stage(CClientSock& c, const EventReport& report, bool truncated) {
    ++c.reports;
    ReceivedReport out;
    out.report = report;
    out.seq = ++m_nSeqHere;
    out.receivedMs = m_nWallMs;
    out.peerAddress = c.address;
    out.peerPort = c.port;
    out.truncated = truncated;
    m_Staging.Append(out, m_Spare);
}

// Hands over the report incomplete on c with the bytes it has.
void CSocketReader::FlushPartial(CClientSock& c) {
    c.reader.Flush([&](const EventReport& r) { Stage(c, r, true); });
}

// The one second runs from the last byte that came: a DVR that sends slowly is still sending,
// and only one that has gone quiet in the middle of a report will not finish it.
void CSocketReader::TrackPartial(CClientSock& c, bool bytesCame, std::int64_t now) {
    if (!c.reader.HasPartial()) {
        if (c.partialSince != 0)
            ForgetPartial(c);
    } else if (c.partialSince == 0) {
        c.partialSince = now;
        c.partialIndex = m_Partials.size();
        m_Partials.push_back(&c);
    } else if (bytesCame) {
        c.partialSince = now;
    }
}

void CSocketReader::ForgetPartial(CClientSock& c) {
    CClientSock* last = m_Partials.back();
    m_Partials[c.partialIndex] = last;
    last->partialIndex = c.partialIndex;
    m_Partials.pop_back();
    c.partialSince = 0;
}

// A report that got no new byte for a second is handed over with the bytes it has; bytes
// that arrived meanwhile (the program was busy) may still complete it.
void CSocketReader::EndPartials(std::int64_t now) {
    std::vector<int> due;
    for (const CClientSock* c : m_Partials) {
        if (now - c->partialSince >= kPartialTimeoutMs)
            due.push_back(c->fd);
    }
    for (const int fd : due) {
        CClientSock* c = m_ClientSocks[static_cast<std::size_t>(fd)].get();
        if (!c)
            continue;
        OnSocketReceive(*c, kReadBudget, now); // a budget's worth is more than a report
        c = m_ClientSocks[static_cast<std::size_t>(fd)].get(); // closed by the peer meanwhile?
        if (!c || c->partialSince == 0 || now - c->partialSince < kPartialTimeoutMs)
            continue;
        FlushPartial(*c);
        ForgetPartial(*c);
    }
}

// Closes c and forgets it. c is destroyed.
void CSocketReader::Close(CClientSock& c, ConnectionNote::Kind kind, int error) {
    if (c.partialSince != 0)
        ForgetPartial(c);
    Note(kind, &c, error);
    m_nDropped += c.reader.DroppedBytes();
    ::epoll_ctl(m_nEpollFd, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    m_nOpen = --m_nOpenHere;
    m_ClientSocks[static_cast<std::size_t>(c.fd)].reset();
}

void CSocketReader::Note(ConnectionNote::Kind kind, const CClientSock* c, int error) {
    ConnectionNote& note = m_Staging.notes.emplace_back();
    note.kind = kind;
    note.reportsBefore = m_Staging.reportCount;
    note.error = error;
    if (c) {
        note.address = c->address;
        note.port = c->port;
        note.droppedBytes = c->reader.DroppedBytes();
        note.reports = c->reports;
    }
}

// Moves what this round read into the outbox and tells the taker, unless it was told
// already and has not taken it yet, or a hand-over is held back to keep the gap.
void CSocketReader::Publish(std::int64_t now) {
    m_nSeq.store(m_nSeqHere, std::memory_order_relaxed);
    if (m_Staging.Empty())
        return;
    // Reports wait for the gap to pass (unless many came); a connection's coming or going is
    // told at once, and takes the reports before it along.
    if (m_Options.handOverGapMs > 0 && now - m_nLastHandOver < m_Options.handOverGapMs &&
        m_Staging.notes.empty() && m_Staging.reportCount < kReadyPerWait * 16)
        return;
    // Only reports start the gap: a DVR calls and sends at once, and its report must not wait
    // behind the note of its call.
    const bool carriesReports = m_Staging.reportCount > 0;
    bool tell = false;
    {
        std::lock_guard lock(m_Mutex);
        m_nWaiting += m_Staging.reportCount;
        m_Staging.MoveTo(m_Outbox, m_Spare);
        // Written with streaming stores: the taker must see them once it holds the lock.
        IntakeBatch::Chunk::Seal();
        // The chunks the taker is done with are filled again.
        for (IntakeBatch::Chunk& chunk : m_Returned)
            m_Spare.push_back(std::move(chunk));
        m_Returned.clear();
        tell = !m_bTold;
        m_bTold = true;
    }
    if (carriesReports)
        m_nLastHandOver = now;
    if (tell && m_OnHandOver)
        m_OnHandOver();
}
