#include "intake/IntakeBatch.h"

#include <algorithm>
#include <utility>

void IntakeBatch::Append(const ReceivedReport& report, std::vector<Chunk>& spare) {
    if (chunks.empty() || chunks.back().size() == kChunkReports) {
        if (!spare.empty()) {
            chunks.push_back(std::move(spare.back()));
            spare.pop_back();
        } else {
            Chunk& chunk = chunks.emplace_back();
            if (chunks.size() > 1)
                chunk.Reserve(kChunkReports); // a second chunk: a flood, no need to grow
        }
    }
    Chunk& last = chunks.back();
    if (last.size() == last.capacity() && last.size() > 0) {
        // A first chunk grows as a trickle becomes more; the step that would come near the
        // whole chunk goes to it at once, so that no huge page is filled only to be copied.
        std::size_t grown = 2 * last.capacity();
        if (2 * grown > kChunkReports)
            grown = kChunkReports;
        last.Reserve(grown);
    }
    last.Append(report);
    ++reportCount;
}

void IntakeBatch::MoveTo(IntakeBatch& to, std::vector<Chunk>& spare) {
    for (ConnectionNote& note : notes) {
        note.reportsBefore += to.reportCount;
        to.notes.push_back(note);
    }
    for (Chunk& chunk : chunks) {
        Chunk* last = to.chunks.empty() ? nullptr : &to.chunks.back();
        if (last && last->capacity() - last->size() >= chunk.size()) {
            // Copied: a chunk moved for a few reports would hold its whole room for them.
            last->Append(chunk); // within its room: nothing moves
            chunk.clear();
            spare.push_back(std::move(chunk));
        } else {
            to.chunks.push_back(std::move(chunk));
        }
    }
    to.reportCount += reportCount;
    Clear();
}
