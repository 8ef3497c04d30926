/*
 * Builds the topics and JSON payloads that go on the bus and reads them back. On the way out
 * EventJson decodes a record into texts, writes them through CJsonObject beside the raw record in
 * hex, and WithMac can append a signature member. On the way in SplitMac takes that member off
 * again, and ReportOfMessage rebuilds the report from the hex, not from the decoded texts.
 * CBusSequence is the one piece that remembers anything between calls: the highest number seen for
 * each receiver and run.
 */
#include "forward/MqttMessage.h"

#include "decode/EventCellSink.h"
#include "decode/EventDecoders.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at its very end. 1970-01-01 becomes y = 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates towards zero, so a negative year is shifted by 399 to round down: y = -1
    // gives era -1 and yoe 399, which keeps yoe within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * n + 2) / 5 is the number of days before the nth month after March: April, n = 1,
    // gives 155 / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Decimal digits alone are accepted: no sign, no space, no empty text. A number too large for
// unsigned long makes from_chars report an error, so it returns false instead of wrapping.
bool ParseUnsigned(std::string_view text, unsigned long& value) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Fixed-width digits at text[pos, pos + width).
bool Digits(std::string_view text, std::size_t pos, std::size_t width, unsigned& value) {
    // Text that ends too early is a plain failure, so callers may ask for digits past the end. On
    // failure value keeps what it had.
    if (pos + width > text.size())
        return false;
    unsigned long v = 0;
    if (!ParseUnsigned(text.substr(pos, width), v))
        return false;
    value = static_cast<unsigned>(v);
    return true;
}

// "a.b.c.d" with each part 0..255, no leading sign or spaces.
std::optional<std::array<std::uint8_t, 4>> ParseDotted(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    for (int i = 0; i < 4; ++i) {
        // The first three parts end at the next dot and the fourth takes all that is left, so the
        // fourth part of "1.2.3.4.5" is "4.5" and fails the digit test.
        const std::size_t dot = i < 3 ? text.find('.') : text.size();
        // Catches a missing dot, an empty part and a part of more than three digits.
        if (dot == std::string_view::npos || dot == 0 || dot > 3)
            return std::nullopt;
        unsigned long part = 0;
        if (!ParseUnsigned(text.substr(0, dot), part) || part > 255)
            return std::nullopt;
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(part);
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return out;
}

std::string Dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' +
           std::to_string((a >> 8) & 0xFF) + '.' + std::to_string(a & 0xFF);
}

// Length of the valid UTF-8 sequence at text[pos], or 0 when it is not one (overlong forms,
// surrogates and code points beyond U+10FFFF are not).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
    // pos must lie inside text, since the first byte is read without a check; cont tests the
    // length before it reads any further byte.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        // After 0xE0 a second byte below 0xA0 would be an overlong form of something under U+0800;
        // after 0xED one above 0x9F would be a surrogate, U+D800 to U+DFFF.
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        // The same for four bytes: 0xF0 with less than 0x90 is overlong, 0xF4 with more than 0x8F
        // lies beyond U+10FFFF.
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// Builds one flat JSON object.
class CJsonObject {
public:
    // Escapes what JSON demands and passes other bytes through, so the value must already be valid
    // UTF-8; text from a DVR goes through DvrText instead. Keys are written unescaped and must be
    // plain.
    void Text(std::string_view key, std::string_view utf8) {
        Key(key);
        m_strOut += '"';
        for (const char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                m_strOut += '\\';
                m_strOut += ch;
            } else if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                m_strOut += esc;
            } else {
                m_strOut += ch;
            }
        }
        m_strOut += '"';
    }
    // A DVR's text: valid UTF-8 as it is, otherwise also its bytes as "<key>_bytes".
    void DvrText(std::string_view key, std::string_view bytes) {
        // A lone byte 0xE9 under "event" gives "event" with the two-byte character U+00E9, and
        // "event_bytes" with "e9", so a reader can recover the original.
        bool exact = true;
        Text(key, Utf8Text(bytes, &exact));
        if (!exact)
            Text(std::string(key) + "_bytes",
                 HexOf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    void Number(std::string_view key, std::uint64_t value) {
        Key(key);
        m_strOut += std::to_string(value);
    }
    void Bool(std::string_view key, bool value) {
        Key(key);
        m_strOut += value ? "true" : "false";
    }
    void Null(std::string_view key) {
        Key(key);
        m_strOut += "null";
    }
    // Call it once, last, and after at least one member: the opening brace comes from the first
    // Key, and the buffer is moved out.
    std::string Done() { return std::move(m_strOut) + '}'; }

private:
    void Key(std::string_view key) {
        // An empty buffer means the first member, which opens the object; later ones bring their
        // own comma.
        m_strOut += m_strOut.empty() ? "{\"" : ",\"";
        m_strOut += key;
        m_strOut += "\":";
    }
    std::string m_strOut;
};

// Stands in for a display of cells, so that DecodeEvent's output lands in an EventTexts; other
// columns are ignored.
class CTextCapture : public IEventCellSink {
public:
    void SetItemText(int, int column, std::string_view text) override {
        // Columns 1..3: event name, time, information.
        if (column == 1)
            m_Texts.name = text;
        else if (column == 2)
            m_Texts.time = text;
        else if (column == 3)
            m_Texts.information = text;
    }
    EventTexts m_Texts;
};

} // namespace

