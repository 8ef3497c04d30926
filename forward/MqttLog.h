// The logging category of the broker link. Warnings only by default.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMqtt)
