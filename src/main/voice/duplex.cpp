// The full-duplex conversation's two commands: the ticket for its event stream and the
// control requests, both passed through to the service.
#include <algorithm>
#include <array>

#include "common/ids.h"
#include "common/sorted_json.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"
#include "main/voice/voice_bodies.h"

namespace yuvo {

namespace {

// Applies to the whole serialised body, keys and punctuation included, not to a single field in
// it.
constexpr std::size_t kMaxControlBytes = 2'750'000;

// The matched action becomes the last path segment, so this list also bounds which duplex
// addresses a page can reach. The match is exact and case-sensitive.
constexpr std::array<std::string_view, 7> kControlActions = {
    "ack", "input", "close", "cancel", "discard", "observe", "interrupt"};

}  // namespace

Result<Json> desktop_omni_duplex_ticket(App& app, const Call& call) {
    const std::string& chat = call.args.str("chatId");
    if (!is_valid_id(chat)) return fail("invalid_chat_id");
    // The default for a ticket without a callId, which needs no call window. With a callId the
    // backend follows the registered call's mode, not anything the page claims.
    std::string backend = "omni";
    if (call.args.has("callId")) {
        auto found = find_own_call(app, call);
        if (!found) return fail(found.error());
        // `desktop_close_call` sets this flag before its clean-up starts, so a page that is late
        // gets no new stream for a call that is ending.
        if ((*found)->closed.load()) return fail("voice_closed");
        if ((*found)->mode == "active") backend = "teacher";
    }
    return forward_post(app, call,
                        service_path({"chat", "chats", chat, "omni", "duplex", "ticket"}),
                        Json{{"backend", backend}});
}

Result<Json> desktop_omni_duplex_control(App& app, const Call& call) {
    const std::string& chat = call.args.str("chatId");
    const std::string& action = call.args.str("action");
    const Json& body = call.args.json("body");
    const auto invalid = [] { return fail("desktop_duplex_input_invalid"); };
    if (!is_valid_id(chat) || std::ranges::find(kControlActions, action) == kControlActions.end() ||
        !body.is_object())
        return invalid();
    // Measured on the text that goes out: compact, keys sorted, UTF-8 unescaped.
    try {
        // Serialising can throw on a body that has no valid text form. It then has no size to
        // measure, and the page gets the same code as for a body that is too large.
        if (compact_sorted_text(body).size() > kMaxControlBytes) return invalid();
    } catch (const Json::exception&) {
        return invalid();
    }
    return forward_post(app, call, service_path({"chat", "chats", chat, "omni", "duplex", action}),
                        body);
}

}  // namespace yuvo
