#include "app/KalvaroApp.h"

#include "app/AppSettings.h"
#include "app/FirstRun.h"
#include "res/Resources.h"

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

int CKalvaroApp::Run(int argc, char** argv, const MainWindowRun& runMainWindow) {
    PreferX11OnWayland();
    QApplication app(argc, argv);
    // Message boxes are captioned with the program file's name.
    QApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).baseName());
    QApplication::setApplicationVersion(QStringLiteral(KALVARO_VERSION));
    // The program keeps running while hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    InitKalvaroResources();
    QApplication::setWindowIcon(KalvaroIcon());
    return InitInstance(runMainWindow);
}

int CKalvaroApp::InitInstance(const MainWindowRun& runMainWindow) {
    const std::string settingsPath = CurrentDirectorySettingsPath();
    {
        CAppSettings settings(settingsPath);
        RunFirstRunCheck(settings);
    }
    return runMainWindow(settingsPath) == -1 ? 1 : 0;
}
