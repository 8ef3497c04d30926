#include "launch/MonitorLauncher.h"

#include "app/AppSettings.h"
#include "intake/ReceivedReport.h"
#include "launch/CommandLine.h"
#include "launch/LaunchLog.h"
#include "launch/ProcessStarter.h"

#include <cerrno>
#include <cstring>

CMonitorLauncher::CMonitorLauncher(const CAppSettings& settings, QObject* parent)
    : QObject(parent), m_Settings(settings) {}

bool CMonitorLauncher::IsAutoRun() const {
    return m_Settings.AutoRun();
}

bool CMonitorLauncher::RunMonitoringProgram(const LaunchTarget& target) {
    const std::string program = m_Settings.ProgramPath();
    const std::string parameters = BuildParameterText(target.address, target.port, target.userName,
                                                      target.password, m_Settings.TimeoutText());
    errno = 0;
    if (StartWithParameterText(program, parameters))
        return true;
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

void CMonitorLauncher::OnReportArrived(const ReceivedReport& report) {
    if (IsAutoRun())
        RunMonitoringProgram(LaunchTargetOf(report.report.header));
}

void CMonitorLauncher::OnPopupClick(const LaunchTarget& target) {
    if (!IsAutoRun())
        RunMonitoringProgram(target);
}

void CMonitorLauncher::OnRun(const LaunchTarget& target) {
    RunMonitoringProgram(target);
}
