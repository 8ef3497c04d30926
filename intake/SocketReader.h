// Reads the DVR connections on a thread of its own, with the system's readiness calls
// (epoll), and hands what it read to the window's thread in batches.
//
// Reading apart from the window keeps a busy window from holding up the sockets and a flood
// of reports from holding up the window: the reader takes the reports off each connection's
// byte stream, numbers them and collects them, together with notes of the connections that
// came, went or were refused, in an outbox. The window's thread takes the outbox as a whole
// when told and handles it at its own pace. The outbox is bounded: while too many reports
// wait to be handled, the reader stops reading and the DVRs' bytes wait in the system's
// buffers, so nothing is lost and memory stays bounded.
//
// Plain C++ over POSIX sockets and Linux's epoll.
#pragma once

#include "intake/AllowList.h"
#include "intake/IntakeBatch.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CSocketReader {
public:
    // A report that gets no new byte for this long is handed over with the bytes it has.
    static constexpr int kPartialTimeoutMs = 1000;
    // Reports waiting to be handled at which reading stops, and where it resumes.
    static constexpr std::size_t kMostWaiting = 1u << 15;
    static constexpr std::size_t kResumeWaiting = kMostWaiting / 2;
    // A flood's buffers go back to the system once nothing has come for this long. A flood
    // has moments with nothing to read or hand over; buffers given back then would be asked
    // for again at once, fresh pages every time.
    static constexpr int kQuietBeforeGiveBackMs = 1000;

    struct Options {
        std::uint32_t bindAddress = 0; // host order; 0: every IPv4 address
        std::uint16_t port = 0;
        int backlog = 1024;
        CAllowList allow;
        // Asked on the reader's thread at every accepted connection, before allow is
        // consulted: a list to use from now on when the setting changed since the last ask,
        // none otherwise. It must be cheap while nothing changed; it runs on no other thread.
        std::function<std::optional<CAllowList>()> allowUpdate;
        int maxConnections = 4000;
        // Reports are handed over at most this often, so that a steady trickle of them
        // wakes the window's thread a bounded number of times a second.
        int handOverGapMs = 0;
        // The shortest rest of the reader after two rounds in a row that read a little; it
        // rests until the next hand-over may go. A steady trickle is then read in rounds of many
        // connections, not one wake-up per report.
        int restMs = 0;
    };

    CSocketReader();
    ~CSocketReader();
    CSocketReader(const CSocketReader&) = delete;
    CSocketReader& operator=(const CSocketReader&) = delete;

    // Listens and starts reading. onHandOver is called on the reader's thread whenever the
    // outbox, empty until then or taken since, has something. False, with the reason in
    // *why, when the port cannot be bound.
    bool Start(const Options& options, std::function<void()> onHandOver, std::string* why);
    // Stops the thread and closes the listening socket and every connection at once,
    // without reading further. What waits in the outbox is dropped.
    void Stop();
    // Stops the thread, reads what the connections hold already (what the system has received
    // for them) and no further; everything taken off them (what waited for the next hand-over
    // too) is left in the outbox for Take(). The sockets stay open until Stop().
    void StopReading();

    // Moves everything waiting into batch (which must be empty).
    void Take(IntakeBatch& batch);
    // The taker has handled count reports of what it took: they no longer count as waiting.
    // The chunks in done, handled to their end, go back to the reader (done is left empty).
    void Handled(std::size_t count, std::vector<IntakeBatch::Chunk>& done);
    // Gives back the memory of the chunks the reader has not taken up again and of an empty
    // outbox (after a flood).
    void Trim();

    std::uint16_t Port() const { return m_nPort.load(); }
    int OpenConnectionCount() const { return m_nOpen.load(std::memory_order_relaxed); }
    bool IsAcceptPaused() const { return m_bAcceptPaused.load(std::memory_order_relaxed); }
    std::uint64_t ReportCount() const { return m_nSeq.load(std::memory_order_relaxed); }
    std::uint64_t DroppedByteCount() const { return m_nDropped.load(std::memory_order_relaxed); }

private:
    struct CClientSock;
    void Run();
    std::int64_t Now() const;
    int NextTimeoutMs(std::int64_t now) const;
    int RestMs(std::int64_t now) const;
    void Rest(int ms);
    void OnSocketAccept(std::int64_t now);
    void PauseAccepting(std::int64_t now, int error);
    void MakeRoom();
    void OnSocketReceive(CClientSock& c, std::size_t budget, std::int64_t now);
    void Close(CClientSock& c, ConnectionNote::Kind kind, int error);
    void Stage(CClientSock& c, const EventReport& report, bool truncated);
    void FlushPartial(CClientSock& c);
    void TrackPartial(CClientSock& c, bool bytesCame, std::int64_t now);
    void ForgetPartial(CClientSock& c);
    void EndPartials(std::int64_t now);
    void ReadWhatWaits();
    void Note(ConnectionNote::Kind kind, const CClientSock* c, int error = 0);
    void Publish(std::int64_t now);
    void WaitWhileFull();

    Options m_Options;
    std::function<void()> m_OnHandOver;
    int m_nServerSock = -1; // the listening socket
    int m_nEpollFd = -1;
    int m_nWakeFd = -1;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};

    // The reader thread's own.
    std::vector<std::unique_ptr<CClientSock>> m_ClientSocks; // indexed by descriptor
    std::vector<CClientSock*> m_Partials;                    // connections holding part of a report
    int m_nOpenHere = 0;
    std::uint64_t m_nAcceptedHere = 0;  // connections accepted, for their order at the cap
    std::uint64_t m_nSeqHere = 0;       // reports numbered; m_nSeq tells it to other threads
    std::int64_t m_nResumeAcceptAt = 0; // 0: accepting
    int m_nResumeDelayMs = 0;
    std::int64_t m_nLastHandOver = 0; // the last hand-over that carried reports
    std::int64_t m_nWallMs = 0;       // receive time of what is read now
    std::size_t m_nReadThisRound = 0;
    bool m_bMoreToRead = false;              // a connection had more than its share this round
    bool m_bLastRoundLight = false;          // the last round that read anything read only a little
    IntakeBatch m_Staging;                   // read in this round, not yet in the outbox
    std::vector<IntakeBatch::Chunk> m_Spare; // emptied chunks to fill again
    std::vector<char> m_Buffer;

    // Shared with the taker.
    std::mutex m_Mutex;
    std::condition_variable m_RoomToRead;
    IntakeBatch m_Outbox;
    std::vector<IntakeBatch::Chunk> m_Returned; // handled by the taker, for m_Spare
    bool m_bTold = false;                       // onHandOver called and the outbox not yet taken
    std::size_t m_nWaiting = 0; // reports handed over or in the outbox, not yet handled

    std::atomic<std::uint16_t> m_nPort{0};
    std::atomic<int> m_nOpen{0};
    std::atomic<bool> m_bAcceptPaused{false};
    std::atomic<std::uint64_t> m_nSeq{0};
    std::atomic<std::uint64_t> m_nDropped{0};
};
