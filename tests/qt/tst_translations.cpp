// The Korean user-interface translation: loaded for a Korean locale together
// with Qt's own, nothing for English, and complete for every wrapped text.
#include "app/Translations.h"
#include "journal/HistoryModel.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Asks the installed translators for the text. QCoreApplication::translate returns the source text
// itself when none of them has an entry, which is what the English checks below rely on.
QString Translate(const char* context, const char* source) {
    return QCoreApplication::translate(context, source);
}

} // namespace

// The installed translations hang on the one application object, so they are state shared by all
// test functions here. A test that switches to Korean would leak it into the next one without
// cleanup().
class TestTranslations : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and each data row, also when a check failed and
    // left the function early with Korean still installed.
    void cleanup() { InstallTranslations(*QCoreApplication::instance(), QLocale("en_US")); }

    // Context and source are byte arrays because they are passed on to Translate(), which takes C
    // strings; the context must be the name under which the text is filed in the translation, here
    // mostly a class name.
    void koreanTexts_data() {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("korean");
        QTest::newRow("the event list's tab title")
            << QByteArray("CKalvaroDlg") << QByteArray("DVR Event List")
            << QStringLiteral("DVR 이벤트 목록");
        QTest::newRow("the popup text keeps both placeholders")
            << QByteArray("CKalvaroDlg") << QByteArray("DVR(%1) in the Event(%2) occurred.")
            << QStringLiteral("DVR(%1)에서 이벤트(%2)가 발생했습니다.");
        QTest::newRow("a menu keeps its mnemonic")
            << QByteArray("CKalvaroDlg") << QByteArray("File(&F)") << QStringLiteral("파일(&F)");
        QTest::newRow("the setup dialog's check box")
            << QByteArray("CAppSetupDlg") << QByteArray("Auto-run Program")
            << QStringLiteral("프로그램 자동 실행");
        QTest::newRow("a DVR's state in the connection list")
            << QByteArray("CConnectListModel") << QByteArray("Closed")
            << QStringLiteral("연결 종료");
        QTest::newRow("the popup's waiting count")
            << QByteArray("CPopupManager") << QByteArray("+%1 waiting")
            << QStringLiteral("+%1건 대기 중");
        QTest::newRow("a message outside any QObject")
            << QByteArray("CFirstRun") << QByteArray("Please set up the program's execution path.")
            << QStringLiteral("프로그램 실행 경로를 설정해 주십시오.");
        // This text is in Qt's own catalogue, so the row passes only when Qt's Korean translation
        // is installed along with the program's.
        QTest::newRow("Qt's own button text")
            << QByteArray("QPlatformTheme") << QByteArray("Cancel") << QStringLiteral("취소");
    }

    // Korean comes from the compiled-in translation and Qt's; English back after it.
    void koreanTexts() {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QString, korean);
        // True means that a translation was installed. The result is checked first, so that a
        // translation that did not load is told apart from a wrong text.
        QVERIFY(InstallTranslations(*QCoreApplication::instance(), QLocale("ko_KR")));
        QCOMPARE(Translate(context, source), korean);
        // False for English must still mean that the Korean translation was taken out; the next
        // line proves it by getting the source text back.
        QVERIFY(!InstallTranslations(*QCoreApplication::instance(), QLocale("en_US")));
        QCOMPARE(Translate(context, source), QString::fromUtf8(source));
    }

    // The models' column titles go through the translation, not only the .qm.
    void columnTitlesFollowLocale() {
        // The models are built once, before the language changes, and asked again afterwards. A
        // title translated in a constructor and stored there would stay English and fail below.
        CEventListModel events(nullptr);
        CConnectListModel connects(nullptr, nullptr);
        // Only the header of this model is asked for, so the path can name a database that does
        // not exist.
        CHistoryModel history(QStringLiteral("/nonexistent/kalvaro.db"));
        const auto title = [](const QAbstractItemModel& model, int column) {
            return model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        };
        QCOMPARE(title(events, kColEventName), QStringLiteral("Event Name"));
        QCOMPARE(title(connects, 1), QStringLiteral("No."));
        // This column has no title. It is checked in both languages, so that an empty text does
        // not turn into something else once a translator is installed.
        QCOMPARE(title(connects, 0), QString());

        QVERIFY(InstallTranslations(*QCoreApplication::instance(), QLocale("ko_KR")));
        QCOMPARE(title(events, kColEventName), QStringLiteral("이벤트 이름"));
        QCOMPARE(title(connects, 1), QStringLiteral("번호"));
        QCOMPARE(title(connects, 0), QString());
        QCOMPARE(title(history, 0), QStringLiteral("번호"));
    }

    // A locale without a translation installs nothing, and English stays as written.
    void localesWithoutTranslationChangeNothing_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("US English") << QStringLiteral("en_US");
        QTest::newRow("C locale") << QStringLiteral("C");
        QTest::newRow("German, which has no translation of ours") << QStringLiteral("de_DE");
    }
    void localesWithoutTranslationChangeNothing() {
        QFETCH(QString, locale);
        // The result alone would not show that the texts stayed untouched, so two of them are
        // looked up as well.
        QVERIFY(!InstallTranslations(*QCoreApplication::instance(), QLocale(locale)));
        QCOMPARE(Translate("CKalvaroDlg", "DVR Event List"), QStringLiteral("DVR Event List"));
        QCOMPARE(Translate("CKalvaroDlg", "Run"), QStringLiteral("Run"));
    }

    // lupdate over the sources, on a copy of the .ts: every wrapped text is in it,
    // translated, and no entry is left that the sources no longer have.
    void translationFileIsComplete() {
        const QString root = QFileInfo(QFINDTESTDATA("../../CMakeLists.txt")).absolutePath();
        QVERIFY(!root.isEmpty());
        const QString ts = root + QStringLiteral("/res/translations/kalvaro_ko.ts");
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString copy = scratch.filePath(QStringLiteral("kalvaro_ko.ts"));
        // lupdate rewrites the file given after -ts, so it works on the copy and the source tree
        // stays as it was.
        QVERIFY(QFile::copy(ts, copy));

        QProcess lupdate;
        // The folder names below are relative to the project's root. A new folder with wrapped
        // texts has to be added to that list: texts in a folder that is not scanned go unchecked,
        // and entries for them count as gone.
        lupdate.setWorkingDirectory(root);
        lupdate.start(QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/lupdate"),
                      {QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("app"),
                       QStringLiteral("ui"), QStringLiteral("popup"), QStringLiteral("journal"),
                       QStringLiteral("intake"), QStringLiteral("launch"),
                       QStringLiteral("forward"), QStringLiteral("decode"),
                       QStringLiteral("receiver"), QStringLiteral("res"), QStringLiteral("-ts"),
                       copy});
        // This is also false when lupdate could not be started at all; the error string then gives
        // the reason.
        QVERIFY2(lupdate.waitForFinished(60000), qPrintable(lupdate.errorString()));
        QCOMPARE(lupdate.exitCode(), 0);

        QFile file(copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        int messages = 0;
        QString source;
        QStringList wrong;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("source")) {
                // In a .ts message the source comes before its translation, so the text is kept
                // here to name the entry in a complaint about the translation.
                source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                ++messages;
                // The attributes have to be read before readElementText(), which moves the reader
                // on to the end tag.
                const QString type = xml.attributes().value(QLatin1String("type")).toString();
                // A translation with plural forms keeps its text in child elements, which the
                // default mode of readElementText() treats as an error.
                const QString text =
                    xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                // A finished entry has no type. lupdate marks a new text as unfinished and one the
                // sources lost as vanished or obsolete, so a newly wrapped "Retry" would be listed
                // as "unfinished: Retry".
                if (!type.isEmpty())
                    wrong << type + QStringLiteral(": ") + source;
                else if (text.isEmpty())
                    wrong << QStringLiteral("empty: ") + source;
            }
        }
        // The loop also ends on malformed XML, since atEnd() is true after an error; without this
        // check the entries behind that point would be skipped silently.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // An empty list of wrong entries proves nothing if hardly any entry was read, so a minimum
        // is asked for.
        QVERIFY(messages > 50);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }
};

// The macro creates the application object before the tests run; they dereference
// QCoreApplication::instance() without checking it.
QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
