/*
 * Decodes event records into list cells and checks the exact sequence of cell writes, the return
 * value and the calendar text of the time. Each DecodeCase row becomes a record through MakeRecord
 * and is decoded twice, once by the decoder the row names and once through DecodeEvent, each time
 * into a fresh RecordingSink. Separate tests cover the target row, the bound check of the name
 * lookup, and FormatEventTime, first on known dates and then against the standard calendar. The
 * case tables depend on the cell helpers and time constants defined before them.
 */
#include "decode/EventDecoders.h"
#include "decode/EventTables.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace {

// One SetItemText call as the list would receive it.
struct CellWrite {
    // Columns as the decoders fill them: 1 holds the event's name, 2 the time, 3 the information.
    int row;
    int column;
    std::string text;

    // Lets whole vectors of writes be compared, so a missing, extra or reordered write fails like
    // a wrong text does.
    bool operator==(const CellWrite&) const = default;
    // Defined as a friend so that GoogleTest finds it by argument-dependent lookup and shows
    // readable cells when two vectors differ.
    friend void PrintTo(const CellWrite& write, std::ostream* out) {
        *out << "(row " << write.row << ", column " << write.column << ", \"" << write.text
             << "\")";
    }
};

// Records every write in order, so a test can tell a cell that was left
// alone from one that was written.
class RecordingSink : public IEventCellSink {
public:
    // The text is copied because a view may point into a buffer that is gone once the call
    // returns.
    void SetItemText(int row, int column, std::string_view text) override {
        m_Writes.push_back({row, column, std::string(text)});
    }
    std::vector<CellWrite> m_Writes;
};

using Decoder = bool (*)(const EVENT_RECORD&, IEventCellSink&, int);

// Unlike 0 and the column numbers 1 to 3, so a decoder that ignored the row or swapped row and
// column would be caught.
constexpr int kRow = 7;
// The record's time word as its four bytes lie on the wire, first byte most
// significant. 0x4A3637C0 read in network order is 2009/06/15 12:00:00; read
// least significant byte first it is 0xC037364A, 2072/03/10 13:57:30.
constexpr std::uint32_t kZeroTime = 0x00000000;
constexpr std::uint32_t kTime4A36 = 0x4A3637C0;
// The same four bytes as kTime4A36 in reverse. A decoder that reads the least significant byte
// first gets 2009/06/15 from this one and 2072/03/10 from the other, so each date shows which
// order was used.
constexpr std::uint32_t kTimeC037 = 0xC037364A;
// Reads the same in either byte order, as does kZeroTime, so these two expect one date from all
// decoders.
constexpr std::uint32_t kTimeAllOnes = 0xFFFFFFFF;

CellWrite NameCell(std::string text) {
    return {kRow, 1, std::move(text)};
}
CellWrite TimeCell(std::string text) {
    return {kRow, 2, std::move(text)};
}
CellWrite InfoCell(std::string text) {
    return {kRow, 3, std::move(text)};
}
// Must stay before the case tables: objects at namespace scope are initialised in the order they
// stand in the file, and the tables copy this cell.
const CellWrite kEpochCell = TimeCell("1970/01/01 00:00:00");

// A record as a DVR sends it. param3 and param4 hold non-zero filler because
// no decoder may read them.
EVENT_RECORD MakeRecord(std::uint32_t code, std::uint32_t wireTime, std::uint32_t param1,
                        std::uint32_t param2) {
    ReportFields fields;
    fields.code = code;
    fields.time = wireTime;
    fields.timeOrder = TimeOrder::Network; // the bytes as given; the decoder picks the order
    fields.param1 = param1;
    fields.param2 = param2;
    fields.param3 = 0xA5A5A5A5;
    fields.param4 = 0x5A5A5A5A;
    // The builder makes a whole report; the decoders take only the record inside it.
    return BuildEventReport(fields).record;
}

