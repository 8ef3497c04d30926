/*
 * Log category of the receiver; info and debug are off by default.
 */
#include "receiver/ReceiverLog.h"

Q_LOGGING_CATEGORY(lcReceiver, "kalvaro.receiver", QtWarningMsg)
