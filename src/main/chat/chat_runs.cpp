/*
 * Looks up, stops and steers chat runs and asks for stream tickets, each as one request to the
 * local service. The run or chat id is checked before it enters the path. Optional arguments that
 * were not given are replaced by fixed empty values, so the bodies keep the same set of keys
 * whatever the page sent.
 */
#include "common/ids.h"
#include "common/unicode.h"
#include "main/chat/chat_bodies.h"
#include "main/chat/chat_rules.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/settings/ui_locale.h"

namespace yuvo {

namespace {

Result<Json> run_id_invalid() {
    return fail("desktop_run_id_invalid");
}

}  // namespace

Result<Json> desktop_chat_active_run(App& app, const Call& call) {
    const auto& id = call.args.str("chatId");
    if (!is_valid_id(id)) return fail("desktop_chat_id_invalid");
    return forward_get(app, call, service_path({"chat", "chats", id, "active-run"}));
}

Result<Json> desktop_chat_run(App& app, const Call& call) {
    const auto& run = call.args.str("runId");
    if (!is_valid_id(run)) return run_id_invalid();
    return forward_get(app, call, service_path({"chat", "runs", run}));
}

Result<Json> desktop_chat_stream_ticket(App& app, const Call& call) {
    const auto& run = call.args.str("runId");
    if (!is_valid_id(run)) return run_id_invalid();
    const auto cursor = trim_unicode_white_space(call.args.str("afterId"));
    // An empty cursor is valid and means that no position was given; one such as "17-0" has to
    // match the stream format.
    if (!cursor.empty() && !is_stream_cursor(cursor)) return fail("desktop_stream_cursor_invalid");
    const auto segments = {std::string_view("chat"), std::string_view("runs"),
                           std::string_view(run), std::string_view("stream-ticket")};
    // Without a cursor the path has no after_id at all, rather than an empty one.
    const ServicePath path = cursor.empty() ? service_path(segments)
                                            : service_path(segments, {text("after_id", cursor)});
    // The cursor travels in the query even though this is a POST; the body stays an empty object.
    return forward_post(app, call, path, Json::object());
}

Result<Json> desktop_stop_chat_run(App& app, const Call& call) {
    const auto& run = call.args.str("runId");
    if (!is_valid_id(run)) return run_id_invalid();
    // Output that was not given is sent as "", so partial_output is a string in either case.
    return forward_post(app, call, service_path({"chat", "runs", run, "stop"}),
                        Json{{"partial_output", call.args.opt_str("partialOutput").value_or("")}});
}

Result<Json> desktop_intervene_chat_run(App& app, const Call& call) {
    const auto& run = call.args.str("runId");
    if (!is_valid_id(run)) return run_id_invalid();
    // Kept as an optional so that a missing id can be told from an empty one: missing is sent as
    // null, "" is sent as "".
    const auto client_message_id = call.args.opt_str("clientMessageId");
    // The defaults differ by key: a missing artifact list becomes an empty array, while a missing
    // client message id becomes null. Both keys are present in either case.
    return forward_post(
        app, call, service_path({"chat", "runs", run, "intervene"}),
        Json{{"artifact_ids",
              call.args.opt_list("artifactIds").value_or(std::vector<std::string>{})},
             {"client_message_id", client_message_id ? Json(*client_message_id) : Json()},
             {"partial_output", call.args.str("partialOutput")},
             {"text", call.args.str("text")},
             {"ui_locale", ui_locale(app)}});
}

}  // namespace yuvo
