// How Kalvaro reaches its MQTT broker: the settings mqtt, mqtt_topic, mqtt_id, mqtt_user,
// mqtt_password_file, mqtt_cafile and bus_key_file, and the limits of the link. Shared by the
// forwarder (which publishes) and the follower (which subscribes).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

struct mosquitto;

struct MqttOptions {
    QString host; // empty: no broker
    quint16 port = 1883;
    QString topic = QStringLiteral("kalvaro");
    QString id; // this Kalvaro's name on the bus; empty: the host name
    QString user;
    QString passwordFile; // first line is the password; only the owner may read or write it
    QString caFile;       // set: TLS, with the broker's certificate checked against it
    // The key that signs and checks every event message (first line, owner-only, as the
    // password file). Unset: the forwarder publishes unsigned; the follower takes nothing.
    QString busKeyFile;

    // Events waiting for the broker at most, those handed to the client library and not yet
    // acknowledged included. What comes beyond is dropped and counted.
    std::size_t queueCapacity = 100'000;
    int keepAliveSeconds = 30;
    // Reconnect back-off: doubled after each failed attempt, from min up to max.
    int reconnectMinSeconds = 1;
    int reconnectMaxSeconds = 30;
    // A broker that acknowledges nothing for this long while messages wait for it is told of
    // as not answering (an idle link is watched by the keep-alive).
    int answerTimeoutSeconds = 10;

    bool IsOn() const { return !host.isEmpty(); }
    // The id as used: the mqtt_id setting or the host name.
    QString ReceiverId() const;
};

// The password: the first line of the file, without its line end. None, with *why, when the
// file cannot be read or group or others may read or write it.
std::optional<QByteArray> ReadPasswordFile(const QString& path, QString* why);
// The bus key: read as the password is, and at least kMinBusKeyBytes long.
inline constexpr int kMinBusKeyBytes = 32;
std::optional<QByteArray> ReadBusKeyFile(const QString& path, QString* why);

// A new client for these options: clean session, credentials, TLS (CMqttLink runs it). None,
// with *why (never holding the password), when the options cannot be applied.
mosquitto* NewMqttClient(const MqttOptions& options, void* owner, QString* why);
// "host:port" of the broker, for messages.
QString BrokerText(const MqttOptions& options);
