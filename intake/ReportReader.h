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
#include <bit>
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
        // Bytes that can neither decide nor cut short the report held are only added to it.
        if (m_nHeld > 0 && m_nHeld + size < m_nNeed && FindFirstLetter(data, 0, size) == size) {
            std::memcpy(&m_Held[m_nHeld], data, size);
            m_nHeld += size;
            return;
        }
        // What is held is framed together with as much of data as it can need; once the
        // framing has taken every byte held, the rest of data is framed in place.
        while (m_nHeld > 0) {
            if (size == 0)
                return;
            const std::size_t held = m_nHeld;
            const std::size_t take = std::min(kHoldSize - held, size);
            std::memcpy(&m_Held[held], data, take);
            const std::size_t used =
                Frame(m_Held.data(), held + take, false, m_nScanFrom, onReport);
            if (used >= held) {
                data += used - held;
                size -= used - held;
                m_nHeld = 0;
                break;
            }
            // A full hold always frames something, so this ends.
            m_nHeld = held + take - used;
            if (used > 0)
                std::memmove(m_Held.data(), &m_Held[used], m_nHeld);
            data += take;
            size -= take;
        }
        const std::size_t used = Frame(data, size, false, kMagicSize, onReport);
        m_nHeld = size - used;
        if (m_nHeld > 0)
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
        Frame(m_Held.data(), m_nHeld, true, m_nScanFrom, onReport);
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

    static bool IsMagic(const std::uint8_t* p) {
        return p[0] == kMagic[0] && p[1] == kMagic[1] && p[2] == kMagic[2] && p[3] == kMagic[3];
    }
    static bool IsMagicPrefix(const std::uint8_t* p, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (p[i] != kMagic[i])
                return false;
        }
        return true;
    }

    // The first kMagic[0] in p[from, end), or end. Reports are short and seldom hold one: the
    // bytes are tested eight at a time and all together first, without a branch or a library
    // call, which the compiler may widen further.
    static std::size_t FindFirstLetter(const std::uint8_t* p, std::size_t from, std::size_t end) {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t kOnes = 0x0101010101010101u;
            constexpr std::uint64_t kLetters = kOnes * kMagic[0];
            std::uint64_t any = 0;
            std::size_t k = from;
            for (; k + 8 <= end; k += 8) {
                std::uint64_t word;
                std::memcpy(&word, p + k, 8);
                word ^= kLetters; // the letter's bytes are zero now
                any |= (word - kOnes) & ~word & (kOnes << 7);
            }
            if (any == 0)
                from = k;
        }
        for (; from < end; ++from) {
            if (p[from] == kMagic[0])
                return from;
        }
        return end;
    }

    // Whether p[0, size) holds kMagic[0]; size is at least 16. Sixteen bytes are compared at a
    // time where the compiler has vectors; eight at a time otherwise.
    template <std::size_t size> static bool AnyLetter(const std::uint8_t* p) {
        static_assert(size >= 16 && size % 8 == 0);
#if defined(__GNUC__)
        typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
        typedef std::int8_t Flags16 __attribute__((vector_size(16)));
        Flags16 any{};
        auto test = [&](std::size_t at) {
            Bytes16 v;
            std::memcpy(&v, p + at, 16);
            any |= v == kMagic[0];
        };
        for (std::size_t k = 0; k + 16 <= size; k += 16)
            test(k);
        if (size % 16 != 0)
            test(size - 16); // overlaps bytes tested already, which does no harm
        std::uint64_t halves[2];
        std::memcpy(halves, &any, 16);
        return (halves[0] | halves[1]) != 0;
#else
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kLetters = kOnes * kMagic[0];
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < size; k += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + k, 8);
            word ^= kLetters;
            any |= (word - kOnes) & ~word & (kOnes << 7);
        }
        return any != 0;
