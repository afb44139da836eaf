/*
 * Reads the execution settings and chooses a preset, using one path builder for both commands so
 * that they address the same resource. The chat id is optional, and an error from the builder is
 * returned before anything is sent.
 */
#include "common/ids.h"
#include "main/chat/chat_bodies.h"
#include "main/daemon/execution_settings_path.h"
#include "main/dispatch/forward.h"

namespace yuvo {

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
    // Revision 0 is accepted and -1 is refused. The preset id is checked even though it goes into
    // the body and not the path.
    if (!is_valid_id(preset) || revision < 0) return fail("desktop_execution_settings_invalid");
    const auto thinking = call.args.opt_str("thinkingLevel");
    // A missing load_model counts as true, so a caller has to send false to prevent it; a missing
    // thinking level is sent as null.
    return forward_post(app, call, *path,
                        Json{{"expected_revision", revision},
                             {"load_model", call.args.opt_bool("loadModel").value_or(true)},
                             {"preset_id", preset},
                             {"thinking_level", thinking ? Json(*thinking) : Json()}});
}

}  // namespace yuvo
