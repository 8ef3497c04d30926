/*
 * Keeps a locked list of the journals now alive; the first one added registers an atexit handler
 * that waits for each in turn to finish writing and logs how it went.
 */
#include "journal/JournalExitGuard.h"

#include "journal/Journal.h"
#include "journal/JournalLog.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// How long an ending process waits for each journal: 10,000 reports take a few milliseconds.
constexpr int kWriteAtExitMs = 5000;

std::mutex g_Mutex;
std::vector<CJournal*> g_Live; // guarded by g_Mutex

// The lock is held through the waits, so a Remove on another thread blocks until the handler is
// done.
void WriteLiveJournals() {
    std::lock_guard lock(g_Mutex);
    for (CJournal* journal : g_Live) {
        // Counted before the wait: after a successful one nothing would be left to report.
        const std::uint64_t waiting = journal->PendingCount();
        if (!journal->WaitWritten(kWriteAtExitMs))
            qCWarning(lcJournal) << "The process ends with" << journal->PendingCount()
                                 << "records not written to" << journal->Path();
        else if (waiting > 0)
            qCInfo(lcJournal) << "Wrote" << waiting << "records as the process ended";
    }
}

} // namespace

namespace JournalExitGuard {

void Add(CJournal* journal) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(WriteLiveJournals); });
    std::lock_guard lock(g_Mutex);
    g_Live.push_back(journal);
}

// A journal not in the list is no error.
void Remove(CJournal* journal) {
    std::lock_guard lock(g_Mutex);
    g_Live.erase(std::remove(g_Live.begin(), g_Live.end(), journal), g_Live.end());
}

} // namespace JournalExitGuard
