// The command line: every option, its validation and the texts for --help,
// --version and mistakes, parsed without any application object.
#include "app/CommandLineOptions.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Runs ParseCommandLine over tables of argument lists and checks the CommandLineOptions it
// returns, with no application object alive. The _data slots fill rows; Qt Test then runs the slot
// of the same name once for each row, and it fetches the columns by name. Accepted lines are
// parsed with a scratch folder as the current directory, so relative paths resolve against a known
// base. Rejected lines must give an Error action, exit code 2 and a text naming the trouble. The
// metatype declared here lets the action be a column of such a table.
Q_DECLARE_METATYPE(CommandLineAction)

class TestCommandLineOptions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void parses_data();
    void parses();
    void rejects_data();
    void rejects();
    void shiftReportSpans_data();
    void shiftReportSpans();
    void helpAndVersionNeedNoApplication();
    void localEightBitArgv();

private:
    // Scratch folder, the base of relative paths in parses(). It is removed when the test object
    // goes at the end of main.
    QTemporaryDir m_Dir;
    // The directory to go back to after a parse in parses(), as the current directory belongs to
    // the whole process.
    QString m_strPrevious;
};

// Qt Test calls this before the first test and runs none of them if a check in it fails.
void TestCommandLineOptions::initTestCase() {
    QVERIFY(m_Dir.isValid());
    // mkpath makes both levels in one call, so rows can use "site folder" as well as the folder
    // inside it. The space, apostrophe and quotes must come through the parser unchanged.
    QVERIFY(QDir(m_Dir.path()).mkpath(QStringLiteral("site folder/it's \"here\"")));
}

// Column names and types must match the QFETCH lines in parses(). An empty csv, since, until or
// host and a port of 0 stand for an option that was not given.
void TestCommandLineOptions::parses_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLineAction>("action");
    QTest::addColumn<QString>("workdir"); // relative to the scratch folder; "." = current
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    using A = CommandLineAction;

    QTest::newRow("no options start in the current folder")
        << QStringList{} << A::Run << "." << false << ""
        << ""
        << ""
        << "" << 0;
    QTest::newRow("minimized in a folder with spaces and quotes")
        << QStringList{"--minimized", "--workdir", "site folder/it's \"here\""} << A::Run
        << "site folder/it's \"here\"" << true << ""
        << ""
        << ""
        << "" << 0;
    // Paths are compared as strings, so a slash left at the end would fail the row.
    QTest::newRow("workdir given with = and a trailing slash is cleaned")
        << QStringList{"--workdir=site folder/"} << A::Run << "site folder" << false << ""
        << ""
        << ""
        << "" << 0;
    QTest::newRow("export with both bounds, the file relative to the current folder")
        << QStringList{"--export-csv", "out.csv", "--since", "2026-01-31", "--until", "2026-02-28"}
        << A::ExportCsv << "." << false << "out.csv"
        << "2026-01-31"
        << "2026-02-28"
        << "" << 0;
    // Equal bounds are a valid span of one day; only a since later than until is refused, as
    // rejects_data() shows.
    QTest::newRow("export of a single day, leap day")
        << QStringList{"--export-csv=x.csv", "--since=2024-02-29", "--until=2024-02-29"}
        << A::ExportCsv << "." << false << "x.csv"
        << "2024-02-29"
        << "2024-02-29"
        << "" << 0;
    QTest::newRow("export without bounds")
        << QStringList{"--export-csv", "all.csv"} << A::ExportCsv << "." << false << "all.csv"
        << ""
        << ""
        << "" << 0;
    QTest::newRow("follow a named broker")
        << QStringList{"--follow", "broker.local:8883"} << A::Run << "." << false << ""
        << ""
        << ""
        << "broker.local" << 8883;
    // The brackets keep the address's own colons apart from the one before the port, and are not
    // part of the host: "[::1]:1884" gives "::1" and 1884.
    QTest::newRow("follow an IPv6 broker in brackets")
        << QStringList{"--follow", "[::1]:1884", "--minimized"} << A::Run << "." << true << ""
        << ""
        << ""
        << "::1" << 1884;
    QTest::newRow("follow a host alone uses the MQTT port")
        << QStringList{"--follow=127.0.0.1"} << A::Run << "." << false << ""
        << ""
        << ""
        << "127.0.0.1" << 1883;
    // "offscreen" is the value of -platform and must not be taken for a positional argument, which
    // is an error by itself. --minimized between Qt's options must still be seen.
    QTest::newRow("Qt's own options are left for the application object")
        << QStringList{"-platform", "offscreen", "--minimized", "-style=fusion", "-reverse"}
        << A::Run << "." << true << ""
        << ""
        << ""
        << "" << 0;
    QTest::newRow("service in a folder") << QStringList{"--service", "--workdir", "site folder"}
                                         << A::Service << "site folder" << false << ""
                                         << ""
                                         << ""
                                         << "" << 0;
    // One dash must not turn the word into a run of single-letter options, although -h and -v
    // exist as such.
    QTest::newRow("single-dash long option")
        << QStringList{"-minimized"} << A::Run << "." << true << ""
        << ""
        << ""
        << "" << 0;
}

