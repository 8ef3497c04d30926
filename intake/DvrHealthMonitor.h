// DVR health on the event loop: follows the intake's connections and reports, keeps each
// address's state (connected, closed, silent, refused) and says when an address goes silent.
// One single-shot timer, armed for the next possible silence only: nothing wakes while
// nothing can happen.
#pragma once

#include "intake/DvrHealth.h"
#include "intake/ReceivedReport.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <vector>

struct ReceivedReport;

class CDvrHealthMonitor : public QObject {
    Q_OBJECT
public:
    explicit CDvrHealthMonitor(QObject* parent = nullptr);

    // silence_alert in seconds, at any time: it counts for the DVRs watched already (see
    // CDvrHealth::SetSilenceAlertMs); 0 or less turns the alerts off.
    void SetSilenceAlertSeconds(int seconds);
    int SilenceAlertSeconds() const { return static_cast<int>(m_Health.SilenceAlertMs() / 1000); }
    std::optional<DvrStatus> Status(const QHostAddress& address) const;

    void OnAccepted(const QHostAddress& address);
    void OnClosed(const QHostAddress& address);
    void OnRefused(const QHostAddress& address);
    void OnReport(const ReceivedReport& report) { OnReports(ReportSpan(&report, 1)); }
    // statusChanged once per DVR of the reports.
    void OnReports(ReportSpan reports);

signals:
    // The status of the address (IPv4, host order) changed: its state, counts or last
    // report. Comes with every report: listeners keep it cheap.
    void statusChanged(quint32 ipv4);
    // The address went quiet for the silence period (see CDvrHealth); once per silence.
    void wentSilent(const QHostAddress& address, qint64 lastReportMs);
    // A silent address reported again at reportMs: the silence told with lastReportMs ended.
    void silenceEnded(const QHostAddress& address, qint64 lastReportMs, qint64 reportMs);

private:
    void CheckSilence();
    void ArmSilenceTimer();
    static std::int64_t NowMs();

    CDvrHealth m_Health;
    QTimer m_SilenceTimer;
    std::int64_t m_nArmedForMs = 0;          // the time m_SilenceTimer is armed for, while it runs
    std::vector<CDvrHealth::Addr> m_Changed; // by OnReports, kept for its capacity
};
