#include "common/ids.h"
#include "main/chat/chat_commands.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/forward.h"

namespace yuvo {

Result<std::string> execution_settings_path(const std::optional<std::string>& chat_id) {
    if (!chat_id) return service_path({"work", "execution-settings"});
    if (!is_valid_id(*chat_id)) return fail("desktop_chat_id_invalid");
    return service_path({"chat", "chats", *chat_id, "execution-settings"});
}

Result<Json> desktop_chat_execution_settings(App& app, const Call& call) {
    auto path = execution_settings_path(call.args.opt_str("chatId"));
    if (!path) return fail(path.error());
    return forward_get(app, call, *path);
}

Result<Json> desktop_set_chat_execution_preset(App& app, const Call& call) {
    auto path = execution_settings_path(call.args.opt_str("chatId"));
    if (!path) return fail(path.error());
    const auto& preset = call.args.str("presetId");
    const auto revision = call.args.i64("expectedRevision");
    if (!is_valid_id(preset) || revision < 0) return fail("desktop_execution_settings_invalid");
    const auto thinking = call.args.opt_str("thinkingLevel");
    return forward_post(app, call, *path,
                        Json{{"expected_revision", revision},
                             {"load_model", call.args.opt_bool("loadModel").value_or(true)},
                             {"preset_id", preset},
                             {"thinking_level", thinking ? Json(*thinking) : Json()}});
}

}  // namespace yuvo
