// The stand-in as the chat view meets it: a sidebar's worth of chats, opaque cursors, a chat
// that refuses archiving while its answer runs, file previews and saves, edits made "by
// another client" through the control file, and rules that pick a request by its query.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "standin_harness.h"

namespace standin_test {
namespace {

constexpr const char* kLogin = "view@example.test";
constexpr const char* kPassword = "Pass-for-the-chat-view-test-81c4";

class ChatView : public StandInTest {
  protected:
    ChatView() : StandInTest(kLogin, kPassword) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        sign_in();
    }

    // Sends nothing itself: the file is picked up by a later request, so a test must make one
    // before it expects an effect.
    void control(const Json& json) {
        write_text(tree.runtime_dir() / "stand-in-control.json", json.dump());
    }
};

TEST_F(ChatView, ADozenChatsAndOneThatRefusesArchivingWhileItAnswers) {
    Json chats = get("/v1/chat/chats")["chats"];
    int listed = 0, archived = 0;
    for (const auto& row : chats) {
        if (row["archived"] == true)
            ++archived;
        else if (row["empty_draft"] == false)
            ++listed;
    }
    EXPECT_GE(listed, 10);
    EXPECT_EQ(archived, 2);
    Reply refused = call("POST", "/v1/chat/chats/chat-busy/metadata", Json{{"archived", true}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.json()["detail"], "chat_active_run");
    EXPECT_EQ(get("/v1/chat/chats/chat-busy/active-run")["active"], true);
}

TEST_F(ChatView, CursorsAreOpaqueAndRefusedWhenMadeUp) {
    Json page = get("/v1/chat/chats/chat-long/messages?limit=80");
    const std::string cursor = page["next_cursor"];
    for (const auto& m : page["messages"]) EXPECT_NE(m["id"], cursor);
    // The cursor goes into the query without escaping, so it must consist of characters a URL
    // allows there.
    Json older = get("/v1/chat/chats/chat-long/messages?limit=80&before=" + cursor);
    EXPECT_EQ(older["messages"].size(), 80u);
    // One message more reaches one further back. With messages 1 to N, the older page ends at N-80
    // and the page of 81 starts at N-80, so equal ids mean no gap and no overlap.
    Json wider = get("/v1/chat/chats/chat-long/messages?limit=81");
    EXPECT_EQ(older["messages"].back()["id"], wider["messages"][0]["id"]);
    EXPECT_EQ(call("GET", "/v1/chat/chats/chat-long/messages?limit=80&before=" +
                              page["messages"][0]["id"].get<std::string>())
                  .status,
              400);
}

// A page is written from the stored messages directly; it must read as the library would
// have written its value, whatever the messages hold, down to the order of its keys.
TEST_F(ChatView, MessagePagesAreWrittenAsEveryOtherAnswer) {
    // The text holds what JSON must escape: newline, quotes, tab, backslash and a control
    // character, next to Cyrillic letters that stay as they are.
    control(
        Json{{"chat_edits", Json::array({Json{{"id", "e-text"},
                                              {"chat_id", "chat-pinned"},
                                              {"op", "add"},
                                              {"role", "assistant"},
                                              {"content", "строка\n\"в кавычках\"\t\\ \x01"}}})}});
    struct Case {
        std::string url;
        std::size_t count;
        bool more;
    };
    // chat-pinned has two messages plus the one added above, hence 3. With a limit of 1 more
    // remain, and the empty chat covers a page without messages.
    const Case cases[] = {
        {"/v1/chat/chats/chat-long/messages?limit=80", 80, true},
        {"/v1/chat/chats/chat-long/messages?limit=200", 200, true},
        {"/v1/chat/chats/chat-pinned/messages?limit=80", 3, false},
        {"/v1/chat/chats/chat-pinned/messages?limit=1", 1, true},
        {"/v1/chat/chats/chat-empty/messages?limit=5", 0, false},
    };
    for (const auto& c : cases) {
        Reply reply = call("GET", c.url);
        ASSERT_EQ(reply.status, 200) << c.url;
        Json page = reply.json();
        ASSERT_FALSE(page.is_discarded()) << c.url;
        EXPECT_EQ(reply.body, page.dump(-1, ' ', false, Json::error_handler_t::replace)) << c.url;
        std::vector<std::string> keys;
        for (const auto& item : page.items()) keys.push_back(item.key());
        // The order is not alphabetical, so this needs a Json type that keeps keys as they were
        // read.
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"chat_id", "messages", "has_more", "next_cursor"}));
        EXPECT_EQ(page["messages"].size(), c.count) << c.url;
        EXPECT_EQ(page["has_more"], c.more) << c.url;
        EXPECT_EQ(page["next_cursor"] == "", !c.more) << c.url;
    }
    // The byte comparison cannot tell if the text was changed before it was written, so this one
    // checks it against the original. A limit of 1 returns the newest message, the one added.
    EXPECT_EQ(get("/v1/chat/chats/chat-pinned/messages?limit=1")["messages"][0]["content"],
              "строка\n\"в кавычках\"\t\\ \x01");
}