// The list form of ParseCommandLine takes the whole argv, so the program name goes in front of the
// row's arguments.
void TestCommandLineOptions::parses() {
    QFETCH(QStringList, args);
    QFETCH(CommandLineAction, action);
    QFETCH(QString, workdir);
    QFETCH(bool, minimized);
    QFETCH(QString, csv);
    QFETCH(QString, since);
    QFETCH(QString, until);
    QFETCH(QString, host);
    QFETCH(int, port);

    m_strPrevious = QDir::currentPath();
    QDir::setCurrent(m_Dir.path());
    const CommandLineOptions options = ParseCommandLine(QStringList{"kalvaro"} + args);
    // Put back before the checks: a failing QVERIFY or QCOMPARE returns from the slot at once and
    // would leave the following rows in the scratch folder.
    QDir::setCurrent(m_strPrevious);

    // Checked first and with the parser's own text as the message, so a line refused by mistake
    // says why.
    QVERIFY2(options.action == action, qPrintable(options.text));
    QCOMPARE(options.exitCode, 0);
    QCOMPARE(options.workdir, QDir::cleanPath(QDir(m_Dir.path()).filePath(workdir)));
    QVERIFY(QDir::isAbsolutePath(options.workdir));
    QCOMPARE(options.minimized, minimized);
    // filePath() of an empty name gives the folder itself, so a row without an export needs the
    // empty string spelled out.
    QCOMPARE(options.exportCsvPath, csv.isEmpty() ? QString() : QDir(m_Dir.path()).filePath(csv));
    // An empty string gives an invalid QDate, equal to a default one, so rows without bounds need
    // no case of their own.
    QCOMPARE(options.since, QDate::fromString(since, Qt::ISODate));
    QCOMPARE(options.until, QDate::fromString(until, Qt::ISODate));
    QCOMPARE(options.followHost, host);
    // QCOMPARE wants the same type on both sides, hence the cast to the column's int.
    QCOMPARE(int(options.followPort), port);
}

