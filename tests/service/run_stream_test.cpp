// A run followed through the stand-in's stream as the page does it: the client's ticket
// command, then a plain GET of the ticket's URL, reading events, headers and the log.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "service/signed_in_fixture.h"
#include "service/sse_reader.h"

namespace yuvo::service_test {
namespace {

using namespace std::chrono_literals;

// Plays scripted chat runs on a local service and checks what a reader of the event stream
// receives. start_run hands over a script and sends the chat message that starts the run,
// ticket_url turns the run id into a URL, and read_stream fetches it into an SseRead with status,
// curl code, headers and events. The script must be in place before the message, and a URL serves
// one successful read, so each further read needs a new ticket. urls_ keeps the URLs so that the
// origin test can search the request log for their ticket values.
const std::string kOwnOrigin = "yuvoai://localhost";

// Twenty events of the kinds a run sends, one with a raw data text and one without a name.
Json twenty_events() {
    // Six events here, ten tokens and four closing events make ids 1 to 20. The tests rely on
    // these positions, for example 17 for the raw text and 18 for the unnamed event, so an event
    // added in between shifts them.
    Json events = Json::array({
        {{"type", "run.started"}},
        {{"type", "thinking_start"}},
        {{"type", "thinking"}, {"data", {{"text", "Думаю"}}}},
        {{"type", "thinking_end"}},
        {{"type", "tool.started"}, {"data", {{"activity_id", "a1"}, {"tool", "search"}}}},
        {{"type", "tool.completed"}, {"data", {{"activity_id", "a1"}, {"state", "completed"}}}},
    });
    for (int i = 0; i < 10; ++i)
        events.push_back({{"type", "token"}, {"data", {{"t", "часть " + std::to_string(i)}}}});
    events.push_back({{"type", "status"}, {"data_text", "not json"}});
    // An empty type must leave out the "event:" line altogether; the reader then reports the type
    // as "message", the default for server-sent events.
    events.push_back({{"type", ""}, {"data", {{"note", "unnamed"}}}});
    // This text, not that of the ten tokens, is what the chat's last message must hold after the
    // run.
    events.push_back({{"type", "final"}, {"data", {{"t", "ответ"}}}});
    events.push_back({{"type", "run.completed"}});
    return events;
}

class RunStream : public SignedIn {
  protected:
    // Starts a run in the seeded empty chat under `script`; answers its id.
    std::string start_run(const Json& script) {
        control({{"run_scripts", Json::array({script})}});
        auto sent = command("desktop_send_chat_message", {{"chatId", "chat-empty"},
                                                          {"content", "Привет"},
                                                          {"clientMessageId", "u1"},
                                                          {"artifactIds", Json::array()}});
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On an error the failure is recorded and the caller gets an empty id.
        EXPECT_TRUE(sent) << (sent ? "" : sent.error());
        return sent ? sent->value("run_id", "") : "";
    }

    // An empty `after` asks for the stream from its first event; otherwise the stream starts
    // behind that id. A failed command answers "" and leaves urls_ as it was, so the log check has
    // real URLs only.
    std::string ticket_url(const std::string& run, const std::string& after = "") {
        auto ticket = command("desktop_chat_stream_ticket", {{"runId", run}, {"afterId", after}});
        EXPECT_TRUE(ticket) << (ticket ? "" : ticket.error());
        if (!ticket) return "";
        const std::string url = ticket->value("url", "");
        urls_.push_back(url);
        return url;
    }

    // "run-12" → "12-1" ... "12-last"
    static std::vector<std::string> ids(const std::string& run, int first, int last) {
        std::vector<std::string> out;
        // substr(4) drops "run-", so the id must have at least those four characters. Both ends
        // count: "run-12" with 5 and 7 gives "12-5", "12-6", "12-7".
        for (int n = first; n <= last; ++n) out.push_back(run.substr(4) + "-" + std::to_string(n));
        return out;
    }

