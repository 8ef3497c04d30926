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

    // silence_alert in seconds; 0 turns the alerts off.
    void SetSilenceAlertSeconds(int seconds);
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
    // The address sent nothing for the silence period after its last report.
    void wentSilent(const QHostAddress& address, qint64 lastReportMs);

private:
    void CheckSilence();
    void ArmSilenceTimer();
    static std::int64_t NowMs();

    CDvrHealth m_Health;
    QTimer m_SilenceTimer;
    std::vector<CDvrHealth::Addr> m_Changed; // by OnReports, kept for its capacity
};
