// Takes event reports off a DVR connection's byte stream.
//
// TCP delivers bytes, not messages, so a report may arrive split over several
// reads or several reports in one. A report starts with the magic "QARN" and
// is its 100-byte header and, when the header's record_length is exactly 24,
// the 24-byte record too; any other record_length gives a report with an
// all-zero record.
//
// The reader is in step at the connection's start and right after a report:
// there a magic begins a report whatever its record_length, as a DVR sends
// them. Any other byte puts the reader out of step; it then looks for the
// magic byte by byte, dropping and counting the bytes before it, and takes
// what it finds only when it carries record_length 24: "QARN" inside junk is
// far more often junk than a header of another length. A candidate that does
// not carry 24 costs only its first byte; the search goes on right after it.
//
// A magic that begins inside a report (after its first byte) means the report
// was torn and the DVR started over: the report ends there, and the next one
// begins at that magic. In step the torn report still counts, handed over
// truncated with its missing bytes zero; out of step it is dropped, since
// nothing vouches for it. A whole report whose last bytes could begin a magic
// is held until the next bytes tell, or until Flush.
//
// The reader keeps at most one report's bytes and three more between reads and
// hands over every report as soon as it is known to be whole.
//
// A callback takes either (const EventReport&) or (const EventReport&, bool
// truncated); truncated is true for a report cut short by a magic inside it or
// ended by Flush before all of its bytes came.
#pragma once

#include "intake/ReportLayout.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

struct EventReport {
    REPORT_HEADER header;
    EVENT_RECORD record; // all zero when the record was not read
};

class CReportReader {
public:
    // Consumes size bytes and calls onReport for each report completed, in
    // stream order.
    template <class OnReport>
    void Feed(const std::uint8_t* data, std::size_t size, OnReport&& onReport) {
        // What is held is framed together with as much of data as it can need; once the
        // framing has taken every byte held, the rest of data is framed in place.
        while (m_nHeld > 0) {
            if (size == 0)
                return;
            const std::size_t held = m_nHeld;
            const std::size_t take = std::min(kHoldSize - held, size);
            std::memcpy(&m_Held[held], data, take);
            const std::size_t used = Frame(m_Held.data(), held + take, false, onReport);
            if (used >= held) {
                data += used - held;
                size -= used - held;
                m_nHeld = 0;
                break;
            }
            // A full hold always frames something, so this ends.
            m_nHeld = held + take - used;
            std::memmove(m_Held.data(), &m_Held[used], m_nHeld);
            data += take;
            size -= take;
        }
        const std::size_t used = Frame(data, size, false, onReport);
        m_nHeld = size - used;
        std::memcpy(m_Held.data(), data + used, m_nHeld);
    }

    // True while bytes are held that may still become (or end) a report: part of
    // a report, the first bytes of a magic, or a whole report whose last bytes
    // may begin one. Bytes that cannot start a report never count.
    bool HasPartial() const { return m_nHeld > 0; }

    // Ends what is held (its connection closed, or the rest did not come in
    // time): a report short of bytes is completed with zero bytes and handed
    // over truncated, by the same rules as one that came whole; a part of a
    // magic is dropped.
    template <class OnReport> void Flush(OnReport&& onReport) {
        Frame(m_Held.data(), m_nHeld, true, onReport);
        m_nHeld = 0;
    }

    // Bytes dropped so far because they stood outside any report: for the log,
    // which counts them rather than telling each one.
    std::uint64_t DroppedBytes() const { return m_nDroppedBytes; }

private:
    static constexpr std::size_t kMagicSize = 4;
    static constexpr std::uint8_t kMagic[kMagicSize] = {'Q', 'A', 'R', 'N'};
    // Bytes after the header's start up to and with record_length.
    static constexpr std::size_t kLengthKnownAt = 12;
    // A report and the bytes that tell whether a magic begins in its last three.
    static constexpr std::size_t kHoldSize = kReportSize + kMagicSize - 1;

    static bool IsMagicPrefix(const std::uint8_t* p, std::size_t size) {
        return std::memcmp(p, kMagic, size) == 0;
    }

