// Start at login: the XDG autostart entry, written into a scratch
// XDG_CONFIG_HOME, checked with desktop-file-validate and started for real by
// GLib's desktop-entry launcher (gio launch), which must hand the working
// folder over unchanged however odd its name.
#include "app/Autostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// KALVARO_TEST_HELPERS names the helper folder when it is set; otherwise helpers are looked up
// beside the test binary. The result is only a joined path, so a missing helper shows up first
// when the copy in initTestCase() fails.
QString HelperPath(const QString& name) {
    return QDir(
               qEnvironmentVariable("KALVARO_TEST_HELPERS", QCoreApplication::applicationDirPath()))
        .filePath(name);
}

// The arguments after argv[0] that argv_recorder wrote to path; empty while
// the record has not arrived.
QStringList RecordedArguments(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    // The newline in the search text pins "argc " to the start of a line. The 6 added below is the
    // length of "\nargc ", which leaves position on the first digit of the count.
    qsizetype position = data.indexOf("\nargc ");
    if (position < 0)
        return {};
    position += 6;
    qsizetype end = data.indexOf('\n', position);
    const int argc = data.mid(position, end - position).toInt();
    position = end + 1;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // Each argument is stored as its length, a colon, its bytes and one closing byte. Because
        // the length decides where it ends, an argument may itself hold colons, quotes or line
        // breaks. The length counts UTF-8 bytes, not characters: "현장 1" is 4 characters but 8
        // bytes, so the cut is made on the raw data and decoded afterwards.
        const qsizetype colon = data.indexOf(':', position);
        const qsizetype length = data.mid(position, colon - position).toLongLong();
        arguments << QString::fromUtf8(data.mid(colon + 1, length));
        // Steps over the colon, the bytes and the closing byte. For "5:hello\n" starting at 0 the
        // colon is at 1, so the next argument starts at 1 + 1 + 5 + 1 = 8.
        position = colon + 1 + length + 1;
    }
    return arguments;
}

// A file that cannot be opened gives a null string, which the callers see as a text that lacks
// what they look for.
QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void WriteText(const QString& path, const QString& text) {
    QFile file(path);
    // QVERIFY here leaves only this helper. The failure is recorded, but the calling test carries
    // on with its next line.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

} // namespace

// The tests share one scratch folder and the process-wide XDG_CONFIG_HOME. A test that points the
// variable elsewhere sets it back at its end, since the next one expects its entry below
// m_strConfig.
class TestAutostart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void entryStartsTheFolder_data();
    void entryStartsTheFolder();
    void switchedOffByTheDesktop_data();
    void switchedOffByTheDesktop();
    void configHomeRules();
    void unwritableFolderIsReported();

private:
    QTemporaryDir m_Dir;
    QString m_strProgram; // argv_recorder, copied to a path with a space
    QString m_strConfig;
};

void TestAutostart::initTestCase() {
    QVERIFY(m_Dir.isValid());
    // Both tools are required: when one is missing the whole run fails here instead of quietly
    // leaving out the checks that need it.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty(),
             "desktop-file-validate (desktop-file-utils) is missing");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty(),
             "gio (libglib2.0-bin) is missing");
    // The space in the folder and in the file name forces the Exec line to quote the program too,
    // not just the working folder.
    QVERIFY(QDir().mkpath(m_Dir.filePath(QStringLiteral("bin dir"))));
    m_strProgram = m_Dir.filePath(QStringLiteral("bin dir/argv recorder"));
    QVERIFY(QFile::copy(HelperPath(QStringLiteral("argv_recorder")), m_strProgram));
    m_strConfig = m_Dir.filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_strConfig));
}

// Runs before every test function and every data row, so each starts with no entry.
// entryStartsTheFolder() relies on this when it expects IsEnabled() to be false at first.
void TestAutostart::init() {
    QFile::remove(m_strConfig + QStringLiteral("/autostart/kalvaro.desktop"));
}

