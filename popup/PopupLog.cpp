/*
 * Defines the popups' logging category once; Qt filter rules match its string name.
 */
#include "popup/PopupLog.h"

Q_LOGGING_CATEGORY(lcPopup, "kalvaro.popup", QtWarningMsg)
