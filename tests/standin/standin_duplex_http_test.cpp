// A call's voice session over real loop-back HTTP: the ticket, the stream a page opens without
// the token, a control request that the stream answers at once, and the session's end.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "standin_harness.h"
#include "world/pcm.h"

namespace standin_test {
namespace {

// Drives one voice session over HTTP from ticket to refusal. A Follower reads the event stream on
// its own thread while the test thread posts control requests; they share a body guarded by a
// mutex, and a condition variable wakes the waiting test. Order matters: the ticket opens the
// stream, the stream gives the session id the control requests need, and the scripted error ends
// it, after which late requests and used or altered tickets are tried.
constexpr const char* kLogin = "duplex@example.test";
constexpr const char* kPassword = "Pass-for-the-duplex-test-5e1d";
constexpr const char* kBase = "/v1/chat/chats/chat-voice/omni/duplex/";

// A GET that hands its body over as it comes, for a stream that stays open.
class Follower {
  public:
    // The thread gets its own copy of target, as the caller's string may be gone before the
    // request is made.
    explicit Follower(const std::string& target) {
        thread_ = std::thread([this, target] { run(target); });
    }
    // Destroying a thread that is still joinable would end the program. The wait is bounded by the
    // transfer's 20 s limit.
    ~Follower() { join(); }

    // Waits up to 10 s for `text` in the body.
    bool wait_for(const std::string& text) {
        std::unique_lock lock(mutex_);
        // An ended stream also wakes the wait, so a failure does not cost the full 10 s; the
        // second search then tells whether the text arrived. The whole body is searched, so text
        // split between two chunks is found.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return body_.find(text) != std::string::npos || ended_;
        }) && body_.find(text) != std::string::npos;
    }
    std::string body() {
        std::lock_guard lock(mutex_);
        return body_;
    }
    // The test may call this before the destructor does; the second call then does nothing.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // The thread writes status and content_type without the lock, so read them only after join().
    long status = 0;
    std::string content_type;

  private:
    static size_t collect(char* data, size_t size, size_t count, void* self) {
        auto* me = static_cast<Follower*>(self);
        std::lock_guard lock(me->mutex_);
        me->body_.append(data, size * count);
        me->changed_.notify_all();
        // libcurl aborts the transfer if the number returned differs from the bytes it passed.
        return size * count;
    }

    void run(const std::string& target) {
        CURL* curl = curl_easy_init();
        const std::string url = "http://127.0.0.1:43137" + target;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // An empty string turns proxies off, also those from the environment.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        // The string belongs to the handle and is gone after cleanup, so it is copied; it is null
        // if no such header came.
        if (type) content_type = type;
        curl_easy_cleanup(curl);
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string body_;
    bool ended_ = false;
    std::thread thread_;
};

class DuplexHttp : public StandInTest {
  protected:
    DuplexHttp() : StandInTest(kLogin, kPassword) {}

    // The stream's address without its origin.
    std::string ticket() {
        Reply r = call("POST", std::string(kBase) + "ticket", Json{{"backend", "omni"}});
        EXPECT_EQ(r.status, 200) << r.body;
        const std::string url = r.json().value("url", "");
        // Keeps the part from /v1/ on. Without that text find gives npos and substr throws.
        return url.substr(url.find("/v1/"));
    }
};

TEST_F(DuplexHttp, TheTicketsStreamRunsTheSessionTheControlsDrive) {
    start(
        Json{{"duplex_scripts", Json::array({Json{{"chat_id", "chat-voice"},
                                                  {"first_chunk_delay_ms", 0},
                                                  {"reply_ms", 200},
                                                  {"error", "native_omni_generation_failed"}}})}});
    sign_in();
    const std::string target = ticket();
    EXPECT_TRUE(target.find("/omni/duplex/stream?ticket=") != std::string::npos) << target;

    std::string session;
    {
        Follower stream(target);
        ASSERT_TRUE(stream.wait_for("event: session\n")) << stream.body();
        const std::string body = stream.body();
        // 6 is the length of "data: "; the JSON runs from there to the end of the line.
        const size_t data = body.find("data: ") + 6;
        session = Json::parse(body.substr(data, body.find('\n', data) - data))["session_id"];
        ASSERT_EQ(session.size(), 32u);

        const std::string wav = standin::to_base64(
            standin::write_wav(standin::Pcm{16000, 1, std::vector<int16_t>(4000, 200)}));
        Reply input = call("POST", std::string(kBase) + "input",
                           Json{{"session_id", session},
                                {"command_id", std::string(32, '1')},
                                {"request_id", std::string(32, 'a')},
                                {"final", true},
                                {"audio", wav},
                                {"sequence", 0}});
        // The input is accepted although the scripted reply fails; the error comes through the
        // stream.
        EXPECT_EQ(input.status, 200) << input.body;
        // The session's failure ends the stream.
        stream.join();
        EXPECT_EQ(stream.status, 200);
        EXPECT_EQ(stream.content_type, "text/event-stream");
        EXPECT_NE(stream.body().find("event: error\ndata: "
                                     "{\"error\":\"native_omni_generation_failed\"}\n\n"),
                  std::string::npos)
            << stream.body();
    }

    // Over: a late close still succeeds, anything else is refused.
    Reply closed = call("POST", std::string(kBase) + "close",
                        Json{{"session_id", session}, {"command_id", std::string(32, '2')}});
    EXPECT_EQ(closed.status, 200) << closed.body;
    Reply ack = call("POST", std::string(kBase) + "ack",
                     Json{{"session_id", session},
                          {"command_id", std::string(32, '3')},
                          {"generation_id", std::string(32, '4')},
                          {"played_samples", 0}});
    EXPECT_EQ(ack.status, 409);
    EXPECT_EQ(ack.json().value("detail", ""), "duplex_session_closed");

    // A ticket is good once, and only for its chat.
    EXPECT_EQ(http("GET", target, std::nullopt).status, 403);
    // A fresh ticket, so the 403 is due to the changed chat and not to reuse. 10 is the length of
    // chat-voice.
    std::string other = ticket();
    other.replace(other.find("chat-voice"), 10, "chat-trip");
    EXPECT_EQ(http("GET", other, std::nullopt).status, 403);
    EXPECT_EQ(http("GET", std::string(kBase) + "stream", std::nullopt).status, 403);
}

}  // namespace
}  // namespace standin_test