// Each message is a fragment, not the full text: the wording may change as long as the culprit or
// the expected form is still named.
void TestCommandLineOptions::rejects_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // a piece the error message must hold

    QTest::newRow("unknown option") << QStringList{"--listen"} << "listen";
    QTest::newRow("positional argument") << QStringList{"setup.ini"} << "setup.ini";
    QTest::newRow("workdir without its value") << QStringList{"--workdir"} << "workdir";
    QTest::newRow("workdir that does not exist")
        << QStringList{"--workdir", "no such folder"} << "no such folder";
    QTest::newRow("workdir that is a file")
        << QStringList{"--workdir", "/etc/hostname"} << "/etc/hostname";
    // Both folders exist, so the repetition is the only mistake in the row.
    QTest::newRow("workdir given twice")
        << QStringList{"--workdir", ".", "--workdir", "/"} << "more than once";
    // Well formed but not in the calendar, so the pattern alone is not enough to accept a date.
    QTest::newRow("day 30 of February")
        << QStringList{"--export-csv", "a.csv", "--since", "2026-02-30"} << "2026-02-30";
    QTest::newRow("date with one-digit month")
        << QStringList{"--export-csv", "a.csv", "--until", "2026-2-03"} << "YYYY-MM-DD";
    QTest::newRow("date in another order")
        << QStringList{"--export-csv", "a.csv", "--since", "31.01.2026"} << "31.01.2026";
    // A time is fine in a --shift-report bound (see shiftReportSpans_data) but not in an export's,
    // which are whole days.
    QTest::newRow("date with a time")
        << QStringList{"--export-csv", "a.csv", "--since", "2026-01-01T00:00"} << "YYYY-MM-DD";
    QTest::newRow("since after until")
        << QStringList{"--export-csv", "a.csv", "--since", "2026-03-02", "--until", "2026-03-01"}
        << "after";
    QTest::newRow("since without export") << QStringList{"--since", "2026-03-02"} << "--export-csv";
    // The last minute of a day is 23:59. The until is valid and later, so only the since can be at
    // fault.
    QTest::newRow("shift report minute out of range")
        << QStringList{"--shift-report",   "r.pdf",   "--since",
                       "2026-12-18 24:00", "--until", "2026-12-19"}
        << "2026-12-18 24:00";
    QTest::newRow("shift report given twice")
        << QStringList{"--shift-report", "a.pdf", "--shift-report", "b.pdf"} << "more than once";
    QTest::newRow("shift report minimized")
        << QStringList{"--shift-report", "r.pdf",      "--since",    "2026-12-18",
                       "--until",        "2026-12-19", "--minimized"}
        << "does not go with";
    QTest::newRow("shift report from the service")
        << QStringList{"--service",  "--shift-report", "r.pdf",     "--since",
                       "2026-12-18", "--until",        "2026-12-19"}
        << "--shift-report";
    QTest::newRow("export with an empty file name") << QStringList{"--export-csv="} << "file";
    QTest::newRow("export while minimized")
        << QStringList{"--export-csv", "a.csv", "--minimized"} << "--minimized";
    // A colon with nothing after it is a mistake, while a host without a colon gets port 1883.
    QTest::newRow("follow without a port number")
        << QStringList{"--follow", "broker:"} << "HOST:PORT";
    QTest::newRow("follow port 0") << QStringList{"--follow", "broker:0"} << "broker:0";
    // One past the largest 16-bit number; cut to 16 bits it would become 0.
    QTest::newRow("follow port too large") << QStringList{"--follow", "broker:65536"} << "65536";
    QTest::newRow("follow port not a number") << QStringList{"--follow", "broker:mqtt"} << "mqtt";
    // "::1:1883" also reads as an IPv6 address in full, so there is no telling where a port would
    // begin.
    QTest::newRow("follow IPv6 without brackets") << QStringList{"--follow", "::1:1883"} << "::1";
    QTest::newRow("follow without a host") << QStringList{"--follow", ":1883"} << "HOST:PORT";
    // A service has no tray, follows no broker by hand and is no export.
    for (const QStringList& other :
         {QStringList{"--minimized"}, QStringList{"--follow", "broker:1883"},
          QStringList{"--export-csv", "a.csv"}})
        QTest::addRow("service with %s", qPrintable(other.constFirst()))
            << QStringList{"--service"} + other << other.constFirst();
    QTest::newRow("service with since")
        << QStringList{"--service", "--since", "2026-03-02"} << "--export-csv";
}

// Unlike parses(), this stays in the directory the test was started from; no row needs the scratch
// folder.
void TestCommandLineOptions::rejects() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CommandLineOptions options = ParseCommandLine(QStringList{"kalvaro"} + args);
    QCOMPARE(options.action, CommandLineAction::Error);
    QCOMPARE(options.exitCode, 2);
    QVERIFY2(options.text.startsWith(QLatin1String("kalvaro: ")), qPrintable(options.text));
    QVERIFY2(options.text.contains(message), qPrintable(options.text));
    QVERIFY(options.text.contains(QLatin1String("--help")));
}

