/*
 * Turns the broker settings into a configured libmosquitto client that has not yet connected.
 * NewMqttClient reads the password file before creating anything, then applies protocol, in-flight
 * limit, credentials and TLS in turn, destroying the client if credentials or CA file are refused.
 * The password and the bus key pass through one reader, which checks file type and permissions
 * before opening. A failure gives an empty result and, when why is set, a text for the operator.
 */
#include "forward/MqttOptions.h"

#include "forward/MqttMessage.h"

#include <QFile>
#include <QSysInfo>

#include <mosquitto.h>

#include <mutex>
#include <sys/stat.h>

namespace {

constexpr unsigned kMqttMaxInflight = 500;

} // namespace

QString MqttOptions::ReceiverId() const {
    return id.isEmpty() ? QSysInfo::machineHostName() : id;
}

namespace {

// The first line of an owner-only file, without its line end; what names it in messages.
std::optional<QByteArray> ReadSecretFile(const QString& path, const QString& what, QString* why) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Checked before opening, so that a directory or pipe is turned away without an open that
    // might block; a symbolic link is followed to its target.
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why)
            *why = QStringLiteral("The %1 %2 cannot be read.").arg(what, path);
        return std::nullopt;
    }
    // Mode 0600 or 0400 passes; 0640 fails on the group read bit.
    if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
        if (why)
            *why = QStringLiteral("The %1 %2 is refused: group or others may read or write it "
                                  "(chmod 600 %2).")
                       .arg(what, path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = QStringLiteral("The %1 %2 cannot be read.").arg(what, path);
        return std::nullopt;
    }
    QByteArray line = file.readLine(4096);
    // Takes off LF and CRLF alike. Blanks stay as part of the secret, and an empty first line
    // gives an empty array, not none.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

std::optional<QByteArray> ReadPasswordFile(const QString& path, QString* why) {
    return ReadSecretFile(path, QStringLiteral("MQTT password file"), why);
}

std::optional<QByteArray> ReadBusKeyFile(const QString& path, QString* why) {
    auto key = ReadSecretFile(path, QStringLiteral("bus key file"), why);
    // Counts the bytes as written, without decoding: 64 hex digits are 64 bytes here.
    if (key && key->size() < kMinBusKeyBytes) {
        if (why)
            *why = QStringLiteral("The bus key file %1 is refused: its first line holds fewer "
                                  "than %2 bytes (openssl rand -hex 32 makes a good one).")
                       .arg(path)
                       .arg(kMinBusKeyBytes);
        return std::nullopt;
    }
    return key;
}

QString BrokerText(const MqttOptions& options) {
    // An IPv6 host has colons of its own, so ::1 with port 1883 becomes [::1]:1883.
    return options.host.contains(QLatin1Char(':'))
               ? QStringLiteral("[%1]:%2").arg(options.host).arg(options.port)
               : QStringLiteral("%1:%2").arg(options.host).arg(options.port);
}

mosquitto* NewMqttClient(const MqttOptions& options, void* owner, QString* why) {
    // The library must be initialised once before a client is created, even if two threads get
    // here together.
    static std::once_flag s_init;
    std::call_once(s_init, [] { mosquitto_lib_init(); });

    std::optional<QByteArray> password;
    if (!options.passwordFile.isEmpty()) {
        password = ReadPasswordFile(options.passwordFile, why);
        if (!password)
            return nullptr;
    }
    // A random client id and a clean session: what waits for the broker waits in our queue.
    mosquitto* mosq = mosquitto_new(nullptr, true, owner);
    if (!mosq) {
        if (why)
            *why = QStringLiteral("The MQTT client cannot be created.");
        return nullptr;
    }
    // From here on the client exists, so each failing exit goes through this to free it.
    const auto fail = [&](const QString& text) -> mosquitto* {
        if (why)
            *why = text;
        mosquitto_destroy(mosq);
        return nullptr;
    };
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // QoS 1 messages unacknowledged at once (libmosquitto's default is 20): with 20, a burst
    // goes at 20 per round trip to the broker.
    mosquitto_max_inflight_messages_set(mosq, kMqttMaxInflight);
    if (!options.user.isEmpty() || password) {
        const QByteArray user = options.user.toUtf8();
        if (mosquitto_username_pw_set(mosq, options.user.isEmpty() ? nullptr : user.constData(),
                                      password ? password->constData() : nullptr) !=
            MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("The MQTT user name cannot be used."));
    }
    if (!options.caFile.isEmpty()) {
        const QByteArray caFile = QFile::encodeName(options.caFile);
        // Only the CA is given: the broker's certificate is checked against it, and no client
        // certificate is presented.
        const int rc =
            mosquitto_tls_set(mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("The MQTT CA file %1 cannot be used: %2")
                            .arg(options.caFile, QString::fromUtf8(mosquitto_strerror(rc))));
    }
    return mosq;
}
