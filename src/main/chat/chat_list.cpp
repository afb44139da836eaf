/*
 * Turns the commands for listing, searching, creating, renaming, flagging and deleting chats into
 * requests to the local service. Arguments are trimmed and checked first, so bad input ends as an
 * error string and no request is made. A chat id has to pass is_valid_id before it becomes a path
 * segment. Nothing is kept between calls, and the result of the forward call is returned as it is.
 */
#include <algorithm>

#include "common/ids.h"
#include "common/unicode.h"
#include "main/chat/chat_bodies.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"

namespace yuvo {

namespace {

// Counted in bytes, not letters: 250 Cyrillic letters take 500 bytes in UTF-8 and pass, 251 take
// 502 and fail. The search query shares this bound.
constexpr std::size_t kMaxTitleBytes = 500;

Result<Json> chat_id_invalid() {
    return fail("desktop_chat_id_invalid");
}

}  // namespace

Result<Json> desktop_chats(App& app, const Call& call) {
    return forward_get(app, call, service_path({"chat", "chats"}));
}

Result<Json> desktop_search_chats(App& app, const Call& call) {
    const auto query = trim_unicode_white_space(call.args.str("query"));
    // Measured after trimming, so surrounding white space does not count. An empty query is not
    // refused here.
    if (query.size() > kMaxTitleBytes) return fail("desktop_chat_search_too_long");
    // An out-of-range limit is pulled to the nearest bound instead of refused: 0 becomes 1 and 500
    // becomes 100.
    const auto limit = std::clamp<std::int64_t>(call.args.i64("limit"), 1, 100);
    return forward_get(
        app, call, service_path({"chat", "search"}, {text("q", query), number("limit", limit)}));
}

Result<Json> desktop_create_chat(App& app, const Call& call) {
    const auto title = trim_unicode_white_space(call.args.str("title"));
    if (title.size() > kMaxTitleBytes) return fail("desktop_chat_title_too_long");
    // The fixed Russian default whatever the language: the page sends its own localized one.
    const std::string sent = title.empty() ? std::string("Новый чат") : std::string(title);
    return forward_post(app, call, service_path({"chat", "chats"}), Json{{"title", sent}});
}

Result<Json> desktop_rename_chat(App& app, const Call& call) {
    const auto& id = call.args.str("chatId");
    if (!is_valid_id(id)) return chat_id_invalid();
    const auto title = trim_unicode_white_space(call.args.str("title"));
    // A title of white space alone trims to nothing and is refused, whereas desktop_create_chat
    // replaces it with a default.
    if (title.empty()) return fail("desktop_chat_title_required");
    if (title.size() > kMaxTitleBytes) return fail("desktop_chat_title_too_long");
    return forward_post(app, call, service_path({"chat", "chats", id, "rename"}),
                        Json{{"title", std::string(title)}});
}

Result<Json> desktop_update_chat(App& app, const Call& call) {
    const auto& id = call.args.str("chatId");
    if (!is_valid_id(id)) return chat_id_invalid();
    const auto archived = call.args.opt_bool("archived");
    const auto pinned = call.args.opt_bool("pinned");
    // Tests whether a flag was given, not its value: archived = false on its own passes and is
    // sent as false.
    if (!archived && !pinned) return fail("invalid_chat_patch");
    // A flag that was not given stays out of the body: never sent as null or false.
    Json body = Json::object();
    if (archived) body["archived"] = *archived;
    if (pinned) body["pinned"] = *pinned;
    return forward_post(app, call, service_path({"chat", "chats", id, "metadata"}), body);
}

Result<Json> desktop_delete_chat(App& app, const Call& call) {
    const auto& id = call.args.str("chatId");
    if (!is_valid_id(id)) return chat_id_invalid();
    // Deletion is a POST to a "delete" path, as send_daemon_request accepts GET, POST and PATCH
    // only.
    return forward_post(app, call, service_path({"chat", "chats", id, "delete"}), Json::object());
}

}  // namespace yuvo
