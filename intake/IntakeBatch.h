// What the reader thread hands to the window's thread: reports and the notes of
// connections placed among them. Plain C++.
#pragma once

#include "base/HandOverArray.h"
#include "intake/ReceivedReport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Something that happened to a connection, in its place among the reports.
struct ConnectionNote {
    enum class Kind : std::uint8_t {
        Accepted,
        Closed,        // by the peer, by a reset, or to make room
        Failed,        // closed on an error other than a reset; error says which
        Refused,       // closed before a byte was read: not in the allow list
        MadeRoom,      // the cap was reached: this connection is closed next (ConnectionCap.h)
        AcceptPaused,  // accepting failed (error); it resumes by itself
        AcceptResumed, // accepting works again
    };
    Kind kind = Kind::Accepted;
    std::size_t reportsBefore = 0; // reports of the same batch that came before this note
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    int error = 0;                  // errno, for Failed and AcceptPaused
    std::uint64_t droppedBytes = 0; // Closed, Failed: bytes that were not part of a report
    std::uint64_t reports = 0;      // handed over from the connection until this note
};

// What the reader hands over: reports in the order they were numbered, and the notes
// placed among them.
//
// The reports lie in chunks of up to a huge page each, which go round between the two
// threads: the reader fills them, the window's thread hands them on and gives each back as
// soon as it is done with it, and the reader fills it again. A flood so needs room only for
// the reports that wait at one time, each written once and never copied to grow an array,
// and after its first moments it fills memory already in use: fresh memory is what a
// virtual machine is slowest to give. A trickle keeps one small chunk.
struct IntakeBatch {
    using Chunk = CHandOverArray<ReceivedReport>;
    static constexpr std::size_t kChunkReports =
        CHugePageAllocator<ReceivedReport>::kHugePage / sizeof(ReceivedReport);

    std::vector<Chunk> chunks; // in order; none is empty
    std::size_t reportCount = 0;
    std::vector<ConnectionNote> notes;

    bool Empty() const { return reportCount == 0 && notes.empty(); }
    void Clear() {
        chunks.clear();
        reportCount = 0;
        notes.clear();
    }
    // Adds a report after the others; a new chunk is taken from spare when there is one.
    void Append(const ReceivedReport& report, std::vector<Chunk>& spare);
    // Moves every report and note to the end of to and leaves this batch empty. A chunk that
    // fits into the room left in to's last chunk is copied there and goes to spare.
    void MoveTo(IntakeBatch& to, std::vector<Chunk>& spare);
};
