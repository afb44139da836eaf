/*
 * Stores a valid channel first and then empties the slot that graceful_shutdown takes its update
 * from. If saving fails, the staged update stays, still matching the old channel.
 */
#include "main/shell/update_channel.h"

#include "main/settings/preferences.h"

namespace yuvo {

Result<Json> desktop_set_update_channel(App& app, const Call& call) {
    const std::string& channel = call.args.str("channel");
    if (!is_valid_update_channel(channel)) return fail("desktop_update_channel_invalid");
    auto prefs = load_preferences(app);
    if (!prefs) return fail(prefs.error());
    prefs->update_channel = channel;
    if (auto saved = save_preferences(app, *prefs); !saved) return fail(saved.error());

    // Dropping the record closes the staged file, which removes the package.
    auto emptied = app.state.pending_update.with([](std::optional<StagedUpdate>& slot) {
        slot.reset();
        return true;
    });
    // The new channel is already stored here; only the slot could not be reached.
    if (!emptied) return fail("desktop_update_state_poisoned");
    return Json{{"ok", true}, {"update_channel", channel}};
}

}  // namespace yuvo