// Takes "host", "host:port", "[v6]" and "[v6]:port"; without a port, out keeps BrokerAddress's
// default. "[::1]:8883" gives host "::1" and port 8883.
std::optional<BrokerAddress> ParseBrokerAddress(std::string_view text) {
    BrokerAddress out;
    std::string_view host = text;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // A second colon means an IPv6 address without brackets, where the port could not be told
        // from the last group: "::1" is refused. So is "host:" with nothing after the colon.
        if (port.empty() || host.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;
    if (!port.empty()) {
        unsigned long n = 0;
        if (!ParseUnsigned(port, n) || n == 0 || n > 65535)
            return std::nullopt;
        out.port = static_cast<std::uint16_t>(n);
    }
    out.host = host;
    return out;
}

// A slash would add a level and '+' or '#' would be a wildcard, so each becomes '_'. This is
// one-way: "a/b" and "a_b" give the same level. Empty text becomes "_" so the level is never
// empty.
std::string TopicLevel(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return out.empty() ? std::string("_") : out;
}

std::optional<std::string> TopicBase(std::string_view text) {
    // The topic builders add their own slash, so "site/dvr/" is cut to "site/dvr"; text of slashes
    // alone ends up empty and is refused.
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    if (text.empty() || text.find_first_of("+#") != std::string_view::npos ||
        text.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(text);
}

std::string EventTopic(std::string_view base, const REPORT_HEADER& header) {
    // Dotted digits made from the header's bytes: never a wildcard, never a second level.
    return std::string(base) + '/' + header.AddressText() + "/event";
}

// '+' matches exactly one level, the DVR's address, and the fixed "event" after it keeps the
// status and state topics out of the subscription.
std::string EventSubscription(std::string_view base) {
    return std::string(base) + "/+/event";
}

std::string StatusTopic(std::string_view base, std::string_view receiverId) {
    return std::string(base) + '/' + TopicLevel(receiverId) + "/status";
}

std::string StateTopic(std::string_view base, std::uint32_t address) {
    return std::string(base) + '/' + Dotted(address) + "/state";
}

std::string IsoLocalTime(std::int64_t msSinceEpoch) {
    std::int64_t seconds = msSinceEpoch / 1000;
    std::int64_t ms = msSinceEpoch % 1000;
    // Division truncates towards zero, so an instant before 1970 needs a borrow: -1 ms becomes
    // second -1 plus 999 ms. Returns an empty string when the platform cannot convert the time.
    if (ms < 0) {
        --seconds;
        ms += 1000;
    }
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &time) != 0)
        return {};
#else
    if (!localtime_r(&time, &local))
        return {};
#endif
    // The offset is what the local wall clock reads minus the instant, both as seconds.
    const std::int64_t wall =
        DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
        local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // A wall clock two hours ahead of UTC gives 7200, written "+02:00". The sign is printed apart
    // from the absolute value: -12600 gives '-', 12600 / 3600 = 3 and 210 % 60 = 30, so "-03:30".
    const std::int64_t offset = wall - seconds;
    const std::int64_t absOffset = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(ms), offset < 0 ? '-' : '+',
                  static_cast<int>(absOffset / 3600), static_cast<int>(absOffset / 60 % 60));
    return text;
}

