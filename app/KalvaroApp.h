// The application: prepares the platform, runs the first-run check and then the main
// window modally; the program ends when the main window closes.
#pragma once

#include <functional>
#include <string>

class CKalvaroApp {
public:
    // Runs the main window on the settings file at settingsPath, modally, and returns
    // its DoModal() result (-1: the server could not start).
    using MainWindowRun = std::function<int(const std::string& settingsPath)>;

    // Runs the whole program and returns its exit code: 0 after a normal end,
    // 1 when the server could not start.
    static int Run(int argc, char** argv, const MainWindowRun& runMainWindow);
    static int InitInstance(const MainWindowRun& runMainWindow);
};
