// What every route handler takes and gives: the service's state, the request as the table
// matched it, and the answer with what the caller does after it. Handlers include this, not
// the route table.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "duplex/duplex_scripts.h"
#include "ground/answer.h"
#include "http/descriptor.h"
#include "routes/auth.h"
#include "world/computer.h"
#include "world/run_scripts.h"
#include "world/world.h"

namespace standin {

struct Service {
    Instance instance;
    AuthState auth;
    World world;
    Computer computer;
};

struct Call {
    std::string_view method;
    std::string_view path;  // the request target; `route` passes handlers the path alone
    std::string_view body;
    // From the control file: answer the probe as another instance would.
    std::optional<std::string> ping_instance_id;
    // From the control file: how long the scripts of runs started now take.
    std::optional<int> run_ms;
    // From the control file: the scripts of runs started now, and the life of new tickets.
    std::shared_ptr<const RunScripts> run_scripts = nullptr;
    std::optional<int> ticket_ttl_ms = std::nullopt;
    // From the control file: what dictation hears, in order.
    std::vector<std::string> transcripts = {};
    // From the control file: how the voice sessions of calls started now go.
    std::shared_ptr<const DuplexScripts> duplex_scripts = nullptr;
    // Filled by `route`: the `{...}` segments of the matched pattern, and the decoded query.
    std::vector<std::string> params = {};
    std::map<std::string, std::string> query = {};
};

struct Routed {
    Answer answer;
    bool shutdown = false;  // the caller ends the process once the answer is out
};

// What the handlers' files all use.
using yuvo::Json;
using Lock = std::lock_guard<std::mutex>;

inline Routed answer(Answer a) {
    return Routed{std::move(a)};
}

}  // namespace standin
