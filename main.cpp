// The program: the start-up of app/ running the main window of ui/.
#include "app/KalvaroApp.h"
#include "app/SingleInstance.h"
#include "ui/KalvaroDlg.h"

int main(int argc, char** argv) {
    return CKalvaroApp::Run(argc, argv, [](const MainWindowStart& start) {
        CKalvaroDlg dlg(start.settingsPath);
        dlg.SetStartMinimized(start.minimized);
        if (start.follow)
            dlg.SetFollow(QString::fromStdString(start.followHost), start.followPort);
        if (auto* instance = qobject_cast<CSingleInstance*>(start.activation))
            QObject::connect(instance, &CSingleInstance::activationRequested, &dlg,
                             &CKalvaroDlg::RestoreFromTray);
        return dlg.DoModal();
    });
}
