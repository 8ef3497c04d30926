/*
 * Plays scripted sequences of accepted, closed and refused connections, reports and silence checks
 * against CDvrHealth, and compares its answers with the expected ones. FollowsTheEvents runs the
 * steps of a table case in order on one tracker, so each step builds on the state the earlier ones
 * left, and then reads the final status of kA. Times are plain numbers passed in with the calls,
 * so no test waits or reads a clock. Separate tests flood the table with refused addresses to see
 * which entries stay, and check the state texts and LocalTimeText.
 */
#include "intake/DvrHealth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Addr = CDvrHealth::Addr;
constexpr Addr kA = 0x0A000001; // 10.0.0.1
// Used by one case only, to show that two addresses fall silent independently. The final status is
// read for kA alone, so kB shows up only in what Check and Next return.
constexpr Addr kB = 0x0A000002;

// Alert sets the silence alert time to atMs.
enum class Do { Accept, Close, Report, Refuse, Check, Next, Alert };

// The rows fill this by position, so a new field belongs at the end with a default. Otherwise the
// values of the existing rows would move into the wrong fields.
struct Step {
    Do what;
    // Check, Next and Alert do not read it; their rows write 0.
    Addr addr;
    // The time of the event, except that Alert takes it as a duration and Next ignores it: there
    // it only shows the reader where the script stands.
    std::int64_t atMs;
    // Compared as a whole vector, so order would count too. Left empty, it demands that nobody
    // went silent at this check.
    std::vector<Addr> wentSilent{};  // Check: the addresses it returns
    std::int64_t nextMs = -1;        // Next: the expected NextSilenceCheckMs, -1 for none
    // The default is an expectation as well: a Report row that leaves it out fails if the report
    // ends a silence.
    std::int64_t endsSilenceOf = -1; // Report: the last report of the silence it ends, -1: none
};

struct Expected {
    DvrState state;
    std::uint64_t events;
    // Counts every accepted connection, not the ones open now: two accepted and both closed still
    // give 2.
    std::uint64_t connections;
    std::uint64_t refused;
    std::int64_t lastReportMs; // -1 for none
};

struct HealthCase {
    const char* name;
    std::int64_t silenceMs;
    std::vector<Step> steps;
    Expected a; // the status of kA at the end
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HealthCase. Without it, a failure would print the raw bytes of the case instead of its name.
void PrintTo(const HealthCase& c, std::ostream* os) {
    *os << c.name;
}

class DvrHealthTable : public ::testing::TestWithParam<HealthCase> {};

// The checks inside the loop are EXPECTs, so a wrong answer does not stop the script: the later
// steps still run and the final status is still compared. The step number in a failure message
// counts from 0.
TEST_P(DvrHealthTable, FollowsTheEvents) {
    const HealthCase& c = GetParam();
    // One tracker serves the whole case. A silence time of 0 turns the alert off, which the cases
    // about connections alone rely on.
    CDvrHealth health(c.silenceMs);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        switch (s.what) {
        case Do::Accept:
            health.OnAccepted(s.addr, s.atMs);
            break;
        case Do::Close:
            health.OnClosed(s.addr, s.atMs);
            break;
        case Do::Report:
            // An empty result becomes -1 here, which works because the scripts use no negative
            // event times. 0 stays a real answer: the silence ended began after a report at time
            // 0.
            EXPECT_EQ(health.OnReport(s.addr, s.atMs).value_or(-1), s.endsSilenceOf)
                << "step " << i;
            break;
        case Do::Refuse:
            health.OnRefused(s.addr, s.atMs);
            break;
        case Do::Check:
            EXPECT_EQ(health.CheckSilence(s.atMs), s.wentSilent) << "step " << i;
            break;
        case Do::Next:
            // The result is a point in time, not a delay: a report at 1'000 with an alert time of
            // 60'000 gives 61'000. It may already lie in the past, which means a check is due at
            // once.
            EXPECT_EQ(health.NextSilenceCheckMs().value_or(-1), s.nextMs) << "step " << i;
            break;
        case Do::Alert:
            health.SetSilenceAlertMs(s.atMs);
            break;
        }
    }
    const auto status = health.Status(kA);
    // Has to be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(status);
    // Comparing the texts makes a failure show readable state names. It tells states apart only as
    // long as their texts differ, which StateTexts pins down.
    EXPECT_STREQ(DvrStateText(status->state), DvrStateText(c.a.state));
    EXPECT_EQ(status->events, c.a.events);
    EXPECT_EQ(status->connections, c.a.connections);
    EXPECT_EQ(status->refused, c.a.refused);
    EXPECT_EQ(status->lastReportMs.value_or(-1), c.a.lastReportMs);
}

