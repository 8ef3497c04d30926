// What Kalvaro puts on an MQTT bus and reads back from it: the topics, the JSON of an event
// and of a DVR's state, and the way back from an event message to a ReceivedReport. Plain
// C++: no Qt, no MQTT client; the forwarder and the follower do the talking.
//
// Texts in the JSON are UTF-8. A text from a DVR that is not valid UTF-8 (user names are
// 8-bit) keeps its valid sequences, each byte of an invalid one becomes the Latin-1 character
// of that value (0xE9 -> U+00E9), and the exact bytes go beside it as "<key>_bytes" (lowercase
// hex). A reader that wants the bytes takes "<key>_bytes" when present, else the UTF-8 text.
#pragma once

#include "intake/DvrHealth.h"
#include "intake/ReceivedReport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "host:port" of the broker; "host" alone means port 1883; an IPv6 address goes in brackets
// ("[::1]:1883"). None for an empty text, an empty host or a port outside 1..65535.
struct BrokerAddress {
    std::string host;
    std::uint16_t port = 1883;
};
std::optional<BrokerAddress> ParseBrokerAddress(std::string_view text);

// One topic level from a text the DVR or the operator chose: '/', '+', '#' and control bytes
// become '_', so that it stays one level and is never a wildcard; empty becomes "_".
std::string TopicLevel(std::string_view text);
// The operator's topic prefix as it is used: trailing '/' removed. None when it is empty or
// holds a wildcard ('+', '#'), which no publish may carry.
std::optional<std::string> TopicBase(std::string_view text);

// <base>/<dvr address, dotted>/event
std::string EventTopic(std::string_view base, const REPORT_HEADER& header);
// <base>/+/event: every DVR's events.
std::string EventSubscription(std::string_view base);
// <base>/<receiver id>/status: "online" / "offline", retained.
std::string StatusTopic(std::string_view base, std::string_view receiverId);
// <base>/<a.b.c.d>/state, the address in host order.
std::string StateTopic(std::string_view base, std::uint32_t address);

// ISO 8601 local time with its offset, milliseconds: 2026-12-15T10:33:33.123+01:00.
std::string IsoLocalTime(std::int64_t msSinceEpoch);
// The instant an ISO 8601 time names: "YYYY-MM-DDThh:mm:ss[.fff](Z|+hh:mm|-hh:mm)", as ms
// since 1970 UTC. None for anything else.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

std::string HexOf(const std::uint8_t* data, std::size_t size);
// The bytes of an even-length hex text (either case); none for anything else.
std::optional<std::string> BytesOfHex(std::string_view hex);

// bytes as valid UTF-8 (see above); *exact says whether that is the bytes themselves.
std::string Utf8Text(std::string_view bytes, bool* exact = nullptr);

// Event name, time and information as the event list shows them (empty when the record
// does not decode).
struct EventTexts {
    std::string name;
    std::string time;
    std::string information;
};
EventTexts DecodeEventTexts(const EVENT_RECORD& record);

// The event message: one JSON object, without the password.
std::string EventJson(const ReceivedReport& report, std::string_view receiverId);
// {"state":..., "last_event": ISO time or null, "events": n, "receiver": id}
std::string StateJson(const DvrStatus& status, std::string_view receiverId);

// The fields of an event message a follower needs, as read from the JSON.
struct EventMessageFields {
    std::string received;
    std::string sender;
    std::string dvrAddress;
    std::int64_t dvrPort = -1;
    std::string userName;                     // UTF-8
    std::optional<std::string> userNameBytes; // "user_name_bytes", hex, when present
    std::string record;                       // 48 hex digits
    bool truncated = false;
};
// The report the message describes: header with magic, record_length 24, DVR address and
// port, user name, empty password; the record; receive time and peer. seq stays 0. None, with
// *why naming the bad field, when a field is missing or malformed.
std::optional<ReceivedReport> ReportOfMessage(const EventMessageFields& fields,
                                              std::string* why = nullptr);