    // The first magic wholly in p[from, size) that begins before end, or 0.
    static std::size_t InnerMagic(const std::uint8_t* p, std::size_t from, std::size_t end,
                                  std::size_t size) {
        if (size < kMagicSize)
            return 0;
        end = std::min(end, size - kMagicSize + 1);
        while (from < end) {
            const void* q = std::memchr(p + from, kMagic[0], end - from);
            if (!q)
                return 0;
            const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - p);
            if (std::memcmp(p + at, kMagic, kMagicSize) == 0)
                return at;
            from = at + 1;
        }
        return 0;
    }

    // Frames p[0, size) from the reader's state and returns how many bytes it
    // took; the rest must wait for more bytes. With final, there are no more:
    // everything is taken.
    template <class OnReport>
    std::size_t Frame(const std::uint8_t* p, std::size_t size, bool final, OnReport& onReport) {
        std::size_t pos = 0;
        while (pos < size) {
            if (!m_bInStep) {
                const void* q = std::memchr(p + pos, kMagic[0], size - pos);
                const std::size_t skip =
                    q ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - (p + pos))
                      : size - pos;
                m_nDroppedBytes += skip;
                pos += skip;
                if (pos == size)
                    break;
            }
            const std::uint8_t* at = p + pos;
            const std::size_t left = size - pos;
            if (left < kMagicSize ? final || !IsMagicPrefix(at, left)
                                  : std::memcmp(at, kMagic, kMagicSize) != 0) {
                ++m_nDroppedBytes;
                ++pos;
                m_bInStep = false;
                continue;
            }
            if (left < kMagicSize)
                return pos;
            const bool lengthKnown = left >= kLengthKnownAt;
            const bool withRecord =
                lengthKnown && ReadBigEndian32(at + 8) == kRecordLengthRead;
            const std::size_t span = withRecord ? kReportSize : kHeaderSize;
            const std::size_t cut = InnerMagic(at, kMagicSize, span, left);
            if (!m_bInStep) {
                if (lengthKnown && !withRecord) {
                    ++m_nDroppedBytes; // not a report: the search goes on after its first byte
                    ++pos;
                    continue;
                }
                if (cut != 0) {
                    m_nDroppedBytes += cut;
                    pos += cut;
                    continue;
                }
                if (!lengthKnown) {
                    if (!final)
                        return pos;
                    // Its record_length completed with zero bytes is not 24.
                    ++m_nDroppedBytes;
                    ++pos;
                    continue;
                }
            } else if (cut != 0) {
                Deliver(at, cut, true, onReport);
                pos += cut;
                continue;
            }
            if (left < span) {
                if (!final)
                    return pos;
                Deliver(at, left, true, onReport);
                pos = size;
                continue;
            }
            // Whole; but a magic that begins in its last bytes would still cut it short.
            if (!final && left < span + kMagicSize - 1) {
                bool maybe = false;
                for (std::size_t k = left - (kMagicSize - 1); k < span && !maybe; ++k)
                    maybe = IsMagicPrefix(at + k, left - k);
                if (maybe)
                    return pos;
            }
            Deliver(at, span, false, onReport);
            pos += span;
        }
        return size;
    }

    template <class OnReport>
    static void Call(OnReport& onReport, const EventReport& report, bool truncated) {
        if constexpr (std::is_invocable_v<OnReport&, const EventReport&, bool>)
            onReport(report, truncated);
        else
            onReport(report);
    }

    // Hands over the report of the size bytes at p, the rest zero; the reader is
    // in step after it.
    template <class OnReport>
    void Deliver(const std::uint8_t* p, std::size_t size, bool truncated, OnReport& onReport) {
        EventReport report; // all zero
        const std::size_t headerBytes = std::min(size, kHeaderSize);
        std::memcpy(report.header.bytes.data(), p, headerBytes);
        if (size > kHeaderSize && report.header.RecordLength() == kRecordLengthRead)
            std::memcpy(report.record.bytes.data(), p + kHeaderSize, size - kHeaderSize);
        Call(onReport, report, truncated);
        m_bInStep = true;
    }

    std::array<std::uint8_t, kHoldSize> m_Held{};
    std::size_t m_nHeld = 0; // bytes held from the last reads, all from one candidate on
    bool m_bInStep = true;
    std::uint64_t m_nDroppedBytes = 0;
};
