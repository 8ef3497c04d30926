#include "intake/IntakeBatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Chunk = IntakeBatch::Chunk;

ReceivedReport Numbered(std::uint64_t seq) {
    ReceivedReport r;
    r.seq = seq;
    r.report.record.bytes[0] = static_cast<std::uint8_t>(seq);
    return r;
}

std::size_t CapacityOf(const std::vector<Chunk>& chunks) {
    std::size_t capacity = 0;
    for (const Chunk& c : chunks)
        capacity += c.capacity();
    return capacity;
}

// The reader's staging and outbox and the window's batch, as the two threads use them.
struct Circuit {
    IntakeBatch staging, outbox, taken;
    std::vector<Chunk> spare; // the reader's
    std::uint64_t numbered = 0;
    std::vector<std::uint64_t> handedOn;       // seqs in the order the window saw them
    std::vector<std::size_t> notesSeenAfter;   // reports handed on before each note
    std::vector<std::size_t> notesPlacedAfter; // reports numbered before each note
    std::size_t mostCapacity = 0;              // reports' room in all, at the worst

    void Read(std::size_t reports, bool noteFirst) {
        if (noteFirst) {
            staging.notes.push_back({});
            staging.notes.back().reportsBefore = staging.reportCount;
            notesPlacedAfter.push_back(numbered);
        }
        for (std::size_t i = 0; i < reports; ++i)
            staging.Append(Numbered(++numbered), spare);
        staging.MoveTo(outbox, spare);
        Watch();
    }
    // The window takes the outbox and hands it on chunk by chunk, giving each back.
    void HandOn() {
        std::swap(taken, outbox);
        std::size_t note = 0, before = 0;
        for (Chunk& chunk : taken.chunks) {
            ASSERT_FALSE(chunk.empty()) << "a batch holds an empty chunk";
            for (std::size_t i = 0; i < chunk.size(); ++i, ++before) {
                for (; note < taken.notes.size() && taken.notes[note].reportsBefore == before;
                     ++note)
                    notesSeenAfter.push_back(handedOn.size());
                handedOn.push_back(chunk[i].seq);
                ASSERT_EQ(chunk[i].report.record.bytes[0], std::uint8_t(chunk[i].seq));
            }
        }
        ASSERT_EQ(before, taken.reportCount);
        for (; note < taken.notes.size(); ++note)
            notesSeenAfter.push_back(handedOn.size());
        Watch();
        for (Chunk& chunk : taken.chunks) {
            chunk.clear();
            spare.push_back(std::move(chunk));
        }
        taken.Clear();
    }
    void Watch() {
        const std::size_t capacity = CapacityOf(staging.chunks) + CapacityOf(outbox.chunks) +
                                     CapacityOf(taken.chunks) + CapacityOf(spare);
        mostCapacity = std::max(mostCapacity, capacity);
    }
};

struct Load {
    std::string name;
    std::vector<std::size_t> rounds; // reports read in each round, repeated
    std::size_t roundsPerTake;       // rounds read before the window takes the outbox
    std::size_t repeat;
};

} // namespace

// Whatever the sizes of the reader's rounds and however far the window is behind, every
// report reaches the window once, in order, each note in its place, and the room the chunks
// hold stays within a small multiple of what waits at once (no empty chunks, no chunk per
// round of a trickle).
TEST(IntakeBatch, HandsOnEveryReportInOrderInBoundedRoom) {
    const std::size_t kChunk = IntakeBatch::kChunkReports;
    const std::vector<Load> loads = {
        {"a trickle of single reports, taken at once", {1}, 1, 500},
        {"single reports while the window is far behind", {1}, 3000, 2},
        {"rounds of a few hundred", {130, 7, 260}, 5, 40},
        {"rounds of most of a chunk", {kChunk - 5, kChunk / 2, 3}, 4, 5},
        {"rounds longer than a chunk", {3 * kChunk + 11, 1}, 2, 3},
    };
    for (const Load& load : loads) {
        SCOPED_TRACE(load.name);
        Circuit c;
        std::size_t mostWaiting = 0, round = 0;
        for (std::size_t r = 0; r < load.repeat; ++r) {
            for (std::size_t i = 0; i < load.roundsPerTake; ++i, ++round)
                c.Read(load.rounds[round % load.rounds.size()], round % 3 == 0);
            mostWaiting = std::max(mostWaiting, c.outbox.reportCount);
            c.HandOn();
            if (HasFatalFailure())
                return;
        }
        ASSERT_EQ(c.handedOn.size(), c.numbered);
        for (std::size_t i = 0; i < c.handedOn.size(); ++i)
            ASSERT_EQ(c.handedOn[i], i + 1) << "report " << i;
        EXPECT_EQ(c.notesSeenAfter, c.notesPlacedAfter);
        // Half-filled chunks at worst, a chunk of the reader's own and spares of the last.
        EXPECT_LE(c.mostCapacity, 2 * mostWaiting + 3 * kChunk) << "most waiting " << mostWaiting;
    }
}
