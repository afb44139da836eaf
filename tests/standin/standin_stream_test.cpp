// The stand-in's run stream and its tickets on a clock of the test's own: minutes of a
// run's time pass in an instant, so the comment cadence, the scripted delays and the
// tickets' expiry are checked at their exact milliseconds.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ground/secrets.h"
#include "http/control.h"
#include "routes/stream_tickets.h"
#include "world/run_scripts.h"
#include "world/run_stream.h"
#include "world/runs.h"

namespace standin_test {
namespace {

using namespace standin;

// Every test's time starts here, and writes are recorded as the clock minus this value in unsigned
// arithmetic, so no test may set its clock any earlier.
constexpr uint64_t kStart = 1'765'650'000'000;

// Google Test builds a new fixture for each test, so runs and tickets never pass from one test to
// another, though the cases looped over inside a single test do share one world.
class FakeClock : public ::testing::Test {
  protected:
    FakeClock() {
        init_secrets();
        // The world asks for the time through this callback, so assigning to `now` is all it takes
        // to move its clock.
        world.now = [this] { return now; };
    }

    // Starts a run in chat c1 whose script is written as control JSON and goes through the real
    // parser, so `control` must be text that parse_control accepts.
    standin::Run& scripted_run(const std::string& control) {
        auto parsed = parse_control(control);
        EXPECT_TRUE(parsed) << parsed.error();
        return start_run(
            world, NewRun{"c1", "", "", "m", kDefaultRunMs, script_for(parsed->run_scripts, "c1")});
    }

    // Tests also set this by hand, even back to kStart to begin another case.
    uint64_t now = kStart;
    World world;
};

// Takes every wait at once by moving the clock to its end, or to the time of a scripted
// change of the world before it; leaves at `leave_at`.
class FakeReader : public StreamReader {
  public:
    // The clock is the fixture's own variable, held by reference: when a wait moves it, the world
    // sees the new time too. `leave_at` is an absolute time, while the keys of `changes` count
    // from kStart.
    FakeReader(uint64_t& clock, uint64_t leave_at) : clock_(clock), leave_at_(leave_at) {}

    struct Write {
        uint64_t at;
        std::string text;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> writes;
    std::map<uint64_t, std::function<void()>> changes;  // by time since the start

    // Reports success each time, so here a reader is gone only when wait_until says so.
    bool write(std::string_view text) override {
        writes.push_back({clock_ - kStart, std::string(text)});
        return true;
    }
    bool wait_until(uint64_t at) override {
        auto change = changes.begin();
        // Only a change strictly before the end of the wait is taken. One due exactly at `at`
        // stays in the map and runs at the start of the next wait that reaches further. The map is
        // sorted, so its first entry is the soonest.
        if (change != changes.end() && kStart + change->first < at) {
            clock_ = kStart + change->first;
            // The action is moved out and its entry erased before the call, so it runs once and
            // nothing it does to the map can touch the entry being used.
            auto act = std::move(change->second);
            changes.erase(change);
            act();
            // The clock now stands before `at`: the stream has been woken early and has to look at
            // the world again before it waits on.
            return true;
        }
        // A wait ending at or past the leaving time is refused without moving the clock. A change
        // due before the end of that wait has already been given its turn above.
        if (at >= leave_at_) return false;
        clock_ = at;
        return true;
    }

