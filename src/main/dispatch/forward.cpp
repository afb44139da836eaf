/*
 * Sends a body's requests through `daemon_request`, with the call's own time-limit class. The
 * forward_ functions set `pass_on` and seal the answer with `forwarded`; the read_ functions do
 * neither and return the JSON result directly.
 */
#include "main/dispatch/forward.h"

#include "common/sorted_json.h"
#include "main/daemon/daemon_request.h"

namespace yuvo {

namespace {

// An error keeps its text; a successful answer is moved into the wrapper, so a large one is not
// copied.
Result<Forwarded> forwarded(Result<Json> answer) {
    if (!answer) return fail(answer.error());
    return Forwarded(std::move(*answer));
}

}  // namespace

Result<Forwarded> forward_get(App& app, const Call& call, const ServicePath& path) {
    return forwarded(
        daemon_request(app, "GET", path, std::nullopt, {.limit = call.limit, .pass_on = true}));
}

Result<Forwarded> forward_post(App& app, const Call& call, const ServicePath& path,
                               const Json& body) {
    return forwarded(daemon_request(app, "POST", path, sorted_keys(body),
                                    {.limit = call.limit, .pass_on = true}));
}

Result<Forwarded> forward_patch(App& app, const Call& call, const ServicePath& path,
                                const Json& body) {
    return forwarded(daemon_request(app, "PATCH", path, sorted_keys(body),
                                    {.limit = call.limit, .pass_on = true}));
}

// Leaves `pass_on` unset because the caller looks inside the answer.
Result<Json> read_get(App& app, const Call& call, const ServicePath& path) {
    return daemon_request(app, "GET", path, std::nullopt, {.limit = call.limit});
}

Result<Json> read_post(App& app, const Call& call, const ServicePath& path, const Json& body) {
    return daemon_request(app, "POST", path, sorted_keys(body), {.limit = call.limit});
}

}  // namespace yuvo
