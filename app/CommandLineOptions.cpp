/*
 * Turns the raw argument list into one CommandLineOptions value that tells the caller what to run,
 * or what text to show and which code to end with. Qt's own options are taken out first, then
 * QCommandLineParser splits the rest, help and version are answered, and the remaining options are
 * checked against each other. The order of the checks decides which mistake is reported, since the
 * first one found ends the parsing. A mistake is returned as a fresh value from Failure, so a
 * half-filled result never reaches the caller.
 */
#include "app/CommandLineOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <tuple>

namespace {

// Options of QGuiApplication/QApplication. The application object takes them
// out of argv when it is made, which is after this parser has run.
const QStringList kQtValueOptions = {
    QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
    QStringLiteral("display"),         QStringLiteral("geometry"),
    QStringLiteral("title"),           QStringLiteral("name"),
    QStringLiteral("visual"),          QStringLiteral("style"),
    QStringLiteral("stylesheet"),
};
// These take no separate word as their value, so WithoutQtOptions drops just the one argument,
// with or without an "=" part.
const QStringList kQtFlagOptions = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"),  QStringLiteral("sync"),        QStringLiteral("qmljsdebugger"),
};

// Drops Qt's own single-dash options (with their values) from the list.
QStringList WithoutQtOptions(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // The program's name, plain words and double-dash arguments stay for the parser. Only
        // single-dash arguments are compared with the two lists.
        if (i == 0 || !arg.startsWith(QLatin1Char('-')) || arg.startsWith(QLatin1String("--"))) {
            kept << arg;
            continue;
        }
        // The name ends at the first "=": "-platform=offscreen" gives "platform", and its value is
        // dropped along with it.
        const QString name = arg.mid(1).section(QLatin1Char('='), 0, 0);
        const bool hasInlineValue = arg.contains(QLatin1Char('='));
        if (kQtFlagOptions.contains(name) || (kQtValueOptions.contains(name) && hasInlineValue))
            continue;
        // In "-platform offscreen" the value is the next argument. The extra step skips it, as it
        // would otherwise be left over as an unexpected positional argument. With nothing after
        // it, the option is kept and the parser reports it as unknown.
        if (kQtValueOptions.contains(name) && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        kept << arg;
    }
    return kept;
}

// A calendar date written exactly as YYYY-MM-DD.
QDate ParseDay(const QString& text) {
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // The pattern settles the number of digits and the separators; fromString then refuses days
    // the calendar lacks, so 2024-02-30 gives an invalid date. Callers test isValid() to tell a
    // mistake from a date.
    if (!shape.match(text).hasMatch())
        return {};
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

// "YYYY-MM-DD HH:MM" in local time; a day alone is its first minute, or with endOfDay the
// first minute of the next day (the end of a span is not in it).
QDateTime ParseMinute(const QString& text, bool endOfDay) {
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"));
    // A text with a time is taken as it stands, whatever endOfDay says; only a day alone is
    // affected by it.
    if (shape.match(text).hasMatch()) {
        const QDateTime minute = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
        return minute.isValid() ? minute : QDateTime();
    }
    const QDate day = ParseDay(text);
    if (!day.isValid())
        return {};
    // For 2024-05-01 this gives the start of 1 May, or with endOfDay the start of 2 May.
    // startOfDay() finds the first moment that exists, also where a clock change skips midnight.
    return (endOfDay ? day.addDays(1) : day).startOfDay();
}

// HOST:PORT, [IPV6]:PORT, or HOST alone for the standard MQTT port.
bool ParseBroker(const QString& text, QString& host, quint16& port) {
    QString portText;
    // Brackets mark where the address ends, since an IPv6 address holds colons itself:
    // "[::1]:1884" gives host "::1" and rest ":1884". After the bracket only nothing or a colon
    // may follow.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        portText = rest.mid(1);
        if (rest.isEmpty())
            portText = QStringLiteral("1883");
    } else {
        // Splitting at the last colon leaves a colon in the host when an IPv6 address comes
        // without brackets: "::1" gives host ":" and port "1", which the check below refuses
        // rather than guess.
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) {
            host = text;
            portText = QStringLiteral("1883");
        } else {
            host = text.left(colon);
            portText = text.mid(colon + 1);
        }
        if (host.contains(QLatin1Char(':')))
            return false; // an IPv6 address needs its brackets
    }
    bool ok = false;
    // An empty port, as in "broker:", fails the conversion and is refused; the default port
    // applies only when the colon is missing too. toUInt would accept a leading plus sign, hence
    // the separate test.
    const uint number = portText.toUInt(&ok, 10);
    if (host.isEmpty() || host.contains(QLatin1Char(' ')) || !ok || number == 0 || number > 65535 ||
        portText.startsWith(QLatin1Char('+')))
        return false;
    // The range test above makes this cast lossless. port is set on success only, while host may
    // already have been changed when the result is false.
    port = static_cast<quint16>(number);
    return true;
}

