// The program's command line. Parsed before any QApplication exists, so that
// --help, --version and a mistyped option are answered without a display and
// before anything listens.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

enum class CommandLineAction {
    Run,         // start the program
    Service,     // run the receiver alone: no window, no monitoring program
    ExportCsv,   // write the journal's events to a CSV file and end
    ShiftReport, // write a shift report of the journal to a PDF file and end
    Help,        // print text to stdout, exit 0
    Version,     // print text to stdout, exit 0
    Error,       // print text to stderr, exit 2
};

struct CommandLineOptions {
    CommandLineAction action = CommandLineAction::Run;
    // Folder of setup.ini and of the journal: absolute, cleaned; the current
    // folder when not given.
    QString workdir;
    bool minimized = false;  // start hidden in the tray
    QString exportCsvPath;   // with ExportCsv: absolute
    QDate since;             // with ExportCsv: first day included; null = no bound
    QDate until;             // with ExportCsv: last day included; null = no bound
    QString shiftReportPath; // with ShiftReport: absolute
    // With ShiftReport: the span, local time; since included, until not (a day alone: from
    // its start, or up to its end).
    QDateTime shiftSince;
    QDateTime shiftUntil;
    QString followHost; // non-empty: follow this MQTT broker instead of listening
    quint16 followPort = 0;
    // Help and Version: the text for stdout. Error: the message for stderr.
    QString text;
    // What the program returns when it ends here (Help, Version, Error).
    int exitCode = 0;
};

// arguments[0] is the program's name, as in QCoreApplication::arguments().
// The options Qt's own application object takes (-platform NAME, -style NAME,
// -reverse...) are passed over, so that they still reach it.
CommandLineOptions ParseCommandLine(const QStringList& arguments);

// The same from main()'s argv (local 8-bit encoding).
CommandLineOptions ParseCommandLine(int argc, const char* const* argv);

// kalvaro's command-line help.
QString CommandLineHelpText();
