// The end of a call keeps nobody waiting for the service: the window goes and the main
// window hears of it at once, and the service's side is cleaned up in the background.
#include <cinttypes>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>

#include "common/clock.h"
#include "common/ids.h"
#include "main/dispatch/forward.h"
#include "main/screen/stop_window_idle.h"
#include "main/voice/voice_bodies.h"

namespace yuvo {

namespace {

void stop_audio(App& app, const std::string& playback_id) {
    (void)read_post(app, Call{}, service_path({"audio", "stop"}),
                    Json{{"playback_id", playback_id}});
}

void close_omni_duplex(App& app, const std::string& chat_id,
                       const std::optional<std::string>& session_id) {
    if (!session_id || !is_hex32(*session_id)) return;
    const auto command_id = duplex_close_command_id(unix_time_ms(), take_selection_counter());
    // In the background, after the command has answered: the duplex class stated here.
    Call close;
    close.limit = Limit::Long;
    (void)read_post(app, close, service_path({"chat", "chats", chat_id, "omni", "duplex", "close"}),
                    Json{{"session_id", *session_id}, {"command_id", command_id}});
}

void cleanup_closed_call(App& app, const std::string& chat_id,
                         const std::shared_future<void>& duplex_closed) {
    (void)read_post(app, Call{}, service_path({"computer", "call", "stop"}), Json::object());
    close_stop_window_if_idle(app);
    // Ready also when the duplex task was dropped unrun: its promise then breaks.
    duplex_closed.wait();

    std::lock_guard settings_lock(app.state.call_settings_lock);
    if (auto swept = restore_closed_calls(app); !swept) {
        const std::string line = "call_cleanup_failed: " + swept.error() + "\n";
        std::fputs(line.c_str(), stderr);
    }
    // Posted under the lock, so the main window hears of this sweep before a later holder
    // can change the chat again.
    app.host.post([&app, chat_id] {
        (void)app.host.emit(std::string("main"), "yuvo-call-updated", Json{{"chat_id", chat_id}});
    });
}

// Sets its promise however the task ends.
struct Settles {
    std::shared_ptr<std::promise<void>> promise;
    ~Settles() { promise->set_value(); }
};

}  // namespace

std::string duplex_close_command_id(std::uint64_t ms, std::uint64_t counter) {
    // The 128-bit number (ms_high ^ counter) << 64 | ms_low, with a 64-bit clock's high half
    // being zero.
    char text[33];
    std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, counter, ms);
    return text;
}

Result<Json> desktop_close_call(App& app, const Call& call) {
    auto found = find_own_call(app, call);
    if (!found) return fail(found.error());
    const std::string chat_id = call.args.str("chatId");
    (*found)->closed.exchange(true);

    if (auto playback = call.args.opt_str("playbackId"); playback && is_hex32(*playback))
        app.runtime.tasks.spawn([&app, id = *playback] { stop_audio(app, id); });

    auto promise = std::make_shared<std::promise<void>>();
    std::shared_future<void> duplex_closed = promise->get_future().share();
    app.runtime.tasks.spawn(
        [&app, chat_id, session = call.args.opt_str("sessionId"), promise = std::move(promise)] {
            Settles settles{promise};
            close_omni_duplex(app, chat_id, session);
        });
    app.runtime.tasks.spawn([&app, chat_id, duplex_closed = std::move(duplex_closed)] {
        cleanup_closed_call(app, chat_id, duplex_closed);
    });

    if (auto destroyed = app.host.destroy_window("call"); !destroyed)
        return fail(destroyed.error());
    (void)app.host.emit(std::string("main"), "yuvo-call-ended", Json{{"chat_id", chat_id}});
    return Json(nullptr);
}

Result<Json> desktop_call_updated(App& app, const Call& call) {
    if (call.window != "call") return fail("call_window_required");
    auto sent = app.host.emit(std::string("main"), "yuvo-call-updated",
                              Json{{"chat_id", call.args.str("chatId")}});
    if (!sent) return fail(sent.error());
    return Json(nullptr);
}

}  // namespace yuvo
