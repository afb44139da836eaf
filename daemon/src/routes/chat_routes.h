// The chat paths under "/v1/chat/" and the execution settings of both scopes.
#pragma once

#include "routes/call.h"

namespace standin {

Routed chats_index(Service&, const Call&);
Routed chat_create(Service&, const Call&);
Routed chat_search(Service&, const Call&);
Routed chat_rename(Service&, const Call&);
Routed chat_metadata(Service&, const Call&);
Routed chat_delete(Service&, const Call&);
Routed chat_messages(Service&, const Call&);
Routed chat_send(Service&, const Call&);
Routed chat_active_run(Service&, const Call&);
Routed chat_approvals(Service&, const Call&);
Routed chat_settings(Service&, const Call&);
Routed chat_set_preset(Service&, const Call&);
Routed work_settings(Service&, const Call&);
Routed work_set_preset(Service&, const Call&);
Routed run_read(Service&, const Call&);
Routed run_stop(Service&, const Call&);
Routed run_intervene(Service&, const Call&);

// A query value as a whole decimal number; nullopt when absent or not one.
std::optional<int64_t> query_int(const Call& call, const std::string& key);

}  // namespace standin