void TestAutostart::entryStartsTheFolder_data() {
    QTest::addColumn<QString>("folderName");
    QTest::newRow("plain") << "site";
    // The slash makes this two nested folders, "my site" and one with both kinds of quotes in its
    // name.
    QTest::newRow("spaces and quotes") << "my site/it's \"here\"";
    QTest::newRow("shell characters") << "a $HOME `id` & b; c | d > e (f) * ? # ~";
    // In an Exec line %f is a field code that the launcher replaces, and a literal percent sign
    // has to be doubled. The folder name must come through with its "%f" and all three backslashes
    // intact.
    QTest::newRow("backslashes and a percent sign") << "back\\slash\\\\ 100% %f";
    QTest::newRow("not ASCII") << "현장 1";
    QTest::newRow("equals sign and tab") << "x=y\tz";
}

void TestAutostart::entryStartsTheFolder() {
    QFETCH(QString, folderName);
    const QString folder = m_Dir.filePath(QStringLiteral("sites/") + folderName);
    QVERIFY(QDir().mkpath(folder));
    CAutostart autostart(m_strProgram, folder);
    QCOMPARE(autostart.EntryPath(), m_strConfig + QStringLiteral("/autostart/kalvaro.desktop"));
    QVERIFY(!autostart.IsEnabled());

    QString error;
    QVERIFY2(autostart.SetEnabled(true, &error), qPrintable(error));
    QVERIFY(autostart.IsEnabled());
    const QString text = ReadText(autostart.EntryPath());
    // The newline before each key makes sure it starts a line, so a longer key that merely ends in
    // "Name=Kalvaro" would not pass. The group header goes without one because nothing need stand
    // before it.
    for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Kalvaro\n",
                             "\nIcon=kalvaro\n", "\nX-GNOME-Autostart-enabled=true\n"})
        QVERIFY2(text.contains(QLatin1String(line)), line);
    // Another folder's program is not the one this entry starts.
    QVERIFY(!CAutostart(m_strProgram, m_Dir.path()).IsEnabled());

    QProcess validate;
    // Warnings and errors land in one buffer, and the check below wants it empty: an entry that
    // draws a mere warning fails even with exit code 0.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {autostart.EntryPath()});
    QVERIFY(validate.waitForFinished());
    const QByteArray complaints = validate.readAll();
    QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(),
             (complaints + "\n" + text.toUtf8()).constData());

    // The desktop starts it: the recorder gets exactly our arguments.
    const QString record = m_Dir.filePath(QStringLiteral("launch.rec"));
    // Every row uses the same record path, so the old record must go before the launch; what is
    // read afterwards can then only come from this one.
    QFile::remove(record);
    QProcess gio;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable is handed to gio and inherited by the program it starts, which is how the
    // recorder and this test agree on the file.
    env.insert(QStringLiteral("KALVARO_ARGV_OUT"), record);
    gio.setProcessEnvironment(env);
    gio.setProcessChannelMode(QProcess::ForwardedChannels);
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), autostart.EntryPath()});
    QVERIFY(gio.waitForFinished());
    QCOMPARE(gio.exitCode(), 0);
    // gio may exit before the started program has written its record, so the comparison is
    // repeated for up to 10 seconds. A missing record reads as an empty list and just means
    // another try.
    QTRY_COMPARE_WITH_TIMEOUT(
        RecordedArguments(record),
        (QStringList{QStringLiteral("--minimized"), QStringLiteral("--workdir"), folder}), 10000);

    // What is written can be read back: the Exec line splits into the same argv.
    QCOMPARE(CAutostart::SplitExec(text.section(QStringLiteral("\nExec="), 1).section('\n', 0, 0)),
             (QStringList{m_strProgram, QStringLiteral("--minimized"), QStringLiteral("--workdir"),
                          folder}));

    QVERIFY(autostart.SetEnabled(false, &error));
    QVERIFY(!QFile::exists(autostart.EntryPath()));
    QVERIFY(!autostart.IsEnabled());
    QVERIFY2(autostart.SetEnabled(false, &error), "removing a missing entry is no failure");
}

