// Shared pieces of the Qt tests: a scratch folder that is the current
// directory (where the program finds setup.ini), and event reports as a DVR
// sends them.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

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

    // The 124 bytes on the wire (100 when no record follows).
    QByteArray Bytes() const {
        QByteArray b(124, '\0');
        auto put32 = [&b](int at, std::uint32_t v) {
            b[at] = char(v >> 24), b[at + 1] = char(v >> 16), b[at + 2] = char(v >> 8),
            b[at + 3] = char(v);
        };
        b.replace(0, 4, magic.leftJustified(4, '\0', true));
        put32(8, recordLength);
        for (int i = 0; i < 4; ++i)
            b[14 + i] = char(address[i]);
        b[18] = char(port >> 8), b[19] = char(port & 0xFF);
        b.replace(20, qMin<int>(32, userName.size()), userName.left(32));
        b.replace(52, qMin<int>(32, password.size()), password.left(32));
        put32(100, code);
        put32(104, time);
        put32(108, param1);
        put32(112, param2);
        if (recordLength != 24)
            b.truncate(100);
        return b;
    }
};
