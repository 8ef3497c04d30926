// Shared pieces of the Qt tests: a scratch folder that is the current
// directory (where the program finds setup.ini), and event reports as a DVR
// sends them.
#pragma once

#include "tools/dvrsim/ReportBuilder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>

// A TCP port on which nothing listens at the moment.
inline quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// Makes a fresh temporary folder the current directory for the test's life
// and writes setup.ini there.
class ScratchSettingsDir {
public:
    explicit ScratchSettingsDir(const QByteArray& setupIni = {}) : m_previous(QDir::currentPath()) {
        QDir::setCurrent(m_dir.path());
        if (!setupIni.isNull())
            WriteSetupIni(setupIni);
    }
    ~ScratchSettingsDir() { QDir::setCurrent(m_previous); }

    void WriteSetupIni(const QByteArray& content) const {
        QFile f(SetupIniPath());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
    QByteArray ReadSetupIni() const {
        QFile f(SetupIniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString SetupIniPath() const { return m_dir.filePath(QStringLiteral("setup.ini")); }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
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
