// The program: the start-up of app/ running the main window of ui/.
#include "app/KalvaroApp.h"
#include "ui/KalvaroDlg.h"

int main(int argc, char** argv) {
    return CKalvaroApp::Run(argc, argv, [](const std::string& settingsPath) {
        CKalvaroDlg dlg(settingsPath);
        return dlg.DoModal();
    });
}
