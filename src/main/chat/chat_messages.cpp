/*
 * Reads a page of a chat's messages and sends a new message, both through the local service. Every
 * argument check comes before the forward call, and the first one that fails decides the error
 * string. The sender adds the interface locale to what the page supplied.
 */
#include <algorithm>

#include "common/ids.h"
#include "common/unicode.h"
#include "main/chat/chat_bodies.h"
#include "main/chat/chat_rules.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/settings/ui_locale.h"

namespace yuvo {

namespace {

// One MiB, compared with the content as typed, before any trimming.
constexpr std::size_t kMaxContentBytes = 1048576;
constexpr std::size_t kMaxClientMessageIdBytes = 130;
constexpr std::size_t kMaxArtifacts = 256;

}  // namespace

Result<Json> desktop_chat_messages(App& app, const Call& call) {
    const auto& id = call.args.str("chatId");
    if (!is_valid_id(id)) return fail("desktop_chat_id_invalid");
    const auto before = trim_unicode_white_space(call.args.str("before"));
    // An empty cursor means that none was given, so it skips the format check and is left out of
    // the query below.
    if (!before.empty() && !is_message_cursor(before))
        return fail("desktop_message_cursor_invalid");
    // Clamped, not refused: 0 becomes 1 and 1000 becomes 200.
    const auto limit = std::clamp<std::int64_t>(call.args.i64("limit"), 1, 200);
    // The explicit string_view wrappers give all elements one type, which auto needs to deduce an
    // initializer_list from literals and a std::string. The views point into the call's arguments
    // and hold no copy.
    const auto segments = {std::string_view("chat"), std::string_view("chats"),
                           std::string_view(id), std::string_view("messages")};
    if (before.empty())
        return forward_get(app, call, service_path(segments, {number("limit", limit)}));
    return forward_get(app, call,
                       service_path(segments, {number("limit", limit), text("before", before)}));
}

Result<Json> desktop_send_chat_message(App& app, const Call& call) {
    const auto& id = call.args.str("chatId");
    if (!is_valid_id(id)) return fail("desktop_chat_id_invalid");
    const auto& content = call.args.str("content");
    if (content.size() > kMaxContentBytes) return fail("desktop_chat_message_too_long");
    const auto& client_message_id = call.args.str("clientMessageId");
    // Only the length is tested; an empty id passes and is sent as an empty string.
    if (client_message_id.size() > kMaxClientMessageIdBytes)
        return fail("desktop_chat_client_message_id_invalid");
    const auto& artifacts = call.args.list("artifactIds");
    // The count is tested first, so a list of 257 is refused without looking at its ids. An empty
    // list passes, since all_of is true for no elements.
    if (artifacts.size() > kMaxArtifacts ||
        !std::all_of(artifacts.begin(), artifacts.end(),
                     [](const std::string& a) { return is_valid_id(a); }))
        return fail("desktop_chat_artifacts_invalid");
    // Blank text is allowed when at least one artifact comes with it. Trimming serves this test
    // only: the content is sent with its white space intact.
    if (trim_unicode_white_space(content).empty() && artifacts.empty())
        return fail("desktop_chat_message_empty");
    return forward_post(app, call, service_path({"chat", "chats", id, "messages"}),
                        Json{{"content", content},
                             {"client_message_id", client_message_id},
                             {"artifact_ids", artifacts},
                             {"ui_locale", ui_locale(app)}});
}

}  // namespace yuvo
