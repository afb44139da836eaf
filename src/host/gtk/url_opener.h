// Opens an address with the desktop's default handler.
#pragma once

#include <string>

#include "common/result.h"

namespace yuvo::host::gtk {

// Through GIO's default-application lookup, never a shell: the address is never parsed as
// a command line. `uri` is an absolute address already checked and written out by the URL
// module.
Result<void> open_with_default_handler(const std::string& uri);

}  // namespace yuvo::host::gtk
