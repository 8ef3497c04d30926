/*
 * Defines the journal's logging category, which lets warnings and worse through by default.
 */
#include "journal/JournalLog.h"

Q_LOGGING_CATEGORY(lcJournal, "kalvaro.journal", QtWarningMsg)
