/*
 * Defines the launch logging category, which by default passes warnings and above.
 */
#include "launch/LaunchLog.h"

Q_LOGGING_CATEGORY(lcLaunch, "kalvaro.launch", QtWarningMsg)
