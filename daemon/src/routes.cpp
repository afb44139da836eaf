/*
 * Answers a call by looking up its method and exact path in a fixed table and running the handler
 * found there. Handlers get the shared Service, but only ping and the sign-in handlers use it; the
 * others ignore it. A call that no row matches ends in a 404 or 405 failure.
 */
#include "routes.h"

#include <array>

#include "endpoint.h"
#include "lists.h"

namespace standin {

namespace {

struct Route {
    std::string_view method;
    std::string_view path;
    Routed (*handle)(Service&, const Call&);
};

Routed ping(Service& service, const Call& call) {
    return {ok(
        yuvo::Json{{"schema", kIpcSchema},
                   {"instance_id", call.ping_instance_id.value_or(service.instance.instance_id)}})};
}

Routed shutdown(Service&, const Call&) {
    return {ok(yuvo::Json{{"ok", true}}), true};
}

Routed auth_status(Service& service, const Call&) {
    return {service.auth.status()};
}
Routed login(Service& service, const Call& call) {
    return {service.auth.login(call.body)};
}
Routed logout(Service& service, const Call&) {
    return {service.auth.logout()};
}

Routed local_device(Service&, const Call&) {
    return {ok(local_device_record())};
}
Routed workspaces(Service&, const Call&) {
    return {ok(workspaces_list())};
}
Routed chats(Service&, const Call&) {
    return {ok(chats_list())};
}
Routed tasks(Service&, const Call&) {
    return {ok(tasks_list())};
}
Routed access(Service&, const Call&) {
    return {ok(access_preferences())};
}

// The scan takes the first row whose path and method both match, so a second row for the same pair
// would never run.
constexpr std::array kRoutes = {
    Route{"GET", "/v1/runtime/ping", ping},     Route{"POST", "/v1/runtime/shutdown", shutdown},
    Route{"GET", "/v1/auth", auth_status},      Route{"POST", "/v1/auth/login", login},
    Route{"POST", "/v1/auth/logout", logout},   Route{"GET", "/v1/local-device", local_device},
    Route{"GET", "/v1/workspaces", workspaces}, Route{"GET", "/v1/chat/chats", chats},
    Route{"GET", "/v1/work/tasks", tasks},      Route{"GET", "/v1/access", access},
};

}  // namespace

Routed route(Service& service, const Call& call) {
    bool path_known = false;
    for (const auto& r : kRoutes) {
        if (r.path != call.path) continue;
        if (r.method == call.method) return r.handle(service, call);
        // The path exists under another method, but a later row may still fit, so the scan goes
        // on. POST to "/v1/auth" ends as 405, while an unlisted path ends as 404.
        path_known = true;
    }
    if (path_known)
        return {failure(
            405, "method_not_allowed: " + std::string(call.method) + " " + std::string(call.path))};
    return {failure(404, "not_found: " + std::string(call.path))};
}

}  // namespace standin