    std::vector<std::string> urls_;  // every ticket handed out, for the log check
};

TEST_F(RunStream, TicketStreamsTheScriptedRunWithItsHeadersUntilItsEnd) {
    const Json script = {{"events", twenty_events()}};
    const std::string run = start_run(script);
    const std::string url = ticket_url(run);
    // regex_match has to cover the whole URL, so a further query parameter or a ticket of another
    // length fails here. The run id is put in unescaped, which works because it holds no regex
    // signs.
    EXPECT_TRUE(std::regex_match(url, std::regex("http://127\\.0\\.0\\.1:43137/v1/chat/runs/" +
                                                 run + "/stream\\?ticket=[A-Za-z0-9_-]{43}")))
        << url;

    const SseRead read = read_stream(url, kOwnOrigin);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.curl_code, 0) << "the stream ends properly after run.completed";
    EXPECT_EQ(read.header("content-type"), "text/event-stream");
    EXPECT_EQ(read.header("cache-control"), "no-store");
    EXPECT_EQ(read.header("access-control-allow-origin"), kOwnOrigin);
    EXPECT_EQ(read.header("vary"), "Origin");
    EXPECT_EQ(read.ids(), ids(run, 1, 20));
    // Fatal, since the loop below indexes the events from 0 to 19.
    ASSERT_EQ(read.events.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        const Json& e = script["events"][i];
        const std::string type = e["type"];
        EXPECT_EQ(read.events[i].type, type.empty() ? "message" : type) << i;
        // The expected data is the raw text if the script has one, else the compact dump of its
        // JSON, else "{}", as for run.started, which has neither.
        const std::string data = e.contains("data_text") ? e["data_text"].get<std::string>()
                                 : e.contains("data")    ? e["data"].dump()
                                                         : "{}";
        EXPECT_EQ(read.events[i].data, data) << i;
    }
    // Each event is exactly "id:", "event:" (when named), one "data:" line and a blank line.
    EXPECT_NE(read.body.find("id: " + ids(run, 17, 17)[0] + "\nevent: status\ndata: not json\n\n"),
              std::string::npos);
    EXPECT_NE(read.body.find("id: " + ids(run, 18, 18)[0] + "\ndata: {\"note\":\"unnamed\"}\n\n"),
              std::string::npos);

    // The script's answer is what the chat keeps.
    auto page =
        command("desktop_chat_messages", {{"chatId", "chat-empty"}, {"before", ""}, {"limit", 10}});
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)["messages"].back()["content"], "ответ");
}

TEST_F(RunStream, ResumesAfterTheCursorWithTheLaterEventsOnly) {
    const std::string run = start_run({{"events", twenty_events()}});
    const std::string cursor = ids(run, 5, 5)[0];
    // The cursor goes out with a space on each side and must still be recognised. It is exclusive:
    // after id 5 the first event is 6.
    EXPECT_EQ(read_stream(ticket_url(run, " " + cursor + " "), kOwnOrigin).ids(), ids(run, 6, 20));
    // After the last event nothing is left, and the stream still ends.
    const SseRead after_end = read_stream(ticket_url(run, ids(run, 20, 20)[0]), kOwnOrigin);
    EXPECT_EQ(after_end.curl_code, 0);
    EXPECT_TRUE(after_end.events.empty());
}

TEST_F(RunStream, SpentExpiredForeignAndMissingTicketsAreRefused) {
    const std::string run = start_run({{"events", twenty_events()}});
    const std::string other = start_run({{"events", twenty_events()}});
    const std::string used = ticket_url(run);
    // Reading the stream to its end spends this ticket. The read has to succeed, or the later
    // refusal would say nothing about using a ticket twice.
    ASSERT_EQ(read_stream(used, kOwnOrigin).events.size(), 20u);

    // Only the ticket asked for under this setting lives 50 ms, and the 150 ms sleep outlasts it.
    // The setting is cleared before the next ticket, so the foreign one is not refused merely for
    // its age.
    control({{"ticket_ttl_ms", 50}});
    const std::string expired = ticket_url(run);
    std::this_thread::sleep_for(150ms);
    clear_control();

    const std::string foreign = ticket_url(other);
    // Takes everything from "/stream?" on out of the other run's URL and puts it behind this run's
    // id, which pairs a fresh ticket with the wrong run.
    const std::string foreign_on_run =
        "http://127.0.0.1:43137/v1/chat/runs/" + run + foreign.substr(foreign.find("/stream?"));
    const std::string base = "http://127.0.0.1:43137/v1/chat/runs/" + run + "/stream";
    // The last three URLs have no ticket parameter, an empty one, and one with the right length
    // and alphabet that was not handed out. All six must get the same answer, so the reply does
    // not tell the reasons apart.
    for (const std::string& url : {used, expired, foreign_on_run, base,
                                   base + "?ticket=", base + "?ticket=" + std::string(43, 'A')}) {
        const SseRead read = read_stream(url, kOwnOrigin);
        EXPECT_EQ(read.status, 403) << url;
        // Parsing without exceptions turns a body that is not JSON into a discarded value, which
        // fails the comparison instead of ending the test with a throw.
        EXPECT_EQ(Json::parse(read.body, nullptr, false),
                  Json({{"detail", "stream_ticket_invalid"}}))
            << url;
        EXPECT_TRUE(read.events.empty()) << url;
    }
    // The foreign attempt spent that ticket too.
    EXPECT_EQ(read_stream(foreign, kOwnOrigin).status, 403);
}