CommandLineOptions Failure(const QString& message) {
    CommandLineOptions options;
    options.action = CommandLineAction::Error;
    options.text = QStringLiteral("kalvaro: %1\nTry 'kalvaro --help'.\n").arg(message);
    // Matches the status the help text gives for bad options.
    options.exitCode = 2;
    return options;
}

} // namespace

CommandLineOptions ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // By default Qt would read "-help" as the bundled letters h, e, l and p. In this mode a single
    // dash before a word means the same as two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Help and version are plain options here, not Qt's built-in ones, and parse() is used instead
    // of process(), which would print and exit by itself.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption workdir(QStringLiteral("workdir"), {}, QStringLiteral("DIR"));
    const QCommandLineOption minimized(QStringLiteral("minimized"));
    const QCommandLineOption exportCsv(QStringLiteral("export-csv"), {}, QStringLiteral("FILE"));
    const QCommandLineOption since(QStringLiteral("since"), {}, QStringLiteral("DATE"));
    const QCommandLineOption until(QStringLiteral("until"), {}, QStringLiteral("DATE"));
    const QCommandLineOption follow(QStringLiteral("follow"), {}, QStringLiteral("HOST:PORT"));
    const QCommandLineOption shiftReport(QStringLiteral("shift-report"), {},
                                         QStringLiteral("FILE"));
    const QCommandLineOption service(QStringLiteral("service"));
    parser.addOptions(
        {help, version, workdir, minimized, exportCsv, since, until, follow, shiftReport});
    parser.addOption(service);

    QStringList args = WithoutQtOptions(arguments);
    // The parser takes the first entry as the program's name and needs at least that one. An argc
    // of 0 leads here.
    if (args.isEmpty())
        args << QStringLiteral("kalvaro");
    // --help and --version answer even beside a mistake.
    const bool parsed = parser.parse(args);
    if (parser.isSet(help)) {
        CommandLineOptions options;
        options.action = CommandLineAction::Help;
        options.text = CommandLineHelpText();
        return options;
    }
    if (parser.isSet(version)) {
        CommandLineOptions options;
        options.action = CommandLineAction::Version;
        options.text = QStringLiteral("kalvaro %1\n").arg(QStringLiteral(KALVARO_VERSION));
        return options;
    }
    if (!parsed)
        return Failure(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return Failure(QStringLiteral("unexpected argument '%1'")
                           .arg(parser.positionalArguments().constFirst()));
    // An option given twice would silently lose one of its values.
    for (const QCommandLineOption* option :
         {&workdir, &exportCsv, &since, &until, &follow, &shiftReport}) {
        // value() returns just the last one given. Options without a value, such as --minimized,
        // may be repeated without loss.
        if (parser.values(*option).size() > 1)
            return Failure(QStringLiteral("--%1 is given more than once").arg(option->names()[0]));
    }

    CommandLineOptions options;
    const QString dir = parser.isSet(workdir) ? parser.value(workdir) : QDir::currentPath();
    if (dir.isEmpty())
        return Failure(QStringLiteral("--workdir needs a folder"));
    const QFileInfo dirInfo(dir);
    if (!dirInfo.isDir())
        return Failure(QStringLiteral("the working folder '%1' does not exist").arg(dir));
    // A relative folder is resolved against the current one and "." and ".." are folded:
    // "/srv/a/../b/" becomes "/srv/b". Symbolic links are not resolved.
    options.workdir = QDir::cleanPath(dirInfo.absoluteFilePath());
    options.minimized = parser.isSet(minimized);

    if (parser.isSet(follow)) {
        if (!ParseBroker(parser.value(follow), options.followHost, options.followPort))
            return Failure(QStringLiteral("--follow expects HOST:PORT (for example "
                                          "broker.local:1883 or [::1]:1883), not '%1'")
                               .arg(parser.value(follow)));
    }

    // --since and --until are not named here because the loop below refuses them: a service
    // neither exports nor reports.
    if (parser.isSet(service)) {
        if (options.minimized || parser.isSet(follow) || parser.isSet(exportCsv) ||
            parser.isSet(shiftReport))
            return Failure(QStringLiteral("--service listens for DVRs without a window; it does "
                                          "not go with --minimized, --follow, --export-csv or "
                                          "--shift-report"));
        options.action = CommandLineAction::Service;
    }

    const bool exporting = parser.isSet(exportCsv);
    const bool reporting = parser.isSet(shiftReport);
    for (const QCommandLineOption* option : {&since, &until}) {
        if (parser.isSet(*option) && !exporting && !reporting)
            return Failure(QStringLiteral("--%1 goes with --export-csv or --shift-report")
                               .arg(option->names()[0]));
    }
    if (reporting) {
        if (exporting || options.minimized || parser.isSet(follow))
            return Failure(QStringLiteral("--shift-report writes a file and ends; it does not go "
                                          "with --export-csv, --minimized or --follow"));
        const QString file = parser.value(shiftReport);
        if (file.isEmpty())
            return Failure(QStringLiteral("--shift-report needs a file name"));
        // A report has no default span, unlike the CSV export, where a missing bound leaves that
        // side open.
        if (!parser.isSet(since) || !parser.isSet(until))
            return Failure(QStringLiteral("--shift-report needs --since and --until"));
        options.action = CommandLineAction::ShiftReport;
        options.shiftReportPath = QFileInfo(file).absoluteFilePath();
        // Each row pairs an option with the field it fills and the endOfDay flag, set for --until
        // only. The same day given for both therefore covers that whole day.
        for (const auto& [option, time, end] : {std::tuple{&since, &options.shiftSince, false},
                                                std::tuple{&until, &options.shiftUntil, true}}) {
            *time = ParseMinute(parser.value(*option), end);
            if (!time->isValid())
                return Failure(QStringLiteral("--%1 expects a local time as \"YYYY-MM-DD HH:MM\" "
                                              "or a day as YYYY-MM-DD, not '%2'")
                                   .arg(option->names()[0], parser.value(*option)));
        }
        // The end is not part of the span, so equal times would make an empty report and are
        // refused as well.
        if (options.shiftSince >= options.shiftUntil)
            return Failure(QStringLiteral("--since %1 is not before --until %2")
                               .arg(parser.value(since), parser.value(until)));
        return options;
    }
    if (exporting) {
        if (options.minimized || parser.isSet(follow))
            return Failure(QStringLiteral("--export-csv writes a file and ends; it does not go "
                                          "with --minimized or --follow"));
        const QString file = parser.value(exportCsv);
        if (file.isEmpty())
            return Failure(QStringLiteral("--export-csv needs a file name"));
        options.action = CommandLineAction::ExportCsv;
        // Resolved against the current folder, not against --workdir.
        options.exportCsvPath = QFileInfo(file).absoluteFilePath();
        for (const auto& [option, day] :
             {std::pair{&since, &options.since}, std::pair{&until, &options.until}}) {
            if (!parser.isSet(*option))
                continue;
            *day = ParseDay(parser.value(*option));
            if (!day->isValid())
                return Failure(QStringLiteral("--%1 expects a date as YYYY-MM-DD, not '%2'")
                                   .arg(option->names()[0], parser.value(*option)));
        }
        // Both days are included, so equal ones are valid and select a single day. With one bound
        // missing there is nothing to compare.
        if (options.since.isValid() && options.until.isValid() && options.since > options.until)
            return Failure(
                QStringLiteral("--since %1 is after --until %2")
                    .arg(options.since.toString(Qt::ISODate), options.until.toString(Qt::ISODate)));
    }
    return options;
}

