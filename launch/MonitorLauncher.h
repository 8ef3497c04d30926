// Starts the site's monitoring program for a DVR: for every report when autorun is on,
// on a popup click when it is off, and when the operator presses "Run".
//
// Autorun launches are bounded (see CLaunchThrottle): one per DVR per launch_interval,
// at most four a second over all DVRs, a short queue beyond that, shared fairly between the
// connections' source addresses. A report that was cut short never launches by itself. The
// operator's own acts (a popup click, "Run") are never bounded.
#pragma once

#include "launch/LaunchTarget.h"
#include "launch/LaunchThrottle.h"

#include "intake/ReceivedReport.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CMonitorLauncher : public QObject {
    Q_OBJECT
public:
    // What a launch needs from the settings.
    struct Options {
        bool autoRun = true;
        std::string programPath;
        std::string timeoutText; // the recording time, as the program takes it
        int launchIntervalSeconds = 0;
        // Whether autorun starts the program for an event of this code; empty: for every one.
        // The others are left to the operator, as with autorun off.
        std::function<bool(std::uint32_t code)> autorunsFor;
    };
    using OptionsSource = std::function<Options()>;

    // The options are asked for at every launch (once per span of reports), so a change of
    // the settings takes effect at the next one.
    explicit CMonitorLauncher(OptionsSource options, QObject* parent = nullptr);

    bool IsAutoRun() const;

    // Starts the program for the target with the recording time of the settings. False,
    // with a warning logged, when nothing was started.
    bool RunMonitoringProgram(const LaunchTarget& target);
    bool RunMonitoringProgram(const LaunchTarget& target, const Options& options);

    // A report arrived: with autorun on, its DVR is launched, within the bound.
    void OnReportArrived(const ReceivedReport& report) { OnReportsArrived(ReportSpan(&report, 1)); }
    // The options are read once for all of them.
    void OnReportsArrived(ReportSpan reports);
    // The operator clicked the popup of an event: launched when autorun did not cover the
    // event (autorun off, or the event's code not among those it starts for); otherwise the
    // report has launched already. No code: an event autorun covers when it is on.
    void OnPopupClick(const LaunchTarget& target, std::optional<std::uint32_t> code = {});
    // "Run": launched whatever autorun says.
    void OnRun(const LaunchTarget& target);

    // Autorun launches waiting for their turn.
    std::size_t QueuedCount() const { return m_Throttle.QueuedCount(); }

signals:
    // The autorun launch for event seq, a report from this connection peer (IPv4, host
    // order), was skipped (its DVR launched within the interval) or dropped (the queue was
    // full, or its place went to another source's launch).
    void launchHeldBack(quint32 peerIPv4, bool dropped, quint64 seq);

private:
    struct Pending {
        LaunchTarget target;
        PeerKey peer;
        quint64 seq; // the event it is for
    };
    void Offer(const ReceivedReport& report, std::int64_t now, const Options& options);
    void StartDue();
    void ArmDueTimer();
    void TellHeldBack(DvrKey key, PeerKey peer, bool dropped, quint64 seq, std::int64_t now);
    // CClock's monotonic time, so that a test can move it.
    static std::int64_t NowMs();

    OptionsSource m_Options;
    CLaunchThrottle<Pending> m_Throttle;
    QTimer m_DueTimer; // a child, so that a test can see it look at the clock
};
