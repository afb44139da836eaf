// This computer as the Engineer's local device, and the user's access preferences.
#include <algorithm>

#include "http/strict_body.h"
#include "routes/local_routes.h"

namespace standin {

namespace {

// Lists only registered workspaces, and none at all while unpaired, whereas device_record lists
// every workspace in either case.
Json pairing_record(const World& world) {
    Json remote = Json::array();
    if (world.device.paired)
        for (const auto& w : world.workspaces)
            if (w.registered)
                remote.push_back(Json{{"workspace_id", w.id},
                                      {"registration_sha256", w.registration_sha256},
                                      {"qualified", w.qualified},
                                      {"release_admitted", w.release_admitted}});
    return Json{{"paired", world.device.paired}, {"workspaces", std::move(remote)}};
}

Json access_record(const Access& access) {
    return Json{{"mode", access.mode},
                {"workspace_id", access.workspace_id},
                {"protected_paths", access.protected_paths}};
}

// Runs a device change on an empty body under the lock.
template <class F>
Routed device_change(Service& service, const Call& call, F&& change) {
    // A refused body returns before the lock is taken. The change then runs with world.mutex held,
    // so it must not lock it again.
    if (auto body = read_body(call.body, {}); !body) return answer(body_refused(body.error()));
    World& world = service.world;
    Lock lock(world.mutex);
    return change(world);
}

}  // namespace

// Does not lock, so the caller must hold world.mutex. Running counts only together with paired: an
// unpaired device is "unconfigured" whatever its running flag says, and a paired one is "online"
// or "offline" by that flag.
Json device_record(const World& world) {
    const Device& d = world.device;
    Json workspaces = Json::array();
    for (const auto& w : world.workspaces) workspaces.push_back(workspace_record(w));
    return Json{{"supported", true},
                {"connected", d.paired && d.running},
                {"running", d.paired && d.running},
                {"configured", d.paired},
                {"configuration_valid", d.paired},
                {"lifecycle_state", !d.paired   ? "unconfigured"
                                    : d.running ? "online"
                                                : "offline"},
                {"workspaces", std::move(workspaces)}};
}

Routed device_status(Service& service, const Call&) {
    Lock lock(service.world.mutex);
    return answer(ok(device_record(service.world)));
}

Routed device_pairing(Service& service, const Call&) {
    Lock lock(service.world.mutex);
    return answer(ok(pairing_record(service.world)));
}

Routed device_pair(Service& service, const Call& call) {
    // The computer is paired with the signed-in account.
    if (!service.auth.signed_in()) return answer(failure(401, "not_authenticated"));
    return device_change(service, call, [](World& world) {
        // Pairing again succeeds but changes nothing, so a workspace that is not registered by
        // then stays so. The running flag is left alone; device_start sets it.
        if (!world.device.paired) {
            world.device.paired = true;
            for (auto& w : world.workspaces) w.registered = true;
        }
        return answer(ok(pairing_record(world)));
    });
}

Routed device_unpair(Service& service, const Call& call) {
    return device_change(service, call, [](World& world) {
        // Replacing the whole device also resets the running flag and whatever else it holds.
        world.device = Device{};
        // All three flags are cleared, but a later pairing sets only registered again, so the
        // other two do not come back with it.
        for (auto& w : world.workspaces) w.registered = w.qualified = w.release_admitted = false;
        return answer(ok(Json{{"ok", true}, {"paired", false}}));
    });
}

Routed device_start(Service& service, const Call& call) {
    return device_change(service, call, [](World& world) {
        // Starting needs a pairing first; starting a device that already runs simply succeeds.
        if (!world.device.paired) return answer(failure(409, "local_device_not_paired"));
        world.device.running = true;
        return answer(ok(device_record(world)));
    });
}

Routed device_stop(Service& service, const Call& call) {
    return device_change(service, call, [](World& world) {
        // Needs no pairing: stopping an unpaired or already stopped device succeeds and answers
        // its current record.
        world.device.running = false;
        return answer(ok(device_record(world)));
    });
}

Routed device_restart(Service& service, const Call& call) {
    return device_change(service, call, [](World& world) {
        if (!world.device.paired) return answer(failure(409, "local_device_not_paired"));
        // Ends in the same state as device_start, also for a stopped device; there is no stopped
        // state in between for others to see.
        world.device.running = true;
        return answer(ok(device_record(world)));
    });
}

Routed access_read(Service& service, const Call&) {
    Lock lock(service.world.mutex);
    return answer(ok(access_record(service.world.access)));
}

// Merges the known keys of the body into the preferences, all or nothing.
Routed access_patch(Service& service, const Call& call) {
    // The third value marks a key as optional, which is why each one is tested with contains
    // below. A body without any of them answers the preferences unchanged.
    auto body = read_body(call.body, {{"mode", Field::Text, true},
                                      {"workspace_id", Field::Text, true},
                                      {"protected_paths", Field::TextList, true}});
    if (!body) return answer(failure(400, "access_preferences_invalid: " + body.error()));
    World& world = service.world;
    Lock lock(world.mutex);
    // The changes are made on a copy, so a bad path refused last does not leave a new mode behind
    // from the same body.
    Access next = world.access;
    if (body->contains("mode")) {
        next.mode = (*body)["mode"];
        if (next.mode != "ask" && next.mode != "auto" && next.mode != "full")
            return answer(failure(400, "access_mode_invalid: " + next.mode));
    }
    if (body->contains("workspace_id")) {
        next.workspace_id = (*body)["workspace_id"];
        // An empty id is accepted and means that no workspace is chosen. The lookup shares the
        // lock with the final assignment, so the workspace cannot vanish in between.
        if (!next.workspace_id.empty() && !world.find_workspace(next.workspace_id))
            return answer(failure(400, "workspace_not_found: " + next.workspace_id));
    }
    if (body->contains("protected_paths")) {
        // The list replaces the old one and is not added to it, so an empty list removes all
        // protected paths.
        next.protected_paths = (*body)["protected_paths"].get<std::vector<std::string>>();
        // Only absolute paths pass: "/etc" is accepted, while "etc" and an empty text are refused.
        for (const auto& p : next.protected_paths)
            if (!p.starts_with('/')) return answer(failure(400, "protected_path_invalid: " + p));
    }
    world.access = std::move(next);
    return answer(ok(access_record(world.access)));
}

// Answers a fixed result and leaves the world unchanged; device_change is used here for its check
// that the body is empty.
Routed access_computer(Service& service, const Call& call) {
    return device_change(service, call, [](World&) {
        return answer(ok(Json{{"ok", true}, {"screen", "ready"}, {"input", "ready"}}));
    });
}

}  // namespace standin
