// The MQTT side's plain rules: the broker address, topic levels a DVR cannot bend, the event
// and state JSON, local ISO times, the escape of 8-bit texts and the way back to a report.
#include "forward/MqttMessage.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Runs the test in a fixed local time zone (a POSIX TZ rule: no zone database needed).
class ScopedTimeZone {
public:
    // Copies the old value before setting the new one, because the pointer from getenv may stop
    // being valid once the environment changes. tzset then makes the C library's local time
    // functions take up the new rule.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            m_strOld = old, m_bHadOld = true;
#ifdef _WIN32
        _putenv_s("TZ", tz);
        _tzset();
#else
        setenv("TZ", tz, 1);
        tzset();
#endif
    }
    // Restores the zone for the tests that follow, also when an assertion leaves the test early.
    // On Windows an empty value removes the variable, so one call covers both cases there.
    ~ScopedTimeZone() {
#ifdef _WIN32
        _putenv_s("TZ", m_bHadOld ? m_strOld.c_str() : "");
        _tzset();
#else
        if (m_bHadOld)
            setenv("TZ", m_strOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
#endif
    }

private:
    std::string m_strOld;
    // Keeps an unset TZ apart from an empty one: on POSIX the two can select different zones, so
    // the destructor must know which to restore.
    bool m_bHadOld = false;
};

// 2026-12-15 09:33:33.123 UTC
constexpr std::int64_t kDecemberMs = 1797327213123;

ReceivedReport MotionReport(const std::string& userName) {
    ReportFields f;
    f.code = 0x07030002; // Motion Event
    f.param1 = 2;        // channel 3
    f.time = 1245067200; // 2009/06/15 12:00:00
    f.dvrAddress = {192, 0, 2, 10};
    f.dvrPort = 8080;
    f.userName = userName;
    f.password = "hunter2";
    ReceivedReport r;
    r.report = BuildEventReport(f);
    r.seq = 42;
    r.receivedMs = kDecemberMs;
    r.peerAddress = {198, 51, 100, 7};
    r.peerPort = 50123;
    return r;
}

} // namespace

struct BrokerCase {
    const char* name;
    const char* text;
    bool valid;
    const char* host;
    std::uint16_t port;
};

class BrokerAddressTest : public ::testing::TestWithParam<BrokerCase> {};

TEST_P(BrokerAddressTest, Parses) {
    const BrokerCase& c = GetParam();
    const auto parsed = ParseBrokerAddress(c.text);
    // A mismatch ends the case here, so the dereferences below are reached only when an address
    // was parsed.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
}