#endif
    }

    // Where a magic begins inside the report at p (from offset from on, before span), within
    // the size bytes there: 0 when none does; whole is false when the bytes there so far are
    // only the start of one.
    static std::size_t InnerMagic(const std::uint8_t* p, std::size_t from, std::size_t span,
                                  std::size_t size, bool& whole) {
        const std::size_t end = std::min(span, size);
        // The usual case, a whole report searched at once: a test of fixed size, unrolled.
        if (from == kMagicSize && end == span &&
            !(span == kReportSize ? AnyLetter<kReportSize - kMagicSize>(p + kMagicSize)
                                  : AnyLetter<kHeaderSize - kMagicSize>(p + kMagicSize)))
            return 0;
        for (std::size_t k = FindFirstLetter(p, from, end); k < end;
             k = FindFirstLetter(p, k + 1, end)) {
            if (k + kMagicSize <= size) {
                if (IsMagic(p + k)) {
                    whole = true;
                    return k;
                }
            } else if (IsMagicPrefix(p + k, size - k)) {
                whole = false;
                return k;
            }
        }
        return 0;
    }

    // Frames p[0, size) from the reader's state and returns how many bytes it
    // took; the rest must wait for more bytes. With final, there are no more:
    // everything is taken.
    //
    // scanFrom: how far the search for a magic inside a report beginning at p[0] got before
    // (a report that comes in many small reads is not searched from its start each time).
    template <class OnReport>
    std::size_t Frame(const std::uint8_t* p, std::size_t size, bool final, std::size_t scanFrom,
                      OnReport& onReport) {
        std::size_t pos = 0;
        while (pos < size) {
            // The usual case, a whole report with no first letter of a magic after its own:
            // none of the questions below.
            if (m_bInStep && size - pos >= kReportSize && IsMagic(p + pos) &&
                ReadBigEndian32(p + pos + 8) == kRecordLengthRead &&
                !AnyLetter<kReportSize - kMagicSize>(p + pos + kMagicSize)) {
                Deliver(p + pos, kReportSize, false, onReport);
                pos += kReportSize;
                continue;
            }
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
            if (left < kMagicSize ? final || !IsMagicPrefix(at, left) : !IsMagic(at)) {
                ++m_nDroppedBytes;
                ++pos;
                m_bInStep = false;
                continue;
            }
            if (left < kMagicSize) {
                m_nScanFrom = kMagicSize;
                m_nNeed = 0;
                return pos;
            }
            const bool lengthKnown = left >= kLengthKnownAt;
            const bool withRecord = lengthKnown && ReadBigEndian32(at + 8) == kRecordLengthRead;
            const std::size_t span = withRecord ? kReportSize : kHeaderSize;
            bool whole = false;
            const std::size_t inner =
                InnerMagic(at, pos == 0 ? scanFrom : kMagicSize, span, left, whole);
            const std::size_t cut = whole ? inner : 0;
            // Where the search resumes when this report waits for more bytes: a magic may still
            // begin in the last three bytes here.
            m_nScanFrom =
                inner != 0 ? inner : std::max(kMagicSize, std::min(span, left) - (kMagicSize - 1));
            // And until which it waits unless a first letter of a magic comes.
            m_nNeed = inner != 0 ? 0 : span;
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
                    if (!final) {
                        if (inner == 0)
                            m_nNeed = kLengthKnownAt; // a record_length other than 24 ends it
                        return pos;
                    }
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
            if (inner != 0 && !final)
                return pos;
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
        // Whole reports, by far the most, are copied in pieces of fixed size.
        if (size == kReportSize) {
            std::memcpy(report.header.bytes.data(), p, kHeaderSize);
            std::memcpy(report.record.bytes.data(), p + kHeaderSize, kRecordSize);
        } else if (size == kHeaderSize) {
            std::memcpy(report.header.bytes.data(), p, kHeaderSize);
        } else {
            std::memcpy(report.header.bytes.data(), p, std::min(size, kHeaderSize));
            // Only a report that carries record_length 24 is longer than its header.
            if (size > kHeaderSize)
                std::memcpy(report.record.bytes.data(), p + kHeaderSize, size - kHeaderSize);
        }
        Call(onReport, report, truncated);
        m_bInStep = true;
    }

    std::array<std::uint8_t, kHoldSize> m_Held{};
    std::size_t m_nHeld = 0; // bytes held from the last reads, all from one candidate on
    std::size_t m_nScanFrom = kMagicSize; // see Frame
    std::size_t m_nNeed = 0;              // held bytes that may decide something; 0: any
    bool m_bInStep = true;
    std::uint64_t m_nDroppedBytes = 0;
};
