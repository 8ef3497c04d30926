#include "app/FirstRun.h"

#include "app/AppSetupDlg.h"
#include "app/IniFile.h"
#include "ui/MessageBox.h"

#include <QString>

namespace {
constexpr std::string_view kOnceRunKey = "oncerun";
} // namespace

void RunFirstRunCheck(CIniFile& iniFile) {
    if (iniFile.ReadValue(kAppSetupSection, kOnceRunKey) != "1") {
        return;
    }
    CMessageBox::Show(nullptr, CMessageBox::Icon::Information,
                      QStringLiteral("Please set up the program's execution path."));
    {
        // There is no main window yet, so the dialog has no owner.
        CAppSetupDlg setupDlg;
        setupDlg.exec();
    }
    iniFile.WriteValue(kAppSetupSection, kOnceRunKey, "0");
}
