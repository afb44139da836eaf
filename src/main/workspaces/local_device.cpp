// The local device and access commands forward one fixed request each and pass the answer
// on. The access preferences are the one change the client sends with "PATCH".
#include "common/sorted_json.h"
#include "main/dispatch/forward.h"
#include "main/workspaces/workspace_bodies.h"

namespace yuvo {

Result<Json> desktop_local_device_status(App& app, const Call& call) {
    return forward_get(app, call, service_path({"local-device"}));
}

Result<Json> desktop_local_device_pairing(App& app, const Call& call) {
    return forward_get(app, call, service_path({"local-device", "pairing"}));
}

Result<Json> desktop_pair_local_device(App& app, const Call& call) {
    return forward_post(app, call, service_path({"local-device", "pair"}), Json::object());
}

Result<Json> desktop_unpair_local_device(App& app, const Call& call) {
    return forward_post(app, call, service_path({"local-device", "unpair"}), Json::object());
}

Result<Json> desktop_local_device_start(App& app, const Call& call) {
    return forward_post(app, call, service_path({"local-device", "start"}), Json::object());
}

Result<Json> desktop_local_device_stop(App& app, const Call& call) {
    return forward_post(app, call, service_path({"local-device", "stop"}), Json::object());
}

Result<Json> desktop_local_device_restart(App& app, const Call& call) {
    return forward_post(app, call, service_path({"local-device", "restart"}), Json::object());
}

Result<Json> desktop_access_preferences(App& app, const Call& call) {
    return forward_get(app, call, service_path({"access"}));
}

// Whatever the page gave, object or not: the service judges the preferences.
Result<Json> desktop_set_access_preferences(App& app, const Call& call) {
    return forward_patch(app, call, service_path({"access"}), call.args.json("preferences"));
}

Result<Json> desktop_prepare_computer(App& app, const Call& call) {
    return forward_post(app, call, service_path({"access", "computer"}), Json::object());
}

}  // namespace yuvo
