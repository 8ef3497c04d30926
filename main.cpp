// The program: the start-up of app/ making the receiver, then the main window of ui/ on it;
// or, as a service, the receiver alone.
#include "app/KalvaroApp.h"
#include "app/SingleInstance.h"
#include "receiver/Receiver.h"
#include "receiver/ReceiverService.h"
#include "ui/KalvaroDlg.h"

int main(int argc, char** argv) {
    const auto runWindow = [](const MainWindowStart& start) {
        CReceiver receiver(start.settingsPath);
        if (start.follow)
            receiver.SetFollow(QString::fromStdString(start.followHost), start.followPort);
        CKalvaroDlg dlg(receiver);
        dlg.SetStartMinimized(start.minimized);
        if (auto* instance = qobject_cast<CSingleInstance*>(start.activation))
            QObject::connect(instance, &CSingleInstance::activationRequested, &dlg,
                             &CKalvaroDlg::RestoreFromTray);
        const int result = dlg.DoModal();
        // Whatever the end (Exit, the close box, a stop signal), what the reader had taken
        // goes to the journal before the window and the receiver go.
        receiver.Finish();
        return result;
    };
    const auto runService = [](const ServiceStart& start) {
        CReceiver receiver(start.settingsPath);
        return RunReceiverService(receiver);
    };
    return CKalvaroApp::Run(argc, argv, runWindow, runService);
}
