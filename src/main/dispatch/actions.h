// The actions of a command that passes many through one "action" key (`desktop_computer`,
// `desktop_audio`): each has its row here as each command has its row in the command table,
// so that the page tests check the keys a page sends with an action as they check a command's.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "main/app.h"
#include "main/daemon/request_limit.h"
#include "main/dispatch/call.h"

namespace yuvo {

struct ActionSpec {
    std::string_view name;
    // The argument keys the action reads besides "action". The command's row declares each
    // with its type, for all of its actions; the decoder reads them by that row.
    std::vector<std::string_view> keys;
    // The time limit of the requests the action sends, in place of the row's.
    Limit limit = Limit::Standard;
    Body body = nullptr;
};

// Exact lookup; nullptr for any other name.
const ActionSpec* find_action(std::span<const ActionSpec> actions, std::string_view name);

// The action's body, given the call with the action's time-limit class.
Result<Json> run_action(App& app, const Call& call, const ActionSpec& action);

}  // namespace yuvo