std::string Hex(std::uint32_t value) {
    // Ten characters and the terminator need 11 bytes, so 16 leaves room.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The tables fill this with designated initialisers, which must follow the order of the members
// here; moving a member breaks every row that names it out of order. Members left out take the
// defaults below.
struct DecodeCase {
    const char* name;
    Decoder decoder;
    // Read byte by byte from the top: kind, category, a byte that does not take part in the name
    // lookup, and the index into the category's names. 0x05020001 is kind 5, category 2, index 1:
    // "Buzzer On" with information.
    std::uint32_t code;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
    // The default shows as 1970/01/01 00:00:00 whichever way the bytes are read, so rows that are
    // not about time can leave it out.
    std::uint32_t time = kZeroTime;
    // False means the record was refused; the rows that expect it also expect no writes at all. An
    // unknown index in a known category still returns true.
    bool result = true;
    // In the order name, time, information. A cell that is not listed must not be written, not
    // even with an empty text, since a write of "" would be recorded too.
    std::vector<CellWrite> writes;
};

// Shows the raw words in hexadecimal, so a failure can be traced to the kind, category and index
// bytes without looking up the row.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name << " {code " << Hex(c.code) << ", param1 " << Hex(c.param1) << ", param2 "
         << Hex(c.param2) << ", time bytes " << Hex(c.time) << ", returns " << std::boolalpha
         << c.result << ", " << c.writes.size() << " writes}";
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// The category's decoder writes exactly the expected cells in order, and
// dispatch by category gives the same writes and result.
TEST_P(DecodeTest, WritesExactlyTheExpectedCells) {
    const DecodeCase& c = GetParam();
    // The record is const and used for both runs, so any difference between them comes from the
    // choice of decoder.
    const EVENT_RECORD record = MakeRecord(c.code, c.time, c.param1, c.param2);

    RecordingSink direct;
    // Calls the row's decoder without the category check; the category byte plays its part only in
    // the dispatch further down.
    EXPECT_EQ(c.decoder(record, direct, kRow), c.result);
    EXPECT_EQ(direct.m_Writes, c.writes);

    // A second sink, because the first still holds the writes of the direct call.
    RecordingSink dispatched;
    // The row's category byte has to match its decoder, or this half fails: 0x05020001 goes to
    // DecodeActionEvent because its second byte is 2.
    EXPECT_EQ(DecodeEvent(record, dispatched, kRow), c.result);
    EXPECT_EQ(dispatched.m_Writes, c.writes);
}

// Names must be unique within one table and hold only letters, digits or underscores.
// TimeLittleEndian can recur in several tables because each one has its own prefix.
std::string CaseName(const ::testing::TestParamInfo<DecodeCase>& info) {
    return info.param.name;
}

// The information depends on kind and index together. With kind 1, indices 0x15 to 0x21 show the
// role, while 0x14 and 0x22 show nothing; 0x22 needs kind 7 and 0x14 needs kind 3. The role is the
// whole of param1: 0 is Administrator, 1 is User, and anything else leaves "[Local] " with its
// blank. 0x00000100 guards this, as its low byte alone would read as Administrator. System records
// are the ones whose time is read in network order.
const std::vector<DecodeCase> kSystemCases = {
    {.name = "PowerOnAdministratorAtEpoch",
     .decoder = DecodeSystemEvent,
     .code = 0x01010001,
     .param1 = 0,
     .writes = {NameCell("Power On"), kEpochCell, InfoCell("[Local] Administrator")}},
    {.name = "LogInUser",
     .decoder = DecodeSystemEvent,
     .code = 0x01010020,
     .param1 = 1,
     .writes = {NameCell("Log in"), kEpochCell, InfoCell("[Local] User")}},
    {.name = "UnknownRoleKeepsTrailingBlank",
     .decoder = DecodeSystemEvent,
     .code = 0x01010020,
     .param1 = 7,
     .writes = {NameCell("Log in"), kEpochCell, InfoCell("[Local] ")}},
    {.name = "RoleReadAsWholeWord",
     .decoder = DecodeSystemEvent,
     .code = 0x01010001,
     .param1 = 0x00000100,
     .writes = {NameCell("Power On"), kEpochCell, InfoCell("[Local] ")}},
    {.name = "RoleIgnoresParam2",
     .decoder = DecodeSystemEvent,
     .code = 0x0101000b,
     .param1 = 1,
     .param2 = 0,
     .writes = {NameCell("UPS Low Battery"), kEpochCell, InfoCell("[Local] User")}},
    {.name = "SetupChangeRangeFirst",
     .decoder = DecodeSystemEvent,
     .code = 0x01010015,
     .param1 = 0,
     .writes = {NameCell("Recording Setup Change"), kEpochCell, InfoCell("[Local] Administrator")}},
    {.name = "SetupChangeRangeMiddle",
     .decoder = DecodeSystemEvent,
     .code = 0x0101001e,
     .param1 = 1,
     .writes = {NameCell("System Check Confirm"), kEpochCell, InfoCell("[Local] User")}},
    {.name = "SetupChangeRangeLastIsLogOut",
     .decoder = DecodeSystemEvent,
     .code = 0x01010021,
     .param1 = 0,
     .writes = {NameCell("Log out"), kEpochCell, InfoCell("[Local] Administrator")}},
    {.name = "CopyEndWithKindOneIsBeforeRange",
     .decoder = DecodeSystemEvent,
     .code = 0x01010014,
     .writes = {NameCell("Copy End"), kEpochCell}},
    {.name = "DvrCallbackUserRole",
     .decoder = DecodeSystemEvent,
     .code = 0x07010022,
     .param1 = 1,
     .writes = {NameCell("DVR Callback"), kEpochCell, InfoCell("[Local] User")}},
    {.name = "DvrCallbackWithKindOneIsAfterRange",
     .decoder = DecodeSystemEvent,
     .code = 0x01010022,
     .writes = {NameCell("DVR Callback"), kEpochCell}},
    {.name = "PlaybackStartUserRole",
     .decoder = DecodeSystemEvent,
     .code = 0x02010005,
     .param1 = 0,
     .writes = {NameCell("Playback Start"), kEpochCell, InfoCell("[Local] Administrator")}},
    {.name = "PlaybackStartWithKindOneHasNoInformation",
     .decoder = DecodeSystemEvent,
     .code = 0x01010005,
     .writes = {NameCell("Playback Start"), kEpochCell}},
    {.name = "PlaybackEndWithKindOneHasNoInformation",
     .decoder = DecodeSystemEvent,
     .code = 0x01010006,
     .writes = {NameCell("Playback End"), kEpochCell}},
    {.name = "CopyStartLocal",
     .decoder = DecodeSystemEvent,
     .code = 0x03010007,
     .writes = {NameCell("Copy Start"), kEpochCell, InfoCell("Local")}},
    {.name = "CopyStartWithKindOneHasNoInformation",
     .decoder = DecodeSystemEvent,
     .code = 0x01010007,
     .writes = {NameCell("Copy Start"), kEpochCell}},
    {.name = "PtzControlLocal",
     .decoder = DecodeSystemEvent,
     .code = 0x0401000a,
     .writes = {NameCell("PTZ Control"), kEpochCell, InfoCell("Local")}},
    {.name = "TimeChangeLocalWhateverTheParameters",
     .decoder = DecodeSystemEvent,
     .code = 0x0d01000c,
     .param1 = 1,
     .param2 = 0xFFFFFFFF,
     .writes = {NameCell("Time Change"), kEpochCell, InfoCell("Local")}},
    {.name = "CopyEndLocal",
     .decoder = DecodeSystemEvent,
     .code = 0x03010014,
     .writes = {NameCell("Copy End"), kEpochCell, InfoCell("Local")}},
    {.name = "SystemUpgradeHasNoInformation",
     .decoder = DecodeSystemEvent,
     .code = 0x0101000d,
     .writes = {NameCell("System Upgrade"), kEpochCell}},
    {.name = "NtpClientHasNoInformation",
     .decoder = DecodeSystemEvent,
     .code = 0x01010013,
     .writes = {NameCell("NTP Client"), kEpochCell}},
    {.name = "IndexZeroLeavesNameUntouched",
     .decoder = DecodeSystemEvent,
     .code = 0x01010000,
     .writes = {kEpochCell}},
    {.name = "NonZeroByteOneNamesByIndexOnly",
     .decoder = DecodeSystemEvent,
     .code = 0x01010122,
     .writes = {NameCell("DVR Callback"), kEpochCell}},
    {.name = "IndexJustBeyondTable",
     .decoder = DecodeSystemEvent,
     .code = 0x01010023,
     .writes = {kEpochCell}},
    {.name = "IndexFF", .decoder = DecodeSystemEvent, .code = 0x010100ff, .writes = {kEpochCell}},
    {.name = "TimeInNetworkOrder",
     .decoder = DecodeSystemEvent,
     .code = 0x01010002,
     .param1 = 1,
     .time = kTime4A36,
     .writes = {NameCell("Power Off"), TimeCell("2009/06/15 12:00:00"), InfoCell("[Local] User")}},
    {.name = "LatestTime",
     .decoder = DecodeSystemEvent,
     .code = 0x01010003,
     .param1 = 0,
     .time = kTimeAllOnes,
     .writes = {NameCell("Setup In"), TimeCell("2106/02/07 06:28:15"),
                InfoCell("[Local] Administrator")}},
};
// The prefix becomes part of the test's full name, as in
// System/DecodeTest.WritesExactlyTheExpectedCells/LogInUser, so a filter can pick one category.
INSTANTIATE_TEST_SUITE_P(System, DecodeTest, ::testing::ValuesIn(kSystemCases), CaseName);

// With kind 5, indices 1, 3, 4, 5 and 6 show param1 and then param2 plus one as the channel, so 10
// and 3 give "10, 4 CH". Both print as signed 32-bit numbers: all ones gives -1, and its channel
// wraps to 0. 0x7FFFFFFF plus one has to wrap to -2147483648, and an addition in signed arithmetic
// would be undefined there. From this table on, the time is read least significant byte first.
const std::vector<DecodeCase> kActionCases = {
    {.name = "BuzzerOnChannelFromOne",
     .decoder = DecodeActionEvent,
     .code = 0x05020001,
     .param1 = 2,
     .param2 = 0,
     .writes = {NameCell("Buzzer On"), kEpochCell, InfoCell("2, 1 CH")}},
    {.name = "CallingKeepsParametersApart",
     .decoder = DecodeActionEvent,
     .code = 0x05020003,
     .param1 = 10,
     .param2 = 3,
     .writes = {NameCell("Calling"), kEpochCell, InfoCell("10, 4 CH")}},
    {.name = "EMail",
     .decoder = DecodeActionEvent,
     .code = 0x05020004,
     .param1 = 0,
     .param2 = 15,
     .writes = {NameCell("E-Mail"), kEpochCell, InfoCell("0, 16 CH")}},
    {.name = "SpotOutWrapsAllOnes",
     .decoder = DecodeActionEvent,
     .code = 0x05020005,
     .param1 = 0xFFFFFFFF,
     .param2 = 0xFFFFFFFF,
     .writes = {NameCell("Spot Out"), kEpochCell, InfoCell("-1, 0 CH")}},
    {.name = "RelayOutChannelWrapsToMostNegative",
     .decoder = DecodeActionEvent,
     .code = 0x05020006,
     .param1 = 0x7FFFFFFF,
     .param2 = 0x7FFFFFFF,
     .writes = {NameCell("Relay Out"), kEpochCell, InfoCell("2147483647, -2147483648 CH")}},
    {.name = "BuzzerOffHasNoInformation",
     .decoder = DecodeActionEvent,
     .code = 0x05020002,
     .param1 = 1,
     .writes = {NameCell("Buzzer Off"), kEpochCell}},
    {.name = "HddSyncStartHasNoInformation",
     .decoder = DecodeActionEvent,
     .code = 0x05020007,
     .writes = {NameCell("HDD Sync Start"), kEpochCell}},
    {.name = "HddSyncEndHasNoInformation",
     .decoder = DecodeActionEvent,
     .code = 0x05020008,
     .writes = {NameCell("HDD Sync End"), kEpochCell}},
    {.name = "OtherKindHasNoInformation",
     .decoder = DecodeActionEvent,
     .code = 0x01020001,
     .writes = {NameCell("Buzzer On"), kEpochCell}},
    {.name = "IndexZeroWritesOnlyTime",
     .decoder = DecodeActionEvent,
     .code = 0x05020000,
     .writes = {kEpochCell}},
    {.name = "IndexBeyondTable",
     .decoder = DecodeActionEvent,
     .code = 0x05020009,
     .writes = {kEpochCell}},
    {.name = "TimeLittleEndian",
     .decoder = DecodeActionEvent,
     .code = 0x05020001,
     .time = kTimeC037,
     .writes = {NameCell("Buzzer On"), TimeCell("2009/06/15 12:00:00"), InfoCell("0, 1 CH")}},
    {.name = "TimeNotInNetworkOrder",
     .decoder = DecodeActionEvent,
     .code = 0x05020002,
     .time = kTime4A36,
     .writes = {NameCell("Buzzer Off"), TimeCell("2072/03/10 13:57:30")}},
    {.name = "LatestTime",
     .decoder = DecodeActionEvent,
     .code = 0x05020000,
     .time = kTimeAllOnes,
     .writes = {TimeCell("2106/02/07 06:28:15")}},
};
INSTANTIATE_TEST_SUITE_P(Action, DecodeTest, ::testing::ValuesIn(kActionCases), CaseName);

// Here the channel comes from param1, not from param2 as in the action events: param1 0 with
// param2 5 gives "1 CH". Index 0 carries a real name, "REC Off", whereas in the system, action and
// status tables it has none, so a general rule that skips index 0 would break this category.
// Indices 5 to 7 have a name but no information, though 8 after them shows a channel again.
const std::vector<DecodeCase> kRecordingCases = {
    {.name = "MotionEventFirstChannel",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030002,
     .param1 = 0,
     .param2 = 5,
     .writes = {NameCell("Motion Event"), kEpochCell, InfoCell("1 CH")}},
    {.name = "RecOffHasNameAtIndexZero",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030000,
     .param1 = 3,
     .writes = {NameCell("REC Off"), kEpochCell, InfoCell("4 CH")}},
    {.name = "ContinuousEventChannelWrapsToMostNegative",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030001,
     .param1 = 0x7FFFFFFF,
     .writes = {NameCell("Continuous Event"), kEpochCell, InfoCell("-2147483648 CH")}},
    {.name = "SensorEvent",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030003,
     .param1 = 8,
     .writes = {NameCell("Sensor Event"), kEpochCell, InfoCell("9 CH")}},
    {.name = "SoundEvent",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030004,
     .param1 = 1,
     .writes = {NameCell("Sound Event"), kEpochCell, InfoCell("2 CH")}},
    {.name = "PcdTimeChannelWrapsToZero",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030008,
     .param1 = 0xFFFFFFFF,
     .writes = {NameCell("PCD Time"), kEpochCell, InfoCell("0 CH")}},
    {.name = "RecStartHasNoInformation",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030005,
     .writes = {NameCell("REC Start"), kEpochCell}},
    {.name = "RecStopHasNoInformation",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030006,
     .writes = {NameCell("REC Stop"), kEpochCell}},
    {.name = "RecScheduleChangeHasNoInformation",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030007,
     .writes = {NameCell("REC Schedule Change"), kEpochCell}},
    {.name = "KindOneHasNoInformation",
     .decoder = DecodeRecordingEvent,
     .code = 0x01030002,
     .writes = {NameCell("Motion Event"), kEpochCell}},
    {.name = "IndexBeyondTable",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030009,
     .writes = {kEpochCell}},
    {.name = "TimeLittleEndian",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030002,
     .time = kTimeC037,
     .writes = {NameCell("Motion Event"), TimeCell("2009/06/15 12:00:00"), InfoCell("1 CH")}},
    {.name = "TimeNotInNetworkOrder",
     .decoder = DecodeRecordingEvent,
     .code = 0x07030005,
     .time = kTime4A36,
     .writes = {NameCell("REC Start"), TimeCell("2072/03/10 13:57:30")}},
};
INSTANTIATE_TEST_SUITE_P(Recording, DecodeTest, ::testing::ValuesIn(kRecordingCases), CaseName);

// The kind picks the form of the information: 3 gives "[Local]", 7 gives "CH" and param1 plus one,
// 0x0e gives param1 as a code, and 0x0f gives "Storage Warning". The index must fit as well: index
// 0x0b shows a channel with kind 7 but nothing with kind 0x0e. Codes are padded to eight
// upper-case digits, so 0x1A2B becomes 0x00001A2B. Names end at 0x12, yet 0x14 and 0x15 still show
// a channel, so name and information must be decided separately.
const std::vector<DecodeCase> kStatusCases = {
    {.name = "CopyFailedLocal",
     .decoder = DecodeStatusEvent,
     .code = 0x03040001,
     .writes = {NameCell("Copy Failed"), kEpochCell, InfoCell("[Local]")}},
    {.name = "VideoConnectFirstChannel",
     .decoder = DecodeStatusEvent,
     .code = 0x0704000b,
     .param1 = 0,
     .writes = {NameCell("Video Connect"), kEpochCell, InfoCell("CH 1")}},
    {.name = "HddFullChannelWrapsToZero",
     .decoder = DecodeStatusEvent,
     .code = 0x07040004,
     .param1 = 0xFFFFFFFF,
     .writes = {NameCell("HDD Full"), kEpochCell, InfoCell("CH 0")}},
    {.name = "VideoCovertChannelWrapsToMostNegative",
     .decoder = DecodeStatusEvent,
     .code = 0x0704000d,
     .param1 = 0x7FFFFFFF,
     .writes = {NameCell("Video Covert"), kEpochCell, InfoCell("CH -2147483648")}},
    {.name = "HddHotswapAdd",
     .decoder = DecodeStatusEvent,
     .code = 0x0704000e,
     .param1 = 5,
     .param2 = 9,
     .writes = {NameCell("HDD Hotswap Add"), kEpochCell, InfoCell("CH 6")}},
    {.name = "Index20HasInformationButNoName",
     .decoder = DecodeStatusEvent,
     .code = 0x07040014,
     .param1 = 2,
     .writes = {kEpochCell, InfoCell("CH 3")}},
    {.name = "Index21HasInformationButNoName",
     .decoder = DecodeStatusEvent,
     .code = 0x07040015,
     .param1 = 0,
     .writes = {kEpochCell, InfoCell("CH 1")}},
    {.name = "StorageFailCodePadded",
     .decoder = DecodeStatusEvent,
     .code = 0x0e040007,
     .param1 = 0x1A2B,
     .writes = {NameCell("Storage Fail"), kEpochCell, InfoCell("Code: 0x00001A2B")}},
    {.name = "StorageFailCodeAllOnes",
     .decoder = DecodeStatusEvent,
     .code = 0x0e040007,
     .param1 = 0xFFFFFFFF,
     .writes = {NameCell("Storage Fail"), kEpochCell, InfoCell("Code: 0xFFFFFFFF")}},
    {.name = "CodecRepairCodeZero",
     .decoder = DecodeStatusEvent,
     .code = 0x0e040009,
     .param1 = 0,
     .writes = {NameCell("Codec Repair"), kEpochCell, InfoCell("Code: 0x00000000")}},
    {.name = "SignalActCodeUpperCaseDigits",
     .decoder = DecodeStatusEvent,
     .code = 0x0e04000a,
     .param1 = 0xABCDEF09,
     .writes = {NameCell("Signal Act"), kEpochCell, InfoCell("Code: 0xABCDEF09")}},
    {.name = "CodecFailedStorageWarning",
     .decoder = DecodeStatusEvent,
     .code = 0x0f040008,
     .writes = {NameCell("Codec Failed"), kEpochCell, InfoCell("Storage Warning")}},
    {.name = "SignalLossHasNoInformation",
     .decoder = DecodeStatusEvent,
     .code = 0x07040003,
     .writes = {NameCell("Signal Loss"), kEpochCell}},
    {.name = "StorageWarningEventHasNoInformation",
     .decoder = DecodeStatusEvent,
     .code = 0x07040010,
     .writes = {NameCell("Storage Warning"), kEpochCell}},
    {.name = "VideoConnectWithOtherKindHasNoInformation",
     .decoder = DecodeStatusEvent,
     .code = 0x0e04000b,
     .writes = {NameCell("Video Connect"), kEpochCell}},
    {.name = "SignalStableIsLastName",
     .decoder = DecodeStatusEvent,
     .code = 0x07040012,
     .writes = {NameCell("Signal Stable"), kEpochCell}},
    {.name = "IndexJustBeyondTable",
     .decoder = DecodeStatusEvent,
     .code = 0x07040013,
     .writes = {kEpochCell}},
    {.name = "IndexZeroWritesOnlyTime",
     .decoder = DecodeStatusEvent,
     .code = 0x07040000,
     .writes = {kEpochCell}},
    {.name = "TimeLittleEndian",
     .decoder = DecodeStatusEvent,
     .code = 0x03040001,
     .time = kTimeC037,
     .writes = {NameCell("Copy Failed"), TimeCell("2009/06/15 12:00:00"), InfoCell("[Local]")}},
    {.name = "TimeNotInNetworkOrder",
     .decoder = DecodeStatusEvent,
     .code = 0x07040003,
     .time = kTime4A36,
     .writes = {NameCell("Signal Loss"), TimeCell("2072/03/10 13:57:30")}},
};
INSTANTIATE_TEST_SUITE_P(Status, DecodeTest, ::testing::ValuesIn(kStatusCases), CaseName);

// The information is the fixed text "[Network]", whatever the parameters hold. A kind outside 1 to
// 96 is refused before anything is written, even the time: 0x00, 0x61 (97) and 0xff return false,
// while 0x60 (96) is accepted. Each index wants its own kind: 6 shows the text with kind 12 but
// not with 11. Index 8 is a gap in the names, so its name cell is left alone although the
// information is written.
const std::vector<DecodeCase> kNetworkCases = {
    {.name = "NetworkLogin",
     .decoder = DecodeNetworkEvent,
     .code = 0x08050001,
     .writes = {NameCell("Network Login"), kEpochCell, InfoCell("[Network]")}},
    {.name = "InformationIgnoresParameters",
     .decoder = DecodeNetworkEvent,
     .code = 0x0905000b,
     .param1 = 0xFFFFFFFF,
     .param2 = 3,
     .writes = {NameCell("Network Download Failed"), kEpochCell, InfoCell("[Network]")}},
    {.name = "Index8HasInformationButNoName",
     .decoder = DecodeNetworkEvent,
     .code = 0x0b050008,
     .writes = {kEpochCell, InfoCell("[Network]")}},
    {.name = "PtzControlWithKind11HasNoInformation",
     .decoder = DecodeNetworkEvent,
     .code = 0x0b050006,
     .writes = {NameCell("Network PTZ Control"), kEpochCell}},
    {.name = "PtzControlWithKind12",
     .decoder = DecodeNetworkEvent,
     .code = 0x0c050006,
     .writes = {NameCell("Network PTZ Control"), kEpochCell, InfoCell("[Network]")}},
    {.name = "RelayControlWithKind20",
     .decoder = DecodeNetworkEvent,
     .code = 0x14050010,
     .writes = {NameCell("Network Relay Control"), kEpochCell, InfoCell("[Network]")}},
    {.name = "NotDefineAt15",
     .decoder = DecodeNetworkEvent,
     .code = 0x0b05000f,
     .writes = {NameCell("Network Not define"), kEpochCell}},
    {.name = "NotDefineAt17",
     .decoder = DecodeNetworkEvent,
     .code = 0x0b050011,
     .writes = {NameCell("Network Not define"), kEpochCell}},
    {.name = "RelayControlEndIsLastName",
     .decoder = DecodeNetworkEvent,
     .code = 0x0b050015,
     .writes = {NameCell("Network Relay Control End"), kEpochCell, InfoCell("[Network]")}},
    {.name = "ListedIndexWithOtherKindHasNoInformation",
     .decoder = DecodeNetworkEvent,
     .code = 0x01050001,
     .writes = {NameCell("Network Login"), kEpochCell}},
    {.name = "IndexBeyondTable",
     .decoder = DecodeNetworkEvent,
     .code = 0x0b050016,
     .writes = {kEpochCell}},
    {.name = "KindZeroRefused",
     .decoder = DecodeNetworkEvent,
     .code = 0x0005000e,
     .time = kTimeC037,
     .result = false,
     .writes = {}},
    {.name = "Kind97Refused",
     .decoder = DecodeNetworkEvent,
     .code = 0x6105000e,
     .time = kTimeC037,
     .result = false,
     .writes = {}},
    {.name = "KindFFRefusedEvenForListedIndex",
     .decoder = DecodeNetworkEvent,
     .code = 0xff050001,
     .result = false,
     .writes = {}},
    {.name = "Kind96Accepted",
     .decoder = DecodeNetworkEvent,
     .code = 0x6005000e,
     .writes = {NameCell("Network System Failed"), kEpochCell}},
    {.name = "TimeLittleEndian",
     .decoder = DecodeNetworkEvent,
     .code = 0x08050002,
     .time = kTimeC037,
     .writes = {NameCell("Network Logout"), TimeCell("2009/06/15 12:00:00"),
                InfoCell("[Network]")}},
    {.name = "TimeNotInNetworkOrder",
     .decoder = DecodeNetworkEvent,
     .code = 0x0b050008,
     .time = kTime4A36,
     .writes = {TimeCell("2072/03/10 13:57:30"), InfoCell("[Network]")}},
};
// The rows that expect false also pass through the dispatch, which shows that DecodeEvent hands on
// the decoder's refusal instead of returning true because the category is known.
INSTANTIATE_TEST_SUITE_P(Network, DecodeTest, ::testing::ValuesIn(kNetworkCases), CaseName);

// Categories without a decoder: dispatch writes nothing.
const std::vector<DecodeCase> kNoDecoderCases = {
    {.name = "AllZeroRecordIsCategory0",
     .decoder = DecodeEvent,
     .code = 0x00000000,
     .result = false,
     .writes = {}},
    {.name = "Category0WithNonZeroBytes",
     .decoder = DecodeEvent,
     .code = 0x01000001,
     .param1 = 1,
     .time = kTime4A36,
     .result = false,
     .writes = {}},
    {.name = "Category6",
     .decoder = DecodeEvent,
     .code = 0x05060001,
     .time = kTimeC037,
     .result = false,
     .writes = {}},
    {.name = "Category255",
     .decoder = DecodeEvent,
     .code = 0x01ff0001,
     .time = kTimeC037,
     .result = false,
     .writes = {}},
};
// These rows name DecodeEvent as their own decoder, so both halves of the test take the same path.
// Non-zero times and parameters show that the refusal rests on the category alone.
INSTANTIATE_TEST_SUITE_P(NoDecoder, DecodeTest, ::testing::ValuesIn(kNoDecoderCases), CaseName);

TEST(DecodeRowTest, WritesIntoTheGivenRow) {
    const EVENT_RECORD record = MakeRecord(0x08050001, kZeroTime, 0, 0);
    // One sink takes both calls, so its list must hold the writes for row 0 followed by those for
    // row 123456.
    RecordingSink sink;
    // Row 0 is a valid target, not a sign for "no row".
    ASSERT_TRUE(DecodeEvent(record, sink, 0));
    ASSERT_TRUE(DecodeEvent(record, sink, 123456));
    const std::vector<CellWrite> expected = {
        {0, 1, "Network Login"},      {0, 2, "1970/01/01 00:00:00"},      {0, 3, "[Network]"},
        {123456, 1, "Network Login"}, {123456, 2, "1970/01/01 00:00:00"}, {123456, 3, "[Network]"},
    };
    EXPECT_EQ(sink.m_Writes, expected);
}

// The bound is checked against the table it is given: a table that is the
// front part of a longer array must not yield the entry that follows it.
TEST(EventNameTest, IndexAtOrBeyondTableGivesEmptyName) {
    constexpr std::array<std::string_view, 3> storage{"first", "second", "past the table"};
    const std::span<const std::string_view> table = std::span(storage).first(2);
    // The index counts from 0, so 1 is the second entry. Kind and category in the upper bytes have
    // no say here; the caller has already chosen the table.
    EXPECT_EQ(event_tables::EventName(table, 0x07030001), "second");
    // Index 2 equals the table's size and is the first one outside it. The string behind it
    // exists, so a bound check that is off by one would show up as "past the table".
    EXPECT_EQ(event_tables::EventName(table, 0x07030002), "");
    EXPECT_EQ(event_tables::EventName(table, 0x070300FF), "");
    // Only bits 0..7 are the index; byte 1 does not push it beyond the table.
    EXPECT_EQ(event_tables::EventName(table, 0x07030100), "first");
}

// Seconds since 1970/01/01 00:00:00 UTC, unsigned, so the range reaches into 2106.
struct TimeCase {
    const char* name;
    std::uint32_t seconds;
    const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* out) {
    *out << c.name << " {" << c.seconds << " s, \"" << c.text << "\"}";
}

class FormatEventTimeTest : public ::testing::TestWithParam<TimeCase> {};

// The expected texts are in UTC, so the result must not depend on the time zone of the machine
// that runs the test.
TEST_P(FormatEventTimeTest, FormatsUtcCalendarTime) {
    EXPECT_EQ(FormatEventTime(GetParam().seconds), GetParam().text);
}

// The dates sit on the edges of the calendar rules. 2000 divides by 400 and has a 29 February;
// 2100 divides only by 100 and has none, so 4107542399 is 2100/02/28 23:59:59 and one second later
// it is 1 March. 0x80000000 would turn negative in a signed 32-bit number, but must follow
// 0x7FFFFFFF by one second.
INSTANTIATE_TEST_SUITE_P(
    KnownDates, FormatEventTimeTest,
    ::testing::Values(TimeCase{"Epoch", 0, "1970/01/01 00:00:00"},
                      TimeCase{"FirstLeapDay", 68214896, "1972/02/29 12:34:56"},
                      TimeCase{"LastSecondOf1999", 946684799, "1999/12/31 23:59:59"},
                      TimeCase{"LeapDayOf2000", 951782400, "2000/02/29 00:00:00"},
                      TimeCase{"NoonJune2009", 1245067200, "2009/06/15 12:00:00"},
                      TimeCase{"LeapDayOf2024", 1709164800, "2024/02/29 00:00:00"},
                      TimeCase{"LargestSigned32", 0x7FFFFFFF, "2038/01/19 03:14:07"},
                      TimeCase{"PastSigned32", 0x80000000, "2038/01/19 03:14:08"},
                      TimeCase{"March2072", 3224843850, "2072/03/10 13:57:30"},
                      TimeCase{"2100IsNotLeap", 4107542399, "2100/02/28 23:59:59"},
                      TimeCase{"March2100", 4107542400, "2100/03/01 00:00:00"},
                      TimeCase{"Latest", 0xFFFFFFFF, "2106/02/07 06:28:15"}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// Sweeps the whole unsigned range with a stride that lands on every time of
// day and compares with the standard library's calendar as an independent
// reference.
TEST(FormatEventTimeSweepTest, AgreesWithStdChronoOverWholeRange) {
    using namespace std::chrono;
    // Makes 608471 seconds, about 7,000 samples over the range. Hour, minute and second all change
    // from one sample to the next.
    constexpr std::uint64_t kStride = 86400 * 7 + 3671; // a week plus 1 h 1 min 11 s
    // The counter has 64 bits because a 32-bit one would wrap to a small value before it could
    // exceed the limit, and the loop would not end.
    for (std::uint64_t seconds = 0; seconds <= 0xFFFFFFFFu; seconds += kStride) {
        const sys_seconds point{std::chrono::seconds{static_cast<std::int64_t>(seconds)}};
        // Rounds down to midnight; what remains of the point is the time of day handed to hh_mm_ss
        // below.
        const sys_days day = floor<days>(point);
        const year_month_day date{day};
        const hh_mm_ss<std::chrono::seconds> clock{point - day};
        // The text has 19 characters and a terminator, which leaves room to spare.
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04d/%02u/%02u %02d:%02d:%02d",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                      static_cast<int>(clock.minutes().count()),
                      static_cast<int>(clock.seconds().count()));
        // The loop limit keeps seconds within 32 bits, so the cast loses nothing. The first
        // difference ends the sweep and its seconds value is printed.
        ASSERT_EQ(FormatEventTime(static_cast<std::uint32_t>(seconds)), expected)
            << "seconds " << seconds;
    }
}

} // namespace
