#include "launch/ProcessStarter.h"

#include "launch/CommandLine.h"

#ifdef _WIN32

#include <windows.h>

#include <shellapi.h>

namespace {

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

} // namespace

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty()) {
        return false;
    }
    // The program name is read by the child without backslash escapes, and a Windows path
    // cannot hold a double quote, so plain quotes around it are enough.
    std::string commandLine = '"' + program + '"';
    for (const std::string& arg : args) {
        commandLine += ' ';
        commandLine += arg.empty() ? std::string("\"\"") : QuoteArgument(arg);
    }
    const std::wstring application = Widen(program);
    std::wstring mutableCommandLine = Widen(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), mutableCommandLine.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool StartWithParameterText(const std::string& program, const std::string& parameterText) {
    if (program.empty()) {
        return false;
    }
    const HINSTANCE result = ShellExecuteW(nullptr, nullptr, Widen(program).c_str(),
                                           Widen(parameterText).c_str(), nullptr, SW_HIDE);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

#else // POSIX

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The write end of the reaper's wake-up pipe, and the SIGCHLD disposition found before ours,
// for the signal handler; both are set before the handler is installed and never change.
int g_nChildWakeWrite = -1;
struct sigaction g_PreviousChildAction {};

extern "C" void OnChildSignal(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    const char wake = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = write(g_nChildWakeWrite, &wake, 1);
    errno = saved;
    // Whoever handled SIGCHLD before us (a QProcess without process descriptors, say) still
    // hears of its children.
    if (g_PreviousChildAction.sa_flags & SA_SIGINFO) {
        if (g_PreviousChildAction.sa_sigaction != nullptr)
            g_PreviousChildAction.sa_sigaction(signal, info, context);
    } else if (g_PreviousChildAction.sa_handler != SIG_DFL &&
               g_PreviousChildAction.sa_handler != SIG_IGN) {
        g_PreviousChildAction.sa_handler(signal);
    }
}

// Collects the started children as they end. It owns one thread that sleeps in poll() on a
// wake-up pipe, which a SIGCHLD handler and every new child write to, and then reaps each of
// its children by its own pid. A running child costs no descriptor: the pipe's two are all
// the reaper holds however many monitoring programs stay open, so they cannot eat into the
// descriptors the intake counts on. It never waits for "any child", so children started by
// other code (QProcess included) are left to their owners.
class ChildReaper {
public:
    static ChildReaper& Instance() {
        // Never destroyed: the thread runs until the process ends, children may outlive us.
        static ChildReaper* const reaper = new ChildReaper;
        return *reaper;
    }

    void Adopt(pid_t pid) {
        {
            std::lock_guard lock(m_Mutex);
            m_Children.push_back(pid);
        }
        // The child may have ended before it was listed, its SIGCHLD seen with nothing to reap.
        Wake();
    }

private:
    // Without the signal (no pipe, or SIGCHLD ignored, which reaps by itself), ended children
    // are looked for at this interval; with it, at the longer one, in case other code puts a
    // handler of its own in ours' place without passing the signal on.
    static constexpr int kPollIntervalMs = 200;
    static constexpr int kSafetyIntervalMs = 5000;

    ChildReaper() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            fds[0] = fds[1] = -1;
        }
        m_nWakeRead = fds[0];
        m_nWakeWrite = fds[1];
        if (m_nWakeWrite >= 0)
            m_bSignalled = InstallHandler(m_nWakeWrite);
        std::thread(&ChildReaper::Run, this).detach();
    }

    static bool InstallHandler(int wakeWrite) {
        struct sigaction current {};
        if (sigaction(SIGCHLD, nullptr, &current) != 0 ||
            (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN))
            return false;
        g_nChildWakeWrite = wakeWrite;
        g_PreviousChildAction = current;
        struct sigaction action {};
        action.sa_sigaction = OnChildSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
        return sigaction(SIGCHLD, &action, nullptr) == 0;
    }

    void Wake() const {
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = write(m_nWakeWrite, &wake, 1);
    }

    void Run() {
        for (;;) {
            bool any = false;
            {
                std::lock_guard lock(m_Mutex);
                any = !m_Children.empty();
            }
            const int timeout = !any ? -1 : m_bSignalled ? kSafetyIntervalMs : kPollIntervalMs;
            pollfd wake{m_nWakeRead, POLLIN, 0};
            if (m_nWakeRead < 0) {
                usleep(kPollIntervalMs * 1000);
            } else if (poll(&wake, 1, timeout) < 0 && errno != EINTR) {
                // Nothing sensible to wait on: fall back to the interval.
                usleep(kPollIntervalMs * 1000);
            }
            if (wake.revents & POLLIN) {
                char drain[64];
                while (read(m_nWakeRead, drain, sizeof(drain)) > 0) {
                }
            }
            ReapEnded();
        }
    }

    void ReapEnded() {
        std::lock_guard lock(m_Mutex);
        std::erase_if(m_Children, [](pid_t pid) {
            const pid_t result = waitpid(pid, nullptr, WNOHANG);
            return result == pid || (result < 0 && errno == ECHILD);
        });
    }

    std::mutex m_Mutex;
    std::vector<pid_t> m_Children;
    int m_nWakeRead = -1;
    int m_nWakeWrite = -1;
    bool m_bSignalled = false; // written before the thread starts
};

// The spawn attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t fileActions;

    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&fileActions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&fileActions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

bool StartDetached(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty()) {
        return false;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.fileActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // Our listening and DVR sockets must not stay open in the monitoring program.
    posix_spawn_file_actions_addclosefrom_np(&setup.fileActions, STDERR_FILENO + 1);
#endif
    // The child starts with no blocked signals and default dispositions, whatever this
    // process (or a Qt thread that calls us) has set up.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
    // A session of its own: a Ctrl+C or hang-up meant for us does not end the monitoring program.
    flags |= POSIX_SPAWN_SETSID;
#endif
    posix_spawnattr_setflags(&setup.attributes, flags);

    // posix_spawn, unlike fork, does not copy our address space (glibc uses a vfork-style clone),
    // so its cost does not grow with the size of the event list; it also reports a failed exec.
    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, program.c_str(), &setup.fileActions, &setup.attributes,
                                      argv.data(), environ);
        error != 0) {
        errno = error; // the caller may say why
        return false;
    }
    ChildReaper::Instance().Adopt(pid);
    return true;
}

bool StartWithParameterText(const std::string& program, const std::string& parameterText) {
    return StartDetached(program, SplitCommandLine(parameterText));
}

#endif
