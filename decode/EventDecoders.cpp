#include "decode/EventDecoders.h"

#include <span>
#include <string_view>

#include "decode/EventTables.h"

using event_tables::ShortText;

namespace {

constexpr int kNameColumn = 1;
constexpr int kTimeColumn = 2;
constexpr int kInformationColumn = 3;

// Calendar date of a day count since 1970-01-01 (days-to-civil on the
// proleptic Gregorian calendar, in 400-year eras starting 0000-03-01).
// Unsigned 64-bit throughout: the input is never negative, so there is no
// time_t, no time zone and no year-2038 limit.
struct CivilDate {
    std::uint32_t year;
    std::uint32_t month; // 1..12
    std::uint32_t day;   // 1..31
};

CivilDate CivilFromDays(std::uint64_t daysSince1970) {
    const std::uint64_t z = daysSince1970 + 719468; // days since 0000-03-01
    const std::uint64_t era = z / 146097;
    const std::uint64_t dayOfEra = z - era * 146097; // 0..146096
    const std::uint64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365; // 0..399
    const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint64_t shiftedMonth = (5 * dayOfYear + 2) / 153; // 0 = March .. 11 = February
    const std::uint64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const std::uint64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::uint64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<std::uint32_t>(year), static_cast<std::uint32_t>(month),
            static_cast<std::uint32_t>(day)};
}

ShortText EventTimeText(std::uint32_t seconds) {
    const std::uint64_t wide = seconds; // upper half zero: never negative
    const CivilDate date = CivilFromDays(wide / 86400);
    const auto secondOfDay = static_cast<std::uint32_t>(wide % 86400);
    ShortText text;
    text.AppendPadded(date.year, 4).Append("/").AppendPadded(date.month, 2).Append("/");
    text.AppendPadded(date.day, 2).Append(" ").AppendPadded(secondOfDay / 3600, 2).Append(":");
    text.AppendPadded(secondOfDay / 60 % 60, 2).Append(":").AppendPadded(secondOfDay % 60, 2);
    return text;
}

// The last step shared by all decoders: the non-empty texts go into their
// columns in the order name, time, information; an empty text leaves its
// cell as it is.
bool WriteCells(IEventCellSink& list, int row, std::string_view name, const ShortText& time,
                const ShortText& information) {
    if (!name.empty()) {
        list.SetItemText(row, kNameColumn, name);
    }
    if (!time.Empty()) {
        list.SetItemText(row, kTimeColumn, time.View());
    }
    if (!information.Empty()) {
        list.SetItemText(row, kInformationColumn, information.View());
    }
    return true;
}

// The network decoder accepts only kind bytes 1 to 96.
bool IsAcceptedNetworkKind(std::uint32_t code) {
    const std::uint32_t kind = code >> 24;
    return kind != 0 && kind <= 0x60;
}

} // namespace

std::string FormatEventTime(std::uint32_t seconds) {
    return std::string(EventTimeText(seconds).View());
}

// Category 1 reads its time word in network order like every other word;
// categories 2 to 5 read the same four bytes least significant byte first.

bool DecodeSystemEvent(const EVENT_RECORD& record, IEventCellSink& list, int row) {
    const ShortText time = EventTimeText(record.TimeNetworkOrder());
    const std::uint32_t code = record.Code();
    return WriteCells(list, row, event_tables::EventName(event_tables::kSystemEventNames, code),
                      time, event_tables::SystemEventInformation(code, record.Param1()));
}

bool DecodeActionEvent(const EVENT_RECORD& record, IEventCellSink& list, int row) {
    const ShortText time = EventTimeText(record.TimeLittleEndian());
    const std::uint32_t code = record.Code();
    return WriteCells(list, row, event_tables::EventName(event_tables::kActionEventNames, code),
                      time,
                      event_tables::ActionEventInformation(code, record.Param1(), record.Param2()));
}

bool DecodeRecordingEvent(const EVENT_RECORD& record, IEventCellSink& list, int row) {
    const ShortText time = EventTimeText(record.TimeLittleEndian());
    const std::uint32_t code = record.Code();
    return WriteCells(list, row, event_tables::EventName(event_tables::kRecordingEventNames, code),
                      time, event_tables::RecordingEventInformation(code, record.Param1()));
}

bool DecodeStatusEvent(const EVENT_RECORD& record, IEventCellSink& list, int row) {
    const ShortText time = EventTimeText(record.TimeLittleEndian());
    const std::uint32_t code = record.Code();
    return WriteCells(list, row, event_tables::EventName(event_tables::kStatusEventNames, code),
                      time, event_tables::StatusEventInformation(code, record.Param1()));
}

bool DecodeNetworkEvent(const EVENT_RECORD& record, IEventCellSink& list, int row) {
    const ShortText time = EventTimeText(record.TimeLittleEndian());
    const std::uint32_t code = record.Code();
    if (!IsAcceptedNetworkKind(code)) {
        return false; // nothing written, not even the time
    }
    return WriteCells(list, row, event_tables::EventName(event_tables::kNetworkEventNames, code),
                      time, event_tables::NetworkEventInformation(code));
}

bool DecodeEvent(const EVENT_RECORD& record, IEventCellSink& list, int row) {
    switch (record.Category()) {
    case 1:
        return DecodeSystemEvent(record, list, row);
    case 2:
        return DecodeActionEvent(record, list, row);
    case 3:
        return DecodeRecordingEvent(record, list, row);
    case 4:
        return DecodeStatusEvent(record, list, row);
    case 5:
        return DecodeNetworkEvent(record, list, row);
    default:
        return false;
    }
}
