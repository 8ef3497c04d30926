// The five event decoders: each turns an EVENT_RECORD into the event name,
// time and information texts of one event-list row (columns 1, 2 and 3).
//
// The list decodes lazily whenever it displays a row, so a decoder may run
// many times for the same record: they keep no state, read constant tables
// and build their texts on the stack.
#pragma once

#include <cstdint>
#include <string>

#include "decode/EventCellSink.h"
#include "intake/ReportLayout.h"

// Each decoder writes only the non-empty texts, in the order name (column 1),
// time (column 2), information (column 3), and returns true once it has
// reached that writing. It returns false, having written nothing, when it
// stops early (the network decoder refuses kind bytes 0 and above 96).
bool DecodeSystemEvent(const EVENT_RECORD& record, IEventCellSink& list, int row);    // category 1
bool DecodeActionEvent(const EVENT_RECORD& record, IEventCellSink& list, int row);    // category 2
bool DecodeRecordingEvent(const EVENT_RECORD& record, IEventCellSink& list, int row); // category 3
bool DecodeStatusEvent(const EVENT_RECORD& record, IEventCellSink& list, int row);    // category 4
bool DecodeNetworkEvent(const EVENT_RECORD& record, IEventCellSink& list, int row);   // category 5

// Dispatch by category (bits 16..23 of the code): 1..5 to its decoder; any
// other value decodes nothing and returns false.
bool DecodeEvent(const EVENT_RECORD& record, IEventCellSink& list, int row);

// "%04d/%02d/%02d %02d:%02d:%02d" in UTC of an unsigned 32-bit count of
// seconds since 1970. Every value converts; the latest is 2106/02/07 06:28:15.
std::string FormatEventTime(std::uint32_t seconds);