// The test binary runs without QTEST_MAIN's application object (see main
// below), so these prove the texts come out before one exists.
// --shift-report's span in local time: a minute as given, a day alone as its whole; the end is
// the first moment not in the report.
void TestCommandLineOptions::shiftReportSpans_data() {
    // since and until are the texts as typed; first and after are the moments expected from them,
    // after being exclusive.
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QDateTime>("first");
    QTest::addColumn<QDateTime>("after");
    const QDate day(2026, 12, 18);
    QTest::newRow("a day shift") << "2026-12-18 07:00"
                                 << "2026-12-18 19:00" << QDateTime(day, QTime(7, 0))
                                 << QDateTime(day, QTime(19, 0));
    QTest::newRow("a night over midnight") << "2026-12-18 19:00"
                                           << "2026-12-19 07:00" << QDateTime(day, QTime(19, 0))
                                           << QDateTime(day.addDays(1), QTime(7, 0));
    // The 19th belongs to the report as a whole, so the end is the start of the 20th: the 18th
    // plus two days. startOfDay() also holds in zones where a clock change skips midnight.
    QTest::newRow("whole days") << "2026-12-18"
                                << "2026-12-19" << day.startOfDay() << day.addDays(2).startOfDay();
}

void TestCommandLineOptions::shiftReportSpans() {
    QFETCH(QString, since);
    QFETCH(QString, until);
    QFETCH(QDateTime, first);
    QFETCH(QDateTime, after);
    const CommandLineOptions options = ParseCommandLine(
        {"kalvaro", "--shift-report", "r.pdf", "--since", since, "--until", until});
    QCOMPARE(options.action, CommandLineAction::ShiftReport);
    QCOMPARE(options.shiftReportPath, QDir::current().absoluteFilePath(QStringLiteral("r.pdf")));
    QCOMPARE(options.shiftSince, first);
    QCOMPARE(options.shiftUntil, after);
}

void TestCommandLineOptions::helpAndVersionNeedNoApplication() {
    // The precondition of this test: with an application object around, the checks below would
    // prove nothing about parsing without one.
    QVERIFY(QCoreApplication::instance() == nullptr);

    // --bogus-later is unknown and would be an error on its own; a request for help before it must
    // win.
    for (const char* flag : {"--help", "-h"}) {
        const CommandLineOptions help =
            ParseCommandLine({"kalvaro", QString::fromLatin1(flag), "--bogus-later"});
        QCOMPARE(help.action, CommandLineAction::Help);
        QCOMPARE(help.exitCode, 0);
        // Every option the parser accepts is described.
        for (const char* name : {"--workdir", "--minimized", "--follow", "--service",
                                 "--export-csv", "--since", "--until", "--help", "--version"})
            QVERIFY2(help.text.contains(QLatin1String(name)), name);
    }
    for (const char* flag : {"--version", "-v"}) {
        const CommandLineOptions version = ParseCommandLine({"kalvaro", QString::fromLatin1(flag)});
        QCOMPARE(version.action, CommandLineAction::Version);
        QCOMPARE(version.exitCode, 0);
        // The form is the program name and three numbers with dots, such as "kalvaro 1.2.3", then
        // a newline.
        QVERIFY2(QRegularExpression(QStringLiteral("^kalvaro \\d+\\.\\d+\\.\\d+\\n$"))
                     .match(version.text)
                     .hasMatch(),
                 qPrintable(version.text));
    }
}

// Covers the overload taking main's raw arguments, with the folder in the encoding the system uses
// for file names.
void TestCommandLineOptions::localEightBitArgv() {
    const QByteArray dir = QFile::encodeName(m_Dir.filePath(QStringLiteral("site folder")));
    // The array only points into dir, which therefore has to live until the parse is done.
    const char* argv[] = {"kalvaro", "--workdir", dir.constData(), "--minimized"};
    const CommandLineOptions options = ParseCommandLine(4, argv);
    QCOMPARE(options.action, CommandLineAction::Run);
    QCOMPARE(options.workdir, m_Dir.filePath(QStringLiteral("site folder")));
    QVERIFY(options.minimized);
}

// No QCoreApplication: the parser must work before the program makes one.
int main(int argc, char** argv) {
    TestCommandLineOptions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_command_line_options.moc"
