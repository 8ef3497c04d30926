/*
 * Runs the setup dialog once, steered by a marker in the settings file. The dialog is given the
 * file's path rather than the settings object, and the marker is cleared only after it has closed.
 */
#include "app/FirstRun.h"

#include "app/AppLog.h"
#include "app/AppSettings.h"
#include "app/AppSetupDlg.h"
#include "app/MessageBox.h"

#include <QCoreApplication>
#include <QString>

void RunFirstRunCheck(CAppSettings& settings) {
    if (!settings.OnceRun())
        return;
    CMessageBox::Show(
        nullptr, CMessageBox::Icon::Information,
        QCoreApplication::translate("CFirstRun", "Please set up the program's execution path."));
    {
        // There is no main window yet, so the dialog has no owner.
        CAppSetupDlg setupDlg(nullptr, settings.Path());
        // Blocks until the dialog is closed; its result is not looked at. The block's end destroys
        // the dialog before the marker is written.
        setupDlg.exec();
    }
    std::string why;
    if (!settings.SetText(SettingsKey::kOnceRun, "0", &why)) {
        qCWarning(lcSettings) << "Cannot mark the first run as done:" << why.c_str();
        CMessageBox::Show(nullptr, CMessageBox::Icon::Warning,
                          QCoreApplication::translate(
                              "CFirstRun", "The first-run setting was not saved, so this prompt "
                                           "will come back at the next start.\n%1")
                              .arg(QString::fromStdString(why)));
    }
}
