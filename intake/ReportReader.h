// Takes event reports off a DVR connection's byte stream.
//
// TCP delivers bytes, not messages, so a report may arrive split over several
// reads or several reports in one. The reader keeps at most one report's
// bytes between reads and hands over every report as soon as it is complete:
// its 100-byte header has arrived and, when the header's record_length is
// exactly 24, the 24-byte record too. A header without the magic "QARN" is
// dropped (all 100 bytes); any other record_length gives a report with an
// all-zero record and reading goes on right after the header.
#pragma once

#include "intake/ReportLayout.h"

#include <algorithm>
#include <cstring>

struct EventReport {
    REPORT_HEADER header;
    EVENT_RECORD record; // all zero when the record was not read
};

class CReportReader {
public:
    // Consumes size bytes and calls onReport(const EventReport&) for each
    // report completed, in stream order.
    template <class OnReport>
    void Feed(const std::uint8_t* data, std::size_t size, OnReport&& onReport) {
        while (size > 0) {
            if (m_filled < kHeaderSize) {
                const std::size_t take = std::min(kHeaderSize - m_filled, size);
                std::memcpy(&m_report.header.bytes[m_filled], data, take);
                m_filled += take;
                data += take;
                size -= take;
                if (m_filled < kHeaderSize)
                    return;
                if (!m_report.header.HasMagic()) {
                    Reset();
                    continue;
                }
                if (m_report.header.RecordLength() != kRecordLengthRead) {
                    onReport(static_cast<const EventReport&>(m_report));
                    Reset();
                    continue;
                }
            }
            const std::size_t have = m_filled - kHeaderSize;
            const std::size_t take = std::min(kRecordSize - have, size);
            std::memcpy(&m_report.record.bytes[have], data, take);
            m_filled += take;
            data += take;
            size -= take;
            if (m_filled == kReportSize) {
                onReport(static_cast<const EventReport&>(m_report));
                Reset();
            }
        }
    }

    // True while part of a report has arrived and the rest has not.
    bool HasPartial() const { return m_filled > 0; }

    // Ends a partial report (its connection closed, or the rest did not come in
    // time): it is handed over with its missing bytes zero when its magic is
    // complete, and dropped otherwise. The next byte starts a new report.
    template <class OnReport> void Flush(OnReport&& onReport) {
        if (m_filled >= 4 && m_report.header.HasMagic())
            onReport(static_cast<const EventReport&>(m_report));
        Reset();
    }

private:
    void Reset() {
        m_report = EventReport{};
        m_filled = 0;
    }

    EventReport m_report{};
    std::size_t m_filled = 0; // bytes of the current report received, 0..124
};
