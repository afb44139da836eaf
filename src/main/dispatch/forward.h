// How a command body reaches the local service. A body that hands the service's answer to
// its page unchanged forwards it (`forward_get`, `forward_post`): the answer comes back as a
// `Forwarded`, which may still be the service's text as it came and has nothing to look into.
// A body that needs something inside the answer reads it (`read_get`, `read_post`) and gets
// the JSON value itself. Either way the request waits as long as the row's class allows
// (Call::limit), and a body goes out with its keys sorted at every level.
//
//     return forward_get(app, call, service_path({"chat", "chats"}));
//     auto run = read_post(app, call, path, body);  // then (*run)["run_id"]
#pragma once

#include <utility>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/daemon/request_limit.h"
#include "main/daemon/service_path.h"
#include "main/dispatch/call.h"

namespace yuvo {

// An answer on its way to the page. It converts only into the command's value (the body's
// return) or, explicitly, into a value nested in a larger answer; it has no operator[], no
// find and no other reading: a body that indexed it would fail at run time, so it does not
// compile.
class Forwarded {
  public:
    explicit Forwarded(Json value) : value_(std::move(value)) {}
    explicit operator Json() && { return std::move(value_); }

  private:
    Json value_;
};

Result<Forwarded> forward_get(App& app, const Call& call, const ServicePath& path);
Result<Forwarded> forward_post(App& app, const Call& call, const ServicePath& path,
                               const Json& body);
// Only the access-preference update is sent with "PATCH".
Result<Forwarded> forward_patch(App& app, const Call& call, const ServicePath& path,
                                const Json& body);

Result<Json> read_get(App& app, const Call& call, const ServicePath& path);
Result<Json> read_post(App& app, const Call& call, const ServicePath& path, const Json& body);

}  // namespace yuvo
