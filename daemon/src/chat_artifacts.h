// Files of chat messages: previews for cards and the preview dialog, and saving to a path the
// client chose. The bytes are made up from the file's record, so every seeded file has some.
#pragma once

#include "routes.h"

namespace standin {

Routed artifact_preview(Service&, const Call&);
Routed artifact_save(Service&, const Call&);

}  // namespace standin
