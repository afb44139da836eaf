// Files the client attaches to a chat: a local file it names by path, or an image pasted into
// the message field. Each becomes a stored artifact of the chat.
#pragma once

#include "routes/call.h"

namespace standin {

Routed attachment_from_path(Service&, const Call&);
Routed attachment_from_clipboard(Service&, const Call&);

}  // namespace standin