TEST_F(ChatView, FilesPreviewByKindAndSaveWhereAsked) {
    const std::string base = "/v1/chat/chats/chat-long/artifacts/";
    Json media = get(base + "art-photo-1/preview?media=true");
    EXPECT_TRUE(media["media_url"].get<std::string>().starts_with("data:image/"));
    EXPECT_EQ(call("GET", base + "art-log-2/preview?media=true").status, 415);

    Json text = get(base + "art-log-2/preview?media=false");
    EXPECT_EQ(text["kind"], "text");
    EXPECT_EQ(text["truncated"], true);
    EXPECT_LE(text["text"].get<std::string>().size(), 65536u);
    // Without this an empty text would meet the size limit above.
    EXPECT_FALSE(text["text"].get<std::string>().empty());
    EXPECT_EQ(get(base + "art-photo-file/preview?media=false")["kind"], "image");
    EXPECT_EQ(get(base + "art-table/preview?media=false")["kind"], "file");
    EXPECT_EQ(call("GET", base + "art-nothing/preview?media=false").status, 404);

    const auto target = tree.root / "saved.txt";
    Json saved = call("POST", base + "art-notes/save-path", Json{{"path", target.string()}}).json();
    EXPECT_EQ(saved["ok"], true);
    std::ifstream in(target);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str().size(), saved["size"].get<size_t>());
    EXPECT_EQ(call("POST", base + "art-notes/save-path", Json{{"path", "relative.txt"}}).status,
              400);
}

TEST_F(ChatView, EditsFromAnotherClientAreMadeOnce) {
    const std::string url = "/v1/chat/chats/chat-pinned/messages?limit=80";
    Json before = get(url)["messages"];
    ASSERT_EQ(before.size(), 2u);
    const std::string first = before[0]["id"];
    control(Json{{"chat_edits", Json::array({Json{{"id", "e1"},
                                                  {"chat_id", "chat-pinned"},
                                                  {"op", "add"},
                                                  {"role", "assistant"},
                                                  {"content", "С другого устройства"}},
                                             Json{{"id", "e2"},
                                                  {"chat_id", "chat-pinned"},
                                                  {"op", "edit"},
                                                  {"message_id", first},
                                                  {"content", "Исправлено"}}})}});
    get(url);
    // Second read after the edits, since the one before already applied them. Applied again, e1
    // would give four messages, not three.
    Json after = get(url)["messages"];
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0]["content"], "Исправлено");
    EXPECT_EQ(after[2]["content"], "С другого устройства");

    control(Json{{"chat_edits", Json::array({Json{{"id", "e3"},
                                                  {"chat_id", "chat-pinned"},
                                                  {"op", "delete"},
                                                  {"message_id", first}}})}});
    EXPECT_EQ(get(url)["messages"].size(), 2u);
    // This edit makes the chat request itself fail with 500; it is not passed over in silence.
    control(Json{{"chat_edits", Json::array({Json{{"id", "e4"},
                                                  {"chat_id", "chat-pinned"},
                                                  {"op", "rename"},
                                                  {"message_id", first}}})}});
    EXPECT_EQ(call("GET", url).status, 500);
}

TEST_F(ChatView, ARuleCanPickARequestByItsQuery) {
    control(Json{{"rules", Json::array({Json{{"path", "/v1/chat/search"},
                                             {"query", Json{{"q", "ю"}}},
                                             {"body", R"({"items":[{"chat_id":"by-rule"}]})"}}})}});
    // %D1%8E is the letter ю, so the rule is compared with the decoded query; limit is not in the
    // rule and does not prevent the match.
    EXPECT_EQ(get("/v1/chat/search?q=%D1%8E&limit=60")["items"][0]["chat_id"], "by-rule");
    // The query is now юв. It begins with the rule's letter but must not match, so the whole value
    // counts.
    Json real = get("/v1/chat/search?q=%D1%8E%D0%B2&limit=60")["items"];
    for (const auto& item : real) EXPECT_NE(item["chat_id"], "by-rule");
}

}  // namespace
}  // namespace standin_test