std::optional<std::int64_t> ParseIsoTime(std::string_view text) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    // The size test comes before any direct indexing, so text[4] to text[16] exist when they are
    // read.
    if (!Digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, mo) ||
        text[7] != '-' || !Digits(text, 8, 2, d) || text[10] != 'T' || !Digits(text, 11, 2, h) ||
        text[13] != ':' || !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s))
        return std::nullopt;
    std::size_t pos = 19;
    // The fraction is optional but must have exactly three digits, as IsoLocalTime writes it.
    if (pos < text.size() && text[pos] == '.') {
        if (!Digits(text, pos + 1, 3, ms))
            return std::nullopt;
        pos += 4;
    }
    // Second 60 is let through for a leap second and counts as the first second of the next
    // minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    std::int64_t offset = 0;
    const std::string_view zone = text.substr(pos);
    if (zone == "Z") {
        offset = 0;
    } else {
        unsigned oh = 0, om = 0;
        // A zone is required, because local time without an offset names no instant; nothing may
        // follow it.
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, oh) ||
            zone[3] != ':' || !Digits(zone, 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = (zone[0] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    }
    // "1970-01-01T01:00:00.250+01:00" has wall 3600 and offset 3600, so the result is 250.
    const std::int64_t wall = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    return (wall - offset) * 1000 + ms;
}

std::string HexOf(const std::uint8_t* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xF];
    }
    return out;
}

// The reverse of HexOf, taking capitals too. Empty text gives an empty string, not a failure; an
// odd length or any other character fails.
std::optional<std::string> BytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

std::string Utf8Text(std::string_view bytes, bool* exact) {
    std::string out;
    out.reserve(bytes.size());
    bool same = true;
    for (std::size_t pos = 0; pos < bytes.size();) {
        // After a bad byte only that byte is consumed, so a valid sequence right behind it is
        // still recognised.
        const std::size_t n = Utf8SequenceLength(bytes, pos);
        if (n > 0) {
            out.append(bytes.substr(pos, n));
            pos += n;
            continue;
        }
        // A byte of no valid sequence: the Latin-1 character of its value.
        const auto c = static_cast<unsigned char>(bytes[pos++]);
        // A byte below 0x80 is always valid, so what comes here fits two bytes: 0xE9 gives 0xC3
        // 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
        same = false;
    }
    if (exact)
        *exact = same;
    return out;
}

EventTexts DecodeEventTexts(const EVENT_RECORD& record) {
    CTextCapture capture;
    DecodeEvent(record, capture, 0);
    // A member is not moved by a plain return, so the move is spelled out to avoid a copy.
    return std::move(capture.m_Texts);
}

std::string EventJson(const ReceivedReport& r, std::string_view receiverId, std::string_view run) {
    const REPORT_HEADER& header = r.report.header;
    const EVENT_RECORD& record = r.report.record;
    const EventTexts texts = DecodeEventTexts(record);
    CJsonObject json;
    json.DvrText("receiver", receiverId);
    json.Text("run", run);
    // Together with receiver and run, this number is what CBusSequence::Take needs to find gaps
    // and repeats.
    json.Number("seq", r.seq);
    json.Text("received", IsoLocalTime(r.receivedMs));
    json.Text("sender", PeerText(r));
    json.Text("dvr_address", header.AddressText());
    json.Number("dvr_port", header.DvrPort());
    json.DvrText("user_name", header.UserName());
    json.Text("dvr_model", ""); // reports carry no model; the key stays for the readers
    json.Number("code", record.Code());
    json.Number("category", static_cast<std::uint64_t>(record.Category()));
    json.DvrText("event", texts.name);
    json.DvrText("time", texts.time);
    json.DvrText("information", texts.information);
    // The whole record, byte for byte: ReportOfMessage rebuilds from this, so the decoded texts
    // above need not be reversible.
    json.Text("record", HexOf(record.bytes.data(), record.bytes.size()));
    json.Bool("truncated", r.truncated);
    return json.Done();
}

std::string StateJson(const DvrStatus& status, std::string_view receiverId) {
    CJsonObject json;
    json.Text("state", DvrStateText(status.state));
    // The key is present either way; null says that no report time is known.
    if (status.lastReportMs)
        json.Text("last_event", IsoLocalTime(*status.lastReportMs));
    else
        json.Null("last_event");
    json.Number("events", status.events);
    json.DvrText("receiver", receiverId);
    return json.Done();
}

// json must be a complete object ending in '}'. That brace is dropped and written again after the
// new member, and SplitMac undoes exactly this.
std::string WithMac(std::string_view json, std::string_view macHex) {
    std::string out(json.substr(0, json.empty() ? 0 : json.size() - 1)); // without its '}'
    out += kMacMember;
    out += macHex;
    out += "\"}";
    return out;
}

