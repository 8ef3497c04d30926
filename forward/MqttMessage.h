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
#include <unordered_map>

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

// The event message: one JSON object, without the password. run names this run of the
// receiver (its seq starts again in a new run).
std::string EventJson(const ReceivedReport& report, std::string_view receiverId,
                      std::string_view run);
// {"state":..., "last_event": ISO time or null, "events": n, "receiver": id}
std::string StateJson(const DvrStatus& status, std::string_view receiverId);

// A signed message: its JSON object with ,"mac":"<64 lowercase hex digits>" added as the last
// member, the HMAC-SHA256 under the bus key of the object's bytes as they were before, so a
// peer checks it on the payload with the last 74 bytes replaced by "}".
inline constexpr std::string_view kMacMember = ",\"mac\":\"";
inline constexpr std::size_t kMacHexSize = 64;
std::string WithMac(std::string_view json, std::string_view macHex);
struct MacParts {
    std::string covered; // the bytes the mac is over
    std::string mac;     // hex, as it was in the message
};
// None when the payload does not end in a mac member of that form.
std::optional<MacParts> SplitMac(std::string_view payload);

// Where a follower stands with each receiver's numbering: the last seq taken per (receiver,
// run). A seq not above it is repeated (a duplicate delivery or a replay) and dropped; one
// beyond the next leaves a gap. Only messages whose mac held come here, so runs are only
// those of key holders.
class CBusSequence {
public:
    struct Verdict {
        bool repeated = false;
        std::uint64_t missing = 0;      // seqs skipped just before this one
        std::uint64_t firstMissing = 0; // the first of them
    };
    Verdict Take(std::string_view receiver, std::string_view run, std::uint64_t seq);

private:
    std::unordered_map<std::string, std::uint64_t> m_Last; // receiver and run -> last seq
};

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
