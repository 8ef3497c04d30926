// Starts the site's monitoring program for a DVR: for every report when autorun is on,
// on a popup click when it is off, and when the operator presses "Run".
#pragma once

#include "launch/LaunchTarget.h"

#include <QObject>

class CAppSettings;
struct ReceivedReport;

class CMonitorLauncher : public QObject {
    Q_OBJECT
public:
    // The settings are read at every launch, so a change takes effect at the next one.
    explicit CMonitorLauncher(const CAppSettings& settings, QObject* parent = nullptr);

    bool IsAutoRun() const;

    // Starts the program for the target with the recording time of the settings. False,
    // with a warning logged, when nothing was started.
    bool RunMonitoringProgram(const LaunchTarget& target);

    // A report arrived: with autorun on, its DVR is launched.
    void OnReportArrived(const ReceivedReport& report);
    // The operator clicked the popup of an event: launched when autorun is off (with it on,
    // the report has launched already).
    void OnPopupClick(const LaunchTarget& target);
    // "Run": launched whatever autorun says.
    void OnRun(const LaunchTarget& target);

private:
    const CAppSettings& m_Settings;
};
