/*
 * Chooses the path by whether a chat is named, checking the id before it becomes a segment; an
 * empty optional skips the check.
 */
#include "main/daemon/execution_settings_path.h"

#include "common/ids.h"
#include "main/daemon/service_path.h"

namespace yuvo {

Result<ServicePath> execution_settings_path(const std::optional<std::string>& chat_id) {
    if (!chat_id) return service_path({"work", "execution-settings"});
    if (!is_valid_id(*chat_id)) return fail("desktop_chat_id_invalid");
    return service_path({"chat", "chats", *chat_id, "execution-settings"});
}

}  // namespace yuvo
