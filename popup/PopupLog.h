// The logging category of this subsystem. Warnings only by default: what an
// operator must know goes to stderr, nothing else.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPopup)