// The desktop's own session settings switch an entry off without removing it.
void TestAutostart::switchedOffByTheDesktop_data() {
    // Each row replaces the text "from" by "to" in a freshly written entry. The "from" texts must
    // match what the entry really contains, or the edit changes nothing.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("as written") << ""
                                << "" << true;
    QTest::newRow("X-GNOME-Autostart-enabled=false") << "X-GNOME-Autostart-enabled=true"
                                                     << "X-GNOME-Autostart-enabled=false" << false;
    QTest::newRow("Hidden=true") << "Terminal=false"
                                 << "Terminal=false\nHidden=true" << false;
    // The old program is put in front of the existing command, so the line still carries --workdir
    // and the folder. The entry counts as enabled: the folder decides, not the program.
    QTest::newRow("Exec of another program, same folder") << "Exec="
                                                          << "Exec=/usr/bin/kalvaro-old " << true;
    // The folder is still on the line, but without --workdir before it the entry no longer counts
    // as starting it.
    QTest::newRow("Exec without a working folder") << "--workdir"
                                                   << "--wd" << false;
    QTest::newRow("unbalanced quote") << "--minimized"
                                      << "\"--minimized" << false;
}

void TestAutostart::switchedOffByTheDesktop() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, enabled);
    const QString folder = m_Dir.filePath(QStringLiteral("sites/edited"));
    CAutostart autostart(m_strProgram, folder);
    QVERIFY(autostart.SetEnabled(true));
    WriteText(autostart.EntryPath(), ReadText(autostart.EntryPath()).replace(from, to));
    QCOMPARE(autostart.IsEnabled(), enabled);
    // Switching it on again writes the whole entry anew.
    QVERIFY(autostart.SetEnabled(true));
    QVERIFY(autostart.IsEnabled());
    // Comparing the whole file shows that nothing of the edit survives, such as an added Hidden
    // line.
    QCOMPARE(ReadText(autostart.EntryPath()), autostart.EntryText());
}

void TestAutostart::configHomeRules() {
    const QByteArray savedHome = qgetenv("HOME");
    const QString home = m_Dir.filePath(QStringLiteral("home"));
    qputenv("HOME", QFile::encodeName(home));
    // The null value stands for an unset variable. The XDG rules have a relative path ignored as
    // well, so both passes must end up in .config below HOME.
    for (const QByteArray& value : {QByteArray(), QByteArray("relative/config")}) {
        if (value.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", value);
        CAutostart autostart(m_strProgram, m_Dir.path());
        QCOMPARE(autostart.EntryPath(),
                 home + QStringLiteral("/.config/autostart/kalvaro.desktop"));
        // This test never creates the home folder, so switching on has to make the missing folders
        // itself.
        QVERIFY(autostart.SetEnabled(true));
        QVERIFY(QFile::exists(autostart.EntryPath()));
        // init() cleans only below m_strConfig, so the entry is removed here before the next pass.
        QVERIFY(autostart.SetEnabled(false));
    }
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_strConfig));
}

void TestAutostart::unwritableFolderIsReported() {
    const QString config = m_Dir.filePath(QStringLiteral("blocked"));
    QVERIFY(QDir().mkpath(config));
    // A plain file where the autostart folder belongs blocks its creation for every user, whereas
    // removed write permission would not stop root.
    WriteText(config + QStringLiteral("/autostart"), QStringLiteral("a file in the way"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    CAutostart autostart(m_strProgram, m_Dir.path());
    QString error;
    QVERIFY(!autostart.SetEnabled(true, &error));
    QVERIFY2(error.contains(autostart.EntryPath()), qPrintable(error));
    QVERIFY(!autostart.IsEnabled());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_strConfig));
}

// No window is needed, so the test runs without a display. The core application it creates is what
// HelperPath() asks for its folder.
QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
