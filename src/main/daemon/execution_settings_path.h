// The one path of the execution settings, which the chat's own commands and the call window
// both read and write: the chat's settings when a chat is named, the work defaults otherwise.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "main/daemon/service_path.h"

namespace yuvo {

// "/v1/chat/chats/{chatId}/execution-settings" for a chat id that passes the id rule,
// "/v1/work/execution-settings" without one; "desktop_chat_id_invalid" for any other id,
// the empty one included.
Result<ServicePath> execution_settings_path(const std::optional<std::string>& chat_id);

}  // namespace yuvo
