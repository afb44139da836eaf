/*
 * Keeps the list of calls behind one lock, and each method does its work inside a single locked
 * step. An empty result from the lock wrapper means the lock is unusable and becomes
 * "call_state_unavailable", except in size, which hands the empty value on.
 */
#include "main/state/call_registry.h"

#include <algorithm>

namespace yuvo {

namespace {

// A holder failed while holding a lock: nothing behind it can be trusted any more.
Error unavailable() {
    return fail("call_state_unavailable");
}

}  // namespace

Result<void> CallRegistry::append(SharedCall state) {
    auto done = list_.with([&](std::vector<SharedCall>& list) {
        list.push_back(std::move(state));
        return true;
    });
    if (!done) return unavailable();
    return {};
}

Result<SharedCall> CallRegistry::find(const std::string& call_id, const std::string& chat_id) {
    // Null means that no call matched both ids, which is told apart from an unusable lock below.
    // Among duplicates the one appended first wins.
    auto found = list_.with([&](std::vector<SharedCall>& list) -> SharedCall {
        for (const auto& state : list)
            if (state->call_id == call_id && state->chat_id == chat_id) return state;
        return nullptr;
    });
    if (!found) return unavailable();
    if (!*found) return fail("voice_closed");
    return std::move(*found);
}

Result<std::vector<SharedCall>> CallRegistry::closed_calls() {
    auto found = list_.with([](std::vector<SharedCall>& list) {
        // Collects shared pointers, so the caller can work on the calls after the lock is
        // released; the list itself is unchanged.
        std::vector<SharedCall> out;
        for (const auto& state : list)
            if (state->closed.load()) out.push_back(state);
        return out;
    });
    if (!found) return unavailable();
    return std::move(*found);
}

Result<void> CallRegistry::remove(const std::string& call_id) {
    auto done = list_.with([&](std::vector<SharedCall>& list) {
        // Removes every entry with this id, whatever its chat; finding none is also a success.
        std::erase_if(list, [&](const SharedCall& s) { return s->call_id == call_id; });
        return true;
    });
    if (!done) return unavailable();
    return {};
}

Result<void> CallRegistry::remove_state(const CallState* state) {
    auto done = list_.with([&](std::vector<SharedCall>& list) {
        // Compares addresses, so another call state with the same id stays in the list.
        std::erase_if(list, [&](const SharedCall& s) { return s.get() == state; });
        return true;
    });
    if (!done) return unavailable();
    return {};
}

std::optional<std::size_t> CallRegistry::size() {
    return list_.with([](std::vector<SharedCall>& list) { return list.size(); });
}

}  // namespace yuvo
