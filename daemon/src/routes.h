// The "/v1/" interface of the stand-in, free of HTTP plumbing so that it reads as a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "answer.h"
#include "auth.h"
#include "descriptor.h"

namespace standin {

struct Service {
    Instance instance;
    AuthState auth;
};

struct Call {
    std::string_view method;
    std::string_view path;  // without the query
    std::string_view body;
    // From the control file: answer the probe as another instance would.
    std::optional<std::string> ping_instance_id;
};

struct Routed {
    Answer answer;
    bool shutdown = false;  // the caller ends the process once the answer is out
};

Routed route(Service& service, const Call& call);

}  // namespace standin
