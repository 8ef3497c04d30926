/*
 * Defines kalvaro.mqtt, whose debug and info messages start disabled.
 */
#include "forward/MqttLog.h"

Q_LOGGING_CATEGORY(lcMqtt, "kalvaro.mqtt", QtWarningMsg)
