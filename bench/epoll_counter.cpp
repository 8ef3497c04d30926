// The ceiling for the intake benchmark: a bare epoll reader on one thread that
// accepts connections and only counts 124-byte reports, printing the time
// from the first connection until `expected` reports have arrived and the CPU time
// (user + system, from getrusage) it spent per report meanwhile, and the same from
// kSteadyAfter on (every connection made, the paced load's steady state).
//   epoll_counter PORT EXPECTED      (PORT 0: any free port, printed first)
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace {
// Tested only when epoll_wait returns, so the steady part starts at the first wake-up at least 2 s
// after the first accept. A run that ends sooner prints 0.000 for it.
constexpr std::chrono::seconds kSteadyAfter{2};

// The total since the process began, over all its threads, so a span is the difference of two
// readings.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: epoll_counter PORT EXPECTED\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const unsigned long long expected = std::strtoull(argv[2], nullptr, 10);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // Bound to loopback only, so the load has to come from the same machine.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1024) != 0) {
        std::perror("listen");
        return 1;
    }
    // The bound address is read back because with PORT 0 the kernel picks the port, and addr still
    // holds 0.
    socklen_t length = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    std::printf("listening %d\n", ntohs(addr.sin_port));
    // Into a pipe stdout is fully buffered: without the flush, a script waiting for the port would
    // not see it before the run ends.
    std::fflush(stdout);
    const int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    // Bytes received so far by descriptor, so that a report split over several reads counts once
    // its last byte is in.
    std::unordered_map<int, unsigned long long> bytesOf;
    unsigned long long reports = 0;
    static char buffer[1 << 16];
    epoll_event events[256];
    std::chrono::steady_clock::time_point start{};
    bool started = false;
    double cpuAtStart = 0;
    bool steady = false;
    double cpuAtSteady = 0;
    unsigned long long reportsAtSteady = 0;
    while (reports < expected) {
        // Ten seconds without an event end the run, and main returns 1 as the expected count was
        // not reached.
        const int n = ::epoll_wait(ep, events, 256, 10000);
        if (n <= 0)
            break;
        // Both marks are taken before this batch is read, so its reports and their CPU time fall
        // together into the steady part.
        if (started && !steady && std::chrono::steady_clock::now() - start >= kSteadyAfter) {
            steady = true;
            cpuAtSteady = CpuSeconds();
            reportsAtSteady = reports;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                for (;;) {
                    // The accepted socket must not block either: the recv loop below reads until
                    // EAGAIN, and a blocking read would hold up every other connection.
                    const int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                    if (c < 0)
                        break;
                    if (!started) {
                        started = true;
                        start = std::chrono::steady_clock::now();
                        cpuAtStart = CpuSeconds();
                    }
                    epoll_event cev{};
                    cev.events = EPOLLIN;
                    cev.data.fd = c;
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                }
                continue;
            }
            for (;;) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    unsigned long long& total = bytesOf[fd];
                    // Takes out this connection's whole reports and adds them back with the new
                    // bytes. With 100 bytes held and 200 more, 0 goes out and 300 / 124 = 2 come
                    // in; the 52 left over count with the next read.
                    reports -= total / 124;
                    total += static_cast<unsigned long long>(got);
                    reports += total / 124;
                    continue;
                }
                // EAGAIN only means the socket is drained for now; it stays registered and epoll
                // reports it again.
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    ::close(fd);
                }
                break;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuAtStart;
    const unsigned long long steadyReports = reports - reportsAtSteady;
    std::printf("%llu reports in %.3f s: %.0f reports/s cpu_us_per_report=%.3f "
                "steady_cpu_us_per_report=%.3f\n",
                reports, seconds, reports / seconds, reports > 0 ? cpu * 1e6 / reports : 0.0,
                steady && steadyReports > 0 ? (CpuSeconds() - cpuAtSteady) * 1e6 / steadyReports
                                            : 0.0);
    // A batch is read to its end before the loop tests the count, so reports can exceed expected.
    return reports >= expected ? 0 : 1;
}
