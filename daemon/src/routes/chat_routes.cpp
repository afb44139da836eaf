/*
 * Answers chat, run and settings requests from one in-memory world, which each handler reads or
 * changes under its mutex. Handlers that take a body parse it before locking; most then call
 * advance and only after that look up a chat or run, and with_chat bundles those steps for paths
 * that name a chat. Sending a message stores it and starts a run, which later requests read, stop
 * or clarify by the run's own id. active_run is the gate that refuses sending, archiving and
 * deleting while a run is in progress.
 */
#include "routes/chat_routes.h"

#include <algorithm>
#include <charconv>

#include "http/strict_body.h"
#include "routes/chat_artifacts.h"
#include "routes/presets.h"
#include "world/runs.h"
#include "world/text_fold.h"
#include "world/utf8_prefix.h"

namespace standin {

namespace {

Routed chat_not_found(const std::string& id) {
    return answer(failure(404, "chat_not_found: " + id));
}

// empty_draft and message_count are worked out from the messages on each call, so adding a message
// needs no bookkeeping for them.
Json chat_row(const Chat& chat) {
    return Json{{"id", chat.id},
                {"title", chat.title},
                {"pinned", chat.pinned},
                {"archived", chat.archived},
                {"empty_draft", chat.messages.empty()},
                {"message_count", chat.messages.size()},
                {"created_at", chat.created_at},
                {"updated_at", chat.updated_at}};
}

// The pointers lead into world.chats, so they hold only while the caller keeps the lock and erases
// no chat. An unlisted chat is skipped here but can still be reached by id through with_chat.
std::vector<const Chat*> listed_chats(const World& world) {
    std::vector<const Chat*> out;
    for (const auto& [id, chat] : world.chats)
        if (chat.listed) out.push_back(&chat);
    // Pinned chats come first, then the latest change. The id breaks ties, so chats with equal
    // times keep their order from one request to the next.
    std::sort(out.begin(), out.end(), [](const Chat* a, const Chat* b) {
        if (a->pinned != b->pinned) return a->pinned;
        if (a->updated_at != b->updated_at) return a->updated_at > b->updated_at;
        return a->id < b->id;
    });
    return out;
}

// The ellipsis is added after the cut and takes three more bytes in UTF-8, so the result can
// exceed the limit by that much. A text that just fits gets none.
std::string cut_utf8(const std::string& text, size_t bytes) {
    return text.size() <= bytes ? text : utf8_prefix(text, bytes) + "…";
}

// Runs a handler body on the chat named by the first path segment, under the lock.
template <class F>
Routed with_chat(Service& service, const Call& call, F&& body) {
    World& world = service.world;
    // Held until body returns, so the chat reference stays valid and no other request sees a
    // half-made change.
    Lock lock(world.mutex);
    // Comes before the lookup, so that whatever it changes in the world is in place before an
    // iterator or reference is taken.
    advance(world);
    auto it = world.chats.find(call.params.at(0));
    if (it == world.chats.end()) return chat_not_found(call.params.at(0));
    return body(world, it->second);
}

// Cursors are opaque to the client: the hex digits of the oldest returned message's id.
std::string cursor_for(const std::string& id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "p";
    // Taken as unsigned char, so that c >> 4 stays within 0 to 15 for bytes of 0x80 and above.
    for (unsigned char c : id) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Reverses cursor_for. An even length means a torn digit pair and fewer than three characters hold
// no id; uppercase digits are refused, as cursor_for writes none. A result only means the form is
// right: the caller still has to find the message.
std::optional<std::string> id_of_cursor(const std::string& cursor) {
    if (cursor.size() < 3 || cursor[0] != 'p' || cursor.size() % 2 == 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string id;
    for (size_t i = 1; i < cursor.size(); i += 2) {
        const int high = digit(cursor[i]), low = digit(cursor[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // '6' and 'd' give 6 * 16 + 13 = 109, the letter m.
        id += static_cast<char>(high * 16 + low);
    }
    return id;
}

// The stored artifact's record when this chat has one of that id; else what the message can
// say about an id the stand-in never stored.
Json attachment_for(const World& world, const std::string& chat_id,
                    const std::string& artifact_id) {
    // An id stored for another chat takes the fallback below, so that chat's file name and type do
    // not appear here.
    if (auto it = world.artifacts.find(artifact_id);
        it != world.artifacts.end() && it->second.chat_id == chat_id) {
        Json record = artifact_record(it->second);
        record["ws_id"] = "";
        return record;
    }
    // There is no size key; the artifact routes read that as 0 when they make up bytes for such a
    // record.
    return Json{{"artifact_id", artifact_id},
                {"ws_id", ""},
                {"name", artifact_id},
                {"mime", "application/octet-stream"}};
}

}  // namespace

std::optional<int64_t> query_int(const Call& call, const std::string& key) {
    auto it = call.query.find(key);
    if (it == call.query.end() || it->second.empty()) return std::nullopt;
    int64_t value = 0;
    const char* first = it->second.data();
    const char* last = first + it->second.size();
    // from_chars skips no spaces, takes no plus sign and reports overflow through ec. The end
    // check refuses trailing characters, so "20x" gives nullopt, while "-5" gives -5: range checks
    // are the caller's job.
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

Routed chats_index(Service& service, const Call&) {
    World& world = service.world;
    Lock lock(world.mutex);
    advance(world);
    Json rows = Json::array();
    for (const Chat* chat : listed_chats(world)) rows.push_back(chat_row(*chat));
    return answer(ok(Json{{"chats", std::move(rows)}}));
}

Routed chat_create(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"title", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    World& world = service.world;
    Lock lock(world.mutex);
    Chat chat;
    chat.id = world.new_id("chat-");
    chat.title = (*body)["title"];
    chat.created_at = chat.updated_at = world.now();
    // Built before the move below empties chat. The answer carries the id twice, as id and as
    // chat_id.
    Json row = chat_row(chat);
    row["chat_id"] = chat.id;
    // std::move is only a cast here: the map entry builds its key before its value, so the id is
    // copied while it is still intact.
    world.chats.emplace(chat.id, std::move(chat));
    return answer(ok(std::move(row)));
}

// Gives at most one hit for a chat, by substring search over case-folded text. q must be present
// but may be empty, and then every listed chat matches.
Routed chat_search(Service& service, const Call& call) {
    auto q = call.query.find("q");
    auto limit = query_int(call, "limit");
    if (q == call.query.end()) return answer(failure(400, "query_invalid: missing q"));
    if (!limit || *limit < 1 || *limit > 100)
        return answer(failure(400, "query_invalid: limit must be 1 to 100"));
    World& world = service.world;
    Lock lock(world.mutex);
    advance(world);
    const std::string needle = fold_case(q->second);
    Json items = Json::array();
    for (const Chat* chat : listed_chats(world)) {
        // Tested before the next chat is searched, so the scan stops once enough hits are in.
        // Given the order of listed_chats, those are pinned chats first, then the most recently
        // changed.
        if (static_cast<int64_t>(items.size()) >= *limit) break;
        std::optional<std::string> snippet;
        // A title hit shows the newest message, or an empty snippet if there are no messages.
        // Setting snippet also keeps the loop below from running.
        if (needle.empty() || fold_case(chat->title).find(needle) != std::string::npos)
            snippet = chat->messages.empty() ? "" : chat->messages.back()["content"];
        // Goes from newest to oldest, so the snippet is the latest message that matches.
        for (auto m = chat->messages.rbegin(); !snippet && m != chat->messages.rend(); ++m) {
            const std::string content = (*m)["content"];
            if (fold_case(content).find(needle) != std::string::npos) snippet = content;
        }
        if (!snippet) continue;
        items.push_back(Json{{"chat_id", chat->id},
                             {"title", chat->title},
                             {"snippet", cut_utf8(*snippet, 160)},
                             {"created_at", chat->created_at},
                             {"pinned", chat->pinned},
                             {"archived", chat->archived}});
    }
    return answer(ok(Json{{"items", std::move(items)}, {"query", q->second}}));
}

Routed chat_rename(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"title", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    // The lambda can capture body by reference because with_chat runs it before returning.
    return with_chat(service, call, [&](World& world, Chat& chat) {
        chat.title = (*body)["title"];
        // A rename counts as a change and moves the chat up in listed_chats; chat_metadata leaves
        // the time alone.
        chat.updated_at = world.now();
        return answer(ok(chat_row(chat)));
    });
}

Routed chat_metadata(Service& service, const Call& call) {
    auto body =
        read_body(call.body, {{"archived", Field::Bool, true}, {"pinned", Field::Bool, true}});
    if (!body) return answer(body_refused(body.error()));
    // Each field may be left out, but not both. This comes before the lookup, so an empty patch
    // gets 400 even for an unknown chat.
    if (body->empty()) return answer(failure(400, "invalid_chat_patch"));
    return with_chat(service, call, [&](World& world, Chat& chat) {
        if (body->contains("archived")) {
            // Refused before either field is written, so a 409 leaves the pin unchanged too.
            // Taking a chat out of the archive is allowed during a run.
            if ((*body)["archived"] == true && active_run(world, chat.id))
                return answer(failure(409, "chat_active_run"));
            chat.archived = (*body)["archived"];
        }
        if (body->contains("pinned")) chat.pinned = (*body)["pinned"];
        return answer(ok(chat_row(chat)));
    });
}

Routed chat_delete(Service& service, const Call& call) {
    auto body = read_body(call.body, {});
    if (!body) return answer(body_refused(body.error()));
    return with_chat(service, call, [&](World& world, Chat& chat) {
        if (active_run(world, chat.id)) return answer(failure(409, "chat_active_run"));
        // A copy, because the erase below destroys chat and its id with it; chat must not be used
        // after that.
        const std::string id = chat.id;
        world.chats.erase(id);
        // A task lives in its chat: deleting the chat deletes the task with it.
        std::erase_if(world.task_order, [&](const std::string& task) {
            // The predicate erases from world.tasks as it decides, so map and order list shrink
            // together. chat_approvals looks up each listed id with at(), which would throw on an
            // id left behind. A task that names this chat only as its source stays.
            auto it = world.tasks.find(task);
            if (it == world.tasks.end() || it->second.chat_id != id) return false;
            world.tasks.erase(it);
            return true;
        });
        return answer(ok(Json{{"ok", true}, {"chat_id", id}}));
    });
}

// Pages backwards from the newest message, though each page keeps the stored order. With 50
// messages and a limit of 20, the pages hold the indexes 30 to 49, then 10 to 29, then 0 to 9.
Routed chat_messages(Service& service, const Call& call) {
    auto limit = query_int(call, "limit");
    if (!limit || *limit < 1 || *limit > 200)
        return answer(failure(400, "query_invalid: limit must be 1 to 200"));
    auto before = call.query.find("before");
    return with_chat(service, call, [&](World&, Chat& chat) {
        const auto& messages = chat.messages;
        size_t end = messages.size();
        if (before != call.query.end()) {
            // The cursor names a message rather than an offset, so messages added between two
            // requests do not shift the next page.
            const auto id = id_of_cursor(before->second);
            if (!id) return answer(failure(400, "message_cursor_invalid"));
            auto at = std::find_if(messages.begin(), messages.end(),
                                   [&](const Json& m) { return m["id"] == *id; });
            if (at == messages.end()) return answer(failure(400, "message_cursor_invalid"));
            // The named message was the first of the previous page, so this page stops just before
            // it.
            end = static_cast<size_t>(at - messages.begin());
        }
        // Compared before subtracting because end is unsigned: 5 - 20 would wrap to a huge index
        // instead of falling below 0.
        const size_t start = end > static_cast<size_t>(*limit) ? end - *limit : 0;
        const bool more = start > 0;
        // Written straight from the stored messages: a copy of the page would cost more than
        // writing it, and as much again to free.
        std::string text = "{\"chat_id\":";
        // dump adds the quotes and escapes, which plain concatenation of the id would lack.
        text += Json(chat.id).dump();
        text += ",\"messages\":[";
        for (size_t i = start; i < end; ++i) {
            if (i > start) text += ',';
            text += messages[i].dump();
        }
        text += "],\"has_more\":";
        text += more ? "true" : "false";
        text += ",\"next_cursor\":";
        // When more is true, start is below end, so messages[start] exists and is the oldest one
        // on the page. Otherwise nothing is indexed, which covers an empty chat.
        text +=
            (more ? Json(cursor_for(messages[start]["id"].get<std::string>())) : Json("")).dump();
        text += '}';
        return answer(Answer{200, Json(), std::move(text)});
    });
}

namespace {

// The service names a chat that still has a placeholder title after its first message: the
// message's first words on one line.
bool placeholder_title(const std::string& title) {
    // The whole title has to match after folding, so "New chat 2" counts as a chosen title and is
    // kept.
    const std::string folded = fold_case(title);
    return folded.empty() || folded == "новый чат" || folded == "new chat" || folded == "untitled";
}

// Turns each run of blanks into one space, drops blanks at both ends and shortens the rest, at a
// word boundary where one is near enough. Content of blanks alone gives an empty string, which
// chat_send takes as no title.
std::string title_from_message(std::string_view content) {
    constexpr size_t kLimit = 60;  // characters
    std::string line;
    // Going byte by byte works for UTF-8, as the four blanks are ASCII and never occur inside a
    // multi-byte character.
    for (char c : content) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The byte where the character after the limit starts, if there is one.
    size_t characters = 0, cut = line.size();
    for (size_t at = 0; at < line.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte
        // Cyrillic letter counts once.
        if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
        // The count is compared before it is raised, so this holds at the 61st character; a line
        // of exactly 60 stays whole.
        if (characters++ == kLimit) {
            cut = at;
            break;
        }
    }
    if (cut == line.size()) return line;
    line.erase(cut);
    // Only a space in the second half of the kept bytes moves the cut back, so one long word
    // cannot shrink the title to a stub. With cut at 60, a last space at 52 leaves 52 bytes, while
    // one at 20 leaves all 60.
    const size_t space = line.rfind(' ');
    if (space != std::string::npos && space > cut / 2) line.erase(space);
    return line + "…";
}

}  // namespace

// Stores the user's message and starts the run that answers it. The active-run check comes before
// any change to the chat, so a 409 adds no message and keeps the title.
Routed chat_send(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"artifact_ids", Field::TextList},
                                      {"client_message_id", Field::Text},
                                      {"content", Field::Text},
                                      {"ui_locale", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    return with_chat(service, call, [&](World& world, Chat& chat) {
        if (active_run(world, chat.id)) return answer(failure(409, "run_already_active"));
        const std::string content = (*body)["content"];
        Json message = message_record(world.new_id("m_"), "user", content, world.now());
        message["client_message_id"] = (*body)["client_message_id"];
        // An id unknown to this chat is not refused; attachment_for gives it a bare record.
        for (const auto& id : (*body)["artifact_ids"])
            message["attachments"].push_back(attachment_for(world, chat.id, id));
        // Copied now, since message is moved into the chat before the answer is built.
        const std::string user_id = message["id"];
        // Has to come before the push_back below, because an empty message list is what marks the
        // first message.
        if (const std::string named = title_from_message(content);
            chat.messages.empty() && placeholder_title(chat.title) && !named.empty())
            chat.title = named;
        chat.messages.push_back(std::move(message));
        chat.updated_at = world.now();
        note_screen_wish(service.computer, chat.id, content);
        // The call may bring its own run length and scripts; without run_ms the run gets
        // kDefaultRunMs. The returned reference is used only under this same lock.
        Run& run = start_run(
            world,
            NewRun{chat.id, "", scripted_reply(content, (*body)["ui_locale"]), chat_model(chat),
                   call.run_ms ? static_cast<uint64_t>(*call.run_ms) : kDefaultRunMs,
                   script_for(call.run_scripts, chat.id)});
        return answer(ok(Json{{"chat_id", chat.id},
                              {"message_id", user_id},
                              {"run_id", run.id},
                              {"assistant_id", run.assistant_id}}));
    });
}

Routed chat_active_run(Service& service, const Call& call) {
    return with_chat(service, call, [&](World& world, Chat& chat) {
        const Run* run = active_run(world, chat.id);
        // Having no run is an ordinary 200 answer, which leaves 404 to mean an unknown chat.
        if (!run) return answer(ok(Json{{"active", false}, {"chat_id", chat.id}}));
        return answer(ok(Json{{"active", true},
                              {"chat_id", chat.id},
                              {"run_id", run->id},
                              {"assistant_id", run->assistant_id},
                              {"status", "running"}}));
    });
}

Routed chat_approvals(Service& service, const Call& call) {
    return with_chat(service, call, [&](World& world, Chat& chat) {
        Json rows = Json::array();
        for (const auto& id : world.task_order) {
            const Task& task = world.tasks.at(id);
            // A task belongs to the lists of both chats it names. One test covers both ids, so a
            // task where they are equal is listed once.
            if (task.chat_id != chat.id && task.source_chat_id != chat.id) continue;
            // Taken by value, so that adding task_id changes the answer's row and not the stored
            // approval.
            for (Json row : task.approvals) {
                row["task_id"] = task.id;
                rows.push_back(std::move(row));
            }
        }
        return answer(ok(Json{{"chat_id", chat.id}, {"approvals", std::move(rows)}}));
    });
}

namespace {

// Shared by the chat and work handlers, so both scopes accept the same fields.
yuvo::Result<Json> preset_body(const Call& call) {
    return read_body(call.body, {{"expected_revision", Field::Int},
                                 {"load_model", Field::Bool},
                                 {"preset_id", Field::Text},
                                 {"thinking_level", Field::TextOrNull, true}});
}

}  // namespace

Routed chat_settings(Service& service, const Call& call) {
    return with_chat(service, call, [&](World& world, Chat& chat) {
        // The pointer picks the scope: this chat here, nullptr in the work handlers.
        return answer(ok(execution_settings(world, &chat)));
    });
}

Routed chat_set_preset(Service& service, const Call& call) {
    auto body = preset_body(call);
    if (!body) return answer(body_refused(body.error()));
    return with_chat(service, call, [&](World& world, Chat& chat) {
        // The parsed body is passed on whole; expected_revision is not compared here but left to
        // change_preset.
        return answer(change_preset(world, &chat, *body));
    });
}

Routed work_settings(Service& service, const Call&) {
    World& world = service.world;
    Lock lock(world.mutex);
    // This scope belongs to no chat, so there is no id to look up and no 404.
    return answer(ok(execution_settings(world, nullptr)));
}

Routed work_set_preset(Service& service, const Call& call) {
    auto body = preset_body(call);
    if (!body) return answer(body_refused(body.error()));
    World& world = service.world;
    Lock lock(world.mutex);
    return answer(change_preset(world, nullptr, *body));
}

Routed run_read(Service& service, const Call& call) {
    World& world = service.world;
    Lock lock(world.mutex);
    // Comes before the lookup, so the record is read after any change advance makes to the run.
    advance(world);
    auto it = world.runs.find(call.params.at(0));
    if (it == world.runs.end()) return answer(failure(404, "run_not_found"));
    return answer(ok(reported_record(world, it->second)));
}

Routed run_stop(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"partial_output", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    World& world = service.world;
    Lock lock(world.mutex);
    advance(world);
    // The id is not looked up here; stop_run decides the answer for an unknown run.
    return answer(stop_run(world, call.params.at(0), (*body)["partial_output"]));
}

// Fills the clarification from the body before locking and adds the script under the lock, because
// the script depends on the run's chat, which only the world can tell.
Routed run_intervene(Service& service, const Call& call) {
    auto body = read_body(call.body, {{"artifact_ids", Field::TextList},
                                      {"client_message_id", Field::TextOrNull},
                                      {"partial_output", Field::Text},
                                      {"text", Field::Text},
                                      {"ui_locale", Field::Text}});
    if (!body) return answer(body_refused(body.error()));
    Clarification c;
    c.text = (*body)["text"];
    c.partial_output = (*body)["partial_output"];
    // Null leaves the field at its default; get<std::string>() would throw on it.
    if ((*body)["client_message_id"].is_string())
        c.client_message_id = (*body)["client_message_id"].get<std::string>();
    c.artifact_ids = (*body)["artifact_ids"].get<std::vector<std::string>>();
    c.ui_locale = (*body)["ui_locale"];
    World& world = service.world;
    Lock lock(world.mutex);
    advance(world);
    // An unknown run just gets no script here and still goes to intervene_run, which gives the
    // answer.
    if (auto parent = world.runs.find(call.params.at(0)); parent != world.runs.end())
        c.script = script_for(call.run_scripts, parent->second.chat_id);
    return answer(intervene_run(world, call.params.at(0), c));
}

}  // namespace standin
