// How Kalvaro reaches its MQTT broker: the settings mqtt, mqtt_topic, mqtt_id, mqtt_user,
// mqtt_password_file and mqtt_cafile, and the limits of the link. Shared by the forwarder
// (which publishes) and the follower (which subscribes).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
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

    // Events waiting for the broker at most, those handed to the client library and not yet
    // acknowledged included. What comes beyond is dropped and counted.
    std::size_t queueCapacity = 100'000;
    int keepAliveSeconds = 30;
    // Reconnect back-off: doubled after each failed attempt, from min up to max.
    int reconnectMinSeconds = 1;
    int reconnectMaxSeconds = 30;

    bool IsOn() const { return !host.isEmpty(); }
    // The id as used: the mqtt_id setting or the host name.
    QString ReceiverId() const;
};

// The password: the first line of the file, without its line end. None, with *why, when the
// file cannot be read or group or others may read or write it.
std::optional<QByteArray> ReadPasswordFile(const QString& path, QString* why);

// A new client for these options: clean session, credentials, TLS, reconnect back-off. None,
// with *why (never holding the password), when the options cannot be applied.
mosquitto* NewMqttClient(const MqttOptions& options, void* owner, QString* why);
// The first connection: libmosquitto's own thread retries only a connection that once
// started, so until then this retries with the back-off, calling wait(ms) between attempts
// (false: give up). Name resolution happens here: call it off the UI thread. The error of the
// first failed attempt goes to *firstError (MOSQ_ERR_SUCCESS when the first one worked).
bool ConnectWithBackoff(mosquitto* mosq, const MqttOptions& options,
                        const std::function<bool(int ms)>& wait, int* firstError);
// "host:port" of the broker, for messages.
QString BrokerText(const MqttOptions& options);
