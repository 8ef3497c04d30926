// The application: reads the command line, prepares the platform, makes sure one program
// runs per working folder, runs the first-run check and then the main window modally; the
// program ends when the main window closes. With --service it runs the receiver alone instead,
// without a display, until a stop signal.
#pragma once

#include <functional>
#include <string>

class QObject;

// What the main window is started with.
struct MainWindowStart {
    std::string settingsPath; // the working folder's setup.ini
    bool minimized = false;   // start hidden in the tray
    // --follow host:port: the events of a broker instead of the DVRs' connections.
    bool follow = false;
    std::string followHost;
    unsigned short followPort = 0;
    // Emits activationRequested() when a later start in the same folder asks for the
    // window.
    QObject* activation = nullptr;
};

// What the service is started with.
struct ServiceStart {
    std::string settingsPath; // the working folder's setup.ini
};

class CKalvaroApp {
public:
    // Runs the main window modally and returns its DoModal() result (-1: the server
    // could not start).
    using MainWindowRun = std::function<int(const MainWindowStart& start)>;
    // Runs the receiver until the event loop ends and returns the exit code (1: it could
    // not start). Only a QCoreApplication exists meanwhile.
    using ServiceRun = std::function<int(const ServiceStart& start)>;

    // Runs the whole program and returns its exit code: 0 after a normal end (also when
    // the window of a program already running on this folder was shown instead), 1 when
    // the server could not start or the folder is another program's, 2 for a bad command
    // line.
    static int Run(int argc, char** argv, const MainWindowRun& runMainWindow,
                   const ServiceRun& runService);
    static int InitInstance(const MainWindowStart& start, const MainWindowRun& runMainWindow);
};
