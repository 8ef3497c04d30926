/*
 * Turns arriving reports, popup clicks and the operator's runs into starts of the configured
 * program. Reports pass through m_Throttle, which has them started at once, queued or held back;
 * clicks and runs go straight to RunMonitoringProgram. Queued launches depend on the timer:
 * ArmDueTimer sets it when one is queued, and StartDue takes what is due and sets it again for the
 * rest, so the object's thread needs a running event loop.
 */
#include "launch/MonitorLauncher.h"

#include "base/Clock.h"
#include "intake/ReceivedReport.h"
#include "launch/CommandLine.h"
#include "launch/LaunchLog.h"
#include "launch/ProcessStarter.h"

#include <cerrno>
#include <cstring>

CMonitorLauncher::CMonitorLauncher(OptionsSource options, QObject* parent)
    : QObject(parent), m_Options(std::move(options)), m_DueTimer(this) {
    m_DueTimer.setSingleShot(true);
    connect(&m_DueTimer, &QTimer::timeout, this, &CMonitorLauncher::StartDue);
}

bool CMonitorLauncher::IsAutoRun() const {
    return m_Options().autoRun;
}

bool CMonitorLauncher::RunMonitoringProgram(const LaunchTarget& target) {
    return RunMonitoringProgram(target, m_Options());
}

bool CMonitorLauncher::RunMonitoringProgram(const LaunchTarget& target, const Options& options) {
    const std::string& program = options.programPath;
    const std::string parameters = BuildParameterText(target.address, target.port, target.userName,
                                                      target.password, options.timeoutText);
    // Cleared so that a failure which sets no errno, such as an empty program path, is not
    // explained by an older error.
    errno = 0;
    if (StartWithParameterText(program, parameters))
        return true;
    // Copied at once, since the string and logging calls below may change errno.
    const int error = errno;
    // Never the parameters: they hold the DVR's password.
    if (program.empty())
        qCWarning(lcLaunch) << "No monitoring program is set up: nothing started for DVR"
                            << target.address.c_str();
    else
        qCWarning(lcLaunch).nospace()
            << "Cannot start the monitoring program " << program.c_str() << " for DVR "
            << target.address.c_str() << ": " << (error ? std::strerror(error) : "failed");
    return false;
}

void CMonitorLauncher::OnReportsArrived(ReportSpan reports) {
    if (reports.empty())
        return;
    const Options options = m_Options();
    if (!options.autoRun)
        return;
    // Widened before multiplying: 3000000 seconds would overflow a 32-bit int as milliseconds.
    m_Throttle.SetIntervalMs(std::int64_t{options.launchIntervalSeconds} * 1000);
    // One time serves the whole span, so at most four of its reports start at once, and with an
    // interval set a second report of the same DVR is skipped.
    const std::int64_t now = NowMs();
    for (const ReceivedReport& report : reports) {
        // A report cut short or completed by a timeout or a close may be a fragment of
        // anything: it is shown, but it starts no program by itself.
        if (!report.truncated &&
            (!options.autorunsFor || options.autorunsFor(report.report.record.Code())))
            Offer(report, now, options);
    }
}

void CMonitorLauncher::Offer(const ReceivedReport& report, std::int64_t now,
                             const Options& options) {
    const REPORT_HEADER& header = report.report.header;
    const DvrKey key = MakeDvrKey(header.DvrAddress(), header.DvrPort());
    const PeerKey peer = MakePeerKey(report.peerAddress);
    auto offered =
        m_Throttle.Offer(key, peer, now, Pending{LaunchTargetOf(header), peer, report.seq});
    // Told with the displaced launch's own DVR, peer and seq, not those of the report that took
    // its place. The decision is then Queued, so the timer is still armed below.
    if (offered.displaced)
        TellHeldBack(offered.displacedDvr, offered.displaced->peer, true, offered.displaced->seq,
                     now);
    switch (offered.decision) {
    case LaunchDecision::StartNow:
        // The target is built again because the first one was moved into the throttle, which keeps
        // it only for a queued launch.
        RunMonitoringProgram(LaunchTargetOf(header), options);
        return;
    case LaunchDecision::Queued:
        ArmDueTimer();
        return;
    case LaunchDecision::Skipped:
    case LaunchDecision::Dropped:
        break;
    }
    TellHeldBack(key, peer, offered.decision == LaunchDecision::Dropped, report.seq, now);
}

void CMonitorLauncher::TellHeldBack(DvrKey key, PeerKey peer, bool dropped, quint64 seq,
                                    std::int64_t now) {
    // The signal goes out for every launch held back, while the log line waits for ShouldLog. The
    // shifts below undo MakeDvrKey.
    emit launchHeldBack(peer, dropped, seq);
    if (m_Throttle.ShouldLog(key, now))
        qCWarning(lcLaunch).nospace()
            << "Autorun launches held back for DVR " << ((key >> 40) & 0xff) << '.'
            << ((key >> 32) & 0xff) << '.' << ((key >> 24) & 0xff) << '.' << ((key >> 16) & 0xff)
            << ':' << (key & 0xffff) << ": " << m_Throttle.Skipped(key)
            << " skipped within the launch interval, " << m_Throttle.Dropped(key)
            << " dropped with the queue full";
}

std::int64_t CMonitorLauncher::NowMs() {
    // The throttle subtracts these times from one another, so every time given to it must come
    // from this clock.
    return CClock::MonotonicMs();
}

void CMonitorLauncher::StartDue() {
    // Read at the start, not when queued, so a launch that waited uses the program path and
    // recording time set now.
    const Options options = m_Options();
    for (const Pending& pending : m_Throttle.TakeDue(NowMs()))
        RunMonitoringProgram(pending.target, options);
    // The single-shot timer has run out, and launches beyond the rate may still wait. Waking too
    // early does no harm: nothing is taken and the timer is set again.
    ArmDueTimer();
}

void CMonitorLauncher::ArmDueTimer() {
    const auto due = m_Throttle.NextDueMs();
    if (!due)
        return;
    // A test's clock moves only when the test moves it: CClock says how long to sleep
    // before looking at it again.
    const int wait = CClock::TimerMs(*due - NowMs());
    // A timer due sooner is kept: with 300 ms remaining and a wait of 800 it runs on, with 800
    // remaining and a wait of 300 it restarts.
    if (!m_DueTimer.isActive() || m_DueTimer.remainingTime() > wait)
        m_DueTimer.start(wait);
}

void CMonitorLauncher::OnPopupClick(const LaunchTarget& target, std::optional<std::uint32_t> code) {
    const Options options = m_Options();
    // The code filter must match the one in OnReportsArrived, or a click would start a second
    // program or none. With autorun on, a click on an event whose code autorunsFor rejects does
    // launch.
    const bool autorunCovered =
        options.autoRun && (!code || !options.autorunsFor || options.autorunsFor(*code));
    if (!autorunCovered)
        RunMonitoringProgram(target, options);
}

void CMonitorLauncher::OnRun(const LaunchTarget& target) {
    // The result is not used; a failure shows only in the logged warning.
    RunMonitoringProgram(target);
}