TEST_F(RunStream, SnapshotRepeatsTheIdBeforeItAndIsNotReplayedAfterIt) {
    const std::string run =
        start_run({{"events",
                    {{{"type", "run.started"}},
                     {{"type", "token"}, {"data", {{"t", "a"}}}},
                     {{"type", "activity.updated"},
                      {"data", {{"progress_source", "agent_state"}, {"title", "state"}}},
                      {"repeat_id", true}},
                     {{"type", "token"}, {"data", {{"t", "b"}}}},
                     {{"type", "run.completed"}}}}});
    // Four ids for five events: the one with repeat_id takes no number of its own, so the token
    // after it is 3 and run.completed is 4.
    const auto n = ids(run, 1, 4);
    const SseRead all = read_stream(ticket_url(run), kOwnOrigin);
    EXPECT_EQ(all.ids(), (std::vector<std::string>{n[0], n[1], n[1], n[2], n[3]}));
    EXPECT_EQ(all.events[2].type, "activity.updated");
    // Id 2 belongs to both the first token and the snapshot. A cursor at 2 passes over both, and
    // the stream goes on with the second token.
    EXPECT_EQ(read_stream(ticket_url(run, n[1]), kOwnOrigin).ids(),
              (std::vector<std::string>{n[2], n[3]}));
}

TEST_F(RunStream, DropCutsOnceAndATicketAfterTheLastIdHasNoGapOrRepeat) {
    const std::string run = start_run({{"events", twenty_events()}, {"drop_after_id", 8}});
    const SseRead cut = read_stream(ticket_url(run), kOwnOrigin);
    EXPECT_EQ(cut.ids(), ids(run, 1, 8));
    // A stream that ends in order gives curl code 0, as the other tests check, so a nonzero code
    // is what tells a cut from an end.
    EXPECT_NE(cut.curl_code, 0) << "the connection is cut, not ended";

    // Continues as a reconnecting page would, with a new ticket made from the last id that
    // arrived, here 8.
    const SseRead rest = read_stream(ticket_url(run, cut.ids().back()), kOwnOrigin);
    EXPECT_EQ(rest.curl_code, 0);
    std::vector<std::string> joined = cut.ids();
    const auto later = rest.ids();
    joined.insert(joined.end(), later.begin(), later.end());
    // Comparing the joined list with 1 to 20 catches a lost event, a repeated one and a wrong
    // order at once.
    EXPECT_EQ(joined, ids(run, 1, 20));

    // Once: a reader from the start now gets everything.
    EXPECT_EQ(read_stream(ticket_url(run), kOwnOrigin).ids(), ids(run, 1, 20));
}

