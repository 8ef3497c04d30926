// Takes event reports off a DVR connection's byte stream.
//
// TCP delivers bytes, not messages, so a report may arrive split over several
// reads or several reports in one. A report starts with the magic "QARN": the
// reader looks for it byte by byte, so whatever stands in front of a report (a
// stray byte, a line of text, the rest of a broken report) costs only those
// bytes, never the reports after them. Bytes that cannot start a magic are
// dropped and counted; at most the 3 last bytes of a read are kept when they
// may be the start of a magic completed by the next read. Once the magic is
// there, the report is its 100-byte header and, when the header's
// record_length is exactly 24, the 24-byte record too; any other
// record_length gives a report with an all-zero record, and the search for the
// next magic goes on right after the header. The reader keeps at most one
// report's bytes between reads and hands over every report as soon as it is
// complete.
//
// A callback takes either (const EventReport&) or (const EventReport&, bool
// truncated); truncated is true only for a report ended by Flush before all of
// its bytes came.
#pragma once

#include "intake/ReportLayout.h"

#include <algorithm>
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
        while (size > 0) {
            // The usual case, a whole report in the bytes and nothing held: read in place.
            if (m_nFilled == 0 && size >= kReportSize &&
                std::memcmp(data, kMagic, kMagicSize) == 0) {
                EventReport report;
                std::memcpy(report.header.bytes.data(), data, kHeaderSize);
                const bool withRecord = report.header.RecordLength() == kRecordLengthRead;
                const std::size_t length = withRecord ? kReportSize : kHeaderSize;
                if (withRecord)
                    std::memcpy(report.record.bytes.data(), data + kHeaderSize, kRecordSize);
                else
                    report.record = {};
                Call(onReport, report, false);
                data += length;
                size -= length;
                continue;
            }
            if (m_nFilled < kMagicSize) {
                if (m_nFilled == 0) {
                    // Nothing held: skip straight to the next byte that can start a magic.
                    const void* q = std::memchr(data, kMagic[0], size);
                    const std::size_t skip =
                        q ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - data)
                          : size;
                    m_nDroppedBytes += skip;
                    data += skip;
                    size -= skip;
                    if (size == 0)
                        return;
                }
                if (*data != kMagic[m_nFilled]) {
                    // No letter repeats in the magic, so no tail of the bytes held can start
                    // one either: they all go, and this byte is tried as a first byte.
                    m_nDroppedBytes += m_nFilled;
                    m_nFilled = 0;
                    continue;
                }
                m_Report.header.bytes[m_nFilled++] = *data++;
                --size;
                continue;
            }
            if (m_nFilled < kHeaderSize) {
                const std::size_t take = std::min(kHeaderSize - m_nFilled, size);
                std::memcpy(&m_Report.header.bytes[m_nFilled], data, take);
                m_nFilled += take;
                data += take;
                size -= take;
                if (m_nFilled < kHeaderSize)
                    return;
                if (m_Report.header.RecordLength() != kRecordLengthRead) {
                    Deliver(onReport, false);
                    continue;
                }
            }
            const std::size_t have = m_nFilled - kHeaderSize;
            const std::size_t take = std::min(kRecordSize - have, size);
            std::memcpy(&m_Report.record.bytes[have], data, take);
            m_nFilled += take;
            data += take;
            size -= take;
            if (m_nFilled == kReportSize)
                Deliver(onReport, false);
        }
    }

    // True while part of a report (or the first bytes of a magic) has arrived
    // and the rest has not. Bytes that cannot start a report never count.
    bool HasPartial() const { return m_nFilled > 0; }

    // Ends a partial report (its connection closed, or the rest did not come in
    // time): it is handed over, truncated, with its missing bytes zero when its
    // magic is complete; fewer bytes are dropped. The next byte starts the
    // search for a magic afresh.
    template <class OnReport> void Flush(OnReport&& onReport) {
        if (m_nFilled >= kMagicSize) {
            Deliver(onReport, true);
            return;
        }
        m_nDroppedBytes += m_nFilled;
        m_nFilled = 0;
    }

    // Bytes dropped so far because they stood outside any report: for the log,
    // which counts them rather than telling each one.
    std::uint64_t DroppedBytes() const { return m_nDroppedBytes; }

private:
    static constexpr std::size_t kMagicSize = 4;
    static constexpr std::uint8_t kMagic[kMagicSize] = {'Q', 'A', 'R', 'N'};

    template <class OnReport>
    static void Call(OnReport& onReport, const EventReport& report, bool truncated) {
        if constexpr (std::is_invocable_v<OnReport&, const EventReport&, bool>)
            onReport(report, truncated);
        else
            onReport(report);
    }
    template <class OnReport> void Deliver(OnReport& onReport, bool truncated) {
        Call(onReport, m_Report, truncated);
        m_Report = EventReport{};
        m_nFilled = 0;
    }

    EventReport m_Report{};
    std::size_t m_nFilled = 0; // bytes of the current report received, 0..124
    std::uint64_t m_nDroppedBytes = 0;
};
