#include "intake/DvrHealthMonitor.h"

#include "base/Clock.h"
#include "intake/AllowList.h"
#include "intake/ReceivedReport.h"

#include <algorithm>

namespace {
CDvrHealth::Addr AddrOf(const QHostAddress& address) {
    return address.toIPv4Address();
}
} // namespace

CDvrHealthMonitor::CDvrHealthMonitor(QObject* parent) : QObject(parent) {
    m_SilenceTimer.setSingleShot(true);
    connect(&m_SilenceTimer, &QTimer::timeout, this, &CDvrHealthMonitor::CheckSilence);
}

std::int64_t CDvrHealthMonitor::NowMs() {
    // The time the reader stamps the reports with.
    return CClock::WallMs();
}

void CDvrHealthMonitor::SetSilenceAlertSeconds(int seconds) {
    m_Health.SetSilenceAlertMs(std::int64_t{seconds} * 1000);
    ArmSilenceTimer();
}

std::optional<DvrStatus> CDvrHealthMonitor::Status(const QHostAddress& address) const {
    return m_Health.Status(AddrOf(address));
}

void CDvrHealthMonitor::OnAccepted(const QHostAddress& address) {
    m_Health.OnAccepted(AddrOf(address), NowMs());
    emit statusChanged(AddrOf(address));
}

void CDvrHealthMonitor::OnClosed(const QHostAddress& address) {
    m_Health.OnClosed(AddrOf(address), NowMs());
    emit statusChanged(AddrOf(address));
}

void CDvrHealthMonitor::OnRefused(const QHostAddress& address) {
    m_Health.OnRefused(AddrOf(address), NowMs());
    emit statusChanged(AddrOf(address));
}

void CDvrHealthMonitor::OnReports(ReportSpan reports) {
    m_Changed.clear();
    // Reports come in runs from one DVR (each read takes what its connection sent): one
    // look-up a run.
    for (std::size_t i = 0; i < reports.size();) {
        const CDvrHealth::Addr addr = Ipv4FromBytes(reports[i].peerAddress);
        std::size_t end = i + 1;
        while (end < reports.size() && Ipv4FromBytes(reports[end].peerAddress) == addr)
            ++end;
        m_Health.OnReport(addr, reports[end - 1].receivedMs, end - i);
        m_Changed.push_back(addr);
        i = end;
    }
    std::sort(m_Changed.begin(), m_Changed.end());
    m_Changed.erase(std::unique(m_Changed.begin(), m_Changed.end()), m_Changed.end());
    for (const CDvrHealth::Addr addr : m_Changed)
        emit statusChanged(addr);
    if (!m_SilenceTimer.isActive())
        ArmSilenceTimer();
}

void CDvrHealthMonitor::CheckSilence() {
    for (const CDvrHealth::Addr addr : m_Health.CheckSilence(NowMs())) {
        const QHostAddress address(addr);
        const auto status = m_Health.Status(addr);
        emit statusChanged(AddrOf(address));
        emit wentSilent(address, status && status->lastReportMs ? *status->lastReportMs : 0);
    }
    ArmSilenceTimer();
}

void CDvrHealthMonitor::ArmSilenceTimer() {
    const auto next = m_Health.NextSilenceCheckMs();
    if (!next) {
        m_SilenceTimer.stop();
        return;
    }
    m_SilenceTimer.start(CClock::TimerMs(*next - NowMs() + 1));
}
