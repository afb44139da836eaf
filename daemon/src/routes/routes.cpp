/*
 * Dispatches a request to the handler for its method and path. A constant table pairs each method
 * and path pattern with a function; route() cuts the query off the path, refuses account paths
 * while nobody is signed in, then scans the table from the top. The first row that fits both path
 * and method gets a copy of the call with its captured segments and decoded query filled in, which
 * is where handlers find them. When no row takes the request, the reply tells a wrong method (405)
 * from an unknown path (404).
 */
#include "routes/routes.h"

#include "duplex/duplex_routes.h"
#include "http/endpoint.h"
#include "http/target.h"
#include "routes/chat_artifacts.h"
#include "routes/chat_routes.h"
#include "routes/chat_uploads.h"
#include "routes/computer_routes.h"
#include "routes/local_routes.h"
#include "routes/stream_tickets.h"
#include "routes/voice_routes.h"
#include "routes/work_routes.h"

namespace standin {

namespace {

// One row of the table. The views point at string literals, so they stay valid for the life of the
// program. The handler is a plain function pointer, so it can carry no state of its own and has to
// reach everything through the Service and the Call.
struct Route {
    std::string_view method;
    std::string_view path;
    Routed (*handle)(Service&, const Call&);
};

// Answers with the instance id given in the call when there is one, and otherwise with the
// service's own.
Routed ping(Service& service, const Call& call) {
    return {ok(
        yuvo::Json{{"schema", kIpcSchema},
                   {"instance_id", call.ping_instance_id.value_or(service.instance.instance_id)}})};
}

Routed shutdown(Service&, const Call&) {
    // The second value sits outside the JSON body and belongs to the Routed itself; the other
    // handlers defined here leave it at its default.
    return {ok(yuvo::Json{{"ok", true}}), true};
}

Routed auth_status(Service& service, const Call&) {
    return {service.auth.status()};
}
// The body goes on unparsed, so a malformed login has to be refused by the auth object, not here.
Routed login(Service& service, const Call& call) {
    return {service.auth.login(call.body)};
}
Routed logout(Service& service, const Call&) {
    return {service.auth.logout()};
}

// clang-format off
const Route kRoutes[] = {
    {"GET", "/v1/runtime/ping", ping},
    {"POST", "/v1/runtime/shutdown", shutdown},
    {"GET", "/v1/auth", auth_status},
    {"POST", "/v1/auth/login", login},
    {"POST", "/v1/auth/logout", logout},

    {"GET", "/v1/local-device", device_status},
    {"GET", "/v1/local-device/pairing", device_pairing},
    {"POST", "/v1/local-device/pair", device_pair},
    {"POST", "/v1/local-device/unpair", device_unpair},
    {"POST", "/v1/local-device/start", device_start},
    {"POST", "/v1/local-device/stop", device_stop},
    {"POST", "/v1/local-device/restart", device_restart},
    {"GET", "/v1/access", access_read},
    {"PATCH", "/v1/access", access_patch},
    {"POST", "/v1/access/computer", access_computer},

    {"GET", "/v1/workspaces", workspaces_index},
    {"POST", "/v1/workspaces", workspace_add},
    {"POST", "/v1/workspaces/{ws}/qualify", workspace_qualify},
    {"POST", "/v1/workspaces/{ws}/remove", workspace_remove},
    {"POST", "/v1/workspaces/{ws}/execution", workspace_execution},
    {"POST", "/v1/workspaces/{ws}/git", workspace_git},
    {"GET", "/v1/workspaces/{ws}/integrations", integrations_read},
    {"POST", "/v1/workspaces/{ws}/integrations", integrations_set},
    {"POST", "/v1/workspaces/{ws}/integrations/origin", origin_add},
    {"POST", "/v1/workspaces/{ws}/integrations/origin/remove", origin_remove},
    {"POST", "/v1/workspaces/{ws}/integrations/mcp/http", mcp_http_add},
    {"POST", "/v1/workspaces/{ws}/integrations/mcp/stdio", mcp_stdio_add},
    {"POST", "/v1/workspaces/{ws}/integrations/mcp/{server}/test", mcp_server_test},
    {"POST", "/v1/workspaces/{ws}/integrations/mcp/{server}/remove", mcp_server_remove},

    {"GET", "/v1/mcp/connections", connections_index},
    {"POST", "/v1/mcp/connections/save", connection_save},
    {"POST", "/v1/mcp/connections/test", connection_test},
    {"POST", "/v1/mcp/connections/remove", connection_remove},
    {"POST", "/v1/mcp/connections/enabled", connection_enabled},

    {"GET", "/v1/chat/chats", chats_index},
    {"POST", "/v1/chat/chats", chat_create},
    {"GET", "/v1/chat/search", chat_search},
    {"POST", "/v1/chat/chats/{chat}/rename", chat_rename},
    {"POST", "/v1/chat/chats/{chat}/metadata", chat_metadata},
    {"POST", "/v1/chat/chats/{chat}/delete", chat_delete},
    {"GET", "/v1/chat/chats/{chat}/messages", chat_messages},
    {"POST", "/v1/chat/chats/{chat}/messages", chat_send},
    {"GET", "/v1/chat/chats/{chat}/active-run", chat_active_run},
    {"GET", "/v1/chat/chats/{chat}/approvals", chat_approvals},
    {"POST", "/v1/chat/chats/{chat}/attachments/path", attachment_from_path},
    {"POST", "/v1/chat/chats/{chat}/attachments/clipboard", attachment_from_clipboard},
    {"GET", "/v1/chat/chats/{chat}/artifacts/{artifact}/preview", artifact_preview},
    {"POST", "/v1/chat/chats/{chat}/artifacts/{artifact}/save-path", artifact_save},
    {"GET", "/v1/chat/chats/{chat}/execution-settings", chat_settings},
    {"POST", "/v1/chat/chats/{chat}/execution-settings", chat_set_preset},
    {"POST", "/v1/chat/chats/{chat}/omni/voice", omni_voice},
    {"POST", "/v1/chat/chats/{chat}/omni/stream-ticket", omni_stream_ticket},
    {"POST", "/v1/chat/chats/{chat}/omni/cancel", omni_cancel},
    {"POST", "/v1/chat/chats/{chat}/omni/observe", omni_observe},
    {"POST", "/v1/chat/chats/{chat}/omni/duplex/ticket", omni_duplex_ticket},
    {"POST", "/v1/chat/chats/{chat}/omni/duplex/{action}", omni_duplex_control},
    {"GET", "/v1/chat/chats/{chat}/omni/audio/{message}", omni_audio},
    {"POST", "/v1/chat/voice/transcribe", voice_transcribe},
    {"GET", "/v1/chat/runs/{run}", run_read},
    {"POST", "/v1/chat/runs/{run}/stop", run_stop},
    {"POST", "/v1/chat/runs/{run}/intervene", run_intervene},
    {"POST", "/v1/chat/runs/{run}/stream-ticket", stream_ticket},

    {"GET", "/v1/audio/outputs", audio_outputs},
    {"GET", "/v1/audio/state/{playback}", audio_state},
    {"POST", "/v1/audio/play", audio_play},
    {"POST", "/v1/audio/stop", audio_stop},
    {"POST", "/v1/audio/volume", audio_volume},
    {"POST", "/v1/audio/{action}", audio_stream},

    {"GET", "/v1/computer/sources", computer_sources},
    {"GET", "/v1/computer/frame", computer_frame},
    {"GET", "/v1/computer/state", computer_state},
    {"POST", "/v1/computer/requests/pending", computer_pending},
    {"POST", "/v1/computer/requests/{request}/decide", computer_decide},
    {"POST", "/v1/computer/start", computer_start},
    {"POST", "/v1/computer/stop", computer_stop},
    {"GET", "/v1/computer/call/sources", computer_sources},
    {"GET", "/v1/computer/call/frame", computer_call_frame},
    {"GET", "/v1/computer/call/state", computer_call_state},
    {"POST", "/v1/computer/call/start", computer_call_start},
    {"POST", "/v1/computer/call/stop", computer_call_stop},
    {"POST", "/v1/computer/call/action", computer_call_action},
    {"POST", "/v1/computer/call/cancel", computer_call_cancel},

    {"GET", "/v1/work/execution-settings", work_settings},
    {"POST", "/v1/work/execution-settings", work_set_preset},
    {"GET", "/v1/work/tasks", tasks_index},
    {"POST", "/v1/work/tasks", task_create},
    {"POST", "/v1/work/handoff-preview", handoff_preview},
    {"GET", "/v1/work/tasks/{task}", task_status},
    {"POST", "/v1/work/tasks/{task}/stop", task_stop},
    {"POST", "/v1/work/tasks/{task}/resume", task_resume},
    {"POST", "/v1/work/tasks/{task}/confirmation/{mode}", task_confirmation},
    {"POST", "/v1/work/tasks/{task}/integrations/approvals/{op}/decision", integration_decision},
    {"GET", "/v1/work/tasks/{task}/repository/manual-patches", patch_pending},
    {"POST", "/v1/work/tasks/{task}/repository/manual-patches", patch_prepare},
    {"GET", "/v1/work/tasks/{task}/repository/manual-patches/{op}", patch_status},
    {"GET", "/v1/work/tasks/{task}/repository/manual-patches/{op}/review", patch_review},
    {"POST", "/v1/work/tasks/{task}/repository/manual-patches/{op}/decision", patch_decide},
    {"GET", "/v1/work/tasks/{task}/repository", repository_summary},
    {"GET", "/v1/work/tasks/{task}/repository/list", repository_list},
    {"GET", "/v1/work/tasks/{task}/repository/read", repository_read},
    {"GET", "/v1/work/tasks/{task}/repository/search", repository_search},
    {"GET", "/v1/work/tasks/{task}/repository/git", repository_git},
    {"GET", "/v1/work/tasks/{task}/repository/edit-source", repository_edit_source},
    {"GET", "/v1/work/tasks/{task}/changes/{op}", file_change},
    {"GET", "/v1/work/tasks/{task}/changes/{op}/undo-preview", undo_preview},
    {"GET", "/v1/work/tasks/{task}/browser/preview", browser_preview},
    {"POST", "/v1/work/tasks/{task}/browser/interact", browser_interact},
};
// clang-format on

// Chats and work belong to the signed-in account.
bool needs_account(std::string_view path) {
    // The closing slash matters: without it "/v1/work" would also catch "/v1/workspaces", which is
    // reachable without an account. Paths are compared after the query has been cut off.
    return path.starts_with("/v1/chat/") || path.starts_with("/v1/work/");
}

}  // namespace

// Refusals come in a fixed order: 401 for a missing account, 400 for a bad query on a row that
// fits, then 405 or 404 once the table is exhausted.
Routed route(Service& service, const Call& call) {
    // Without a "?" find gives npos and substr keeps the whole path. "/v1/chat/search?q=a" becomes
    // "/v1/chat/search", since the patterns know nothing of queries.
    const std::string_view path = call.path.substr(0, call.path.find('?'));
    // Asked before the table is read, so a signed-out caller gets 401 even for a chat or work path
    // that does not exist.
    if (needs_account(path) && !service.auth.signed_in())
        return {failure(401, "not_authenticated")};
    // Remembers that some pattern fitted the path under another method, which is what separates
    // 405 from 404 at the end.
    bool path_known = false;
    // Order in the table is part of the routing: the first row that fits wins. POST
    // "/v1/audio/play" also fits "/v1/audio/{action}", and ".../omni/duplex/ticket" fits
    // ".../omni/duplex/{action}", so the fixed paths have to stay above the patterns that would
    // swallow them.
    for (const auto& r : kRoutes) {
        // Captured segments are read by position in the handlers: for
        // ".../tasks/{task}/changes/{op}" the task is params 0 and the operation is params 1.
        // Adding a segment to a pattern in front of others shifts the indexes its handler uses.
        auto params = match_pattern(r.path, path);
        if (!params) continue;
        // A wrong method must not end the scan, because a path can have several rows. PATCH
        // "/v1/access" meets the GET row first and finds its own on the next one.
        if (r.method != call.method) {
            path_known = true;
            continue;
        }
        // The query is decoded once a row has matched, so bad percent-encoding on an unknown path
        // is still a 404.
        const size_t mark = call.path.find('?');
        auto query = decode_query(mark == std::string_view::npos ? "" : call.path.substr(mark + 1));
        if (!query) return {failure(400, "query_invalid: bad percent-encoding")};
        // The incoming call is const, so the handler gets a copy. The body and the other settings
        // carry over unchanged, while the path loses its query.
        Call matched = call;
        matched.path = path;
        matched.params = std::move(*params);
        matched.query = std::move(*query);
        return r.handle(service, matched);
    }
    // Reached after the whole table was scanned. DELETE "/v1/access" fits two rows by path and
    // neither by method, so it ends here.
    if (path_known)
        return {failure(
            405, "method_not_allowed: " + std::string(call.method) + " " + std::string(path))};
    return {failure(404, "not_found: " + std::string(path))};
}

}  // namespace standin
