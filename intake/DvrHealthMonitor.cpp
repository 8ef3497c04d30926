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
    const std::int64_t ms = seconds > 0 ? std::int64_t{seconds} * 1000 : 0;
    if (ms == m_Health.SilenceAlertMs())
        return;
    m_Health.SetSilenceAlertMs(ms);
    // Sooner or later, or not at all: a DVR quiet for longer than a shortened time is due now.
    ArmSilenceTimer();
}

std::optional<DvrStatus> CDvrHealthMonitor::Status(const QHostAddress& address) const {
    return m_Health.Status(AddrOf(address));
}

void CDvrHealthMonitor::OnAccepted(const QHostAddress& address) {
    m_Health.OnAccepted(AddrOf(address), NowMs());
    emit statusChanged(AddrOf(address));
    // An open connection counts from the last report, which may be before the close that
    // the timer waits for.
    const auto next = m_Health.NextSilenceCheckMs();
    if (next && (!m_SilenceTimer.isActive() || *next < m_nArmedForMs))
        ArmSilenceTimer();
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
    struct EndedSilence {
        CDvrHealth::Addr addr;
        std::int64_t lastReportMs, reportMs;
    };
    std::vector<EndedSilence> ended; // rare: allocates only when a silence ends
    // Reports come in runs from one DVR (each read takes what its connection sent): one
    // look-up a run.
    for (std::size_t i = 0; i < reports.size();) {
        const CDvrHealth::Addr addr = Ipv4FromBytes(reports[i].peerAddress);
        std::size_t end = i + 1;
        while (end < reports.size() && Ipv4FromBytes(reports[end].peerAddress) == addr)
            ++end;
        const std::int64_t reportMs = reports[end - 1].receivedMs;
        if (const auto lastReportMs = m_Health.OnReport(addr, reportMs, end - i))
            ended.push_back({addr, *lastReportMs, reportMs});
        m_Changed.push_back(addr);
        i = end;
    }
    std::sort(m_Changed.begin(), m_Changed.end());
    m_Changed.erase(std::unique(m_Changed.begin(), m_Changed.end()), m_Changed.end());
    for (const CDvrHealth::Addr addr : m_Changed)
        emit statusChanged(addr);
    for (const EndedSilence& silence : ended)
        emit silenceEnded(QHostAddress(silence.addr), silence.lastReportMs, silence.reportMs);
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
    m_nArmedForMs = *next;
    m_SilenceTimer.start(CClock::TimerMs(*next - NowMs() + 1));
}
