/*
 * Carries a signal from its handler into the event loop: the handler writes one byte into a socket
 * pair, the notifier wakes the loop, and OnReadable emits stopRequested. A handler gets no object,
 * so the pair is global. It exists before the handlers are installed and outlasts them.
 */
#include "app/StopSignals.h"

#include "app/AppLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// [0] is read by the event loop, [1] written by the handler.
int g_nPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a stop request: this one may be lost.
    [[maybe_unused]] const ssize_t written = ::write(g_nPipe[1], &number, 1);
    errno = saved;
}

void SetHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted calls that can be restarted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace

CStopSignals::CStopSignals(QObject* parent) : QObject(parent) {
    // Non-blocking at both ends: the handler cannot stall on a full pair, and OnReadable's loop
    // ends once the pair is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_nPipe) != 0) {
        qCWarning(lcApp) << "Stop signals cannot be caught:" << std::strerror(errno);
        g_nPipe[0] = g_nPipe[1] = -1;
        return;
    }
    m_pNotifier = new QSocketNotifier(g_nPipe[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CStopSignals::OnReadable);
    SetHandler(OnStopSignal);
}

CStopSignals::~CStopSignals() {
    if (g_nPipe[0] < 0)
        return;
    // Before the closing, or a late signal would write to a closed or reused descriptor.
    SetHandler(SIG_DFL);
    ::close(g_nPipe[0]);
    ::close(g_nPipe[1]);
    g_nPipe[0] = g_nPipe[1] = -1;
}

void CStopSignals::OnReadable() {
    unsigned char number = 0;
    // SIGINT and SIGTERM before one wake-up give two emissions, 2 and then 15.
    while (::read(g_nPipe[0], &number, 1) == 1)
        emit stopRequested(number);
}

const char* CStopSignals::Name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}