TEST_F(RunStream, OnlyTheOwnPageOriginMayReadAndTheLogHidesTickets) {
    const std::string run = start_run({{"events", twenty_events()}});
    struct Case {
        std::optional<std::string> origin;
        bool allowed;
    };
    // The third origin begins with the allowed one, so a prefix comparison would let it in. "null"
    // is the text browsers send for an opaque origin, and the last case sends no Origin header at
    // all.
    const Case cases[] = {{kOwnOrigin, true},
                          {"https://example.com", false},
                          {"yuvoai://localhost.example.com", false},
                          {"null", false},
                          {std::nullopt, false}};
    for (const auto& c : cases) {
        // A new ticket for each case keeps the status at 200 throughout: the origin decides only
        // whether the allow header is sent, which is what a browser goes by when it lets a page
        // read the answer.
        const SseRead read = read_stream(ticket_url(run), c.origin);
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.header("vary"), "Origin");
        EXPECT_EQ(read.headers.contains("access-control-allow-origin"), c.allowed)
            << c.origin.value_or("(none)");
        if (c.allowed) {
            EXPECT_EQ(read.header("access-control-allow-origin"), kOwnOrigin);
        }
    }
    // The first case has already spent this ticket, so the 403 comes from the ticket. The refusal
    // must not carry the allow header for a foreign origin either.
    const SseRead refused = read_stream(urls_.front(), "https://example.com");
    EXPECT_EQ(refused.status, 403);
    EXPECT_FALSE(refused.headers.contains("access-control-allow-origin"));

    std::string log_text;
    std::vector<Json> streams;
    for (const auto& line : request_log()) {
        log_text += line.dump() + "\n";
        if (line["path"].get<std::string>().find("/stream?") != std::string::npos)
            streams.push_back(line);
    }
    // Adding 7 steps over "ticket=", so only the value is searched for; the parameter's name does
    // stay in the log, followed by "[redacted]".
    for (const auto& url : urls_)
        EXPECT_EQ(log_text.find(url.substr(url.find("ticket=") + 7)), std::string::npos);
    // Five cases and the refused read. The log keeps their order, so index 4 below is the case
    // without an origin.
    ASSERT_EQ(streams.size(), 6u);
    EXPECT_EQ(streams[0]["path"], "/v1/chat/runs/" + run + "/stream?ticket=[redacted]");
    EXPECT_EQ(streams[0]["origin"], kOwnOrigin);
    EXPECT_EQ(streams[1]["origin"], "https://example.com");
    EXPECT_FALSE(streams[4].contains("origin"));
    EXPECT_FALSE(streams[0].contains("token_sha256"));
}

TEST_F(RunStream, LiveEventsFlowWhileOtherRequestsAreServedUntilAStop) {
    // The script has no closing event, so the run stays open after its token until the stop below.
    // With stop_running_reads at 2, the first two status answers after the stop still say
    // "running".
    const std::string run =
        start_run({{"events",
                    {{{"type", "run.started"}},
                     {{"type", "token"}, {"data", {{"t", "a"}}}, {"delay_ms", 300}}}},
                   {"stop_running_reads", 2}});
    const std::string url = ticket_url(run);
    // Guards `seen`, which the reader's thread writes and this one polls. `read` has no lock and
    // may be looked at only after the join.
    std::mutex mutex;
    std::string seen;
    SseRead read;
    std::thread reader([&] {
        read = read_stream(url, kOwnOrigin, 20s, [&](const std::string& body) {
            std::lock_guard lock(mutex);
            seen = body;
        });
    });
    auto has = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return seen.find(text) != std::string::npos;
    };
    // Waits at most 200 times 25 ms, about five seconds, and leaves the verdict to the check
    // below.
    for (int i = 0; i < 200 && !has("event: token"); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(has("event: token")) << "the event 300 ms after the start came live";

    // The open stream holds only its own connection.
    auto chats = command("desktop_chats");
    EXPECT_TRUE(chats) << (chats ? "" : chats.error());

    // A slow stop: its answer and the next read still say "running", then "cancelled".
    std::vector<std::string> statuses;
    auto stopped = command("desktop_stop_chat_run", {{"runId", run}, {"partialOutput", "a"}});
    ASSERT_TRUE(stopped) << stopped.error();
    statuses.push_back((*stopped)["status"]);
    for (int i = 0; i < 2; ++i) {
        auto state = command("desktop_chat_run", {{"runId", run}});
        ASSERT_TRUE(state) << state.error();
        statuses.push_back((*state)["status"]);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"running", "running", "cancelled"}));

    reader.join();
    EXPECT_EQ(read.curl_code, 0);
    // Two scripted events and the run.cancelled that the stop adds, which takes the next id, 3.
    EXPECT_EQ(read.ids(), ids(run, 1, 3));
    ASSERT_EQ(read.events.size(), 3u);
    EXPECT_EQ(read.events[2].type, "run.cancelled");
}

}  // namespace
}  // namespace yuvo::service_test