// The due time itself counts as silent: after a report at 1'000 with an alert time of 60'000, a
// check at 60'999 returns nothing, one at 61'000 returns kA, and one at 90'000 nothing again,
// because a silence is announced once. With several addresses, Next gives the earliest due time:
// kB reported at 10 and kA last at 20, so it gives 60'010, and 60'020 once kB is silent. The
// lambda at the end turns the case names into test names, so they must be unique and hold no
// spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DvrHealthTable,
    ::testing::Values(
        HealthCase{
            "ConnectReportClose",
            0,
            {{Do::Accept, kA, 0}, {Do::Report, kA, 10}, {Do::Report, kA, 20}, {Do::Close, kA, 30}},
            {DvrState::Closed, 2, 1, 0, 20}},
        HealthCase{"ConnectedUntilTheLastConnectionCloses",
                   0,
                   {{Do::Accept, kA, 0}, {Do::Accept, kA, 1}, {Do::Close, kA, 2}},
                   {DvrState::Connected, 0, 2, 0, -1}},
        HealthCase{"BothConnectionsClosed",
                   0,
                   {{Do::Accept, kA, 0},
                    {Do::Accept, kA, 1},
                    {Do::Close, kA, 2},
                    {Do::Close, kA, 3},
                    {Do::Close, kA, 4}},
                   {DvrState::Closed, 0, 2, 0, -1}},
        HealthCase{"RefusedWithoutConnection",
                   0,
                   {{Do::Refuse, kA, 5}, {Do::Refuse, kA, 6}},
                   {DvrState::Refused, 0, 0, 2, -1}},
        HealthCase{"RefusedExtraAttemptLeavesItConnected",
                   0,
                   {{Do::Accept, kA, 0}, {Do::Refuse, kA, 1}},
                   {DvrState::Connected, 0, 1, 1, -1}},
        HealthCase{"RefusedWhenItsLatestAttemptWasAndNothingIsOpen",
                   0,
                   {{Do::Accept, kA, 0}, {Do::Refuse, kA, 1}, {Do::Close, kA, 2}},
                   {DvrState::Refused, 0, 1, 1, -1}},
        HealthCase{"AcceptedAfterARefusal",
                   0,
                   {{Do::Refuse, kA, 0}, {Do::Accept, kA, 1}, {Do::Close, kA, 2}},
                   {DvrState::Closed, 0, 1, 1, -1}},
        HealthCase{"SilentOnceAfterTheAlertTime",
                   60'000,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 1'000},
                    {Do::Next, 0, 1'000, {}, 61'000},
                    {Do::Check, 0, 60'999, {}},
                    {Do::Check, 0, 61'000, {kA}},
                    {Do::Check, 0, 90'000, {}},
                    {Do::Next, 0, 90'000, {}, -1}},
                   {DvrState::Silent, 1, 1, 0, 1'000}},
        HealthCase{"ReportClearsSilenceAndTheNextSilenceAlertsAgain",
                   60'000,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 0},
                    {Do::Check, 0, 60'000, {kA}},
                    {Do::Report, kA, 70'000, {}, -1, 0},
                    {Do::Check, 0, 100'000, {}},
                    {Do::Check, 0, 130'000, {kA}},
                    {Do::Report, kA, 140'000, {}, -1, 70'000}},
                   {DvrState::Connected, 3, 1, 0, 140'000}},
        HealthCase{"ReconnectingDoesNotClearSilence",
                   60'000,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 0},
                    {Do::Close, kA, 1},
                    {Do::Check, 0, 60'001, {kA}},
                    {Do::Accept, kA, 70'000},
                    {Do::Close, kA, 70'001}},
                   {DvrState::Silent, 1, 2, 0, 0}},
        // A DVR that hangs up after its reports is Closed, and Silent only after the alert
        // time with no report and no connection open: counted from the close.
        HealthCase{"ClosedUntilQuietForTheAlertTimeAfterTheClose",
                   60'000,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 1'000},
                    {Do::Close, kA, 30'000},
                    {Do::Next, 0, 30'000, {}, 90'000},
                    {Do::Check, 0, 61'000, {}},
                    {Do::Check, 0, 89'999, {}}},
                   {DvrState::Closed, 1, 1, 0, 1'000}},
        HealthCase{"ClosedThenSilentWithNoConnectionOpen",
                   60'000,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 1'000},
                    {Do::Close, kA, 30'000},
                    {Do::Check, 0, 90'000, {kA}},
                    {Do::Next, 0, 90'000, {}, -1}},
                   {DvrState::Silent, 1, 1, 0, 1'000}},
        // With a connection open, the silence counts from the last report (a hung DVR holds
        // its connection and says nothing): opening one late may make it due at once.
        HealthCase{"AnOpenConnectionCountsFromTheLastReport",
                   60'000,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 0},
                    {Do::Close, kA, 50'000},
                    {Do::Next, 0, 50'000, {}, 110'000},
                    {Do::Accept, kA, 70'000},
                    {Do::Next, 0, 70'000, {}, 60'000},
                    {Do::Check, 0, 70'000, {kA}}},
                   {DvrState::Silent, 1, 2, 0, 0}},
        HealthCase{"OnlyTheCloseOfTheLastOpenConnectionCounts",
                   60'000,
                   {{Do::Accept, kA, 0},
                    {Do::Accept, kA, 0},
                    {Do::Report, kA, 0},
                    {Do::Close, kA, 50'000},
                    {Do::Next, 0, 50'000, {}, 60'000},
                    {Do::Check, 0, 60'000, {kA}}},
                   {DvrState::Silent, 1, 2, 0, 0}},
        // A changed alert time counts for the DVRs watched already.
        HealthCase{"AShorterAlertMakesAQuietDvrDueAtOnce",
                   3'600'000,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 0},
                    {Do::Close, kA, 1'000},
                    {Do::Check, 0, 20'000, {}},
                    {Do::Alert, 0, 10'000},
                    {Do::Next, 0, 20'000, {}, 11'000},
                    {Do::Check, 0, 20'000, {kA}}},
                   {DvrState::Silent, 1, 1, 0, 0}},
        HealthCase{"ALongerAlertPutsTheSilenceOff",
                   10'000,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 0},
                    {Do::Close, kA, 0},
                    {Do::Alert, 0, 60'000},
                    {Do::Check, 0, 10'000, {}},
                    {Do::Next, 0, 10'000, {}, 60'000}},
                   {DvrState::Closed, 1, 1, 0, 0}},
        HealthCase{"AlertOffOrBelowZeroThenOnCountsTheQuietTimeSoFar",
                   10'000,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 0},
                    {Do::Close, kA, 0},
                    {Do::Alert, 0, 0},
                    {Do::Next, 0, 0, {}, -1},
                    {Do::Check, 0, 50'000, {}},
                    {Do::Alert, 0, -5'000},
                    {Do::Next, 0, 50'000, {}, -1},
                    {Do::Check, 0, 60'000, {}},
                    {Do::Alert, 0, 30'000},
                    {Do::Next, 0, 60'000, {}, 30'000},
                    {Do::Check, 0, 60'000, {kA}}},
                   {DvrState::Silent, 1, 1, 0, 0}},
        HealthCase{"SilentStaysSilentWhenTheAlertGoesOff",
                   10'000,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 0},
                    {Do::Close, kA, 0},
                    {Do::Check, 0, 10'000, {kA}},
                    {Do::Alert, 0, 0},
                    {Do::Accept, kA, 20'000},
                    {Do::Close, kA, 20'001}},
                   {DvrState::Silent, 1, 2, 0, 0}},
        HealthCase{"NeverReportedNeverSilent",
                   60'000,
                   {{Do::Accept, kA, 0}, {Do::Next, 0, 0, {}, -1}, {Do::Check, 0, 10'000'000, {}}},
                   {DvrState::Connected, 0, 1, 0, -1}},
        HealthCase{"SilenceOffNeverAlerts",
                   0,
                   {{Do::Accept, kA, 0},
                    {Do::Report, kA, 0},
                    {Do::Next, 0, 0, {}, -1},
                    {Do::Check, 0, 10'000'000, {}}},
                   {DvrState::Connected, 1, 1, 0, 0}},
        HealthCase{"EachAddressByItsOwnLastReport",
                   60'000,
                   {{Do::Accept, kA, 0},
                    {Do::Accept, kB, 0},
                    {Do::Report, kA, 0},
                    {Do::Report, kB, 10},
                    {Do::Report, kA, 20},
                    {Do::Next, 0, 20, {}, 60'010},
                    {Do::Check, 0, 60'015, {kB}},
                    {Do::Next, 0, 60'015, {}, 60'020},
                    {Do::Check, 0, 90'000, {kA}}},
                   {DvrState::Silent, 2, 1, 0, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DvrHealth, StateTexts) {
    EXPECT_STREQ(DvrStateText(DvrState::Connected), "Connected");
    EXPECT_STREQ(DvrStateText(DvrState::Closed), "Closed");
    EXPECT_STREQ(DvrStateText(DvrState::Silent), "Silent");
    EXPECT_STREQ(DvrStateText(DvrState::Refused), "Refused");
}

TEST(DvrHealth, UnknownAddressHasNoStatus) {
    CDvrHealth health;
    // A close for an address never seen must not create an entry, hence the size of 0 below.
    health.OnClosed(kA, 0);
    EXPECT_FALSE(health.Status(kA));
    EXPECT_EQ(health.Size(), 0u);
}

// Refused attempts from ever new addresses (a scan) do not grow the table without end, and
// neither connected DVRs nor recent ones are forgotten for them.
TEST(DvrHealth, TableStaysBoundedAndKeepsTheDvrsThatMatter) {
    CDvrHealth health(60'000);
    const Addr connected = 0xC0A80001;
    const Addr recent = 0xC0A80002;
    health.OnAccepted(connected, 0);
    health.OnReport(connected, 0);
    std::size_t maxSize = 0;
    // Each n is both a new address and the time in milliseconds. With the two DVRs above that
    // makes 30'002 addresses; if kMaxAddresses were raised that far, nothing would have to be
    // forgotten and the test would prove nothing.
    for (Addr n = 0; n < 30'000; ++n) {
        health.OnRefused(0x0B000000 + n, n);
        // This address never has a connection open, so only its fresh reports can keep it. They
        // come at 0, 1'000 and so on up to 29'000, 30 in all.
        if (n % 1000 == 0)
            health.OnReport(recent, n);
        // Sampled on every round, because a size read only at the end would miss a table that
        // outgrew the limit and shrank again.
        maxSize = std::max(maxSize, health.Size());
    }
    EXPECT_LE(maxSize, CDvrHealth::kMaxAddresses);
    ASSERT_TRUE(health.Status(connected));
    EXPECT_EQ(health.Status(connected)->events, 1u);
    ASSERT_TRUE(health.Status(recent));
    // The full count shows more than presence: an entry forgotten on the way and created anew
    // would have lost its earlier reports.
    EXPECT_EQ(health.Status(recent)->events, 30u);
    // The newest refusal must be in the table: making room means dropping older entries, not
    // turning new ones away.
    EXPECT_TRUE(health.Status(0x0B000000 + 29'999));
    // The silence watch still works for what was kept.
    EXPECT_EQ(health.CheckSilence(60'000), std::vector<Addr>{connected});
}

// A silence ends only with the DVR's report: a full table forgets idle addresses, but not a
// Silent one, whose next report must still end its silence.
TEST(DvrHealth, FullTableKeepsSilentDvrs) {
    CDvrHealth health(1'000);
    const Addr silent = 0xC0A80003;
    health.OnAccepted(silent, 0);
    health.OnReport(silent, 0);
    health.OnClosed(silent, 0);
    // The address becomes Silent through this call, so it has to come before the flood; otherwise
    // the loop would meet a merely Closed entry.
    ASSERT_EQ(health.CheckSilence(1'000), std::vector<Addr>{silent});
    // All refusals are later than anything that happened to the silent address, so going by age
    // alone it would be the first to be dropped.
    for (Addr n = 0; n < 30'000; ++n)
        health.OnRefused(0x0B000000 + n, 2'000 + n);
    EXPECT_LE(health.Size(), CDvrHealth::kMaxAddresses);
    ASSERT_TRUE(health.Status(silent));
    EXPECT_EQ(health.Status(silent)->state, DvrState::Silent);
    // The answer is the time of the report before the silence, 0, so the entry kept that time
    // through the flood. With -1 standing for no silence ended, the two cannot be confused.
    EXPECT_EQ(health.OnReport(silent, 40'000).value_or(-1), 0);
}

TEST(LocalTimeText, FormatsLocalTimeAndDropsTheMilliseconds) {
    struct TimeCase {
        int year, month, day, hour, minute, second, ms;
        const char* text;
    };
    // Covers padding of single digits, the last second of a year and a leap day. The 999 ms must
    // be cut off, not rounded up to second 10.
    const TimeCase cases[] = {
        {2026, 3, 5, 7, 8, 9, 999, "2026/03/05 07:08:09"},
        {1999, 12, 31, 23, 59, 59, 0, "1999/12/31 23:59:59"},
        {2024, 2, 29, 0, 0, 0, 500, "2024/02/29 00:00:00"},
    };
    for (const TimeCase& c : cases) {
        std::tm local{};
        // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        // A negative value lets mktime work out whether daylight saving time applies. A fixed 0
        // could shift a summer date by an hour.
        local.tm_isdst = -1;
        // mktime reads the fields as local time, so the expected texts hold in whatever time zone
        // the test runs. The cast comes before the multiplication to keep the product in 64 bits.
        const std::int64_t ms = static_cast<std::int64_t>(std::mktime(&local)) * 1000 + c.ms;
        EXPECT_EQ(LocalTimeText(ms), c.text);
    }
}

} // namespace
