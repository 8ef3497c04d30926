// The journal's logging category: warnings an operator must see (the disk is
// full, the file is damaged or locked), once per change of condition.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcJournal)
