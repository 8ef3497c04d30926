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
#ifdef __linux__
#include <sys/syscall.h>
#endif

extern char** environ;

namespace {

// Collects the started children as they end. It owns one thread that sleeps in poll() on a
// process descriptor per child (Linux) plus a wake-up pipe, and reaps each child by its own pid.
// It never waits for "any child" and installs no SIGCHLD handler, so children started by other
// code (QProcess included) are left to their owners.
class ChildReaper {
public:
    static ChildReaper& Instance() {
        // Never destroyed: the thread runs until the process ends, children may outlive us.
        static ChildReaper* const reaper = new ChildReaper;
        return *reaper;
    }

    void Adopt(pid_t pid) {
        const int pidFd = OpenPidFd(pid);
        {
            std::lock_guard lock(m_Mutex);
            m_Children.push_back({pid, pidFd});
        }
        const char wake = 1;
        // A full pipe already holds a wake-up, so a failed write loses nothing.
        [[maybe_unused]] const ssize_t written = write(m_nWakeWrite, &wake, 1);
    }

private:
    struct Child {
        pid_t pid;
        int pidFd; // -1 where process descriptors are unavailable: such children are polled
    };

    // Without process descriptors, ended children are looked for at this interval.
    static constexpr int kPollIntervalMs = 200;

    ChildReaper() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            fds[0] = fds[1] = -1;
        }
        m_nWakeRead = fds[0];
        m_nWakeWrite = fds[1];
        std::thread(&ChildReaper::Run, this).detach();
    }

    static int OpenPidFd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
        const long fd = syscall(SYS_pidfd_open, pid, 0);
        if (fd >= 0) {
            fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
            return static_cast<int>(fd);
        }
#else
        (void)pid;
#endif
        return -1;
    }

    void Run() {
        std::vector<pollfd> watched;
        for (;;) {
            bool needsPolling = false;
            watched.assign(1, pollfd{m_nWakeRead, POLLIN, 0});
            {
                std::lock_guard lock(m_Mutex);
                for (const Child& child : m_Children) {
                    if (child.pidFd >= 0) {
                        watched.push_back({child.pidFd, POLLIN, 0});
                    } else {
                        needsPolling = true;
                    }
                }
            }
            const int timeout = (needsPolling || m_nWakeRead < 0) ? kPollIntervalMs : -1;
            if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
                // Nothing sensible to wait on: fall back to the interval.
                usleep(kPollIntervalMs * 1000);
            }
            if (watched[0].revents & POLLIN) {
                char drain[64];
                while (read(m_nWakeRead, drain, sizeof(drain)) > 0) {
                }
            }
            ReapEnded();
        }
    }

    void ReapEnded() {
        std::lock_guard lock(m_Mutex);
        std::erase_if(m_Children, [](const Child& child) {
            const pid_t result = waitpid(child.pid, nullptr, WNOHANG);
            const bool gone = result == child.pid || (result < 0 && errno == ECHILD);
            if (gone && child.pidFd >= 0) {
                close(child.pidFd);
            }
            return gone;
        });
    }

    std::mutex m_Mutex;
    std::vector<Child> m_Children;
    int m_nWakeRead = -1;
    int m_nWakeWrite = -1;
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