std::optional<MacParts> SplitMac(std::string_view payload) {
    // The tail is the member's opening, the hex digits and the closing quote and brace.
    const std::size_t tail = kMacMember.size() + kMacHexSize + 2;
    // The length is tested first, so the subtractions after it cannot wrap below zero.
    if (payload.size() < tail + 2 || payload.substr(payload.size() - 2) != "\"}" ||
        payload.substr(payload.size() - tail, kMacMember.size()) != kMacMember)
        return std::nullopt;
    MacParts parts;
    // Puts back the brace WithMac removed, so covered equals the signed text byte for byte. The
    // mac is cut out by position; its characters are not checked here.
    parts.covered = std::string(payload.substr(0, payload.size() - tail)) + '}';
    parts.mac = std::string(payload.substr(payload.size() - kMacHexSize - 2, kMacHexSize));
    return parts;
}

CBusSequence::Verdict CBusSequence::Take(std::string_view receiver, std::string_view run,
                                         std::uint64_t seq) {
    // The receiver's length first: no two (receiver, run) pairs make the same key.
    std::string key = std::to_string(receiver.size());
    // Receiver "ab" with run "c" gives "2:abc", while "a" with "bc" gives "1:abc".
    key += ':';
    key += receiver;
    key += run;
    Verdict verdict;
    const auto [it, isNew] = m_Last.try_emplace(std::move(key), seq);
    if (isNew)
        return verdict; // a run first seen here: where it starts is unknown
    // The stored number stays the highest seen, so a late message counts as repeated too: after 5
    // and 8, a 6 is reported as a repeat.
    if (seq <= it->second) {
        verdict.repeated = true;
        return verdict;
    }
    if (seq > it->second + 1) {
        // With 5 stored and 8 arriving, firstMissing is 6 and missing is 2.
        verdict.firstMissing = it->second + 1;
        verdict.missing = seq - it->second - 1;
    }
    it->second = seq;
    return verdict;
}

// Checks the fields in turn and stops at the first bad one, whose name goes to why unless that is
// null.
std::optional<ReceivedReport> ReportOfMessage(const EventMessageFields& f, std::string* why) {
    auto fail = [why](const char* field) -> std::optional<ReceivedReport> {
        if (why)
            *why = field;
        return std::nullopt;
    };
    ReceivedReport r;
    const auto received = ParseIsoTime(f.received);
    if (!received)
        return fail("received");
    r.receivedMs = *received;

    const std::size_t colon = f.sender.rfind(':');
    unsigned long peerPort = 0;
    const auto peer = colon == std::string::npos
                          ? std::nullopt
                          : ParseDotted(std::string_view(f.sender).substr(0, colon));
    // Testing peer first also covers a sender without a colon, so the port is only cut out when
    // there is one.
    if (!peer || !ParseUnsigned(std::string_view(f.sender).substr(colon + 1), peerPort) ||
        peerPort > 65535)
        return fail("sender");
    r.peerAddress = *peer;
    r.peerPort = static_cast<std::uint16_t>(peerPort);

    const auto dvr = ParseDotted(f.dvrAddress);
    if (!dvr)
        return fail("dvr_address");
    if (f.dvrPort < 0 || f.dvrPort > 65535)
        return fail("dvr_port");

    std::string userName = f.userName;
    // The hex form wins when present, because the readable name then holds replacement characters
    // and not the DVR's own bytes.
    if (f.userNameBytes) {
        auto bytes = BytesOfHex(*f.userNameBytes);
        if (!bytes)
            return fail("user_name_bytes");
        userName = std::move(*bytes);
    }
    // This limit keeps the copy into the header below within the name's field; it is applied after
    // the hex has been decoded.
    if (userName.size() > REPORT_HEADER::kTextFieldSize)
        return fail("user_name");

    const auto record = BytesOfHex(f.record);
    // Only the exact size is taken, so the copy below fills the record completely and cannot
    // overrun it.
    if (!record || record->size() != kRecordSize)
        return fail("record");

    auto& h = r.report.header.bytes;
    h[0] = 'Q', h[1] = 'A', h[2] = 'R', h[3] = 'N';
    h[11] = static_cast<std::uint8_t>(kRecordLengthRead);
    // The address takes bytes 14 to 17 in dotted order; the port follows, high byte first: 8080 is
    // 0x1F90, stored as 0x1F, 0x90.
    std::copy(dvr->begin(), dvr->end(), h.begin() + 14);
    h[18] = static_cast<std::uint8_t>(f.dvrPort >> 8);
    h[19] = static_cast<std::uint8_t>(f.dvrPort & 0xFF);
    // Copies just the name's own length; the rest of its field stays as r was created.
    std::copy(userName.begin(), userName.end(), h.begin() + REPORT_HEADER::kUserNameOffset);
    std::copy(record->begin(), record->end(), r.report.record.bytes.begin());
    r.truncated = f.truncated;
    return r;
}
