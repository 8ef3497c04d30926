// A process can end through exit() without unwinding its stack: Qt does so when the display
// connection breaks (the X server gone at logout). The journals alive then would lose what waits
// in memory; the guard has each of them written first, from an atexit handler.
#pragma once

class CJournal;

namespace JournalExitGuard {

// Between a journal's start and its end (its destructor writes what waits itself).
void Add(CJournal* journal);
void Remove(CJournal* journal);

} // namespace JournalExitGuard
