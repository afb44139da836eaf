// The calls the client has open a window for, from the open until the sweep after the close
// has given the chat its settings back. A state is shared: a command that found it may go on
// using it after the sweep took it out of the registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "common/result.h"

namespace yuvo {

// The chat's preset before the call replaced it, and the revision the chat's settings are
// expected to carry right after the call's own change.
struct PreviousSettings {
    std::string preset_id;
    std::int64_t revision = 0;
};

struct CallState {
    CallState(std::string call_id, std::string chat_id, std::string mode)
        : call_id(std::move(call_id)), chat_id(std::move(chat_id)), mode(std::move(mode)) {}

    const std::string call_id;
    const std::string chat_id;  // as the page passed it
    const std::string mode;     // "omni" (voice, also the preset it applies) or "active" (video)
    Guarded<std::optional<PreviousSettings>> previous_settings;
    // Set once by the close; read without a lock by the commands the call page invokes.
    std::atomic<bool> closed{false};
};

using SharedCall = std::shared_ptr<CallState>;

// Insertion order. Each operation takes the lock for one list operation and nothing else:
// no I/O, no slot lock. A poisoned lock answers "call_state_unavailable" from then on.
class CallRegistry {
  public:
    Result<void> append(SharedCall state);
    // The first state with both ids, byte for byte, closed or not; "voice_closed" when none.
    Result<SharedCall> find(const std::string& call_id, const std::string& chat_id);
    Result<std::vector<SharedCall>> closed_calls();
    // Every state with that call id; the chat id is not compared.
    Result<void> remove(const std::string& call_id);
    // Nothing but what `find` walks; for a failed window creation, whose state no page can
    // name.
    Result<void> remove_state(const CallState* state);
    // nullopt when poisoned.
    std::optional<std::size_t> size();
    void poison_for_test() { list_.poison_for_test(); }

  private:
    Guarded<std::vector<SharedCall>> list_;
};

}  // namespace yuvo
