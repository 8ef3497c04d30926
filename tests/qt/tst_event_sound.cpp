// The event sound: a real WAV file written by the test, a clock of the test's
// own for the two-second bound (no timed waits), and the one warning for a
// file that cannot be played. Play requests are counted at the class's
// boundary, so the test means the same on a machine without a sound card.
#include "popup/EventSound.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>

namespace {

// Mono 16-bit PCM: a sine tone of the given length, as a RIFF WAVE file.
QByteArray SineWav(int milliseconds, int hz = 440, int rate = 22050) {
    const quint32 samples = quint32(rate) * quint32(milliseconds) / 1000;
    QByteArray data(int(samples * 2), '\0');
    for (quint32 i = 0; i < samples; ++i) {
        const qint16 v = qint16(12000 * std::sin(2 * M_PI * hz * double(i) / rate));
        qToLittleEndian(v, data.data() + 2 * i);
    }
    QByteArray wav;
    auto put32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    auto put16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    put32(36 + quint32(data.size()));
    wav.append("WAVEfmt ");
    put32(16);
    put16(1); // PCM
    put16(1); // channels
    put32(quint32(rate));
    put32(quint32(rate) * 2); // bytes per second
    put16(2);                 // block align
    put16(16);                // bits per sample
    wav.append("data");
    put32(quint32(data.size()));
    return wav + data;
}

// The messages of category kalvaro.popup, caught while a test runs.
QStringList g_popupMessages;
QtMessageHandler g_previousHandler = nullptr;

void CatchPopupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category) == "kalvaro.popup") {
        g_popupMessages << text;
        return;
    }
    g_previousHandler(type, context, text);
}

} // namespace

class TestEventSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void floodPlaysOncePerTwoSeconds();
    void fileThatCannotPlay_data();
    void fileThatCannotPlay();
    void emptySettingIsSilent();
    void changingTheFileStartsAnew();

private:
    QString WriteFile(const QString& name, const QByteArray& content);

    QTemporaryDir m_Dir;
    qint64 m_nNow = 1'000'000;
};

QString TestEventSound::WriteFile(const QString& name, const QByteArray& content) {
    const QString path = m_Dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

void TestEventSound::initTestCase() {
    QVERIFY(m_Dir.isValid());
    g_previousHandler = qInstallMessageHandler(CatchPopupMessages);
}

void TestEventSound::cleanupTestCase() {
    qInstallMessageHandler(g_previousHandler);
}

void TestEventSound::init() {
    g_popupMessages.clear();
}

void TestEventSound::floodPlaysOncePerTwoSeconds() {
    const QString wav = WriteFile(QStringLiteral("tone.wav"), SineWav(300));
    CEventSound sound(nullptr, [this] { return m_nNow; });
    sound.SetFile(wav);
    QTRY_COMPARE(sound.State(), CEventSound::FileState::Ready);

    int played = 0;
    for (int i = 0; i < 100; ++i)
        played += sound.OnEvent() ? 1 : 0;
    QCOMPARE(played, 1);
    QCOMPARE(sound.PlayRequests(), 1);

    m_nNow += CEventSound::kMinIntervalMs - 1; // still within the two seconds
    for (int i = 0; i < 100; ++i)
        QVERIFY(!sound.OnEvent());
    QCOMPARE(sound.PlayRequests(), 1);

    m_nNow += 1; // two seconds after the first
    QVERIFY(sound.OnEvent());
    QVERIFY(!sound.OnEvent());
    QCOMPARE(sound.PlayRequests(), 2);

    // A quiet spell of an hour: the next event plays at once.
    m_nNow += 3'600'000;
    QVERIFY(sound.OnEvent());
    QCOMPARE(sound.PlayRequests(), 3);
    QVERIFY(g_popupMessages.isEmpty());
}

void TestEventSound::fileThatCannotPlay_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: the file is not made
    QTest::addColumn<QString>("why");
    QTest::newRow("missing file") << "missing.wav" << QByteArray() << "no such file";
    QTest::newRow("text named .wav") << "notes.wav" << QByteArray("not a sound\n") << "WAV";
    QTest::newRow("truncated WAV header") << "cut.wav" << SineWav(300).left(30) << "WAV";
    // Its header promises more samples than follow.
    QTest::newRow("WAV cut short in its samples")
        << "short.wav" << SineWav(300).left(2000) << "WAV";
    QTest::newRow("WAV without a data chunk") << "nodata.wav" << SineWav(300).left(36) << "WAV";
    // Whole, but its samples are in a coding the player does not read (MPEG, tag 0x55).
    QTest::newRow("WAV of compressed samples")
        << "mpeg.wav" << SineWav(300).replace(20, 2, QByteArray("\x55\x00", 2)) << "WAV";
    QTest::newRow("a folder") << "folder.wav" << QByteArray() << "not a readable file";
}

void TestEventSound::fileThatCannotPlay() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    QString path = m_Dir.filePath(name);
    if (!content.isNull())
        path = WriteFile(name, content);
    if (name == QLatin1String("folder.wav"))
        QVERIFY(QDir().mkpath(path));

    CEventSound sound(nullptr, [this] { return m_nNow; });
    sound.SetFile(path);
    QTRY_COMPARE(sound.State(), CEventSound::FileState::Broken);
    for (int i = 0; i < 50; ++i) {
        QVERIFY(!sound.OnEvent());
        m_nNow += CEventSound::kMinIntervalMs; // every event would be due
        sound.SetFile(path);                   // the setting read again for each event
    }
    QCOMPARE(sound.PlayRequests(), 0);
    QCOMPARE(g_popupMessages.size(), 1);
    QVERIFY2(g_popupMessages[0].contains(path) && g_popupMessages[0].contains(why),
             qPrintable(g_popupMessages[0]));
}

void TestEventSound::emptySettingIsSilent() {
    CEventSound sound(nullptr, [this] { return m_nNow; });
    sound.SetFile(QString());
    for (int i = 0; i < 10; ++i) {
        QVERIFY(!sound.OnEvent());
        m_nNow += CEventSound::kMinIntervalMs;
    }
    QCOMPARE(sound.State(), CEventSound::FileState::None);
    QCOMPARE(sound.PlayRequests(), 0);
    QVERIFY(g_popupMessages.isEmpty());
}

// From a good file to a missing one (warned), to another missing one (warned
// again: it is a different mistake), back to a good one, and off.
void TestEventSound::changingTheFileStartsAnew() {
    const QString wav = WriteFile(QStringLiteral("tone2.wav"), SineWav(200, 880));
    CEventSound sound(nullptr, [this] { return m_nNow; });
    sound.SetFile(wav);
    QTRY_COMPARE(sound.State(), CEventSound::FileState::Ready);
    QVERIFY(sound.OnEvent());

    sound.SetFile(m_Dir.filePath(QStringLiteral("gone-1.wav")));
    sound.SetFile(m_Dir.filePath(QStringLiteral("gone-2.wav")));
    QCOMPARE(g_popupMessages.size(), 2);
    m_nNow += CEventSound::kMinIntervalMs;
    QVERIFY(!sound.OnEvent());

    sound.SetFile(wav);
    QTRY_COMPARE(sound.State(), CEventSound::FileState::Ready);
    QVERIFY(sound.OnEvent());
    QCOMPARE(sound.PlayRequests(), 2);
    sound.SetFile(QString());
    m_nNow += CEventSound::kMinIntervalMs;
    QVERIFY(!sound.OnEvent());
    QCOMPARE(sound.PlayRequests(), 2);
}

QTEST_GUILESS_MAIN(TestEventSound)
#include "tst_event_sound.moc"