// A port is plain digits from 1 to 65535. The default 1883 applies only when no colon announces a
// port, so "broker:" is refused. An IPv6 address needs brackets: in "fe80::1:1883" the last group
// could be the port or part of the address.
INSTANTIATE_TEST_SUITE_P(
    Mqtt, BrokerAddressTest,
    ::testing::Values(BrokerCase{"HostAndPort", "broker.site:1884", true, "broker.site", 1884},
                      BrokerCase{"HostAloneIsPort1883", "10.0.0.5", true, "10.0.0.5", 1883},
                      BrokerCase{"BracketedIpv6", "[::1]:8883", true, "::1", 8883},
                      BrokerCase{"BracketedIpv6WithoutPort", "[fe80::2]", true, "fe80::2", 1883},
                      BrokerCase{"Empty", "", false, "", 0},
                      BrokerCase{"NoHost", ":1883", false, "", 0},
                      BrokerCase{"NoPortAfterColon", "broker:", false, "", 0},
                      BrokerCase{"PortZero", "broker:0", false, "", 0},
                      BrokerCase{"PortTooLarge", "broker:65536", false, "", 0},
                      BrokerCase{"PortNotANumber", "broker:18x3", false, "", 0},
                      BrokerCase{"SignedPort", "broker:+1883", false, "", 0},
                      BrokerCase{"BareIpv6", "fe80::1:1883", false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Replacement is one for one, so the slash and the wildcard in "site/#" become two underscores.
TEST(MqttTopic, LevelFromAnyTextStaysOneLevelWithoutWildcards) {
    EXPECT_EQ(TopicLevel("desk-1"), "desk-1");
    EXPECT_EQ(TopicLevel("a/b"), "a_b");
    EXPECT_EQ(TopicLevel("+"), "_");
    EXPECT_EQ(TopicLevel("site/#"), "site__");
    // The explicit length keeps the embedded NUL; built from the pointer alone, the string would
    // end after the x.
    EXPECT_EQ(TopicLevel(std::string("x\0y\n", 4)), "x_y_");
    EXPECT_EQ(TopicLevel(""), "_");
}

// Unlike a single level, a base may contain slashes, and a wildcard in it is refused instead of
// replaced. "/" fails because nothing is left once the trailing slash is gone.
TEST(MqttTopic, BaseLosesTrailingSlashesAndRefusesWildcards) {
    EXPECT_EQ(TopicBase("kalvaro"), "kalvaro");
    EXPECT_EQ(TopicBase("site/north//"), "site/north");
    EXPECT_FALSE(TopicBase(""));
    EXPECT_FALSE(TopicBase("/"));
    EXPECT_FALSE(TopicBase("site/+"));
    EXPECT_FALSE(TopicBase("#"));
}

TEST(MqttTopic, TopicsOfAReport) {
    const ReceivedReport r = MotionReport("admin");
    // The address comes from the report's header, not from the peer that delivered the report.
    EXPECT_EQ(EventTopic("site", r.report.header), "site/192.0.2.10/event");
    // The + matches exactly one level, so this subscription covers the events of every DVR
    // directly under the base, but not the state and status topics.
    EXPECT_EQ(EventSubscription("site"), "site/+/event");
    EXPECT_EQ(StatusTopic("site", "desk/1"), "site/desk_1/status");
    // The number is read from its highest byte down: C0 is 192, 00 is 0, 02 is 2 and 0A is 10. The
    // result must match the address level of the event topic.
    EXPECT_EQ(StateTopic("site", 0xC000020Au), "site/192.0.2.10/state");
}

struct IsoCase {
    const char* name;
    const char* tz;
    std::int64_t ms;
    const char* text;
    // The Windows C runtime reads no daylight-saving rule from TZ and gives no local time
    // before 1970: such cases test the platform, not us, and run on POSIX only.
    bool posixOnly = false;
};

class IsoTimeTest : public ::testing::TestWithParam<IsoCase> {};

TEST_P(IsoTimeTest, LocalTextWithOffsetAndBack) {
    const IsoCase& c = GetParam();
#ifdef _WIN32
    if (c.posixOnly)
        GTEST_SKIP() << "the Windows C runtime cannot express this time zone or time";
#endif
    // Must be in force before IsoLocalTime runs, since that result depends on the process's time
    // zone.
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(IsoLocalTime(c.ms), c.text);
    EXPECT_EQ(ParseIsoTime(c.text), c.ms);
}

// POSIX TZ offsets count westwards, so the signs are reversed: CET-1 gives +01:00 and EST5 gives
// -05:00. The last case needs rounding down: -1 ms is second -1 plus 999 ms, hence 23:59:59.999,
// where division towards zero would leave second 0 and -1 ms.
INSTANTIATE_TEST_SUITE_P(
    Mqtt, IsoTimeTest,
    ::testing::Values(
        IsoCase{"CentralEuropeWinter", "CET-1CEST,M3.5.0,M10.5.0/3", kDecemberMs,
                "2026-12-15T10:33:33.123+01:00"},
        IsoCase{"CentralEuropeSummer", "CET-1CEST,M3.5.0,M10.5.0/3", 1781515800000,
                "2026-06-15T11:30:00.000+02:00", true},
        IsoCase{"WestOfGreenwich", "EST5EDT,M3.2.0,M11.1.0", kDecemberMs,
                "2026-12-15T04:33:33.123-05:00"},
        IsoCase{"HalfHourOffset", "IST-5:30", kDecemberMs, "2026-12-15T15:03:33.123+05:30"},
        IsoCase{"Utc", "UTC0", 0, "1970-01-01T00:00:00.000+00:00"},
        IsoCase{"BeforeNineteenSeventy", "UTC0", -1, "1969-12-31T23:59:59.999+00:00", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MqttIsoTime, ReadsOtherWritersFormsAndRefusesTheRest) {
    EXPECT_EQ(ParseIsoTime("2026-12-15T09:33:33.123Z"), kDecemberMs);
    // A missing fraction counts as zero milliseconds, which is 123 ms before the constant.
    EXPECT_EQ(ParseIsoTime("2026-12-15T09:33:33Z"), kDecemberMs - 123);
    // The offset is subtracted to reach UTC: 08:33:33 minus -01:00 is 09:33:33.
    EXPECT_EQ(ParseIsoTime("2026-12-15T08:33:33.123-01:00"), kDecemberMs);
    // A text without a zone names no definite instant and is refused. So are a one-digit fraction,
    // an offset without its colon, hour 24, a sign in the year and anything after the zone.
    for (const char* bad :
         {"", "2026-12-15", "2026-12-15 09:33:33Z", "2026-12-15T09:33:33", "2026-13-15T09:33:33Z",
          "2026-12-15T09:33:33.1Z", "2026-12-15T09:33:33+0100", "2026-12-15T09:33:33Zjunk",
          "2026-12-15T24:00:00Z", "+026-12-15T09:33:33Z"})
        EXPECT_FALSE(ParseIsoTime(bad)) << bad;
}

struct TextCase {
    const char* name;
    std::string bytes;
    std::string utf8;
    bool exact;
};

class Utf8TextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf8TextTest, ValidKeptInvalidBytesAsLatin1) {
    const TextCase& c = GetParam();
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // test.
    bool exact = !c.exact;
    EXPECT_EQ(Utf8Text(c.bytes, &exact), c.utf8);
    EXPECT_EQ(exact, c.exact);
}

// A Latin-1 byte from 80 up becomes two UTF-8 bytes: e9 splits into its top two bits and its low
// six, giving c3 a9. The last three cases look like lead and continuation bytes but encode a slash
// in two bytes, the surrogate D800, and 110000, one past the last code point, so they count as
// invalid.
INSTANTIATE_TEST_SUITE_P(
    Mqtt, Utf8TextTest,
    ::testing::Values(
        TextCase{"Ascii", "admin", "admin", true},
        TextCase{"KoreanInUtf8", "\xea\xb4\x80\xeb\xa6\xac\xec\x9e\x90", // 관리자
                 "\xea\xb4\x80\xeb\xa6\xac\xec\x9e\x90", true},
        TextCase{"KoreanInEucKr", "\xb0\xfc\xb8\xae", "\xc2\xb0\xc3\xbc\xc2\xb8\xc2\xae", false},
        TextCase{"Latin1", "Jos\xe9", "Jos\xc3\xa9", false},
        TextCase{"Utf8CutShortAtFieldEnd", "ab\xea\xb4", "ab\xc3\xaa\xc2\xb4", false},
        TextCase{"OverlongSlash", "\xc0\xaf", "\xc3\x80\xc2\xaf", false},
        TextCase{"Surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80", false},
        TextCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MqttHex, BothWays) {
    const std::uint8_t bytes[] = {0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(HexOf(bytes, sizeof bytes), "007fabff");
    // Reading takes both letter cases, while writing gives lower case. The length is needed
    // because the first byte is NUL.
    EXPECT_EQ(BytesOfHex("007FabfF"), std::string("\x00\x7f\xab\xff", 4));
    // Empty input is a success with an empty result, unlike the odd digit count and the non-hex
    // digit below, which give no value.
    EXPECT_EQ(BytesOfHex(""), std::string());
    EXPECT_FALSE(BytesOfHex("abc"));
    EXPECT_FALSE(BytesOfHex("0g"));
}

TEST(MqttEventJson, HoldsTheEventAsTheListShowsItAndNoPassword) {
    // Fixes the received time at 10:33 for 09:33 UTC. The event's own time stays 12:00:00,
    // although this zone is two hours ahead of UTC in June, so that member is not shifted to local
    // time.
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::string json = EventJson(MotionReport("admin"), "desk-1", "0f1e2d3c");
    // The whole text is compared, so member order and spacing are fixed too. In the record, the
    // code and param1 stand high byte first (07030002, 00000002) but the time low byte first:
    // 1245067200 is 4a3637c0 and appears as c037364a. The code member is 07030002 in decimal.
    EXPECT_EQ(json, "{\"receiver\":\"desk-1\",\"run\":\"0f1e2d3c\",\"seq\":42,"
                    "\"received\":\"2026-12-15T10:33:33.123+01:00\","
                    "\"sender\":\"198.51.100.7:50123\",\"dvr_address\":\"192.0.2.10\","
                    "\"dvr_port\":8080,\"user_name\":\"admin\",\"dvr_model\":\"\","
                    "\"code\":117637122,\"category\":3,\"event\":\"Motion Event\","
                    "\"time\":\"2009/06/15 12:00:00\",\"information\":\"3 CH\","
                    "\"record\":\"07030002c037364a000000020000000000000000000000"
                    "00\",\"truncated\":false}");
    // EXPECT_EQ lets the test go on, so a leaked password is reported by itself even when the text
    // above already differs.
    EXPECT_EQ(json.find("hunter2"), std::string::npos);
}

TEST(MqttEventJson, EightBitUserNameIsEscapedWithItsBytes) {
    const std::string json = EventJson(MotionReport("\xb0\xfc\xb8\xae"), "desk-1", "r");
    // The readable text does not tell which encoding the name had, so the hex member carries the
    // original bytes. Searching for a fragment keeps the test independent of the local time zone.
    EXPECT_NE(json.find("\"user_name\":\"\xc2\xb0\xc3\xbc\xc2\xb8\xc2\xae\","
                        "\"user_name_bytes\":\"b0fcb8ae\""),
              std::string::npos)
        << json;
    // A name that is UTF-8 already has no bytes field.
    EXPECT_EQ(EventJson(MotionReport("\xea\xb4\x80"), "d", "r").find("user_name_bytes"),
              std::string::npos);
}

TEST(MqttEventJson, QuotesBackslashesAndControlBytesAreEscaped) {
    const std::string json = EventJson(MotionReport("a\"b\\c\x01\x1f"), "desk \"1\"", "r");
    // JSON allows none of these raw inside a string: the quote, the backslash, or the bytes 01 and
    // 1f. The receiver's name below needs the same escaping.
    EXPECT_NE(json.find("\"user_name\":\"a\\\"b\\\\c\\u0001\\u001f\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"receiver\":\"desk \\\"1\\\"\""), std::string::npos) << json;
}

TEST(MqttMac, IsTheLastMemberAndCoversTheObjectBeforeIt) {
    const std::string json = "{\"receiver\":\"desk-1\",\"seq\":1}";
    const std::string mac(kMacHexSize, 'a');
    const std::string signedJson = WithMac(json, mac);
    EXPECT_EQ(signedJson, "{\"receiver\":\"desk-1\",\"seq\":1,\"mac\":\"" + mac + "\"}");
    const auto parts = SplitMac(signedJson);
    ASSERT_TRUE(parts);
    // The closing brace is restored, so the covered text is byte for byte the object the MAC was
    // added to.
    EXPECT_EQ(parts->covered, json);
    EXPECT_EQ(parts->mac, mac);
    // The peer's rule: the payload's last 74 bytes replaced by "}".
    EXPECT_EQ(signedJson.substr(0, signedJson.size() - 74) + "}", json);
}

TEST(MqttMac, PayloadsWithoutAMacMemberOfThatFormAreNotSigned) {
    const std::string mac(kMacHexSize, 'b');
    // In order: no mac, an empty payload, mac as the sole member, one digit short, mac not last,
    // and a space after the comma. The peer's cut of a fixed number of bytes would not give back
    // the object from such forms.
    for (const std::string& payload :
         {std::string("{\"seq\":1}"), std::string(), std::string("{\"mac\":\"") + mac + "\"}",
          "{\"seq\":1,\"mac\":\"" + mac.substr(1) + "\"}",
          "{\"seq\":1,\"mac\":\"" + mac + "\",\"x\":1}", "{\"seq\":1, \"mac\":\"" + mac + "\"}"})
        EXPECT_FALSE(SplitMac(payload)) << payload;
}

TEST(MqttBusSequence, RepeatsDroppedGapsToldRunsApart) {
    struct Step {
        std::string receiver;
        std::string run;
        std::uint64_t seq;
        bool repeated;
        std::uint64_t missing;
        std::uint64_t firstMissing;
    };
    using namespace std::string_literals;
    // Going from 6 to 10 leaves 10 - 6 - 1 = 3 missing, the first being 7. The late 8 must not
    // lower the mark, or 11 would report 9 and 10 as missing. Merely joined with a NUL, the last
    // two name pairs would be equal, and 2 after 4 would look like a repeat.
    const Step steps[] = {
        {"desk-1", "a", 5, false, 0, 0},  // first seen mid-run: no gap
        {"desk-1", "a", 6, false, 0, 0},  // the next
        {"desk-1", "a", 6, true, 0, 0},   // a duplicate delivery
        {"desk-1", "a", 10, false, 3, 7}, // 7, 8, 9 never came
        {"desk-1", "a", 8, true, 0, 0},   // backwards within a run: a replay
        {"desk-2", "a", 1, false, 0, 0},  // another receiver, the same run name
        {"desk-1", "b", 1, false, 0, 0},  // the receiver started again
        {"desk-1", "a", 11, false, 0, 0}, // its old run, still in order
        {"desk-1", "a", 10, true, 0, 0},  // and still never backwards
        {"desk-1", "b", 1, true, 0, 0},   // nor the new one
        {"x"s, "y\0z"s, 4, false, 0, 0},  // names cannot run into each other
        {"x\0y"s, "z"s, 2, false, 0, 0},
    };
    // One object takes the steps in order, since a verdict depends on the numbers taken before it.
    CBusSequence sequence;
    for (const Step& step : steps) {
        const auto verdict = sequence.Take(step.receiver, step.run, step.seq);
        EXPECT_EQ(verdict.repeated, step.repeated) << step.receiver << ' ' << step.seq;
        EXPECT_EQ(verdict.missing, step.missing) << step.receiver << ' ' << step.seq;
        EXPECT_EQ(verdict.firstMissing, step.firstMissing) << step.receiver << ' ' << step.seq;
    }
}

TEST(MqttStateJson, LastEventNullUntilAReport) {
    ScopedTimeZone tz("UTC0");
    // Without a report there is no time to show, and the member must say null instead of a date in
    // 1970.
    DvrStatus status;
    status.state = DvrState::Connected;
    EXPECT_EQ(StateJson(status, "desk-1"),
              "{\"state\":\"Connected\",\"last_event\":null,\"events\":0,\"receiver\":\"desk-1\"}");
    status.state = DvrState::Silent;
    status.lastReportMs = kDecemberMs;
    status.events = 17;
    EXPECT_EQ(StateJson(status, "desk-1"),
              "{\"state\":\"Silent\",\"last_event\":\"2026-12-15T09:33:33.123+00:00\","
              "\"events\":17,\"receiver\":\"desk-1\"}");
}

namespace {

// A message that is accepted as it stands. Each bad-message case spoils one field of it, so a
// refusal can be traced to that field. No name bytes are set, so the name comes from the text.
EventMessageFields GoodFields() {
    EventMessageFields f;
    f.received = "2026-12-15T10:33:33.123+01:00";
    f.sender = "198.51.100.7:50123";
    f.dvrAddress = "192.0.2.10";
    f.dvrPort = 8080;
    f.userName = "Jos\xc3\xa9";
    f.record = "07030002c037364a00000002000000000000000000000000";
    return f;
}

} // namespace

TEST(MqttReportOfMessage, RebuildsTheReportWithoutPassword) {
    const ReceivedReport original = MotionReport("Jos\xc3\xa9");
    std::string why;
    const auto r = ReportOfMessage(GoodFields(), &why);
    ASSERT_TRUE(r) << why;
    EXPECT_TRUE(r->report.header.HasMagic());
    EXPECT_EQ(r->report.header.RecordLength(), 24u);
    EXPECT_EQ(r->report.header.AddressText(), "192.0.2.10");
    EXPECT_EQ(r->report.header.DvrPort(), 8080);
    EXPECT_EQ(r->report.header.UserName(), "Jos\xc3\xa9");
    // The message carries no password, so the rebuilt header has an empty one where the original
    // had a value.
    EXPECT_EQ(r->report.header.Password(), "");
    EXPECT_EQ(r->report.record.bytes, original.report.record.bytes);
    // The text brings its own offset, so no fixed time zone is needed here.
    EXPECT_EQ(r->receivedMs, kDecemberMs);
    EXPECT_EQ(PeerText(*r), "198.51.100.7:50123");
    // No sequence number is given in the fields, so the original's 42 does not come back.
    EXPECT_EQ(r->seq, 0u);
}

TEST(MqttReportOfMessage, BytesFieldWinsOverTheText) {
    EventMessageFields f = GoodFields();
    f.userName = "Jos\xc3\xa9";
    // Four bytes ending in e9, where the text would give five ending in c3 a9; the result below
    // shows which one was used.
    f.userNameBytes = "4a6f73e9"; // "Jos" + Latin-1 é
    const auto r = ReportOfMessage(f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->report.header.UserName(), "Jos\xe9");
}

struct BadFieldCase {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the cases capture nothing and
    // convert to it.
    void (*spoil)(EventMessageFields&);
    const char* field;
};

class ReportOfBadMessageTest : public ::testing::TestWithParam<BadFieldCase> {};

TEST_P(ReportOfBadMessageTest, RefusedNamingTheField) {
    EventMessageFields f = GoodFields();
    GetParam().spoil(f);
    std::string why;
    EXPECT_FALSE(ReportOfMessage(f, &why));
    // The reason is exactly the JSON member's name, such as dvr_port, not the struct's dvrPort.
    EXPECT_EQ(why, GetParam().field);
}

// Several values miss the valid form narrowly: port 65536 is one past the range, and 46 digits
// make 23 of the record's 24 bytes. The x leaves the record's length intact, so only the digit
// check can refuse it. An overlong user name is refused, not cut.
INSTANTIATE_TEST_SUITE_P(
    Mqtt, ReportOfBadMessageTest,
    ::testing::Values(
        BadFieldCase{"ReceivedMissing", [](EventMessageFields& f) { f.received.clear(); },
                     "received"},
        BadFieldCase{"SenderWithoutPort", [](EventMessageFields& f) { f.sender = "1.2.3.4"; },
                     "sender"},
        BadFieldCase{"SenderPortTooLarge",
                     [](EventMessageFields& f) { f.sender = "1.2.3.4:65536"; }, "sender"},
        BadFieldCase{"SenderHostName", [](EventMessageFields& f) { f.sender = "dvr:80"; },
                     "sender"},
        BadFieldCase{"AddressPartTooLarge",
                     [](EventMessageFields& f) { f.dvrAddress = "192.0.2.256"; }, "dvr_address"},
        BadFieldCase{"AddressThreeParts", [](EventMessageFields& f) { f.dvrAddress = "192.0.2"; },
                     "dvr_address"},
        BadFieldCase{"AddressWithWildcard",
                     [](EventMessageFields& f) { f.dvrAddress = "192.0.2.+"; }, "dvr_address"},
        BadFieldCase{"PortMissing", [](EventMessageFields& f) { f.dvrPort = -1; }, "dvr_port"},
        BadFieldCase{"PortTooLarge", [](EventMessageFields& f) { f.dvrPort = 70000; }, "dvr_port"},
        BadFieldCase{"BytesNotHex", [](EventMessageFields& f) { f.userNameBytes = "zz"; },
                     "user_name_bytes"},
        BadFieldCase{"UserNameLongerThanItsField",
                     [](EventMessageFields& f) { f.userName = std::string(33, 'a'); }, "user_name"},
        BadFieldCase{"RecordShort", [](EventMessageFields& f) { f.record.resize(46); }, "record"},
        BadFieldCase{"RecordNotHex", [](EventMessageFields& f) { f.record[0] = 'x'; }, "record"}),
    [](const auto& info) { return std::string(info.param.name); });
