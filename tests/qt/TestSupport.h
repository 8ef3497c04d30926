// Shared pieces of the Qt tests: a scratch folder with setup.ini, messages
// caught with their logging category, event reports as a DVR sends them and a
// counter of paints.
#pragma once

#include "tools/dvrsim/ReportBuilder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPaintEvent>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

// Counts the paints of the widgets it filters, leaving out those wholly within `ignored`
// (a strip repainted for a reason the test does not ask about).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QRect ignored = {}) : m_Ignored(ignored) {}
    int m_nPaints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint &&
            !m_Ignored.contains(static_cast<QPaintEvent*>(event)->rect()))
            ++m_nPaints;
        return false;
    }

private:
    QRect m_Ignored;
};

// A TCP port on which nothing listens at the moment.
inline quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// Bytes that arrived at the port's connections and wait there unread: the receive queues of
// the sockets bound to it, from the kernel's table of TCP sockets.
inline qint64 UnreadBytesAt(quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    qint64 unread = 0;
    table.readLine(); // the heading
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 5 || fields[1].split(':').value(1).toUInt(nullptr, 16) != port)
            continue;
        unread += fields[4].split(':').value(1).toLongLong(nullptr, 16);
    }
    return unread;
}

// A fresh temporary folder with the program's settings file in it. The program is
// given the file's path; nothing changes the current directory.
class SettingsFolder {
public:
    explicit SettingsFolder(const QByteArray& setupIni = {}) {
        if (!setupIni.isNull())
            WriteSetupIni(setupIni);
    }

    void WriteSetupIni(const QByteArray& content) const {
        QFile f(SetupIniPath());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
    QByteArray ReadSetupIni() const {
        QFile f(SetupIniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString SetupIniPath() const { return m_Dir.filePath(QStringLiteral("setup.ini")); }
    // The same as the program takes it.
    std::string SettingsPath() const { return QFile::encodeName(SetupIniPath()).toStdString(); }
    QString Path() const { return m_Dir.path(); }

private:
    QTemporaryDir m_Dir;
};

// Catches the messages logged while it lives, from any thread, with their category, instead
// of printing them (QTest::ignoreMessage sees the text only).
class LogCapture {
public:
    struct Entry {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture() {
        s_pCurrent = this;
        m_pPrevious = qInstallMessageHandler(&LogCapture::Handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(m_pPrevious);
        s_pCurrent = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Entry> Entries() const {
        std::lock_guard lock(m_Mutex);
        return m_Entries;
    }
    // The texts of the warnings of one category.
    QStringList Warnings(const char* category) const {
        QStringList texts;
        for (const Entry& e : Entries())
            if (e.type == QtWarningMsg && e.category == QLatin1String(category))
                texts << e.text;
        return texts;
    }
    // The texts of one category's messages (any level) that hold part.
    QStringList Matching(const char* category, const QString& part) const {
        QStringList texts;
        for (const Entry& e : Entries())
            if (e.category == QLatin1String(category) && e.text.contains(part))
                texts << e.text;
        return texts;
    }
    // Everything logged, one line per message, for failure output and secret checks.
    QString All() const {
        QStringList lines;
        for (const Entry& e : Entries())
            lines << e.category + QStringLiteral(": ") + e.text;
        return lines.join(QLatin1Char('\n'));
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (LogCapture* self = s_pCurrent) {
            std::lock_guard lock(self->m_Mutex);
            self->m_Entries.append(
                {type, QString::fromLatin1(context.category ? context.category : ""), text});
        }
    }

    static inline LogCapture* s_pCurrent = nullptr;
    QtMessageHandler m_pPrevious = nullptr;
    mutable std::mutex m_Mutex;
    QList<Entry> m_Entries;
};

struct TestReport {
    std::uint32_t code = 0x01010001;
    std::uint32_t time = 0;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
    std::uint8_t address[4] = {192, 168, 0, 10};
    std::uint16_t port = 8080;
    QByteArray userName = "admin";
    QByteArray password = "1234";
    QByteArray magic = "QARN";
    std::uint32_t recordLength = 24;

    // The 124 bytes on the wire (100 when no record follows). The time word goes in the order
    // a DVR sends it for the code's category.
    QByteArray Bytes() const {
        ReportFields fields;
        std::fill(fields.magic.begin(), fields.magic.end(), '\0');
        std::copy_n(magic.constData(), std::min<qsizetype>(magic.size(), 4), fields.magic.begin());
        fields.recordLength = recordLength;
        std::copy(std::begin(address), std::end(address), fields.dvrAddress.begin());
        fields.dvrPort = port;
        fields.userName = userName.toStdString();
        fields.password = password.toStdString();
        fields.code = code;
        fields.time = time;
        fields.param1 = param1;
        fields.param2 = param2;
        const ReportBytes report = BuildReport(fields);
        const qsizetype size = recordLength == kRecordLengthRead ? kReportSize : kHeaderSize;
        return QByteArray(reinterpret_cast<const char*>(report.data()), size);
    }
};
