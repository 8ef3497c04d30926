// The application: prepares the platform, runs the first-run check and then
// the main window modally; the program ends when the main window closes.
#pragma once

class CKalvaroApp {
public:
    // Runs the whole program and returns its exit code: 0 after a normal end,
    // 1 when the server could not start.
    static int Run(int argc, char** argv);
    static int InitInstance();
};
