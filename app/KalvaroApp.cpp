#include "app/KalvaroApp.h"

#include "app/FirstRun.h"
#include "app/IniFile.h"
#include "res/Resources.h"
#include "ui/KalvaroDlg.h"

#include <QApplication>
#include <QFileInfo>

namespace {

// A window cannot place itself on Wayland, so the popup would not sit at its
// corner. XWayland lets it, so prefer it when the session offers it and the
// user has not chosen a platform.
void PreferX11OnWayland() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    qputenv("QT_QPA_PLATFORM", "xcb");
}

} // namespace

int CKalvaroApp::Run(int argc, char** argv) {
    PreferX11OnWayland();
    QApplication app(argc, argv);
    // Message boxes are captioned with the program file's name.
    QApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).baseName());
    QApplication::setApplicationVersion(QStringLiteral(KALVARO_VERSION));
    // The program keeps running while hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    InitKalvaroResources();
    QApplication::setWindowIcon(KalvaroIcon());
    return InitInstance();
}

int CKalvaroApp::InitInstance() {
    CIniFile iniFile;
    iniFile.SetPath(CurrentDirectorySettingsPath());
    RunFirstRunCheck(iniFile);

    CKalvaroDlg dlg;
    return dlg.DoModal() == -1 ? 1 : 0;
}
