/*
 * Defines the intake's log category; debug and info are off by default.
 */
#include "intake/IntakeLog.h"

Q_LOGGING_CATEGORY(lcIntake, "kalvaro.intake", QtWarningMsg)
