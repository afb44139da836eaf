// A voice call switches its chat to the call's preset and records the one it replaced; once
// the call has ended, the sweep gives it back unless somebody changed the chat meanwhile.
#include <limits>
#include <mutex>

#include "main/daemon/execution_settings_path.h"
#include "main/dispatch/forward.h"
#include "main/voice/voice_bodies.h"

namespace yuvo {

namespace {

// A holder failed while holding a lock: nothing behind it can be trusted any more.
Error unavailable() {
    return fail("call_state_unavailable");
}

// A JSON integer within the signed 64-bit range; "7.0", "7" and 2^63 are none.
std::optional<std::int64_t> revision_of(const Json& settings) {
    if (!settings.is_object()) return std::nullopt;
    auto selection = settings.find("selection");
    if (selection == settings.end() || !selection->is_object()) return std::nullopt;
    auto revision = selection->find("revision");
    if (revision == selection->end()) return std::nullopt;
    if (revision->is_number_unsigned()) {
        const auto value = revision->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (revision->is_number_integer()) return revision->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> preset_of(const Json& settings) {
    if (!settings.is_object()) return std::nullopt;
    auto selection = settings.find("selection");
    if (selection == settings.end() || !selection->is_object()) return std::nullopt;
    auto preset = selection->find("preset_id");
    if (preset == selection->end() || !preset->is_string()) return std::nullopt;
    return preset->get<std::string>();
}

Result<Json> change_settings(App& app, const Call& call, const ServicePath& path,
                             const std::string& preset, std::int64_t expected_revision,
                             bool load_model) {
    return read_post(app, call, path,
                     Json{{"preset_id", preset},
                          {"expected_revision", expected_revision},
                          {"load_model", load_model}});
}

// Gives one closed call's chat its preset back when the chat still carries the call's
// change, then takes the call out of the registry.
Result<void> restore_one(App& app, const Call& sweep, CallState& state) {
    auto record =
        state.previous_settings.with([](std::optional<PreviousSettings>& slot) { return slot; });
    if (!record) return unavailable();
    if (*record) {
        auto path = execution_settings_path(state.chat_id);
        if (!path) return fail(path.error());
        auto current = read_get(app, sweep, *path);
        if (!current) return fail(current.error());
        const auto preset = preset_of(*current);
        const auto revision = revision_of(*current);
        if (preset && *preset == state.mode && revision && *revision == (*record)->revision) {
            auto changed = change_settings(app, sweep, *path, (*record)->preset_id,
                                           (*record)->revision, false);
            if (!changed) return fail(changed.error());
        }
    }
    return app.state.call_registry.remove(state.call_id);
}

}  // namespace

Result<void> restore_closed_calls(App& app) {
    auto closed = app.state.call_registry.closed_calls();
    if (!closed) return fail(closed.error());
    // The sweep also runs after a call has ended, with no command to take a class from; its
    // requests reach the execution settings, which the service may take long to answer.
    Call sweep;
    sweep.limit = Limit::Long;
    for (const auto& state : *closed) {
        if (auto done = restore_one(app, sweep, *state); !done) return done;
    }
    return {};
}

Result<Json> desktop_prepare_call(App& app, const Call& call) {
    auto found = find_own_call(app, call);
    if (!found) return fail(found.error());
    CallState& state = **found;

    std::lock_guard settings_lock(app.state.call_settings_lock);
    if (state.closed.load()) return fail("voice_closed");
    if (auto swept = restore_closed_calls(app); !swept) return fail(swept.error());
    if (state.mode == "active") return Json(nullptr);

    auto path = execution_settings_path(state.chat_id);
    if (!path) return fail(path.error());
    auto current = read_get(app, call, *path);
    if (!current) return fail(current.error());
    if (state.closed.load()) return fail("voice_closed");

    const auto revision = revision_of(*current);
    const auto preset = preset_of(*current);
    if (!revision || !preset) return fail("call_settings_invalid");
    if (*preset != state.mode) {
        // The record holds the revision after the call's own change; there is none after
        // the largest one.
        if (*revision == std::numeric_limits<std::int64_t>::max())
            return fail("call_settings_invalid");
        auto stored = state.previous_settings.with([&](std::optional<PreviousSettings>& slot) {
            slot = PreviousSettings{*preset, *revision + 1};
            return true;
        });
        if (!stored) return unavailable();
    }

    auto changed = change_settings(app, call, *path, state.mode, *revision, true);
    if (changed) {
        const Json* settings = changed->is_object() && changed->contains("settings")
                                   ? &(*changed)["settings"]
                                   : nullptr;
        if (auto after = settings ? revision_of(*settings) : std::nullopt) {
            auto updated = state.previous_settings.with([&](std::optional<PreviousSettings>& slot) {
                if (slot) slot->revision = *after;
                return true;
            });
            if (!updated) return unavailable();
        }
    }
    if (state.closed.load()) {
        if (auto swept = restore_closed_calls(app); !swept) return fail(swept.error());
        return fail("voice_closed");
    }
    if (!changed) return fail(changed.error());
    if (changed->is_object()) {
        auto load_error = changed->find("load_error");
        if (load_error != changed->end() && load_error->is_string() &&
            !load_error->get_ref<const std::string&>().empty())
            return fail(load_error->get<std::string>());
    }
    return Json(nullptr);
}

}  // namespace yuvo
