#include "app/KalvaroApp.h"

#include "app/AppLog.h"
#include "app/AppSettings.h"
#include "app/CommandLineOptions.h"
#include "app/FirstRun.h"
#include "app/MessageBox.h"
#include "app/SingleInstance.h"
#include "app/StopSignals.h"
#include "app/Translations.h"
#include "journal/JournalExport.h"
#include "journal/ShiftReport.h"
#include "res/Resources.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>

#include <cstdio>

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

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    if (!bytes.endsWith('\n'))
        std::fputc('\n', stream);
}

// The severities as the running program sees them: the folder's severity setting. What it
// cannot read is told on stderr and left out, as the program leaves it out.
CSeverityTable FolderSeverities(const QString& workdir) {
    const CAppSettings settings(SettingsPathIn(workdir.toStdString()));
    std::vector<std::string> ignored;
    CSeverityTable severities = CSeverityTable::Parse(settings.SeverityOverrides(), ignored);
    for (const std::string& entry : ignored)
        Print(stderr,
              QStringLiteral("kalvaro: setting severity: %1").arg(QString::fromStdString(entry)));
    return severities;
}

// Why a file made from the journal at dbPath cannot go to output, as the exit status: 1 when
// there is no journal, 2 when output is the journal itself (written over, it would be lost:
// the output replaces its file whole); 0 when it may go. Says why on stderr.
int RefuseJournalOutput(const QString& dbPath, const QString& output, bool report) {
    if (!QFileInfo::exists(dbPath)) {
        Print(stderr, QCoreApplication::translate("CKalvaroApp", "No journal in %1.")
                          .arg(QDir::toNativeSeparators(dbPath)));
        return 1;
    }
    if (IsJournalFile(output, dbPath)) {
        const QString why =
            report ? QCoreApplication::translate("CKalvaroApp",
                                                 "%1 is the journal itself: choose another "
                                                 "file for the report.")
                   : QCoreApplication::translate("CKalvaroApp",
                                                 "%1 is the journal itself: choose another "
                                                 "file for the export.");
        Print(stderr, why.arg(QDir::toNativeSeparators(output)));
        return 2;
    }
    return 0;
}

// --export-csv: the journal of the working folder as CSV, without a window.
int ExportCsv(int argc, char** argv, const CommandLineOptions& options) {
    QCoreApplication app(argc, argv);
    InstallTranslations(app, QLocale::system());
    const QString dbPath = QDir(options.workdir).filePath(QStringLiteral("kalvaro.db"));
    if (const int refused = RefuseJournalOutput(dbPath, options.exportCsvPath, false))
        return refused;
    QString error;
    const auto bound = [](const QDate& d) { return d.isNull() ? std::nullopt : std::optional(d); };
    if (!ExportJournalCsv(dbPath, options.exportCsvPath, bound(options.since), bound(options.until),
                          &error, FolderSeverities(options.workdir))) {
        Print(stderr, error);
        return 1;
    }
    return 0;
}

// --shift-report: the journal's report of a span as PDF, without a window. The document needs
// fonts, that is a QGuiApplication, but no screen: the offscreen platform serves also where
// there is no display (a job at the end of each shift).
int ShiftReport(int argc, char** argv, const CommandLineOptions& options) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    InstallTranslations(app, QLocale::system());
    const QString dbPath = QDir(options.workdir).filePath(QStringLiteral("kalvaro.db"));
    if (const int refused = RefuseJournalOutput(dbPath, options.shiftReportPath, true))
        return refused;
    QString error;
    if (!MakeShiftReport(dbPath, options.shiftReportPath, options.shiftSince.toMSecsSinceEpoch(),
                         options.shiftUntil.toMSecsSinceEpoch(), FolderSeverities(options.workdir),
                         &error)) {
        Print(stderr, error);
        return 1;
    }
    return 0;
}

// The log is all an operator sees of a service, so it tells what the service does too (the
// info messages), unless QT_LOGGING_RULES says otherwise. When stderr is systemd's journal,
// each line begins with its syslog priority, which the journal takes as the line's level.
void LogAsService() {
    QLoggingCategory::setFilterRules(QStringLiteral("kalvaro.*.info=true"));
    if (!qEnvironmentVariableIsEmpty("JOURNAL_STREAM"))
        qSetMessagePattern(QStringLiteral(
            "<%{if-debug}7%{endif}%{if-info}6%{endif}%{if-warning}4%{endif}%{if-critical}3"
            "%{endif}%{if-fatal}2%{endif}>%{if-category}%{category}: %{endif}%{message}"));
}