  private:
    uint64_t& clock_;
    uint64_t leave_at_;
};

// Google Test finds this by argument-dependent lookup, so it has to stay in FakeReader's
// namespace; failures then show times and text instead of raw bytes.
void PrintTo(const FakeReader::Write& w, std::ostream* os) {
    *os << "{" << w.at << ", \"" << w.text << "\"}";
}

// Delays add up: the tokens come at 20,000 and at 20,000 + 14,000 = 34,000 ms. The comments stay
// on multiples of 15,000 and are not put off by an event written in between.
TEST_F(FakeClock, CommentsEveryFifteenSecondsBetweenEventsAsTheyHappen) {
    standin::Run& run = scripted_run(R"({"run_scripts":[{"events":[
        {"type":"run.started","data":{"a":1}},
        {"type":"token","data":{"t":"x"},"delay_ms":20000},
        {"type":"token","data":{"t":"y"},"delay_ms":14000}]}]})");
    const std::string n = std::to_string(run.number);
    // The comment at 45,000 still fits; the next wait would end after 46,000, so the reader leaves
    // there.
    FakeReader reader(now, kStart + 46'000);
    EXPECT_EQ(follow_run(world, run.id, "", reader), StreamEnd::reader_gone);
    const std::string comment = ": keep-alive\n\n";
    EXPECT_EQ(reader.writes, (std::vector<FakeReader::Write>{
                                 {0, "id: " + n + "-1\nevent: run.started\ndata: {\"a\":1}\n\n"},
                                 {15'000, comment},
                                 {20'000, "id: " + n + "-2\nevent: token\ndata: {\"t\":\"x\"}\n\n"},
                                 {30'000, comment},
                                 {34'000, "id: " + n + "-3\nevent: token\ndata: {\"t\":\"y\"}\n\n"},
                                 {45'000, comment}}));
    EXPECT_EQ(run.status, "running");  // a script without a terminal event goes on
}

TEST_F(FakeClock, StopMidRunEndsTheStreamWithItsCancellation) {
    // No script is given, so the run follows the built-in one.
    standin::Run& run = start_run(world, NewRun{"c1", "", "Готово.", "m", 1500});
    const std::string n = std::to_string(run.number);
    FakeReader reader(now, kStart + 60'000);
    // The stop falls inside a wait, which the reader cuts short at 700 ms. The result of stop_run
    // is not needed here.
    reader.changes[700] = [&] { (void)stop_run(world, run.id, "part"); };
    // The built-in script's steps at 0, 150, 225, 450 and 525 ms have happened by then.
    EXPECT_EQ(follow_run(world, run.id, "", reader), StreamEnd::finished);
    // One write may carry several events, so each text is searched for all its ids. In "id: 1-2\n"
    // the newline is at 7, and 7 - 0 - 4 leaves the three characters "1-2".
    std::vector<std::string> ids;
    for (const auto& w : reader.writes)
        for (size_t at = w.text.find("id: "); at != std::string::npos;
             at = w.text.find("id: ", at + 1))
            ids.push_back(w.text.substr(at + 4, w.text.find('\n', at) - at - 4));
    EXPECT_EQ(ids, (std::vector<std::string>{n + "-1", n + "-2", n + "-3", n + "-4", n + "-5",
                                             n + "-6"}));
    EXPECT_NE(reader.writes.back().text.find("event: run.cancelled\n"), std::string::npos);
    // The cancellation goes out at the moment of the stop, not at the time of the step the stream
    // was waiting for.
    EXPECT_EQ(reader.writes.back().at, 700u);
    EXPECT_EQ(run.status, "cancelled");
}

// A slow stop says "running" to its own answer and the reads after it, `k` answers in all; the
// stream carries nothing more, and the cancellation only once an answer has said "cancelled".
TEST_F(FakeClock, ASlowStopEndsTheStreamWhenTheRunIsReallyCancelled) {
    struct Case {
        int k;
        std::vector<std::string> statuses;  // the stop's answer, reads at 900 and 1300 ms
        uint64_t cancelled_at;
    };
    // With k = 1 the stop at 500 ms uses up the only "running" answer, so the read at 900 says
    // "cancelled" and the stream ends then.
    const Case cases[] = {
        {0, {"cancelled", "cancelled", "cancelled"}, 500},
        {1, {"running", "cancelled", "cancelled"}, 900},
        {2, {"running", "running", "cancelled"}, 1300},
    };
    for (const auto& c : cases) {
        // The cases share one world, so each starts a new run with the clock set back; the ids
        // below are therefore built from that run's own number.
        now = kStart;
        standin::Run& run = scripted_run(R"({"run_scripts":[{"stop_running_reads":)" +
                                         std::to_string(c.k) + R"(,"events":[
            {"type":"run.started"},
            {"type":"token","data":{"t":"a"},"delay_ms":100},
            {"type":"token","data":{"t":"b"},"delay_ms":60000}]}]})");
        const std::string n = std::to_string(run.number);
        std::vector<std::string> statuses;
        FakeReader reader(now, kStart + 60'000);
        reader.changes[500] = [&] {
            statuses.push_back(stop_run(world, run.id, "a").body["status"].get<std::string>());
        };
        for (uint64_t at : {900, 1300})
            reader.changes[at] = [&] {
                // A status read first brings the world up to the present, then takes the record as
                // a client would be told it, which is what uses up the "running" answers.
                advance(world);
                statuses.push_back(reported_record(world, run)["status"].get<std::string>());
            };
        EXPECT_EQ(follow_run(world, run.id, "", reader), StreamEnd::finished) << c.k;
        // Reads after the stream has ended.
        for (auto& [at, act] : reader.changes) {
            // When the stream ends early, later reads are still in the map: for k = 0 those at 900
            // and 1300. They are played here in time order, so every case collects three statuses.
            now = kStart + at;
            act();
        }
        EXPECT_EQ(statuses, c.statuses) << c.k;
        std::vector<FakeReader::Write> events;  // without their data lines
        for (const auto& w : reader.writes)
            events.push_back({w.at, w.text.substr(0, w.text.find("data:"))});
        // Token "b" is due at 60,100 ms and must not appear, nor may any event between the stop
        // and the cancellation.
        EXPECT_EQ(events, (std::vector<FakeReader::Write>{
                              {0, "id: " + n + "-1\nevent: run.started\n"},
                              {100, "id: " + n + "-2\nevent: token\n"},
                              {c.cancelled_at, "id: " + n + "-3\nevent: run.cancelled\n"}}))
            << c.k;
        EXPECT_EQ(run.status, "cancelled");
        EXPECT_EQ(run.partial_output, "a");
    }
}

TEST_F(FakeClock, TicketsAreGoodForSixtySecondsOnceAndForTheirRunOnly) {
    start_run(world, NewRun{"c1", "", "", "m", 1500});
    struct Case {
        const char* what;
        uint64_t later_ms;
        uint64_t ttl_ms;
        const char* used_on;
        bool good;
    };
    // A ticket is good while its age is less than its life: 59,999 ms passes and 60,000 does not,
    // just as an age of 100 fails for a life of 100.
    const Case cases[] = {
        {"at once", 0, kTicketTtlMs, "run-1", true},
        {"last moment", 59'999, kTicketTtlMs, "run-1", true},
        {"expired", 60'000, kTicketTtlMs, "run-1", false},
        {"another run's path", 0, kTicketTtlMs, "run-2", false},
        {"a shorter life", 100, 100, "run-1", false},
    };
    for (const auto& c : cases) {
        now = kStart;
        // "1-3" is the stream position the ticket carries; redeeming it must give the same
        // position back.
        const std::string ticket = issue_ticket(world, "run-1", "1-3", c.ttl_ms);
        EXPECT_EQ(ticket.size(), 43u);
        now = kStart + c.later_ms;
        auto redeemed = redeem_ticket(world, ticket, c.used_on);
        EXPECT_EQ(redeemed.has_value(), c.good) << c.what;
        if (redeemed) {
            EXPECT_EQ(redeemed->after_id, "1-3") << c.what;
        }
        // Whatever the outcome, a ticket is spent by its first use.
        EXPECT_FALSE(redeem_ticket(world, ticket, "run-1")) << c.what;
    }
    // Issuing forgets the tickets that have expired.
    now = kStart;
    issue_ticket(world, "run-1", "", kTicketTtlMs);
    // The first ticket's life ends at exactly this millisecond, so issuing the second one drops it
    // and a single ticket is left.
    now = kStart + kTicketTtlMs;
    issue_ticket(world, "run-1", "", kTicketTtlMs);
    EXPECT_EQ(world.stream_tickets.size(), 1u);
}

TEST(StreamCursor, ComparesBothHalvesAsNumbers) {
    struct Case {
        uint64_t number, n;
        const char* cursor;
        bool after;
    };
    // Compared as text, "10" would sort before "9" and "010" would differ from "10". The number
    // before the hyphen decides first, so 8-1 comes after 7-99. A second half too large for 64
    // bits is still a cursor, with no event of that run after it.
    const Case cases[] = {
        {7, 10, "7-9", true},   {7, 9, "7-9", false},
        {7, 8, "7-9", false},   {8, 1, "7-99", true},
        {6, 99, "7-1", false},  {7, 10, "007-010", false},
        {7, 11, "7-010", true}, {7, 5, "7-99999999999999999999999999", false},
        {7, 0, "7-0", false},
    };
    for (const auto& c : cases) {
        auto cursor = parse_cursor(c.cursor);
        ASSERT_TRUE(cursor) << c.cursor;
        EXPECT_EQ(after_cursor(c.number, c.n, *cursor), c.after)
            << c.number << "-" << c.n << " after " << c.cursor;
    }
    // Missing halves, a second hyphen, another separator, a leading space and a full-width digit
    // are all refused.
    for (const char* bad : {"", "7", "-3", "7-", "1-2-3", "a-1", "7_4", " 7-4", "７-4"})
        EXPECT_FALSE(parse_cursor(bad)) << bad;
    // The limit is met from both sides: 80 characters in all are accepted and 81 are refused.
    EXPECT_TRUE(parse_cursor("1-" + std::string(78, '9')));
    EXPECT_FALSE(parse_cursor("1-" + std::string(79, '9')));
}

TEST(RunScriptControl, RefusesWhatWouldScriptNothingOrBreakTheWire) {
    struct Case {
        const char* control;
        const char* error;
    };
    // A line break inside a type or a data line would end that field early in the event stream. In
    // these raw strings \n is still a JSON escape, so the line break appears only once the parser
    // has read it.
    const Case cases[] = {
        {R"({"run_scripts":{}})", "run_scripts must be an array"},
        {R"({"run_scripts":[{"events":[]}]})", "run_scripts[0].events must be a non-empty array"},
        {R"({"run_scripts":[{"chat_id":"c1"}]})", "run_scripts[0] needs events"},
        {R"({"run_scripts":[{"events":[{"data":{}}]}]})", "run_scripts[0].events[0] needs type"},
        {R"({"run_scripts":[{"events":[{"type":"a","data":{},"data_text":""}]}]})",
         "has both data and data_text"},
        {R"({"run_scripts":[{"events":[{"type":"a","data_text":"x\ny"}]}]})", "must be one line"},
        {R"({"run_scripts":[{"events":[{"type":"a\nb"}]}]})", "type must be one line"},
        {R"({"run_scripts":[{"events":[{"type":"a","repeat_id":true}]}]})",
         "repeat_id needs an event before it"},
        {R"({"run_scripts":[{"events":[{"type":"a","delay_ms":-1}]}]})", "delay_ms must be"},
        {R"({"run_scripts":[{"events":[{"type":"a","id":"1-1"}]}]})", "unknown key \"id\""},
        {R"({"run_scripts":[{"events":[{"type":"a"}],"drop_after_id":"1-1"}]})",
         "drop_after_id must be a positive integer"},
        {R"({"run_scripts":[{"events":[{"type":"a"}],"stop_running_reads":-1}]})",
         "stop_running_reads must be"},
        {R"({"ticket_ttl_ms":"60000"})", "ticket_ttl_ms must be an integer"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_control(c.control);
        ASSERT_FALSE(parsed) << c.control;
        EXPECT_NE(parsed.error().find(c.error), std::string::npos)
            << c.control << " → " << parsed.error();
    }
}

TEST_F(FakeClock, ScriptsGoToTheFirstEntryForTheRunsChat) {
    // An entry without chat_id fits any chat. Chat c1 passes over the entry for c2 and takes the
    // second one, while c2 stops at the first.
    auto parsed = parse_control(R"({"run_scripts":[
        {"chat_id":"c2","events":[{"type":"run.error","data":{"error":"no"}}]},
        {"events":[{"type":"token","data_text":"not json"},{"type":"run.completed"}]}]})");
    ASSERT_TRUE(parsed) << parsed.error();
    standin::Run& other =
        start_run(world, NewRun{"c2", "", "", "m", 1500, script_for(parsed->run_scripts, "c2")});
    standin::Run& any =
        start_run(world, NewRun{"c1", "", "", "m", 1500, script_for(parsed->run_scripts, "c1")});
    // No event has a delay, so one step with the clock still at kStart carries both runs to their
    // ends.
    advance(world);
    EXPECT_EQ(other.status, "failed");
    EXPECT_EQ(any.status, "completed");
    ASSERT_EQ(any.journal.size(), 2u);
    // data_text is kept as written even when it is not JSON, and an event without data gets an
    // empty object.
    EXPECT_EQ(any.journal[0].data, "not json");
    EXPECT_EQ(any.journal[1].data, "{}");
}

// The card a status read shows is the newest activity report the run has sent by then; a
// report in another shape leaves it alone.
TEST_F(FakeClock, ATaskKeepsItsRunsNewestActivityReport) {
    // The delays add up, so the reports come at 100, 200 and 300 ms and the run completes at 400.
    auto parsed = parse_control(R"({"run_scripts":[{"events":[
        {"type":"task.activity","data":{"schema":"yuvo.engineer.activity.v1","jobs":[{"id":"j1"}]},
         "delay_ms":100},
        {"type":"task.activity","data":{"agent":"reviewer"},"delay_ms":100},
        {"type":"task.activity","data":{"schema":"yuvo.engineer.activity.v1","jobs":[]},
         "delay_ms":100},
        {"type":"run.completed","delay_ms":100}]}]})");
    ASSERT_TRUE(parsed) << parsed.error();
    world.tasks["t1"].id = "t1";
    start_run(world, NewRun{"c1", "t1", "", "m", 1500, script_for(parsed->run_scripts, "c1")});
    const yuvo::Json& card = world.tasks["t1"].engineer_activity;
    // -1 stands for no card yet. At 250 the reviewer's report has come but the card still has one
    // job; at 300 an empty job list replaces it, and completion at 400 keeps that card.
    for (const auto& [at, jobs] :
         std::vector<std::pair<uint64_t, int>>{{50, -1}, {100, 1}, {250, 1}, {300, 0}, {400, 0}}) {
        now = kStart + at;
        advance(world);
        SCOPED_TRACE(at);
        if (jobs < 0)
            EXPECT_TRUE(card.is_null());
        else
            EXPECT_EQ(card["jobs"].size(), static_cast<size_t>(jobs));
    }
}

}  // namespace
}  // namespace standin_test
