// The main window's launches of the monitoring program: on every event when
// autorun is on, on a popup click when it is off, and by "Run".
#include "ui/KalvaroDlg.h"

#include "launch/CommandLine.h"
#include "launch/ProcessStarter.h"
#include "ui/EventListModel.h"

#include <QTableView>

bool CKalvaroDlg::IsAutoRun() const {
    return m_IniFile.ReadValue(kAppSetupSection, "autorun") != "0";
}

void CKalvaroDlg::RunMonitoringProgram(int row) {
    const std::string program = m_IniFile.ReadValue(kAppSetupSection, "program_path");
    const std::string timeout = m_IniFile.ReadValue(kAppSetupSection, "timeout");
    auto cell = [this, row](int column) {
        return m_pEventModel->CellText(row, column).toLocal8Bit().toStdString();
    };
    const std::string parameters = BuildParameterText(
        cell(kColAddress), cell(kColPort), cell(kColUserName), cell(kColPassword), timeout);
    StartWithParameterText(program, parameters);
}

void CKalvaroDlg::OnPopupClick(int row) {
    if (!IsAutoRun())
        RunMonitoringProgram(row);
}

void CKalvaroDlg::OnRun() {
    const QModelIndex mark = m_EventList->currentIndex();
    if (mark.isValid())
        RunMonitoringProgram(mark.row());
}
