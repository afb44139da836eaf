#include "main/dispatch/actions.h"

namespace yuvo {

const ActionSpec* find_action(std::span<const ActionSpec> actions, std::string_view name) {
    for (const auto& action : actions)
        if (action.name == name) return &action;
    return nullptr;
}

Result<Json> run_action(App& app, const Call& call, const ActionSpec& action) {
    // A copy only where the class changes: the arguments may hold megabytes of sound.
    if (action.limit == call.limit) return action.body(app, call);
    Call given = call;
    given.limit = action.limit;
    return action.body(app, given);
}

}  // namespace yuvo
