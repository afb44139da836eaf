/*
 * Opens the one call window and links the page inside it to its call's state. Opening validates
 * the request and reads the language on the worker, then moves to the main loop, which either
 * raises the existing window or registers a new call and creates a window for it. The call's id
 * travels to the page in the URL; the page sends it back with the chat id, and the other call
 * commands turn the pair into the shared state through `find_own_call`. Registration has to come
 * before creation, and is undone when creation fails.
 */
#include "main/voice/call_window.h"

#include "common/ids.h"
#include "common/query_encoding.h"
#include "context/own_origin.h"
#include "main/run_on_main.h"
#include "main/settings/ui_locale.h"
#include "main/voice/voice_bodies.h"

namespace yuvo {

std::string call_window_title(std::string_view language, bool video) {
    const bool en = language == "en";
    if (video) return en ? "Video call · YuvoAI" : "Видеозвонок · YuvoAI";
    return en ? "Voice call · YuvoAI" : "Голосовой звонок · YuvoAI";
}

// Only the chat id is encoded, so the other values must already be fit for a query.
// `desktop_open_call` passes a mode it has checked to be "voice" or "video" and a call id it
// generated.
std::string call_page_url(std::string_view origin, std::string_view chat_id, std::string_view mode,
                          std::string_view call_id, std::string_view language) {
    std::string url(origin);
    url += "call.html?chat=";
    url += encode_query_text(chat_id);
    url += "&mode=";
    url += mode;
    url += "&call_id=";
    url += call_id;
    url += "&ui_locale=";
    url += language;
    return url;
}

Result<Json> desktop_open_call(App& app, const Call& call) {
    const std::string& chat = call.args.str("chatId");
    const std::string& mode = call.args.str("mode");
    if (!is_valid_id(chat) || (mode != "voice" && mode != "video"))
        return fail("call_request_invalid");
    const bool video = mode == "video";
    // Read here, on the worker: the main loop does no file work.
    const std::string language = ui_locale(app);

    // The check and the creation are one step of the main loop, so two opens that overlap
    // make one window and one state.
    return run_on_main(app, [&]() -> Result<Json> {
        // An existing window wins over the request: it is brought forward and no state is added,
        // even when the chat or mode asked for differs from that of the running call.
        if (app.host.has_window("call")) {
            (void)app.host.show_window("call");
            (void)app.host.focus_window("call");
            return Json{{"active", true}};
        }
        // The state does not keep the page's word for the mode: "video" is stored as "active" and
        // "voice" as "omni". `desktop_prepare_call` compares the stored value with the chat's
        // preset, and the duplex ticket picks its backend by it.
        auto state =
            std::make_shared<CallState>(new_picker_selection_id(), chat, video ? "active" : "omni");
        // Registered before the window exists, so the page can find its call from its very first
        // command.
        if (auto added = app.state.call_registry.append(state); !added) return fail(added.error());

        host::WindowSpec spec;
        spec.label = "call";
        // The slash is added here because `call_page_url` appends "call.html" directly to what it
        // is given.
        spec.url = call_page_url(std::string(context::kOwnOrigin) + "/", chat, mode, state->call_id,
                                 language);
        spec.title = call_window_title(language, video);
        spec.width = 520;
        spec.height = video ? 780 : 720;
        spec.min_width = 440;
        spec.min_height = 660;
        spec.centered = true;
        spec.autoplay = true;
        if (auto made = app.host.create_window(spec); !made) {
            // No page ever learns this call's id, so nothing else would ever take it out.
            (void)app.state.call_registry.remove_state(state.get());
            return fail(made.error());
        }
        return Json{{"active", true}};
    });
}

// The window decides, not the registry: a closed call may stay registered until its settings are
// restored, yet it no longer counts as active once its window is gone.
Result<Json> desktop_call_status(App& app, const Call&) {
    return Json{{"active", app.host.has_window("call")}};
}

// The window test comes first, so other windows learn nothing about whether the ids exist. A found
// call may already be closed; callers that care test `closed` themselves.
Result<SharedCall> find_own_call(App& app, const Call& call) {
    if (call.window != "call") return fail("call_window_required");
    return app.state.call_registry.find(call.args.str("callId"), call.args.str("chatId"));
}

}  // namespace yuvo