// --service: the receiver alone, on a QCoreApplication, so that no display is needed and
// nothing is shown. The current folder is the working folder already.
int RunService(int argc, char** argv, const CommandLineOptions& options,
               const CKalvaroApp::ServiceRun& runService) {
    LogAsService();
    QCoreApplication app(argc, argv);
    InstallTranslations(app, QLocale::system());
    QCoreApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).baseName());
    QCoreApplication::setApplicationVersion(QStringLiteral(KALVARO_VERSION));

    // Two receivers on one folder would share its journal and its port: the second ends,
    // and asks no window of the first.
    CSingleInstance instance(options.workdir);
    instance.SetService(true);
    if (!instance.TryBecomePrimary()) {
        qCCritical(lcApp).noquote() << "Cannot start in this folder:" << instance.Error();
        return 1;
    }
    // SIGTERM (systemctl stop) ends the run; the receiver then finishes (main.cpp), the
    // journal is written and closed and the lock goes, in that order.
    CStopSignals stopSignals;
    QObject::connect(&stopSignals, &CStopSignals::stopRequested, &app, [](int signal) {
        qCInfo(lcApp) << "Ending on" << CStopSignals::Name(signal);
        QCoreApplication::exit(0);
    });
    qCInfo(lcApp).noquote() << "Kalvaro" << QStringLiteral(KALVARO_VERSION)
                            << "runs as a service in" << options.workdir;
    ServiceStart start;
    start.settingsPath = CurrentDirectorySettingsPath();
    const int result = runService(start);
    // The receiver and its journal are gone by now; the lock goes last.
    qCInfo(lcApp) << "Ended with exit status" << result;
    return result;
}

} // namespace

int CKalvaroApp::Run(int argc, char** argv, const MainWindowRun& runMainWindow,
                     const ServiceRun& runService) {
    const CommandLineOptions options = ParseCommandLine(argc, argv);
    switch (options.action) {
    case CommandLineAction::Help:
    case CommandLineAction::Version:
        Print(stdout, options.text);
        return options.exitCode;
    case CommandLineAction::Error:
        Print(stderr, options.text);
        return options.exitCode;
    case CommandLineAction::ExportCsv:
        return ExportCsv(argc, argv, options);
    case CommandLineAction::ShiftReport:
        return ShiftReport(argc, argv, options);
    case CommandLineAction::Run:
    case CommandLineAction::Service:
        break;
    }
    // The working folder is the current directory from here on: its setup.ini and journal
    // are the program's, and the monitoring programs start in it.
    if (!QDir::setCurrent(options.workdir)) {
        Print(stderr, QCoreApplication::translate("CKalvaroApp", "Cannot use the folder %1.")
                          .arg(options.workdir));
        return 2;
    }
    if (options.action == CommandLineAction::Service)
        return RunService(argc, argv, options, runService);

    PreferX11OnWayland();
    QApplication app(argc, argv);
    InstallTranslations(app, QLocale::system());
    // Message boxes are captioned with the program file's name.
    QApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).baseName());
    QApplication::setApplicationVersion(QStringLiteral(KALVARO_VERSION));
    // The program keeps running while hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    InitKalvaroResources();
    QApplication::setWindowIcon(KalvaroIcon());

    CSingleInstance instance(options.workdir);
    if (!instance.TryBecomePrimary()) {
        // Only a held lock has someone to ask; a folder that takes no lock file has none.
        if (instance.HeldByAnother() && instance.NotifyPrimary())
            return 0; // the program already running here shows its window
        qCWarning(lcApp).noquote() << "Cannot start in this folder:" << instance.Error();
        CMessageBox::Show(nullptr, CMessageBox::Icon::Error, instance.Error());
        return 1;
    }

    // A stop signal ends the run as Exit does; the objects on the stack then go in order.
    CStopSignals stopSignals;
    QObject::connect(&stopSignals, &CStopSignals::stopRequested, &app, [](int signal) {
        qCInfo(lcApp) << "Ending on" << CStopSignals::Name(signal);
        QCoreApplication::exit(0);
    });

    MainWindowStart start;
    start.settingsPath = CurrentDirectorySettingsPath();
    start.minimized = options.minimized;
    start.follow = !options.followHost.isEmpty();
    start.followHost = options.followHost.toStdString();
    start.followPort = options.followPort;
    start.activation = &instance;
    return InitInstance(start, runMainWindow);
}

int CKalvaroApp::InitInstance(const MainWindowStart& start, const MainWindowRun& runMainWindow) {
    {
        CAppSettings settings(start.settingsPath);
        RunFirstRunCheck(settings);
    }
    return runMainWindow(start) == -1 ? 1 : 0;
}