CommandLineOptions ParseCommandLine(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return ParseCommandLine(arguments);
}

// Written by hand, as the parser's options carry no descriptions. An option added or changed in
// ParseCommandLine must be changed here too.
QString CommandLineHelpText() {
    return QStringLiteral(R"(Usage: kalvaro [options]

Receives the event reports of the site's DVRs, lists them, shows a popup and
starts the monitoring program for each.

Options:
  --workdir DIR          folder of setup.ini and of the journal kalvaro.db
                         (default: the current folder)
  --minimized            start hidden in the tray
  --follow HOST:PORT     follow the events an MQTT broker carries instead of
                         listening for DVRs (HOST alone: port 1883)
  --service              run the receiver alone, without a window and without
                         starting the monitoring program; it logs to stderr
                         and ends on SIGTERM
  --export-csv FILE      write the journal's events to FILE as CSV and end
  --since YYYY-MM-DD     with --export-csv: only events from this day on
  --until YYYY-MM-DD     with --export-csv: only events up to this day
  --shift-report FILE    write a shift report of the journal to FILE as PDF
                         and end; with --since "YYYY-MM-DD HH:MM" and
                         --until "YYYY-MM-DD HH:MM" (local time; the until
                         minute is not in the report; a day alone: its whole)
  -h, --help             show this text
  -v, --version          show the version

One Kalvaro runs per working folder: a second start in the same folder brings
the running one's window to the front and ends; a second start beside a
service, or a service beside a running Kalvaro, says so and ends with 1.

Exit status: 0 after a normal end, 1 when the program could not start,
2 on bad options.
)");
}
