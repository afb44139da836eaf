// A call's voice session as the local service holds it: the ticket's stream opens it, the
// control requests ("input", "ack", "interrupt", "discard", "observe", "cancel", "close")
// drive it. Each command id gets its first answer again when it is sent again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "duplex/duplex_scripts.h"
#include "routes/call.h"
#include "world/world.h"

namespace standin {

// Call under the world's lock. Spends the ticket; the back end it was asked for when it is
// known, unexpired and for a stream of this chat.
std::optional<std::string> redeem_duplex_ticket(World& world, const std::string& ticket,
                                                const std::string& chat_id);

// Call under the world's lock. A new session whose stream begins with "session".
DuplexSession& open_duplex_session(World& world, const std::string& chat_id,
                                   const std::string& backend, const DuplexScript* script);

// Call under the world's lock. One control request of `action` with its JSON body.
Answer duplex_control(World& world, const std::string& chat_id, const std::string& action,
                      std::string_view body, const DuplexScripts* scripts);

// POST "/v1/chat/chats/{chat}/omni/duplex/{action}"
Routed omni_duplex_control(Service& service, const Call& call);

}  // namespace standin
