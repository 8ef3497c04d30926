/*
 * Defines two logging categories, both silent below warning level by default.
 */
#include "app/AppLog.h"

Q_LOGGING_CATEGORY(lcApp, "kalvaro.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "kalvaro.settings", QtWarningMsg)
