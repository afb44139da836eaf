// The local device and access commands forward one fixed request each and pass the answer
// on; a table row says which. The access preferences are the one change the client sends
// with "PATCH".
#include <array>
#include <string_view>
#include <utility>

#include "common/sorted_json.h"
#include "main/daemon/daemon_request.h"
#include "main/workspaces/workspace_bodies.h"

namespace yuvo {

namespace {

struct DeviceRoute {
    std::string_view command;
    std::string_view method;
    std::string_view path;
};

constexpr std::array<DeviceRoute, 10> kRoutes = {{
    {"desktop_local_device_status", "GET", "/v1/local-device"},
    {"desktop_local_device_pairing", "GET", "/v1/local-device/pairing"},
    {"desktop_pair_local_device", "POST", "/v1/local-device/pair"},
    {"desktop_unpair_local_device", "POST", "/v1/local-device/unpair"},
    {"desktop_local_device_start", "POST", "/v1/local-device/start"},
    {"desktop_local_device_stop", "POST", "/v1/local-device/stop"},
    {"desktop_local_device_restart", "POST", "/v1/local-device/restart"},
    {"desktop_access_preferences", "GET", "/v1/access"},
    {"desktop_set_access_preferences", "PATCH", "/v1/access"},
    {"desktop_prepare_computer", "POST", "/v1/access/computer"},
}};

template <std::size_t I>
Result<Json> forward(App& app, const Call& call) {
    constexpr DeviceRoute route = kRoutes[I];
    if constexpr (route.method == "GET") {
        return daemon_request(app, route.method, route.path);
    } else if constexpr (route.method == "PATCH") {
        // Whatever the page gave, object or not: the service judges the preferences.
        return daemon_request(app, route.method, route.path,
                              sorted_keys(call.args.json("preferences")));
    } else {
        return daemon_request(app, route.method, route.path, Json::object());
    }
}

template <std::size_t... I>
constexpr std::array<Body, sizeof...(I)> bodies(std::index_sequence<I...>) {
    return {&forward<I>...};
}

constexpr auto kBodies = bodies(std::make_index_sequence<kRoutes.size()>());

}  // namespace

Body local_device_body(std::string_view command) {
    for (std::size_t i = 0; i < kRoutes.size(); ++i)
        if (kRoutes[i].command == command) return kBodies[i];
    return nullptr;
}

}  // namespace yuvo
